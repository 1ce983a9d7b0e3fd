// The Active Directory client over LDAP (see adsi_client.h).
#include "shared/users/adsi_client.h"

#include <ldap.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/users/ads_search.h"

namespace {

// Binds directory objects over LDAP and builds three operations on that: creating an object,
// checking a login and importing users. All three pass through OpenObject, which parses the path,
// connects, turns the login name into a bindable one, binds and then reads the object to prove
// that it exists. Load has to run first. CheckADLogin lends the admin account to the name lookup
// through searchUser and searchPassword, so one client must not run two checks at once. Callers
// get a small negative code plus a detailed HRESULT, and the tables here give the texts of both.
constexpr char kRootDSE[] = "RootDSE";
constexpr char kNamingContext[] = "defaultNamingContext";

struct ResultText {
  int32_t code;
  const char* text;
};

// Looked up by code and not by position, so gaps are allowed: -12 has no entry and reads as
// "Unknown".
constexpr ResultText kResultTexts[] = {
    {0, "Success"},
    {-1, "Error"},
    {-2, "Required data not present"},
    {-3, "Attribute not found"},
    {-4, "Object bind failure: specify username as domain\\user"},
    {-5, "Search failure"},
    {-6, "Not implemented"},
    {-7, "User logon failure"},
    {-8, "Administrator logon failure: check username and password"},
    {-9, "Server not operational/unreachable"},
    {-10, "Bad Parameter"},
    {-11, "Missing required domain part of logon user: specify Domain\\Username"},
    {-13, "Invalid LDAP path: try a different hostname or IP for Active Directory"},
};

struct ErrorName {
  uint32_t code;
  const char* name;
};

constexpr ErrorName kADsErrorNames[] = {
    {0x80005000, "E_ADS_BAD_PATHNAME"},         {0x80005001, "E_ADS_INVALID_DOMAIN_OBJECT"},
    {0x80005002, "E_ADS_INVALID_USER_OBJECT"},  {0x80005003, "E_ADS_INVALID_COMPUTER_OBJECT"},
    {0x80005004, "E_ADS_UNKNOWN_OBJECT"},       {0x80005005, "E_ADS_PROPERTY_NOT_SET"},
    {0x80005006, "E_ADS_PROPERTY_NOT_SUPPORTED"}, {0x80005007, "E_ADS_PROPERTY_INVALID"},
    {0x80005008, "E_ADS_BAD_PARAMETER"},        {0x80005009, "E_ADS_OBJECT_UNBOUND"},
    {0x8000500A, "E_ADS_PROPERTY_NOT_MODIFIED"}, {0x8000500B, "E_ADS_PROPERTY_MODIFIED"},
    {0x8000500C, "E_ADS_CANT_CONVERT_DATATYPE"}, {0x8000500D, "E_ADS_PROPERTY_NOT_FOUND"},
    {0x8000500E, "E_ADS_OBJECT_EXISTS"},        {0x8000500F, "E_ADS_SCHEMA_VIOLATION"},
    {0x80005010, "E_ADS_COLUMN_NOT_SET"},       {0x80005014, "E_ADS_INVALID_FILTER"},
};

// ADSIErrorText searches this table, while the system texts below are consulted by
// ADSIErrorMessage alone. A code added there still reads "Unknown" from ADSIErrorText.
constexpr ErrorName kWindowsErrorTexts[] = {
    {0x80070057, "Missing login"},
    {0x8007052E, "Invalid login username or password"},
    {0x8007202A, "Invalid login username or password"},
    {0x80072020, "Operation error occurred. Permissions?"},
    {0x8007202F, "Constraint violation"},
    {0x8007203A, "Server not operational/unreachable"},
};

// The system's texts of the other Windows errors the directory layer and the Exchange
// mailbox provider answer ("already exists", 0x80071392, has a bit of 0x5000 set and is
// looked up as an ADSI code).
constexpr ErrorName kSystemErrorTexts[] = {
    {0x80072030, "There is no such object on the server."},
    {0x80072098, "Insufficient access rights to perform the operation."},
    {0x80072014,
     "The requested operation did not satisfy one or more constraints associated with the "
     "class of the object."},
    {0x80070002, "The system cannot find the file specified."},
    {0x8007001D, "The system cannot write to the specified device."},
    {0x8007001E, "The system cannot read from the specified device."},
    {0x8007007B, "The filename, directory name, or volume label syntax is incorrect."},
};

// The field names of the columns from telephoneNumber on.
const char* const kFieldNames[] = {"phone", "office", "mobile", "title", "dept", "company"};
// A bit of userAccountControl: 514 is 512 + 2, a disabled normal account, while 512 is an enabled
// one.
constexpr int32_t kAccountDisabled = 0x2;

bool IsEmptyText(const char* text) { return text == nullptr || *text == 0; }

// The domain of a login name: the admin's own domain part, else the naming context
// written as a DNS name (DC=X,DC=Y gives X.Y).
void LoginDomain(const char* adminUser, const CStr& namingContext, CStr& out) {
  const char* backslash = adminUser != nullptr ? std::strchr(adminUser, '\\') : nullptr;
  if (backslash != nullptr) {
    out.SetBytes(static_cast<int32_t>(backslash - adminUser), adminUser);
    return;
  }
  out.Assign(namingContext);
  // The custom finder ignores case, so ",dc=" is replaced as well. "DC=example,DC=org" becomes
  // "DC=example.org".
  out.ReplaceAllUsing(",DC=", ".", [](const char* text, const char* pattern) {
    return const_cast<char*>(strcasestr(text, pattern));
  });
  // The first "DC=" has no comma before it and so survives the replacement; removing it leaves
  // "example.org".
  if (strncasecmp(out.GetTextOrEmpty(), "DC=", 3) == 0) out.StripPrefixNoCase(3, "DC=", false);
}

void AddProxyAddresses(const CADsSearch& search, CDirectoryUser& user) {
  CSZList values;
  if (search.GetColumn(kColumnProxyAddresses, values) != kADsOk) return;
  for (int32_t index = 0; index < values.GetCount(); index++) {
    const char* value = values.GetAt(index);
    // proxyAddresses mixes address types, each with a prefix. Ignoring case takes both "SMTP:" and
    // "smtp:" entries, and the 5 skipped characters are that prefix; other types are left out.
    if (value != nullptr && strncasecmp(value, "SMTP:", 5) == 0) user.AddAddress(value + 5);
  }
}

void AddMailboxAddresses(const CADsSearch& search, CDirectoryUser& user) {
  // Only the first value of each attribute is taken, unlike proxyAddresses, which is read in full.
  for (int32_t column : {kColumnOtherMailbox, kColumnRfc822Mailbox}) {
    CStr text;
    if (search.GetColumnText(column, text) == kADsOk) user.AddAddress(text.GetTextOrEmpty());
  }
}

}  // namespace

