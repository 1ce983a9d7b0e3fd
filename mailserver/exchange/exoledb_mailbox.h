// CExOleDBMailbox: one opened Exchange mailbox: its folder list and the message queries
// of a folder or of the Inbox, each yielding a CExOleDBMessageSet (exoledb_message_set.h).
//
// Interface (made by CExOleDBStore::OpenMailbox; the caller owns it):
//   ListFolders(&folders[, template]) -> 0 / -1: appends the URL of every folder;
//   ListMessages(folderUrl, &set[, template]) -> 0 / -1: the folder's messages, oldest
//     received first, the cursor on the first; ListInboxMessages(&set) the same for the
//     Inbox. The set is handed out before the query runs: after -1 the caller holds it.
//   SetLog(log): when set, queries and folder URLs are written to it (kind 3, level 5).
//   GetMailboxUrl().
// A query template replaces the built-in query, every "%s" in it standing for the URL;
// the order clause is appended to every message query. The queries are built and logged
// as Exchange's provider takes them; the stand-in answers by their kind and URL.
// Failures are recorded in the store ("Open Mailbox Exception").
#ifndef MAILSERVER_EXCHANGE_EXOLEDB_MAILBOX_H
#define MAILSERVER_EXCHANGE_EXOLEDB_MAILBOX_H

#include <cstdint>
#include <memory>
#include <string>

#include "shared/base/strings/str.h"

class CExOleDBMessageSet;
class CExOleDBStore;
class CLogFile;
class CSZList;

class CExOleDBMailbox {
 public:
  explicit CExOleDBMailbox(CExOleDBStore* store);
  ~CExOleDBMailbox();

  int32_t ListFolders(CSZList* folders, const char* queryTemplate = nullptr);
  int32_t ListMessages(const char* folderUrl, std::unique_ptr<CExOleDBMessageSet>* set,
                       const char* queryTemplate = nullptr);
  int32_t ListInboxMessages(std::unique_ptr<CExOleDBMessageSet>* set);

  void SetLog(CLogFile* newLog) { log = newLog; }
  const CStr& GetMailboxUrl() const { return mailboxUrl; }

 private:
  friend class CExOleDBStore;
  // The connection: 0 when the mailbox's folder is there, else the failure's HRESULT.
  uint32_t Open(const char* domain, const char* local);
  void Log(const std::string& text);
  int32_t RunMessageQuery(const std::string& folderUrl, CExOleDBMessageSet* set);

  CExOleDBStore* store;
  CLogFile* log = nullptr;
  CStr mailboxUrl;
  bool connected = false;
};

#endif  // MAILSERVER_EXCHANGE_EXOLEDB_MAILBOX_H
