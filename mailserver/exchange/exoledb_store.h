// CExOleDBStore: the access point through which the archive's Exchange importer opens
// Exchange mailboxes, and where every failure of a mailbox or message set made from it
// is recorded. Mailboxes come from the provider's Maildir++ stand-in
// (exoledb_maildir_provider.h).
//
// Interface:
//   OpenMailbox(firstText, secondText, address, &mailbox, &errorText) -> 0 opened; -8
//     with "No mailbox specified" for an address without local part or domain; -1 with
//     errorText from ExOleDBErrorText when the provider or the mailbox is not there (the
//     mailbox object is handed out before it is opened: after -1 the caller holds it and
//     deletes it). The two texts are the caller's account and password, kept after an
//     opening; the stand-in needs neither.
//   SetError(message, code): lastError = code; lastErrorText = "<message>: <the code's
//     message> (0x<code>)", or the message alone for code 0.
//   ExOleDBErrorText(code, &text) -> -1 always: "Error 0x<code>" and the code's text.
//   BuildExOleDBQuery(template, url, head, tail): the template with every "%s" made url,
//     or head + url + tail without one; the query texts below.
//
// A store and the mailboxes and sets made from it belong to one thread.
//
// Security: the account texts are kept in memory only; nothing here logs them.
#ifndef MAILSERVER_EXCHANGE_EXOLEDB_STORE_H
#define MAILSERVER_EXCHANGE_EXOLEDB_STORE_H

#include <cstdint>
#include <memory>
#include <string>

#include "shared/base/strings/str.h"

class CExOleDBMailbox;

inline constexpr int32_t kExOleDBFailed = -1;
inline constexpr int32_t kExOleDBEnd = -7;
inline constexpr int32_t kExOleDBNoMailbox = -8;

inline constexpr char kExOleDBFolderQueryHead[] =
    "select   \"DAV:href\", \"DAV:isfolder\", \"DAV:ishidden\", \"DAV:iscollection\" from scope "
    "('deep traversal of \"";
inline constexpr char kExOleDBFolderQueryTail[] =
    "\"')  WHERE \"DAV:isfolder\" = true AND \"DAV:ishidden\" = false";
inline constexpr char kExOleDBMessageQueryHead[] =
    "select   \"DAV:href\", \"DAV:isfolder\", \"DAV:ishidden\", \"DAV:iscollection\", "
    "\"urn:schemas:httpmail:datereceived\", \"urn:schemas:httpmail:date\" from \"";
inline constexpr char kExOleDBMessageQueryTail[] =
    "\"  WHERE \"DAV:isfolder\" = false AND \"DAV:ishidden\" = false AND \"DAV:iscollection\" = "
    "false";
inline constexpr char kExOleDBOrderClause[] = " ORDER BY \"urn:schemas:httpmail:datereceived\"";
inline constexpr char kExOleDBInboxQueryHead[] =
    "select   \"DAV:href\", \"DAV:isfolder\", \"DAV:ishidden\", \"DAV:iscollection\", "
    "\"urn:schemas:httpmail:datereceived\" from \"";
inline constexpr char kExOleDBInboxQueryTail[] =
    "\"  WHERE \"DAV:isfolder\" = false AND \"DAV:ishidden\" = false AND \"DAV:iscollection\" = "
    "false ORDER BY \"urn:schemas:httpmail:datereceived\"";

int32_t ExOleDBErrorText(uint32_t code, CStr* text);
std::string BuildExOleDBQuery(const char* queryTemplate, const std::string& url, const char* head,
                              const char* tail);

class CExOleDBStore {
 public:
  CExOleDBStore() = default;

  int32_t OpenMailbox(const char* firstText, const char* secondText, const char* address,
                      std::unique_ptr<CExOleDBMailbox>* mailbox, CStr* errorText);
  void SetError(const char* message, uint32_t code);

  const CStr& GetLastErrorText() const { return lastErrorText; }
  uint32_t GetLastError() const { return lastError; }

 private:
  CStr firstText;
  CStr secondText;
  CStr lastErrorText;
  uint32_t lastError = 0;
};

#endif  // MAILSERVER_EXCHANGE_EXOLEDB_STORE_H
