// The LDAP client over OpenLDAP (see ldap_client.h).
#include "shared/users/ldap_client.h"

#include <ldap.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/url_encode.h"

namespace {

constexpr char kNotInitialized[] = "LDAP not initialized";
constexpr char kMissingHost[] = "LDAP Missing valid hostname";
constexpr char kNoUsersFound[] = "No suitable users found";
constexpr char kNoPassword[] = "LDAP Bind failure: no password";
constexpr char kNoUserName[] = "LDAP Bind failure: no user name";

// The attributes an import reads the name from, the first non-empty one winning.
constexpr const char* kNameAttributes[] = {"samAccountName", "mailNickName", "uid", "cn"};
// The attributes whose values become the user's addresses, in this order.
constexpr const char* kAddressAttributes[] = {"otherMailbox", "cn", "uid", "rfc822Mailbox",
                                              "proxyAddresses"};

void SetLibraryError(int code, CStr& errorText) { errorText.AssignCString(ldap_err2string(code)); }

}  // namespace

// Takes effect at the next Initialize; a connection that is already open keeps its transport. A
// null CA file clears the setting, and the library's own default then applies.
void CLDAPClient::SetTransport(int32_t newTransport, const char* newCAFile) {
  transport = newTransport;
  caFile.AssignCString(newCAFile != nullptr ? newCAFile : "");
}

const char* CLDAPClient::Scheme() const { return transport == kLDAPS ? "ldaps://" : "ldap://"; }

int32_t CLDAPClient::Connect(const char* host, int32_t port, CStr& errorText) {
  CStr url(Scheme());
  url.Append(host != nullptr ? host : "");
  if (port != kLDAPDefaultPort) url.AppendFormat(":%d", port);
  return Initialize(url.GetData(), errorText);
}

