// The directory listings besides the user import: the domain's organisational units, its
// Exchange mailboxes, the mail address of one entry, and an administrator's change of a
// user's password (CADSIClient members, see adsi_client.h).
//
// Security: the password change is an administrator's reset (RFC 3062 password modify)
// of the entry the given user name finds, bound with the administrator's account;
// nothing is built in and no password appears in any text. Names put into filters are
// escaped (RFC 4515).
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/users/ads_search.h"
#include "shared/users/adsi_client.h"

namespace {

// Answers directory queries and resets a password through an already loaded client; the listing
// and password calls refuse to run before loading. The mailbox and single-address calls share one
// search helper, which leaves the search on its first row, and then walk the rows with the result
// code as loop condition. The unit listing and the password change first open RootDSE to learn the
// domain's naming context. Return values are the client's own answer codes, while the separate
// result or detail argument carries the directory's error.
constexpr char kNamingContext[] = "defaultNamingContext";

bool IsEmptyText(const char* text) { return text == nullptr || *text == 0; }

// Opens a search of the whole domain with the user columns and the filter; 0 with the
// first row current, else the answer.
int32_t SearchUsers(CADSIClient& client, const char* domain, const char* machine,
                    const char* user, const char* password, const char* filter,
                    CADsSearch& search, uint32_t& result) {
  CStr internal;
  const int32_t opened =
      search.Open(client, domain, machine, user, password, nullptr, internal, result);
  if (opened != kADSISuccess) return opened;
  // The columns must be the standard user set: callers read rows by its fixed indexes, such as
  // kColumnAccount and kColumnDn.
  search.SetColumns(ADsUserColumns());
  if (search.Execute(filter, result) != kADSISuccess) return kADSISearchFailure;
  result = search.FirstRow();
  // A search without any row counts as a search failure too, so a caller that gets success can
  // read the current row at once.
  return result == kADsOk ? kADSISuccess : kADSISearchFailure;
}

}  // namespace

// Opens RootDSE, then the domain's root entry it names, and searches below that. The names are
// appended to the list, which is not emptied first. Success needs at least one unit; if the search
// runs but yields none, the answer is kADSIRequiredDataMissing with no detail text written for it.
int32_t CADSIClient::ListOrganizationalUnits(const char* domain, const char* machine,
                                             const char* user, const char* password,
                                             CSZList& dns, CStr& detail) {
  if (!loaded) {
    detail.AssignCString("ADSI initialization failure");
    return kADSIRequiredDataMissing;
  }
  // The server that domain and machine name, as every other search uses.
  CStr server;
  BuildLDAPPath(domain, machine, 0, server);
  CStr path(server);
  path.Append("RootDSE");
  std::unique_ptr<CADsObject> root;
  uint32_t hresult = OpenObject(path.GetTextOrEmpty(), user, password, root);
  if (hresult != kADsOk) {
    detail.Format("Failed to open RootDSE (%s 0x%x)", ADSIErrorText(hresult), hresult);
    return kADSIRequiredDataMissing;
  }
  CStr namingContext;
  hresult = root->Get(kNamingContext, namingContext);
  if (hresult != kADsOk) {
    detail.Format("Failed to get default naming context (%s 0x%x)", ADSIErrorText(hresult),
                  hresult);
    return kADSIRequiredDataMissing;
  }
  // Starts again from the server prefix, since the path still ends in "RootDSE". For the context
  // dc=example,dc=test the new path is the server followed by that name.
  path.Assign(server);
  path.Append(namingContext.GetTextOrEmpty());
  std::unique_ptr<CADsObject> base;
  hresult = OpenObject(path.GetTextOrEmpty(), user, password, base);
  if (hresult != kADsOk) {
    detail.Format("Failed to open Configuration (%s 0x%x)", ADSIErrorText(hresult), hresult);
    return kADSIRequiredDataMissing;
  }
  CADsSearch search;
  // The search takes over the opened entry; base must not be used after this.
  search.Attach(std::move(base));
  // The order fixes the indexes: the distinguished name is column 1 in the loop below.
  search.SetColumns({"cn", "distinguishedName"});
  if (search.Execute("((objectCategory=organizationalUnit))", hresult) != kADSISuccess) {
    detail.Format("Failed to find organizational units (0x%x)", hresult);
    return kADSIRequiredDataMissing;
  }
  // Stays a failure until the first unit has been added.
  int32_t result = kADSIRequiredDataMissing;
  for (uint32_t row = search.FirstRow(); row == kADsOk; row = search.NextRow()) {
    CStr dn;
    if (search.GetColumnText(1, dn) != kADsOk) continue;
    dns.Add(dn.GetTextOrEmpty());
    result = kADSISuccess;
  }
  return result;
}