int32_t CADSIClient::Load() {
  loaded = true;
  return kADSISuccess;
}

void CADSIClient::SetTransport(int32_t newTransport, const char* newCAFile) {
  // Takes effect for connections opened later, since OpenObject hands these settings to each new
  // connection before it connects.
  transport = newTransport;
  caFile.AssignCString(newCAFile != nullptr ? newCAFile : "");
}

void CADSIClient::BuildLDAPPath(const char* domain, const char* machine, int32_t port, CStr& out) {
  out.AssignCString("LDAP://");
  if (!IsEmptyText(domain)) {
    if (!IsEmptyText(machine)) {
      out.Append(machine);
      out.Append(".");
    }
    out.Append(domain);
  } else {
    out.Append(!IsEmptyText(machine) ? machine : "localhost");
  }
  if (port != 0) out.AppendFormat(":%d", port);
  out.Append("/");
}

uint32_t CADSIClient::ResolveBindName(CLDAPClient& connection, const CADsPathParts& parts,
                                      const char* name, std::string& out, bool asSearchAccount) {
  // The name as written is the fallback: each early return of kADsOk below leaves it in place, and
  // the server then judges it at the bind.
  out = name;
  const char* backslash = std::strrchr(name, '\\');
  const bool principal = std::strchr(name, '@') != nullptr;
  // A name with "=" is taken as a DN that is ready to bind, and a plain name with neither a
  // backslash nor "@" is not looked up.
  if (std::strchr(name, '=') != nullptr || (backslash == nullptr && !principal)) return kADsOk;
  // The lookup runs as the call's admin account; the admin's own name is looked up
  // without one.
  if (!asSearchAccount && searchUser.IsNotEmpty() &&
      std::strcmp(searchUser.GetTextOrEmpty(), name) != 0) {
    std::string adminName;
    // The flag passed as true keeps this recursion one level deep: the admin's own name is
    // resolved without another admin bind.
    if (ResolveBindName(connection, parts, searchUser.GetTextOrEmpty(), adminName, true) ==
        kADsOk) {
      connection.SimpleBind(adminName.c_str(), searchPassword.GetTextOrEmpty());
    }
  }
  CStr base(parts.dn.c_str());
  // The root DSE is no base for a subtree search, so the directory's default naming context takes
  // its place.
  if (parts.rootDSE || parts.dn.empty()) {
    char* attributes[] = {const_cast<char*>(kNamingContext), nullptr};
    if (connection.SearchRaw("", kLDAPScopeBase, "(objectClass=*)", attributes) != LDAP_SUCCESS) {
      return kADsOk;
    }
    std::unique_ptr<CLDAPEntry> entry = connection.FirstEntry();
    if (!entry || connection.GetValue(entry.get(), kNamingContext, base, 0) != 0) return kADsOk;
  }
  const std::string filter =
      backslash != nullptr
          ? "(sAMAccountName=" + EscapeADsFilterValue(backslash + 1) + ")"
          : "(userPrincipalName=" + EscapeADsFilterValue(name) + ")";
  // Only the entry's DN is needed, so no attributes are requested.
  char* attributes[] = {const_cast<char*>(LDAP_NO_ATTRS), nullptr};
  // A directory that will not look names up (Active Directory without a bind) gets the
  // name as written, which it accepts itself.
  if (connection.SearchRaw(base.GetTextOrEmpty(), kLDAPScopeSubtree, filter.c_str(),
                           attributes) != LDAP_SUCCESS) {
    return kADsOk;
  }
  // The name must point to exactly one entry. None or several count as a failed logon, because
  // there would be no telling whose password to check.
  if (connection.CountEntries() != 1) return kADsLogonFailure;
  std::unique_ptr<CLDAPEntry> entry = connection.FirstEntry();
  CStr dn;
  if (!entry || connection.GetDN(entry.get(), dn) != 0) return kADsLogonFailure;
  out = dn.GetTextOrEmpty();
  return kADsOk;
}