// Returns the first option's failure, and later options are then not tried. Initialize treats any
// failure as fatal, so a connection never goes on with only part of these settings.
int32_t CLDAPClient::ApplyTLSOptions() {
  // With DEMAND the handshake fails unless the server's certificate can be verified.
  int demand = LDAP_OPT_X_TLS_DEMAND;
  int rc = ldap_set_option(connection, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  if (rc == LDAP_OPT_SUCCESS && caFile.IsNotEmpty()) {
    rc = ldap_set_option(connection, LDAP_OPT_X_TLS_CACERTFILE, caFile.GetData());
  }
  int minimum = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2;
  if (rc == LDAP_OPT_SUCCESS) {
    rc = ldap_set_option(connection, LDAP_OPT_X_TLS_PROTOCOL_MIN, &minimum);
  }
  // The settings above take effect in a TLS context of this handle's own.
  int server = 0;
  // The value 0 asks for a client context. It is built from the options set so far, so any TLS
  // option added to this method belongs before this line.
  if (rc == LDAP_OPT_SUCCESS) rc = ldap_set_option(connection, LDAP_OPT_X_TLS_NEWCTX, &server);
  return rc;
}

// Replaces any earlier connection with a new handle and sets its limits and transport. It returns
// 0 with a usable handle, or -1 with errorText set and connection null, which the other methods
// take as not connected.
int32_t CLDAPClient::Initialize(const char* url, CStr& errorText) {
  Close();
  const int rc = ldap_initialize(&connection, url);
  if (rc != LDAP_SUCCESS) {
    SetLibraryError(rc, errorText);
    connection = nullptr;
    return -1;
  }
  if (connection == nullptr) {
    errorText.AssignCString(kNotInitialized);
    return -1;
  }
  int sizeLimit = kLDAPSizeLimit;
  int timeLimit = kLDAPTimeLimitSeconds;
  int version = LDAP_VERSION3;
  ldap_set_option(connection, LDAP_OPT_SIZELIMIT, &sizeLimit);
  ldap_set_option(connection, LDAP_OPT_TIMELIMIT, &timeLimit);
  ldap_set_option(connection, LDAP_OPT_PROTOCOL_VERSION, &version);
  timeval networkTimeout{kLDAPNetworkTimeoutSeconds, 0};
  ldap_set_option(connection, LDAP_OPT_NETWORK_TIMEOUT, &networkTimeout);
  if (transport == kLDAPPlain) return 0;
  int tls = ApplyTLSOptions();
  // For LDAPS the handshake happens with the first operation, so a refused certificate appears as
  // a bind failure and not as a TLS failure from here.
  if (tls == LDAP_OPT_SUCCESS && transport == kLDAPStartTLS) {
    // The extended operation's answer is waited for as long as a bind's.
    timeval answerTimeout{bindTimeoutMs / 1000, (bindTimeoutMs % 1000) * 1000};
    // ldap_start_tls_s takes no timeout, so the limit is set on the handle, where it stays for
    // later calls that pass none of their own.
    ldap_set_option(connection, LDAP_OPT_TIMEOUT, &answerTimeout);
    tls = ldap_start_tls_s(connection, nullptr, nullptr);
  }
  // LDAP_OPT_SUCCESS and LDAP_SUCCESS are both 0, so one test covers the options and the StartTLS
  // call. The handle must be closed here: left open, it would carry a later bind's password
  // unencrypted.
  if (tls != LDAP_SUCCESS) {
    errorText.Format("LDAP TLS failure: %s", ldap_err2string(tls));
    Close();
    return -1;
  }
  return 0;
}

// Returns a library or server result code, which Bind turns into 0 or -1 with text. The request is
// sent asynchronously and its answer awaited separately, so that the wait can be limited to
// bindTimeoutMs. A null password is sent as an empty one.
int32_t CLDAPClient::SimpleBind(const char* dn, const char* password) {
  if (connection == nullptr) return LDAP_SERVER_DOWN;
  berval credential{0, const_cast<char*>("")};
  if (password != nullptr) {
    credential.bv_len = strlen(password);
    credential.bv_val = const_cast<char*>(password);
  }
  int messageId = 0;
  int rc = ldap_sasl_bind(connection, dn != nullptr ? dn : "", LDAP_SASL_SIMPLE, &credential,
                          nullptr, nullptr, &messageId);
  if (rc != LDAP_SUCCESS) return rc;
  // Milliseconds are split into seconds and microseconds: 2500 becomes 2 and 500000.
  timeval timeout{bindTimeoutMs / 1000, (bindTimeoutMs % 1000) * 1000};
  LDAPMessage* answer = nullptr;
  rc = ldap_result(connection, messageId, LDAP_MSG_ALL, &timeout, &answer);
  if (rc == 0) {
    // No answer in time is a refusal, never a success.
    ldap_abandon_ext(connection, messageId, nullptr, nullptr);
    return LDAP_TIMEOUT;
  }
  // In OpenLDAP -1 is LDAP_SERVER_DOWN, so Bind's text reports that the server cannot be
  // contacted.
  if (rc < 0) return -1;
  if (rc != LDAP_RES_BIND) {
    // The answer has to be freed by hand here; on the normal path ldap_parse_result does it.
    ldap_msgfree(answer);
    return LDAP_PROTOCOL_ERROR;
  }
  int result = LDAP_OTHER;
  // The final 1 frees the answer. rc tells whether it could be parsed and result is the server's
  // verdict, so a success needs both to be LDAP_SUCCESS.
  rc = ldap_parse_result(connection, answer, &result, nullptr, nullptr, nullptr, nullptr, 1);
  return rc != LDAP_SUCCESS ? rc : result;
}

// A null DN and password make an anonymous bind, which a search may want; Authenticate is the
// method that refuses empty credentials. errorText is left alone on success.
int32_t CLDAPClient::Bind(const char* dn, const char* password, CStr& errorText) {
  const int32_t rc = SimpleBind(dn, password);
  if (rc == LDAP_SUCCESS) return 0;
  errorText.Format("LDAP Bind failure: %s", ldap_err2string(rc));
  return -1;
}

// Entries are part of lastResult, so every cursor from FirstEntry is invalid after this call. Both
// searches and Close come through here; finish with a cursor before starting any of them.
void CLDAPClient::FreeResult() {
  if (lastResult != nullptr) ldap_msgfree(lastResult);
  lastResult = nullptr;
}

// Needs an open connection, which Search checks first. Returns the library's code, and the answer
// stays in lastResult for FirstEntry and NextEntry.
int32_t CLDAPClient::SearchRaw(const char* base, int32_t scope, const char* filter,
                               char** attributes) {
  FreeResult();
  // An unknown scope falls back to the base entry alone, the narrowest search.
  const int libraryScope = scope == kLDAPScopeSubtree    ? LDAP_SCOPE_SUBTREE
                           : scope == kLDAPScopeOneLevel ? LDAP_SCOPE_ONELEVEL
                                                         : LDAP_SCOPE_BASE;
  timeval timeout{kLDAPTimeLimitSeconds, 100000};
  return ldap_search_ext_s(connection, base, libraryScope, filter, attributes, 0, nullptr, nullptr,
                           &timeout, kLDAPSearchSizeLimit, &lastResult);
}

int32_t CLDAPClient::Search(const char* base, int32_t scope, const char* filter,
                            const CSZList* attributeNames, CStr& errorText) {
  if (connection == nullptr) {
    errorText.AssignCString(kNotInitialized);
    return -1;
  }
  // The array points to the list's strings without copying them and must end with a null. A null
  // attributeNames passes no array at all, which asks for all user attributes.
  std::vector<char*> attributes;
  if (attributeNames != nullptr) {
    for (int32_t index = 0; index < attributeNames->GetCount(); index++) {
      if (attributeNames->GetAt(index) != nullptr)
        attributes.push_back(attributeNames->GetAt(index));
    }
    attributes.push_back(nullptr);
  }
  const int rc =
      SearchRaw(base, scope, filter, attributeNames != nullptr ? attributes.data() : nullptr);
  // Exceeding the size limit counts as a failure too, even when the server has sent some entries;
  // SearchPage is the way to read larger results.
  if (rc != LDAP_SUCCESS) {
    SetLibraryError(rc, errorText);
    return -1;
  }
  return 0;
}

// Fetches one page and leaves its entries in lastResult. Start with an empty cookie and call again
// with the returned one until it is empty: 250 matches at a page size of 100 take three calls,
// giving 100, 100 and 50. The entries of a page must be read before the next call frees them.
int32_t CLDAPClient::SearchPage(const char* base, int32_t scope, const char* filter,
                                char** attributes, int32_t pageSize, std::string& cookie) {
  FreeResult();
  if (connection == nullptr) return LDAP_SERVER_DOWN;
  berval cookieValue{static_cast<ber_len_t>(cookie.size()), cookie.data()};
  LDAPControl* pageControl = nullptr;
  // The 1 marks the control as critical, so a server that cannot page refuses the search instead
  // of ignoring the control. A null cookie asks for the first page.
  int rc = ldap_create_page_control(connection, pageSize, cookie.empty() ? nullptr : &cookieValue,
                                    1, &pageControl);
  if (rc != LDAP_SUCCESS) return rc;
  LDAPControl* serverControls[] = {pageControl, nullptr};
  const int libraryScope = scope == kLDAPScopeSubtree    ? LDAP_SCOPE_SUBTREE
                           : scope == kLDAPScopeOneLevel ? LDAP_SCOPE_ONELEVEL
                                                         : LDAP_SCOPE_BASE;
  timeval timeout{kLDAPTimeLimitSeconds, 0};
  rc = ldap_search_ext_s(connection, base, libraryScope, filter, attributes, 0, serverControls,
                         nullptr, &timeout, LDAP_NO_LIMIT, &lastResult);
  ldap_control_free(pageControl);
  // The request is done with the cookie, whose buffer cookieValue points into, so it can be
  // cleared now. The returns below leave it empty unless a new one arrives, so a loop that runs
  // until it is empty also ends on an error.
  cookie.clear();
  // Without an answer, as when the connection is lost, there is only the library's code to return.
  if (lastResult == nullptr) return rc;
  int result = rc;
  LDAPControl** returned = nullptr;
  // The final 0 keeps lastResult alive for reading the entries. The server's code in result
  // replaces rc as the method's answer.
  if (ldap_parse_result(connection, lastResult, &result, nullptr, nullptr, nullptr, &returned, 0) !=
      LDAP_SUCCESS) {
    return rc != LDAP_SUCCESS ? rc : LDAP_OTHER;
  }
  if (returned != nullptr) {
    LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr);
    ber_int_t estimate = 0;
    berval next{0, nullptr};
    if (response != nullptr &&
        ldap_parse_pageresponse_control(connection, response, &estimate, &next) == LDAP_SUCCESS &&
        next.bv_val != nullptr) {
      // After the last page the server sends a cookie of length 0, which leaves the string empty.
      cookie.assign(next.bv_val, next.bv_len);
      ber_memfree(next.bv_val);
    }
    ldap_controls_free(returned);
  }
  return result;
}

