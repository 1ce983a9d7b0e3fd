// CExOleDBMessageSet: the messages of one folder query, oldest received first, with a
// cursor; each message's dates, its copy into a file, and its deletion from the mailbox.
// Two kinds of message are treated apart: Outlook 2003's welcome message is skipped, and
// an Exchange journal report is unpacked: the journaled message it carries is copied
// out and its envelope (sender, Message-ID, recipients) returned.
//
// Interface (made by CExOleDBMailbox::ListMessages / ListInboxMessages; caller-owned):
//   GetCount(); MoveNext() -> 0 on a message, -7 at the end;
//   GetDates(&date, &received) -> 0, -1, -7: seconds since 1970 (0 when not known; the
//     date falls back to the received time); at the end the query is closed (-7), and
//     later calls answer -1;
//   GetEmail(&href, file, &messageId, &sender, &recipients) -> 0 copied, -1, -7;
//   ReadMessage(url, file, &messageId, &sender, &recipients) -> 0 / -1;
//   DeleteCurrent() -> 0 deleted, -7 at the end, -1 (the cursor does not move);
//   GetFolderUrl(): the Inbox URL of an Inbox query.
//   FindMarkerInStream(marker, stream, buffer, file, &more): the marker's offset in the
//     buffer, reading further pieces as needed; with a file, the bytes before the marker
//     go to it and the buffer keeps only a marker's length of unwritten tail.
// Messages are read in pieces of kExOleDBReadPiece bytes, so a marker may straddle two
// pieces. Failures are recorded in the store; the welcome message and a journal report
// without its boundary or markers give -1 and record nothing.
//
// Security: the messages are outside mail. The envelope is read from the report's own
// text and bounded by it; the copy is streamed (a report's size is not held in memory
// beyond its envelope part and one marker's length).
//
// RFCs: 2046 (multipart boundaries), 5322.
#ifndef MAILSERVER_EXCHANGE_EXOLEDB_MESSAGE_SET_H
#define MAILSERVER_EXCHANGE_EXOLEDB_MESSAGE_SET_H

#include <cstdint>
#include <string>
#include <vector>

#include "mailserver/exchange/exoledb_maildir_provider.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CByteStream;
class CExOleDBStore;

inline constexpr int32_t kExOleDBReadPiece = 8192;

size_t FindMarkerInStream(const std::string& marker, CExOleDBMessageStream& stream,
                          std::string& buffer, CByteStream* file, bool* more, bool* writeFailed);

class CExOleDBMessageSet {
 public:
  explicit CExOleDBMessageSet(CExOleDBStore* store);

  int32_t GetCount() const { return count; }
  int32_t MoveNext();
  int32_t DeleteCurrent();
  int32_t GetDates(TimeValue* date, TimeValue* received);
  int32_t GetEmail(CStr* href, CByteStream* file, CStr* messageId, CStr* sender,
                   CStr* recipients);
  int32_t ReadMessage(const char* url, CByteStream* file, CStr* messageId, CStr* sender,
                      CStr* recipients);
  const CStr& GetFolderUrl() const { return folderUrl; }

 private:
  friend class CExOleDBMailbox;
  void Load(std::vector<ExOleDBRow> newRows);
  bool AtEnd() const { return !open || current >= rows.size(); }
  // ReadMessage, looking first where the row was listed (hint).
  int32_t ReadMessageAt(const char* url, const std::string& hint, CByteStream* file,
                        CStr* messageId, CStr* sender, CStr* recipients);
  int32_t ReadJournalReport(CExOleDBMessageStream& stream, std::string& buffer, bool* more,
                            CByteStream* file, CStr* messageId, CStr* sender,
                            CStr* recipients);

  CExOleDBStore* store;
  CStr folderUrl;
  std::vector<ExOleDBRow> rows;
  size_t current = 0;
  int32_t count = 0;
  bool open = false;  // the query's result is there (until its end was reached)
};

#endif  // MAILSERVER_EXCHANGE_EXOLEDB_MESSAGE_SET_H
