// CUserDatabase: login verification: local passwords against the stored (encrypted) one,
// Active Directory users through the ADSI client, LDAP users by binding to the directory;
// and the database as the user lookup of the HTTP servers.
//
// Security: a directory user is checked against the directory on every login: a password
// it accepted once is not kept, and the marker text a directory user has as its stored
// password ("$ldap$(...)", "$activedir$(...)") is not a password. Empty passwords are
// refused on every path (an empty password is an unauthenticated bind to a directory).
// Stored and given passwords are compared in constant time. No password reaches a text.
#include <cstring>

#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/strings/constant_time_equal.h"
#include "shared/users/adsi_client.h"
#include "shared/users/ldap_client.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/users/user_statement.h"

namespace {

constexpr char kNoPassword[] = "No password";

bool IsEmptyText(const char* text) { return text == nullptr || *text == 0; }

}  // namespace

void CUserDatabase::SetLDAPTransport(int32_t transport, const char* caFile) {
  ldapTransport = transport;
  ldapCAFile.AssignCString(caFile != nullptr ? caFile : "");
}

bool CUserDatabase::PasswordMatches(const char* given, const char* stored) {
  if (IsEmptyText(given) || IsEmptyText(stored)) return false;
  if (IsDirectoryPassword(given) || IsDirectoryPassword(stored)) return false;
  return ConstantTimeEqual(given, strlen(given), stored, strlen(stored));
}

int32_t CUserDatabase::Authenticate(CUser* user, const char* password, CStr& errorText,
                                    int32_t& directoryCode) {
  directoryCode = 0;
  if (user == nullptr) return kUserNotFound;
  if ((user->GetFlags() & kUserActiveDirectory) != 0) {
    return CheckADPassword(user, password, errorText, directoryCode);
  }
  if ((user->GetFlags() & kUserLdap) != 0) return CheckLDAPPassword(user, password, errorText);

  // The stored row decides, not the record, which may be older than the last change. The
  // name is compared byte for byte.
  CUserStatement select(connection,
                        "SELECT szUPass, nUFlags FROM tabUsers WHERE szUName = ? COLLATE BINARY "
                        "AND (nUFlags & 1) <> 0 LIMIT 1;");
  select.Text(user->GetName());
  const int32_t code = select.Run();
  if (code != kSQLRow && code != kSQLDone) return kUserDatabaseError;
  if (code == kSQLDone) return IsEmptyText(password) ? kUserNotFound : kLoginWrongPassword;
  CStr stored;
  if (!DecryptPassword(select.GetColumnText(0), stored)) return kLoginWrongPassword;
  const bool matches = PasswordMatches(password, stored.GetTextOrEmpty());
  WipeBytes(stored.GetData(), static_cast<size_t>(stored.GetLength()));
  return matches ? 0 : kLoginWrongPassword;
}

int32_t CUserDatabase::CheckADPassword(CUser* user, const char* password, CStr& errorText,
                                       int32_t& directoryCode) {
  if (user == nullptr) return kLoginDirectoryError;
  if (IsEmptyText(password)) {
    errorText.AssignCString(kNoPassword);
    return kLoginWrongPassword;
  }
  CADSIClient adsi;
  adsi.Load();
  adsi.SetTransport(ldapTransport, ldapCAFile.GetTextOrEmpty());
  directoryCode = 0;
  uint32_t comResult = 0;
  CStr detail;
  const int32_t result = adsi.CheckADLogin(
      adDomain.GetTextOrEmpty(), adMachine.GetTextOrEmpty(), adPort, adAdmin.GetTextOrEmpty(),
      adPassword.GetTextOrEmpty(), user->GetName(), password, comResult, detail);
  directoryCode = static_cast<int32_t>(comResult);
  adsi.Unload();
  if (result == kADSISuccess) return 0;
  errorText.AssignCString(ADSIResultText(result));
  if (result == kADSIAdminLogonFailure) return kLoginDirectoryAdminFailed;
  if (result == kADSIUserLogonFailure) return kLoginWrongPassword;
  return kLoginActiveDirectoryError;
}

int32_t CUserDatabase::CheckLDAPPassword(CUser* user, const char* password, CStr& errorText) {
  if (user == nullptr) return kLoginDirectoryError;
  if (IsEmptyText(password)) {
    errorText.AssignCString(kNoPassword);
    return kLoginWrongPassword;
  }
  // The names the directory may know the user by, most exact first.
  const char* const names[] = {user->GetField("dn"), user->GetName(), user->GetEmail()};
  if (AuthenticateAnyName(ldapMachine.GetTextOrEmpty(), ldapPort, ldapTransport,
                          ldapCAFile.GetTextOrEmpty(), names, 3, password, errorText) == 0) {
    return 0;
  }
  return kLoginLDAPBindFailed;
}

void CUserDatabase::FormatLoginError(int32_t result, int32_t directoryCode, const char* detail,
                                     CStr& out) const {
  const char* text = detail != nullptr ? detail : "";
  switch (result) {
    case 0:
      break;
    case kLoginDirectoryError:
      if (*text != 0) {
        out.AppendFormat("Error (%s)", text);
      } else {
        out.Append("unknown error");
      }
      break;
    case kUserNotFound:
      out.Append("user not found");
      break;
    case kLoginDirectoryAdminFailed:
      out.Append("incorrect Active Directory admin details specified, cannot query");
      break;
    case kLoginActiveDirectoryError:
      out.AppendFormat("Active Directory error (0x%x - %s)", static_cast<unsigned>(directoryCode),
                       text);
      break;
    case kUserDatabaseError:
      out.Append("database error");
      break;
    case kLoginLDAPBindFailed:
      out.AppendFormat("LDAP error (%s)", text);
      break;
    default:
      out.Append("incorrect password");
      break;
  }
}

std::unique_ptr<CUserAccount> CUserDatabase::FindUser(const char* login, int32_t) {
  std::unique_ptr<CUser> user;
  if (FindUser(login, user, true) != 0) return nullptr;
  return user;
}

int32_t CUserDatabase::Authenticate(CUserAccount& account, const char* password, CStr& errorText,
                                    int32_t& detail) {
  // Only records of a user database carry the flags and fields a login needs.
  CUser* user = dynamic_cast<CUser*>(&account);
  return Authenticate(user, password, errorText, detail);
}

bool CUserDatabase::SaveUserRecord(CUserAccount* account, bool commit, bool stamp) {
  return SaveUserRecord(dynamic_cast<CUser*>(account), commit, stamp);
}