// Builds the null-terminated arrays the library expects, pointing into the caller's strings, which
// only have to last for this call. Returns the LDAP result code. Values are passed as C strings,
// so each ends at its first zero byte.
int32_t CLDAPClient::AddEntry(
    const char* dn, const std::vector<std::pair<std::string, std::vector<std::string>>>& attributes) {
  if (connection == nullptr) return LDAP_SERVER_DOWN;
  // Both vectors get their full size up front because list holds addresses of mods, and mods holds
  // addresses inside values; growing either one later would leave those pointers dangling.
  std::vector<LDAPMod> mods(attributes.size());
  std::vector<std::vector<char*>> values(attributes.size());
  std::vector<LDAPMod*> list;
  for (size_t index = 0; index < attributes.size(); index++) {
    for (const std::string& value : attributes[index].second) {
      values[index].push_back(const_cast<char*>(value.c_str()));
    }
    values[index].push_back(nullptr);
    mods[index].mod_op = LDAP_MOD_ADD;
    mods[index].mod_type = const_cast<char*>(attributes[index].first.c_str());
    mods[index].mod_values = values[index].data();
    list.push_back(&mods[index]);
  }
  list.push_back(nullptr);
  return ldap_add_ext_s(connection, dn, list.data(), nullptr, nullptr);
}

