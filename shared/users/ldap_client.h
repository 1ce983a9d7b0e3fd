// CLDAPClient: the system's only LDAP speaker, a thin synchronous layer over the OpenLDAP
// client library: connect by URL (ldap://, ldaps:// or ldap:// with StartTLS), simple
// bind, search, and walk the entries, attributes and values of the last search result.
// On top of it: Authenticate (a password check by binding as the user) and ImportUsers
// (a directory's users as CDirectoryUser records for the user import).
//
// Interface (0 success, -1 failure unless a comment says otherwise; errorText receives
// the library's text or one of ours):
//   SetTransport(transport, caFile) before connecting: kLDAPPlain, kLDAPStartTLS or
//     kLDAPS; caFile (may be null or empty: the system's trust store) verifies the server;
//   SetBindTimeout(ms): how long a bind answer is waited for (kLDAPBindTimeoutMs);
//   Connect(host, port), Initialize(url), Bind(dn, password), SimpleBind(dn, password)
//     -> the LDAP result code (LDAP_TIMEOUT when no answer came in time);
//   Search(base, scope, filter, attributeNames), SearchRaw -> the library's code;
//   FirstEntry / NextEntry (cursor reset at the end), CountEntries, GetDN,
//   GetAttributeNames, GetValue(entry, name, text, index), GetValues(entry, name, list);
//   ModifyEntry, DeleteEntry, ChangePassword (RFC 3062) -> the library's code;
//   DiagnosticMessage(): the server's text of the last answer;
//   Close (also the destructor);
//   Authenticate(base, host, port, adminDN, adminPassword, userDN, password) -> 0 when
//     the directory accepts the password; -3 without a host; base and the admin
//     account are not used;
//   ImportUsers(base, host, port, adminDN, adminPassword, filter, users, errorText,
//     extraAttributes); AuthenticateAnyName (a login under one of several names).
//
// Security: a bind is a success only when the server's answer says so: a bind that is not
// answered within the bind time-out is a failure, and Authenticate refuses an empty
// password (an empty password is an unauthenticated bind, which servers accept). TLS
// always verifies the server's certificate and host name. Passwords appear in no text.
//
// Concurrency: a client is used by one thread; every call blocks.
#ifndef SHARED_USERS_LDAP_CLIENT_H
#define SHARED_USERS_LDAP_CLIENT_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/users/directory_user.h"

class CSZList;
struct ldap;
struct ldapmsg;

// Transports.
inline constexpr int32_t kLDAPPlain = 0;
inline constexpr int32_t kLDAPStartTLS = 1;
inline constexpr int32_t kLDAPS = 2;
// The transport named by the setting "users:directorytransport" (the index of its word in
// the schema's list: StartTLS, LDAPS, plain); anything else is StartTLS, so that plain
// LDAP is used only when it is asked for.
inline int32_t LDAPTransportOfSetting(int32_t index) {
  constexpr int32_t kTransports[] = {kLDAPStartTLS, kLDAPS, kLDAPPlain};
  return kTransports[index >= 0 && index < 3 ? index : 0];
}

// Search scopes.
inline constexpr int32_t kLDAPScopeSubtree = 1;
inline constexpr int32_t kLDAPScopeOneLevel = 2;
inline constexpr int32_t kLDAPScopeBase = 0;

inline constexpr int32_t kLDAPDefaultPort = 389;
inline constexpr int32_t kLDAPTimeLimitSeconds = 600;
inline constexpr int32_t kLDAPSizeLimit = 0xFFFFFF;
inline constexpr int32_t kLDAPSearchSizeLimit = 50000;
// A directory that answers a bind later than this is treated as refusing it.
inline constexpr int32_t kLDAPBindTimeoutMs = 15000;
// Connecting (and the TLS handshake) to a directory that does not answer.
inline constexpr int32_t kLDAPNetworkTimeoutSeconds = 10;

inline constexpr int32_t kLDAPMissingHost = -3;

// A position in the last search result.
class CLDAPEntry {
 public:
  explicit CLDAPEntry(ldapmsg* entry) : entry(entry) {}
  ldapmsg* entry;
};