// Lists the mail addresses of entries that have an msExchMailboxGuid. A mailbox without a mail
// value is passed over without an error. The list may be null, in which case the call only shows
// whether the search works.
int32_t CADSIClient::ListExchangeMailboxes(const char* domain, const char* machine,
                                           const char* user, const char* password,
                                           CSZList* mails, uint32_t& result) {
  if (!loaded) return kADSIRequiredDataMissing;
  CADsSearch search;
  const int32_t searched = SearchUsers(*this, domain, machine, user, password,
                                       "(msExchMailboxGuid=*)", search, result);
  if (searched != kADSISuccess) return searched;
  for (; result == kADsOk; result = search.NextRow()) {
    CStr account;
    const uint32_t read = search.GetColumnText(kColumnAccount, account);
    // A logon failure while reading rows ends the call, and addresses added before it remain in
    // the list. Other read errors cost just the one row.
    if (read == kADsLogonFailure) return kADSIAdminLogonFailure;
    if (read != kADsOk) continue;
    CStr mail;
    if (mails != nullptr && search.GetColumnText(kColumnMail, mail) == kADsOk) {
      mails->Add(mail.GetTextOrEmpty());
    }
  }
  // The loop ends with whatever code NextRow gave after the last row, so the result is set back to
  // success for the caller.
  result = kADsOk;
  return kADSISuccess;
}

// Walks all users of the domain and compares distinguished names, as the search is not limited to
// the one entry. If no row matches, the call still succeeds and leaves mail untouched; a match
// without any address sets mail to empty. Callers can tell the two apart only by what they put in
// beforehand.
int32_t CADSIClient::ListADUserAddresses(const char* domain, const char* machine,
                                         const char* user, const char* password,
                                         const char* distinguishedName, CStr& mail,
                                         uint32_t& result) {
  if (!loaded) return kADSIRequiredDataMissing;
  CADsSearch search;
  const int32_t searched =
      SearchUsers(*this, domain, machine, user, password, nullptr, search, result);
  if (searched != kADSISuccess) return searched;
  for (; result == kADsOk; result = search.NextRow()) {
    CStr account;
    const uint32_t read = search.GetColumnText(kColumnAccount, account);
    if (read == kADsLogonFailure) return kADSIAdminLogonFailure;
    if (read != kADsOk) continue;
    CStr dn;
    search.GetColumnText(kColumnDn, dn);
    // Compares the text without regard to case: "UID=JANE,ou=people" equals "uid=jane,ou=people",
    // but an extra space after a comma makes the names differ.
    if (strcasecmp(dn.GetTextOrEmpty(), distinguishedName != nullptr ? distinguishedName : "") !=
        0) {
      continue;
    }
    CStr value;
    // The first column with a non-empty value wins, in this order.
    for (int32_t column : {kColumnMail, kColumnOtherMailbox, kColumnRfc822Mailbox}) {
      if (search.GetColumnText(column, value) == kADsOk && value.GetLength() > 0) break;
      // Clears what a failed or empty column left, so the value assigned after the loop is either
      // a found address or empty.
      value.Empty();
    }
    mail.Assign(value);
    result = kADsOk;
    return kADSISuccess;
  }
  result = kADsOk;
  return kADSISuccess;
}

// Opens the entry and prints its display name, or its common name if that cannot be read. The
// opened object is returned for its connection; null means the open failed, and the error code is
// not passed on.
std::unique_ptr<CADsObject> CADSIClient::PrintObjectName(const char* path, const char* user,
                                                         const char* password) {
  std::unique_ptr<CADsObject> object;
  if (OpenObject(path, user, password, object) != kADsOk) return nullptr;
  CStr name;
  if (object->Get("displayName", name) != kADsOk) object->Get("cn", name);
  std::printf("User: %s\n", name.GetTextOrEmpty());
  return object;
}