// Works like AddEntry but replaces all values of each named attribute, so a value that should stay
// must be listed again. An empty value list removes the attribute. The server applies the changes
// as one operation, all or none.
int32_t CLDAPClient::ModifyEntry(
    const char* dn, const std::vector<std::pair<std::string, std::vector<std::string>>>& changes) {
  if (connection == nullptr) return LDAP_SERVER_DOWN;
  std::vector<LDAPMod> mods(changes.size());
  std::vector<std::vector<char*>> values(changes.size());
  std::vector<LDAPMod*> list;
  for (size_t index = 0; index < changes.size(); index++) {
    for (const std::string& value : changes[index].second) {
      values[index].push_back(const_cast<char*>(value.c_str()));
    }
    values[index].push_back(nullptr);
    mods[index].mod_op = LDAP_MOD_REPLACE;
    mods[index].mod_type = const_cast<char*>(changes[index].first.c_str());
    mods[index].mod_values = values[index].data();
    list.push_back(&mods[index]);
  }
  list.push_back(nullptr);
  return ldap_modify_ext_s(connection, dn, list.data(), nullptr, nullptr);
}

// Removes a single entry: no control for deleting a subtree is sent, so children have to be
// deleted first.
int32_t CLDAPClient::DeleteEntry(const char* dn) {
  if (connection == nullptr) return LDAP_SERVER_DOWN;
  return ldap_delete_ext_s(connection, dn, nullptr, nullptr);
}

// Uses the password modify extended operation. dn and newPassword must not be null, as their
// lengths are taken; a null oldPassword is left out of the request, and the server decides whether
// it accepts that.
int32_t CLDAPClient::ChangePassword(const char* dn, const char* oldPassword,
                                   const char* newPassword) {
  if (connection == nullptr) return LDAP_SERVER_DOWN;
  berval user{std::strlen(dn), const_cast<char*>(dn)};
  berval oldValue{oldPassword != nullptr ? std::strlen(oldPassword) : 0,
                  const_cast<char*>(oldPassword)};
  berval newValue{std::strlen(newPassword), const_cast<char*>(newPassword)};
  berval generated{0, nullptr};
  const int rc = ldap_passwd_s(connection, &user, oldPassword != nullptr ? &oldValue : nullptr,
                               &newValue, &generated, nullptr, nullptr);
  // A server returns a password only when it generates one itself, which a given newPassword makes
  // unnecessary; if one comes anyway it is freed unused.
  if (generated.bv_val != nullptr) ber_memfree(generated.bv_val);
  return rc;
}

// Returns the text that came with the handle's last result, so it must be fetched before another
// operation on this client. The library hands out a copy, which is freed here.
std::string CLDAPClient::DiagnosticMessage() {
  if (connection == nullptr) return "";
  char* message = nullptr;
  ldap_get_option(connection, LDAP_OPT_DIAGNOSTIC_MESSAGE, &message);
  std::string text = message != nullptr ? message : "";
  if (message != nullptr) ldap_memfree(message);
  return text;
}

// The cursor only points into lastResult and is moved on by NextEntry. Null means there was no
// search or no entry.
std::unique_ptr<CLDAPEntry> CLDAPClient::FirstEntry() {
  if (connection == nullptr || lastResult == nullptr) return nullptr;
  LDAPMessage* entry = ldap_first_entry(connection, lastResult);
  if (entry == nullptr) return nullptr;
  return std::make_unique<CLDAPEntry>(entry);
}

