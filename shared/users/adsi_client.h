// CADSIClient: the system's access to Active Directory. ADSI does not exist on Linux; the
// client speaks LDAP to the directory instead (adsi_directory.h), through the same
// operations and result codes, so that Active Directory logins and user imports work
// against a domain controller (or any LDAP directory with its attributes).
//
// Interface:
//   Load() -> 0 (the LDAP layer is always there); Unload(); SetTransport(transport,
//     caFile): how every connection is made (CLDAPClient's transports; plain LDAP only
//     when configured);
//   OpenObject(path, user, password, &object) -> COM result: binds "LDAP://host[:port]/DN"
//     (or ".../RootDSE") with the account, or without one when the user is empty;
//   CreateDirectoryObject(containerPath, user, password, relativeName, attributes) -> COM
//     result of creating the child;
//   BuildLDAPPath(domain, machine, port, &out): the server part "LDAP://.../";
//   CheckADLogin(domain, machine, port, adminUser, adminPassword, user, password, &result,
//     &detail) -> 0, -1, -7, -8 or -13 (detail receives the path used);
//   ImportADUsers(domain, machine, user, password, filter, &users, &detail, &result,
//     extraFields) -> 0, -5, -8 or a CADsSearch::Open result;
//   CreateIISVirtualDir / RemoveIISVirtualDir -> nonzero: IIS is not available;
//   ADSIResultText(code), ADSIErrorText(hresult), ADSIErrorMessage(hresult, &out).
//
// Names: a user written "DOMAIN\name" or as a user principal name ("name@domain") is
// looked up in the directory (sAMAccountName or userPrincipalName) with the call's admin
// account and bound as the entry found; a directory that refuses the lookup gets the name
// as written, which Active Directory accepts. A name that finds no entry is a logon
// failure.
//
// Security: an empty password is refused before any bind (an empty simple bind is an
// anonymous one, which servers accept); passwords appear in no text. Values put into
// search filters are escaped.
#ifndef SHARED_USERS_ADSI_CLIENT_H
#define SHARED_USERS_ADSI_CLIENT_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/users/adsi_directory.h"
#include "shared/users/directory_user.h"

class CSZList;

// Directory result codes that callers tell apart.
inline constexpr int32_t kADSISuccess = 0;
inline constexpr int32_t kADSIError = -1;
inline constexpr int32_t kADSIRequiredDataMissing = -2;
inline constexpr int32_t kADSIAttributeNotFound = -3;
inline constexpr int32_t kADSIObjectBindFailure = -4;
inline constexpr int32_t kADSISearchFailure = -5;
inline constexpr int32_t kADSINotImplemented = -6;
inline constexpr int32_t kADSIUserLogonFailure = -7;
inline constexpr int32_t kADSIAdminLogonFailure = -8;
inline constexpr int32_t kADSIServerDown = -9;
inline constexpr int32_t kADSIMissingDomain = -11;
inline constexpr int32_t kADSIInvalidPath = -13;
// The COM result of an operation the platform does not implement.
inline constexpr uint32_t kComNotImplemented = 0x80004001u;

using CADsAttributes = std::vector<std::pair<std::string, std::vector<std::string>>>;

class CADSIClient {
 public:
  CADSIClient() = default;
  virtual ~CADSIClient() { Unload(); }
  CADSIClient(const CADSIClient&) = delete;
  CADSIClient& operator=(const CADSIClient&) = delete;

  int32_t Load();
  void Unload() { loaded = false; }
  bool IsLoaded() const { return loaded; }
  void SetTransport(int32_t newTransport, const char* newCAFile);

  uint32_t OpenObject(const char* path, const char* user, const char* password,
                      std::unique_ptr<CADsObject>& object);
  uint32_t CreateDirectoryObject(const char* containerPath, const char* user,
                                 const char* password, const char* relativeName,
                                 const CADsAttributes& attributes);
  static void BuildLDAPPath(const char* domain, const char* machine, int32_t port, CStr& out);

  int32_t CheckADLogin(const char* domain, const char* machine, int32_t port, const char* adminUser,
                       const char* adminPassword, const char* user, const char* password,
                       uint32_t& result, CStr& detail);
  int32_t ImportADUsers(const char* domain, const char* machine, const char* user,
                        const char* password, const char* filter,
                        std::unique_ptr<CDirectoryUserList>& users, CStr& detail,
                        uint32_t& result, const CSZList* extraFields);

  // 0 on success; here always a failure with the error text.
  int32_t CreateIISVirtualDir(const char* site, const char* name, const char* path, CStr* error,
                              int32_t accessFlags);
  int32_t RemoveIISVirtualDir(const char* site, const char* name, CStr* error);

 private:
  uint32_t ResolveBindName(CLDAPClient& connection, const CADsPathParts& parts, const char* name,
                           std::string& out, bool asSearchAccount);

  bool loaded = false;
  int32_t transport = kLDAPStartTLS;
  CStr caFile;
  // The account that looks user names up while a login is checked.
  CStr searchUser;
  CStr searchPassword;
};

const char* ADSIResultText(int32_t code);
const char* ADSIErrorText(uint32_t hresult);
const char* ADSIErrorMessage(uint32_t hresult, CStr& out);

#endif  // SHARED_USERS_ADSI_CLIENT_H