// Resets a user's password with the administrator's account: check the account on RootDSE, resolve
// the user to a distinguished name, open that entry, then send the change over the entry's
// connection. The name of the found user is printed to standard output on the way.
int32_t CADSIClient::TestChangePassword(const char* domain, const char* machine,
                                        const char* adminUser, const char* adminPassword,
                                        const char* user, const char* newPassword,
                                        uint32_t& result) {
  if (!loaded) return kADSIRequiredDataMissing;
  // Checked before anything is sent to the directory.
  if (IsEmptyText(user) || IsEmptyText(newPassword)) {
    result = kADsBadParameter;
    return kADSIError;
  }
  CStr server;
  BuildLDAPPath(domain, machine, 0, server);
  CStr path(server);
  path.Append("RootDSE");
  std::unique_ptr<CADsObject> root;
  result = OpenObject(path.GetTextOrEmpty(), adminUser, adminPassword, root);
  // A refused administrator is reported apart from other failures here, before the user is looked
  // up.
  if (result != kADsOk) return result == kADsLogonFailure ? kADSIAdminLogonFailure : kADSIError;
  CStr namingContext;
  result = root->Get(kNamingContext, namingContext);
  if (result != kADsOk) return kADSIError;
  root.reset();
  // The user's entry: a distinguished name as given, else the account name (without its
  // domain part) or the principal name, looked up by the administrator.
  std::string dn = user;
  // An equals sign marks a distinguished name, which skips the lookup. Otherwise "EXAMPLE\jane" is
  // cut after its last backslash to "jane", and the filter becomes
  // (|(sAMAccountName=jane)(userPrincipalName=jane)).
  if (std::strchr(user, '=') == nullptr) {
    const char* backslash = std::strrchr(user, '\\');
    const std::string name = backslash != nullptr ? backslash + 1 : user;
    // Escaping keeps wildcards literal: "j*" looks for an account of exactly that name and does
    // not match jane.
    const std::string filter = "(|(sAMAccountName=" + EscapeADsFilterValue(name) +
                               ")(userPrincipalName=" + EscapeADsFilterValue(name) + "))";
    CADsSearch search;
    CStr internal;
    if (search.Open(*this, domain, machine, adminUser, adminPassword, nullptr, internal,
                    result) != kADSISuccess) {
      return kADSIError;
    }
    search.SetColumns({"distinguishedName"});
    if (search.Execute(filter.c_str(), result) != kADSISuccess) return kADSIError;
    CStr found;
    // Exactly one match is required. With two accounts fitting the name, neither is changed and
    // the answer is the same as for none.
    if (search.GetRowCount() != 1 || search.FirstRow() != kADsOk ||
        search.GetColumnText(0, found) != kADsOk) {
      result = kADsNoSuchObject;
      return kADSIError;
    }
    dn = found.GetTextOrEmpty();
  }
  path.Assign(server);
  path.Append(dn.c_str());
  std::unique_ptr<CADsObject> object = PrintObjectName(path.GetTextOrEmpty(), adminUser,
                                                       adminPassword);
  if (object == nullptr) {
    // The helper gives back no code, so each failure to open the entry is reported as a missing
    // object.
    result = kADsNoSuchObject;
    return kADSIError;
  }
  // No old password is passed, which makes this a reset on the administrator's authority.
  result = RecordLDAPResult(object->Connection(),
                            object->Connection().ChangePassword(dn.c_str(), nullptr, newPassword));
  if (result == kADsOk) return kADSISuccess;
  // A logon failure at this stage maps to the user's code, unlike the one on RootDSE, which maps
  // to the administrator's.
  return result == kADsLogonFailure ? kADSIUserLogonFailure : kADSIError;
}

// Neither argument is looked at: any method name is answered as unknown, and a null object is
// accepted.
uint32_t CADSIClient::InvokeBoolMethod(CADsObject*, const char*) { return kADsUnknownName; }