// Moves the given cursor itself. At the end the cursor is reset, so a loop can test the cursor
// alone, as ImportUsers does.
CLDAPEntry* CLDAPClient::NextEntry(std::unique_ptr<CLDAPEntry>& cursor) {
  if (!cursor) return nullptr;
  LDAPMessage* next = connection != nullptr ? ldap_next_entry(connection, cursor->entry) : nullptr;
  if (next == nullptr) {
    cursor.reset();
    return nullptr;
  }
  cursor->entry = next;
  return cursor.get();
}

int32_t CLDAPClient::CountEntries() {
  if (connection == nullptr || lastResult == nullptr) return 0;
  const int count = ldap_count_entries(connection, lastResult);
  // The library reports an error as -1, which is answered as no entries.
  return count > 0 ? count : 0;
}

int32_t CLDAPClient::GetDN(const CLDAPEntry* cursor, CStr& text) {
  if (connection == nullptr || cursor == nullptr) return -1;
  char* dn = ldap_get_dn(connection, cursor->entry);
  if (dn == nullptr) return -1;
  text.AssignCString(dn);
  ldap_memfree(dn);
  return 0;
}

// Adds the names to what the list already holds, whereas GetValues empties its list first.
int32_t CLDAPClient::GetAttributeNames(const CLDAPEntry* cursor, CSZList* list) {
  if (connection == nullptr || cursor == nullptr || list == nullptr) return -1;
  BerElement* position = nullptr;
  for (char* name = ldap_first_attribute(connection, cursor->entry, &position); name != nullptr;
       name = ldap_next_attribute(connection, cursor->entry, position)) {
    list->Add(name);
    ldap_memfree(name);
  }
  // The 0 leaves the underlying buffer alone, since it belongs to the search result.
  if (position != nullptr) ber_free(position, 0);
  return 0;
}

// The text is emptied first, so after a failure it holds nothing left from an earlier entry;
// ImportUsers relies on this where it ignores the return value. An index at or beyond the number
// of values gives -1.
int32_t CLDAPClient::GetValue(const CLDAPEntry* cursor, const char* name, CStr& text,
                              int32_t index) {
  text.Empty();
  if (connection == nullptr || cursor == nullptr || name == nullptr || index < 0) return -1;
  berval** values = ldap_get_values_len(connection, cursor->entry, name);
  if (values == nullptr) return -1;
  int32_t rc = -1;
  if (index < ldap_count_values_len(values)) {
    text.SetBytes(static_cast<int32_t>(values[index]->bv_len), values[index]->bv_val);
    rc = 0;
  }
  ldap_value_free_len(values);
  return rc;
}

// Returns 0 only when at least one value was added, so a caller need not check for an empty list.
int32_t CLDAPClient::GetValues(const CLDAPEntry* cursor, const char* name, CSZList& list) {
  list.DeleteAll();
  if (connection == nullptr || cursor == nullptr || name == nullptr) return -1;
  berval** values = ldap_get_values_len(connection, cursor->entry, name);
  if (values == nullptr) return -1;
  for (int index = 0; values[index] != nullptr; index++) {
    CStr value(static_cast<int32_t>(values[index]->bv_len), values[index]->bv_val);
    list.Add(value.GetTextOrEmpty());
  }
  ldap_value_free_len(values);
  return list.GetCount() > 0 ? 0 : -1;
}

// May be called repeatedly and without a connection. Clearing the pointer matters because
// unbinding frees the handle even when it reports an error.
void CLDAPClient::Close() {
  FreeResult();
  if (connection != nullptr) ldap_unbind_ext_s(connection, nullptr, nullptr);
  connection = nullptr;
}

// Checks a password by binding as userDN; on success the connection stays open under that user.
// The unnamed parameters are ignored. A missing host has its own return code, other failures give
// -1, and errorText is set for each.
int32_t CLDAPClient::Authenticate(const char*, const char* host, int32_t port, const char*,
                                  const char*, const char* userDN, const char* password,
                                  CStr& errorText) {
  if (host == nullptr || *host == 0) {
    errorText.AssignCString(kMissingHost);
    return kLDAPMissingHost;
  }
  // An empty password would be an unauthenticated bind, which servers answer with success.
  if (password == nullptr || *password == 0) {
    errorText.AssignCString(kNoPassword);
    return -1;
  }
  if (userDN == nullptr || *userDN == 0) {
    errorText.AssignCString(kNoUserName);
    return -1;
  }
  // A DN may contain spaces or "?", which would upset the URL unless encoded. The bind itself
  // sends the plain userDN.
  char* encoded = UrlEncodeAlloc(static_cast<int32_t>(strlen(userDN)), userDN);
  if (encoded == nullptr) {
    errorText.AssignCString(ldap_err2string(LDAP_NO_MEMORY));
    return -1;
  }
  CStr url(Scheme());
  url.AppendFormat("%s:%d/%s", host, port, encoded);
  free(encoded);
  if (Initialize(url.GetData(), errorText) != 0) return -1;
  return Bind(userDN, password, errorText);
}