uint32_t CADSIClient::OpenObject(const char* path, const char* user, const char* password,
                                 std::unique_ptr<CADsObject>& object) {
  // Cleared first and filled only at the very end, so the caller holds an object only when kADsOk
  // is returned.
  object.reset();
  if (!loaded) return kADsFailure;
  CADsPathParts parts;
  uint32_t result = ParseADsPath(path, parts);
  if (result != kADsOk) return result;
  auto made = std::make_unique<CADsObject>();
  made->dn = parts.dn;
  made->connection.SetTransport(transport, caFile.GetTextOrEmpty());
  // A port in the path wins; without one, LDAPS uses 636 and the other transports the LDAP
  // default.
  const int32_t port =
      parts.port != 0 ? parts.port : (transport == kLDAPS ? 636 : kLDAPDefaultPort);
  CStr error;
  if (made->connection.Connect(parts.host.c_str(), port, error) != 0) return kADsServerDown;
  // Without a user no bind is made, and the connection stays anonymous.
  if (!IsEmptyText(user)) {
    // An empty password would be an anonymous bind, which servers accept.
    if (IsEmptyText(password)) return kADsLogonFailure;
    std::string bindName;
    result = ResolveBindName(made->connection, parts, user, bindName, false);
    if (result != kADsOk) return result;
    // This is the bind that tests the password. It also replaces the admin identity that
    // ResolveBindName may have left on the same connection.
    const int32_t rc = made->connection.SimpleBind(bindName.c_str(), password);
    if (rc != LDAP_SUCCESS) return RecordLDAPResult(made->connection, rc);
  }
  // Binding an object finds out whether it is there (and the server reachable).
  char* attributes[] = {const_cast<char*>(LDAP_NO_ATTRS), nullptr};
  // A successful bind says nothing about the path, so a base-scope read of its DN follows.
  // Attributes are not requested, as only the result code matters.
  const int32_t rc = made->connection.SearchRaw(parts.dn.c_str(), kLDAPScopeBase,
                                                "(objectClass=*)", attributes);
  if (rc != LDAP_SUCCESS) return RecordLDAPResult(made->connection, rc);
  object = std::move(made);
  return kADsOk;
}