class CLDAPClient {
 public:
  CLDAPClient() = default;
  virtual ~CLDAPClient() { Close(); }
  CLDAPClient(const CLDAPClient&) = delete;
  CLDAPClient& operator=(const CLDAPClient&) = delete;

  void SetTransport(int32_t newTransport, const char* newCAFile);
  void SetBindTimeout(int32_t milliseconds) { bindTimeoutMs = milliseconds; }

  int32_t Connect(const char* host, int32_t port, CStr& errorText);
  int32_t Initialize(const char* url, CStr& errorText);
  int32_t Bind(const char* dn, const char* password, CStr& errorText);
  int32_t SimpleBind(const char* dn, const char* password);
  int32_t Search(const char* base, int32_t scope, const char* filter, const CSZList* attributeNames,
                 CStr& errorText);
  int32_t SearchRaw(const char* base, int32_t scope, const char* filter, char** attributes);

  // One page of a paged search (the simple paged results control): cookie is empty for
  // the first page and receives the server's cookie for the next one (empty after the
  // last). The page's entries are walked with FirstEntry and NextEntry.
  int32_t SearchPage(const char* base, int32_t scope, const char* filter, char** attributes,
                     int32_t pageSize, std::string& cookie);
  // Creates the entry dn with the attributes (each name with its values): the library's
  // code.
  int32_t AddEntry(const char* dn,
                   const std::vector<std::pair<std::string, std::vector<std::string>>>& attributes);

  // Changes the entry dn: each attribute's values replace the ones it has (no values
  // remove the attribute). The library's code.
  int32_t ModifyEntry(const char* dn,
                      const std::vector<std::pair<std::string, std::vector<std::string>>>& changes);
  // Removes the entry dn (a leaf): the library's code.
  int32_t DeleteEntry(const char* dn);
  // RFC 3062 password modify of the entry dn (oldPassword may be null: a reset by an
  // account allowed to): the library's code.
  int32_t ChangePassword(const char* dn, const char* oldPassword, const char* newPassword);
  // The server's text of the last answer ("" when it sent none).
  std::string DiagnosticMessage();
  std::unique_ptr<CLDAPEntry> FirstEntry();
  // Moves the cursor on; at the end the cursor is reset and null answered.
  CLDAPEntry* NextEntry(std::unique_ptr<CLDAPEntry>& cursor);
  int32_t CountEntries();
  int32_t GetDN(const CLDAPEntry* cursor, CStr& text);
  int32_t GetAttributeNames(const CLDAPEntry* cursor, CSZList* list);
  int32_t GetValue(const CLDAPEntry* cursor, const char* name, CStr& text, int32_t index);
  int32_t GetValues(const CLDAPEntry* cursor, const char* name, CSZList& list);
  void Close();

  int32_t Authenticate(const char* base, const char* host, int32_t port, const char* adminDN,
                       const char* adminPassword, const char* userDN, const char* password,
                       CStr& errorText);
  int32_t ImportUsers(const char* base, const char* host, int32_t port, const char* adminDN,
                      const char* adminPassword, const char* filter,
                      std::unique_ptr<CDirectoryUserList>& users, CStr& errorText,
                      const CSZList* extraAttributes);

 private:
  // "ldap://" or "ldaps://" by the transport.
  const char* Scheme() const;
  // The TLS settings of this handle; 0 or the library's code.
  int32_t ApplyTLSOptions();
  void FreeResult();

  ldap* connection = nullptr;
  ldapmsg* lastResult = nullptr;
  int32_t transport = kLDAPPlain;
  CStr caFile;
  int32_t bindTimeoutMs = kLDAPBindTimeoutMs;
};

// A directory user's login: binds as each non-empty name in turn (most exact first, a new
// connection each) until the directory accepts the password. 0, else -1 with the first
// attempt's text in errorText.
int32_t AuthenticateAnyName(const char* host, int32_t port, int32_t transport, const char* caFile,
                            const char* const* names, int32_t count, const char* password,
                            CStr& errorText);

#endif  // SHARED_USERS_LDAP_CLIENT_H