// Returns 0 when at least one entry yields a user, otherwise -1. If connecting, binding or
// searching fails, users stays as it was; if only usable entries are lacking, it becomes an empty
// list. The search asks for all user attributes, so extraAttributes needs no part in the request.
int32_t CLDAPClient::ImportUsers(const char* base, const char* host, int32_t port,
                                 const char* adminDN, const char* adminPassword, const char* filter,
                                 std::unique_ptr<CDirectoryUserList>& users, CStr& errorText,
                                 const CSZList* extraAttributes) {
  if (Connect(host, port, errorText) != 0 || Bind(adminDN, adminPassword, errorText) != 0 ||
      Search(base, kLDAPScopeSubtree, filter, nullptr, errorText) != 0) {
    return -1;
  }
  errorText.AssignCString(kNoUsersFound);
  int32_t result = -1;
  users = std::make_unique<CDirectoryUserList>();
  CSZList values;
  for (std::unique_ptr<CLDAPEntry> cursor = FirstEntry(); cursor; NextEntry(cursor)) {
    CStr dn, name, displayName, description, email;
    GetDN(cursor.get(), dn);
    // With uid "u17" and cn "User 17" and neither of the first two attributes, the name becomes
    // "u17"; cn still supplies the display name below.
    for (const char* attribute : kNameAttributes) {
      if (GetValue(cursor.get(), attribute, name, 0) == 0 && name.IsNotEmpty()) break;
    }
    // An entry without any name is passed over and does not count as found.
    if (name.GetLength() == 0) continue;
    GetValue(cursor.get(), "cn", displayName, 0);
    GetValue(cursor.get(), "description", description, 0);
    GetValue(cursor.get(), "mail", email, 0);
    email.StripPrefixNoCase(5, "smtp:", false);
    email.StripPrefixNoCase(4, "sip:", false);
    result = 0;
    errorText.Empty();
    auto user = std::make_unique<CDirectoryUser>(
        name.GetTextOrEmpty(), displayName.GetTextOrEmpty(), dn.GetTextOrEmpty(),
        description.GetTextOrEmpty(), email.GetTextOrEmpty());
    for (const char* attribute : kAddressAttributes) {
      // The list is reused because GetValues empties it on each call, so one attribute's values
      // are not added again under the next.
      if (GetValues(cursor.get(), attribute, values) == 0) user->AddAddresses(values);
    }
    if (extraAttributes != nullptr) {
      for (int32_t index = 0; index < extraAttributes->GetCount(); index++) {
        const char* attribute = extraAttributes->GetAt(index);
        if (attribute == nullptr || *attribute == 0) continue;
        CStr value;
        GetValue(cursor.get(), attribute, value, 0);
        // The field is set under the attribute's own name, and to an empty text when the entry
        // lacks the attribute.
        user->SetField(attribute, value.GetTextOrEmpty());
      }
    }
    users->push_back(std::move(user));
  }
  if (result != 0) errorText.AssignCString(kNoUsersFound);
  return result;
}

// Tries the names in order with the same password, each on a new client, and stops at the first
// that binds, leaving errorText alone. If all fail, the error of the first name tried is reported.
// Null and empty names are skipped; with none usable the answer is -1 and an empty text.
int32_t AuthenticateAnyName(const char* host, int32_t port, int32_t transport, const char* caFile,
                            const char* const* names, int32_t count, const char* password,
                            CStr& errorText) {
  CStr firstError;
  bool tried = false;
  for (int32_t index = 0; index < count; index++) {
    if (names[index] == nullptr || *names[index] == 0) continue;
    CLDAPClient client;
    client.SetTransport(transport, caFile);
    CStr text;
    if (client.Authenticate(nullptr, host, port, nullptr, nullptr, names[index], password, text) ==
        0) {
      return 0;
    }
    if (!tried) firstError.Assign(text);
    tried = true;
  }
  errorText.Assign(firstError);
  return -1;
}