uint32_t CADSIClient::CreateDirectoryObject(const char* containerPath, const char* user,
                                            const char* password, const char* relativeName,
                                            const CADsAttributes& attributes) {
  std::unique_ptr<CADsObject> container;
  const uint32_t result = OpenObject(containerPath, user, password, container);
  if (result != kADsOk) return result;
  if (IsEmptyText(relativeName)) return kADsBadPathname;
  // "CN=Ann" in the container "OU=Staff,DC=example,DC=org" becomes
  // "CN=Ann,OU=Staff,DC=example,DC=org".
  std::string dn = relativeName;
  if (!container->GetDN().empty()) dn += "," + container->GetDN();
  // LDAP has no empty values: an attribute without a text is left out.
  CADsAttributes given;
  bool hasCategory = false;
  const char* objectClass = nullptr;
  for (const auto& [name, values] : attributes) {
    std::vector<std::string> kept;
    for (const std::string& value : values) {
      if (!value.empty()) kept.push_back(value);
    }
    // Comes before the category check, so an objectCategory with nothing but empty values counts
    // as not given.
    if (kept.empty()) continue;
    if (strcasecmp(name.c_str(), "objectCategory") == 0) hasCategory = true;
    given.emplace_back(name, std::move(kept));
    // Points at the first kept value inside given, which therefore has to live until the category
    // below is built from it.
    if (strcasecmp(name.c_str(), "objectClass") == 0) objectClass = given.back().second[0].c_str();
  }
  CLDAPClient& connection = container->Connection();
  if (!hasCategory && objectClass != nullptr) {
    // Active Directory gives a new object its class's category, which searches by
    // category find; a directory whose schema has no place for it takes the object
    // without.
    CADsAttributes withCategory = given;
    withCategory.emplace_back("objectCategory", std::vector<std::string>{objectClass});
    const int32_t rc = connection.AddEntry(dn.c_str(), withCategory);
    // Only the two schema refusals lead to the second attempt. Success and all other errors are
    // returned at once; a refused add has created nothing, so the same DN can be tried again.
    if (rc != LDAP_OBJECT_CLASS_VIOLATION && rc != LDAP_UNDEFINED_TYPE) {
      return RecordLDAPResult(connection, rc);
    }
  }
  return RecordLDAPResult(connection, connection.AddEntry(dn.c_str(), given));
}

