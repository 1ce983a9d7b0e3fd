// The directory objects behind the ADSI client. There is no ADSI on Linux; Active
// Directory speaks LDAP, so an ADSI path "LDAP://host[:port]/DN" is opened as an LDAP
// connection (CLDAPClient, with its TLS and bind checks) bound with the caller's account,
// and the results are told apart by the COM result codes ADSI would give.
//
// Interface:
//   ParseADsPath(path, &parts) -> 0, kADsBadPathname or kADsNotAvailable ("IIS://");
//   LDAPResultToHResult(code) -> the COM result of an LDAP result code;
//   CADsObject: the bound object of a path: Get(attribute, &text) (first value),
//     GetDN(), Connection().
//
// Result codes: bad credentials 0x8007052E, unreachable 0x8007203A, bad path 0x80005000,
// no column 0x80005010, no more rows 0x5012, property not found 0x8000500D.
#ifndef SHARED_USERS_ADSI_DIRECTORY_H
#define SHARED_USERS_ADSI_DIRECTORY_H

#include <cstdint>
#include <string>

#include "shared/users/ldap_client.h"

class CStr;

inline constexpr uint32_t kADsOk = 0;
inline constexpr uint32_t kADsNoMoreRows = 0x5012;
inline constexpr uint32_t kADsLogonFailure = 0x8007052E;
inline constexpr uint32_t kADsServerDown = 0x8007203A;
inline constexpr uint32_t kADsMissingDomain = 0x8007202A;
inline constexpr uint32_t kADsOperationsError = 0x80072020;
inline constexpr uint32_t kADsConstraintViolation = 0x8007202F;
inline constexpr uint32_t kADsNoSuchObject = 0x80072030;
inline constexpr uint32_t kADsInsufficientRights = 0x80072098;
inline constexpr uint32_t kADsObjectClassViolation = 0x80072014;
inline constexpr uint32_t kADsAlreadyExists = 0x80071392;
inline constexpr uint32_t kADsBadPathname = 0x80005000;
inline constexpr uint32_t kADsPropertyNotFound = 0x8000500D;
inline constexpr uint32_t kADsColumnNotSet = 0x80005010;
inline constexpr uint32_t kADsNotAvailable = 0x80004001;  // E_NOTIMPL
inline constexpr uint32_t kADsFailure = 0x80004005;       // E_FAIL

struct CADsPathParts {
  std::string host;
  int32_t port = 0;  // 0: the transport's own port
  std::string dn;
  bool rootDSE = false;
};

uint32_t ParseADsPath(const char* path, CADsPathParts& parts);
uint32_t LDAPResultToHResult(int32_t code);

class CADsObject {
 public:
  CADsObject() = default;
  CADsObject(const CADsObject&) = delete;
  CADsObject& operator=(const CADsObject&) = delete;

  // The first value of the object's attribute; kADsPropertyNotFound when it has none.
  uint32_t Get(const char* attribute, CStr& text);
  const std::string& GetDN() const { return dn; }
  CLDAPClient& Connection() { return connection; }

 private:
  friend class CADSIClient;
  CLDAPClient connection;
  std::string dn;  // empty for the root DSE
};

#endif  // SHARED_USERS_ADSI_DIRECTORY_H
