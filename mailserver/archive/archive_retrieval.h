// Searching and fetching the archive index service's e-mails: the path of a "query"
// request, the reading of an "emlget" reply, and the e-mail store record made from it.
//
// Interface:
//   ArchiveQuery: what a search asks for (texts as typed, dates in seconds since 1970,
//     sizes in KB as texts);
//   BuildArchiveQueryPath(query, restriction, now, &path, &conditions): the query path
//     "/?action=query&flags=255&index=eml&sort=...&batchstart=..." with every condition
//     value URL-encoded, so that no value can add a parameter of its own; without any
//     condition it asks for the last seven days; conditions receives the conditions part
//     (for the log);
//   ArchivedEmail / ParseArchivedEmailReply(body, &email) -> 1 when the reply holds a
//     "result" element: its message (the CDATA section, split "]]>" joined again) and
//     its sender and recipients ("from" and "rcpt" alone: the envelope the e-mail was
//     archived with);
//   WriteArchivedEmailRecord(email, stream, writeHeader) -> 1: the e-mail store record
//     (header when asked, message, envelope, length field at offset 16), stream at 0;
//   FetchArchiveQuery(url, &body, &status, connectSeconds, answerSeconds, clientKey) -> 1
//     and the body for a non-empty 200 reply to a blocking query request (by default 120 s
//     to connect, 240 s to answer); else 0 and the status (the web client's: -1 no
//     connection, -3 or -4 no answer within the time). A clientKey (not empty) goes with
//     the request as the archive client key (archive_client_key.h): the search is the
//     mail server's;
//   FetchArchivedEmail(host, port, reference, &email, seconds, clientKey) -> 1 when the
//     service gave the e-mail: a blocking "emlget" request (by default 60 s), the
//     reference URL-encoded, with the clientKey (not empty) as a query's;
//   GetArchivedEmail(host, port, reference, stream, writeHeader, clientKey) -> 1 when the
//     record was written: FetchArchivedEmail, then WriteArchivedEmailRecord.
//
// A message is never cut short: a reply too large to hold is a failure, not a record.
#ifndef MAILSERVER_ARCHIVE_ARCHIVE_RETRIEVAL_H
#define MAILSERVER_ARCHIVE_ARCHIVE_RETRIEVAL_H

#include <cstdint>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CByteStream;

// A search without conditions looks at the last seven days.
inline constexpr int64_t kArchiveDefaultQuerySeconds = 604800;
inline constexpr int32_t kArchiveQueryConnectSeconds = 120;
inline constexpr int32_t kArchiveQueryTransferSeconds = 240;
// How long the archive page waits for a search or an e-mail: longer than the archive
// index service lets a search of its own run before it answers the failure (30 s), and
// inside the 60 s the page's connection may go without a byte, so that a user always
// gets the page, with the failure when the service did not answer.
inline constexpr int32_t kArchivePageSearchSeconds = 45;
inline constexpr int32_t kArchiveFetchSeconds = 60;
// The largest query or emlget reply held in memory.
inline constexpr int64_t kArchiveReplyMaxBytes = 256 * 1024 * 1024;

struct ArchiveQuery {
  CStr subject;
  CStr text;
  CStr recipient;
  CStr sender;
  int32_t dateFlag = 0;
  TimeValue dateMin = 0;
  TimeValue dateMax = 0;
  CStr sizeMinKB;
  CStr sizeMaxKB;
  int32_t batchStart = 0;
  int32_t batchLength = 0;
  CStr sort;
};

void BuildArchiveQueryPath(const ArchiveQuery& query, const char* restriction, TimeValue now, CStr& path,
                           CStr& conditions);

struct ArchivedEmail {
  CStr message;
  CStr sender;
  CSZList recipients;
};

int32_t ParseArchivedEmailReply(const CStr& body, ArchivedEmail& email);
int32_t WriteArchivedEmailRecord(const ArchivedEmail& email, CByteStream& stream, int32_t writeHeader);
int32_t FetchArchiveQuery(const char* url, CStr& body, int32_t& status,
                          int32_t connectSeconds = kArchiveQueryConnectSeconds,
                          int32_t answerSeconds = kArchiveQueryTransferSeconds, const char* clientKey = nullptr);
int32_t FetchArchivedEmail(const char* host, int32_t port, const char* reference, ArchivedEmail& email,
                           int32_t seconds = kArchiveFetchSeconds, const char* clientKey = nullptr);
int32_t GetArchivedEmail(const char* host, int32_t port, const char* reference, CByteStream& stream,
                         int32_t writeHeader, const char* clientKey = nullptr);

#endif  // MAILSERVER_ARCHIVE_ARCHIVE_RETRIEVAL_H