int32_t CADSIClient::CheckADLogin(const char* domain, const char* machine, int32_t port,
                                  const char* adminUser, const char* adminPassword,
                                  const char* user, const char* password, uint32_t& result,
                                  CStr& detail) {
  if (!loaded) return kADSIRequiredDataMissing;
  // detail doubles as the path buffer, so on return it shows the caller the last path that was
  // tried.
  BuildLDAPPath(domain, machine, port, detail);
  detail.Append(kRootDSE);
  std::unique_ptr<CADsObject> root;
  result = OpenObject(detail.GetTextOrEmpty(), adminUser, adminPassword, root);
  // At this stage a refused logon concerns the admin account; the same code after the second
  // OpenObject concerns the user. The two return values keep these cases apart.
  if (result == kADsLogonFailure) return kADSIAdminLogonFailure;
  if (result == kADsBadPathname) return kADSIInvalidPath;
  if (result != kADsOk) return kADSIError;
  CStr namingContext;
  result = root->Get(kNamingContext, namingContext);
  if (result != kADsOk) return kADSIError;
  root.reset();

  // The user's entry is bound on the same server and port as the root DSE.
  detail.Format("LDAP://%s", !IsEmptyText(machine) ? machine : "localhost");
  if (port != 0) detail.AppendFormat(":%d", port);
  detail.AppendFormat("/%s", namingContext.GetTextOrEmpty());
  CStr login;
  // A name that already carries a domain, in either form, is used as written.
  if (IsEmptyText(user) || std::strchr(user, '\\') != nullptr || std::strchr(user, '@') != nullptr) {
    login.AssignCString(user != nullptr ? user : "");
  } else {
    // "ann" checked with the admin "EXAMPLE\admin" becomes "EXAMPLE\ann". The added backslash also
    // makes ResolveBindName look the account up.
    LoginDomain(adminUser, namingContext, login);
    login.Append("\\");
    login.Append(user);
  }
  // An empty password would bind anonymously: refused before any bind.
  if (IsEmptyText(password)) {
    result = kADsLogonFailure;
    return kADSIUserLogonFailure;
  }
  // Read by ResolveBindName during the next call, so that the user's DN is looked up with the
  // admin's rights.
  searchUser.AssignCString(adminUser != nullptr ? adminUser : "");
  searchPassword.AssignCString(adminPassword != nullptr ? adminPassword : "");
  std::unique_ptr<CADsObject> userObject;
  result = OpenObject(detail.GetTextOrEmpty(), login.GetTextOrEmpty(), password, userObject);
  // Cleared before the result is examined, so that no return path leaves the admin account behind
  // for later OpenObject calls.
  searchUser.Empty();
  searchPassword.Empty();
  if (result == kADsOk) return kADSISuccess;
  if (result == kADsLogonFailure) return kADSIUserLogonFailure;
  if (result == kADsBadPathname) return kADSIInvalidPath;
  return kADSIError;
}

int32_t CADSIClient::ImportADUsers(const char* domain, const char* machine, const char* user,
                                   const char* password, const char* filter,
                                   std::unique_ptr<CDirectoryUserList>& users, CStr& detail,
                                   uint32_t& result, const CSZList* extraFields) {
  if (!loaded) return kADSIRequiredDataMissing;
  CADsSearch search;
  const int32_t opened =
      search.Open(*this, domain, machine, user, password, nullptr, detail, result);
  if (opened != kADSISuccess) return opened;
  std::vector<std::string> columns = ADsUserColumns();
  // The extra columns start after the 15 fixed ones: the first extra field is column 15.
  const int32_t firstExtra = static_cast<int32_t>(columns.size());
  if (extraFields != nullptr) {
    for (int32_t index = 0; index < extraFields->GetCount(); index++) {
      const char* name = extraFields->GetAt(index);
      // A null name still takes a column, which keeps the columns in step with the positions in
      // extraFields.
      columns.emplace_back(name != nullptr ? name : "");
    }
  }
  search.SetColumns(columns);
  if (search.Execute(filter, result) != kADSISuccess) return kADSISearchFailure;
  // Created only after the search succeeded. Up to here the caller's list is untouched, and a
  // search without matches yields an empty list, not null.
  users = std::make_unique<CDirectoryUserList>();
  result = search.FirstRow();
  if (result == kADsNoMoreRows) {
    result = kADsOk;
    return kADSISuccess;
  }
  // result drives the loop and ends as kADsNoMoreRows, which is why it is set back to kADsOk
  // afterwards.
  for (; result == kADsOk; result = search.NextRow()) {
    CStr account, cn, description, mail, dn;
    search.GetColumnText(kColumnCn, cn);
    search.GetColumnText(kColumnDescription, description);
    search.GetColumnText(kColumnMail, mail);
    search.GetColumnText(kColumnDn, dn);
    // The return value matters here, because it separates an entry without the attribute from one
    // whose account name is empty. The first is listed as a contact, the second is skipped.
    const uint32_t accountRead = search.GetColumnText(kColumnAccount, account);
    if (accountRead == kADsColumnNotSet) {
      // A contact or another entry without an account: listed under its common name.
      auto entry = std::make_unique<CDirectoryUser>(
          cn.GetTextOrEmpty(), cn.GetTextOrEmpty(), dn.GetTextOrEmpty(),
          description.GetTextOrEmpty(), mail.GetTextOrEmpty());
      // Entries without an account get addresses only: phone and extra fields are not read for
      // them, and the disabled flag is not tested.
      AddMailboxAddresses(search, *entry);
      AddProxyAddresses(search, *entry);
      users->push_back(std::move(entry));
      continue;
    }
    if (account.GetLength() == 0) continue;
    auto entry = std::make_unique<CDirectoryUser>(
        account.GetTextOrEmpty(), cn.GetTextOrEmpty(), dn.GetTextOrEmpty(),
        description.GetTextOrEmpty(), mail.GetTextOrEmpty());
    AddMailboxAddresses(search, *entry);
    // Field n reads column 9 + n, so "mobile" at index 2 comes from column 11. kFieldNames must
    // keep the order of the last six names in ADsUserColumns.
    for (int32_t field = 0; field < static_cast<int32_t>(std::size(kFieldNames)); field++) {
      CStr value;
      if (search.GetColumnText(kColumnFirstField + field, value) == kADsOk &&
          value.GetLength() > 0) {
        entry->SetField(kFieldNames[field], value.GetTextOrEmpty());
      }
    }
    for (int32_t index = firstExtra; index < static_cast<int32_t>(columns.size()); index++) {
      CStr value;
      if (search.GetColumnText(index, value) == kADsOk && value.GetLength() > 0) {
        // The attribute's own name serves as the field name, unlike the fixed columns with their
        // short names.
        entry->SetField(columns[static_cast<size_t>(index)].c_str(), value.GetTextOrEmpty());
      }
    }
    AddProxyAddresses(search, *entry);
    CStr control;
    // The value arrives as decimal text. A missing attribute, or a text that is no number, leaves
    // the bit unset, and the user is kept.
    if (search.GetColumnText(kColumnAccountControl, control) == kADsOk &&
        (std::strtol(control.GetTextOrEmpty(), nullptr, 10) & kAccountDisabled) != 0) {
      continue;
    }
    users->push_back(std::move(entry));
  }
  result = kADsOk;
  return kADSISuccess;
}

const char* ADSIResultText(int32_t code) {
  for (const ResultText& entry : kResultTexts) {
    if (entry.code == code) return entry.text;
  }
  return "Unknown";
}

const char* ADSIErrorText(uint32_t hresult) {
  // True when either bit of 0x5000 is set, which is wider than the ADSI range. A code not found in
  // that table therefore goes on to the Windows table.
  if ((hresult & 0x5000) != 0) {
    for (const ErrorName& entry : kADsErrorNames) {
      if (entry.code == hresult) return entry.name;
    }
  }
  for (const ErrorName& entry : kWindowsErrorTexts) {
    if (entry.code == hresult) return entry.name;
  }
  return "Unknown";
}

const char* ADSIErrorMessage(uint32_t hresult, CStr& out) {
  // The top bit of an HRESULT marks failure, so any value that is not negative as a signed number
  // is a success.
  if (static_cast<int32_t>(hresult) >= 0) {
    out.AssignCString("Success");
  } else if ((hresult & 0x5000) != 0) {
    out.AssignCString(ADSIErrorText(hresult));
  } else if ((hresult & 0x1FFF0000) == 0x70000) {
    // The system's text of the Windows errors this layer makes.
    const char* text = ADSIErrorText(hresult);
    for (const ErrorName& entry : kSystemErrorTexts) {
      // A match here replaces the text found before, which is "Unknown" for the codes of this
      // table.
      if (entry.code == hresult) text = entry.name;
    }
    if (std::strcmp(text, "Unknown") != 0) {
      out.AssignCString(text);
    } else {
      // Printed as a signed decimal: 0x80070005 gives "Error -2147024891".
      out.Format("Error %ld", static_cast<long>(static_cast<int32_t>(hresult)));
    }
  } else if (hresult == 0x80040111) {
    out.AssignCString("Logon failure");
  } else {
    // Plain upper-case hex without a prefix, such as "80040200".
    out.Format("%X", hresult);
  }
  // The pointer belongs to out and is good only while out lives unchanged.
  return out.GetTextOrEmpty();
}
