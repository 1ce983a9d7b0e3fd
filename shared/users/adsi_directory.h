// The directory objects behind the ADSI client. There is no ADSI on Linux; Active
// Directory speaks LDAP, so an ADSI path "LDAP://host[:port]/DN" is opened as an LDAP
// connection (CLDAPClient, with its TLS and bind checks) bound with the caller's account,
// and the results are told apart by the COM result codes ADSI would give.
//
// Interface:
//   ParseADsPath(path, &parts) -> 0, kADsBadPathname or kADsNotAvailable ("IIS://");
//   LDAPResultToHResult(code) -> the COM result of an LDAP result code;
//   CADsObject: the bound object of a path: Get(attribute, &text) (every value, joined
//     with ","), GetValues(attribute, &list); PutText, PutLong, PutLargeInteger,
//     PutBoolean ("TRUE"/"FALSE"), PutDN, PutTexts collect changes that SetInfo sends as
//     one modify (an empty text removes the attribute: LDAP has no empty values);
//     DeleteObject(0) removes the entry; GetDN(), Connection();
//   ADsGetLastError(&code, &text, &provider): the last LDAP result code of this thread's
//     directory calls, the server's text of it and "LDAP Provider".
//
// Result codes: bad credentials 0x8007052E, unreachable 0x8007203A, bad path 0x80005000,
// no column 0x80005010, no more rows 0x5012, property not found 0x8000500D.
#ifndef SHARED_USERS_ADSI_DIRECTORY_H
#define SHARED_USERS_ADSI_DIRECTORY_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "shared/users/ldap_client.h"

class CStr;
class CSZList;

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
inline constexpr uint32_t kADsBadParameter = 0x80005008;
inline constexpr uint32_t kADsUnknownName = 0x80020006;  // DISP_E_UNKNOWNNAME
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

// Keeps code and the server's text as the thread's last directory error (code 0 clears it)
// and answers the COM result of the code.
uint32_t RecordLDAPResult(CLDAPClient& connection, int32_t code);
void ADsGetLastError(uint32_t& code, CStr& text, CStr& provider);

class CADsObject {
 public:
  CADsObject() = default;
  CADsObject(const CADsObject&) = delete;
  CADsObject& operator=(const CADsObject&) = delete;

  // Every value of the object's attribute joined with ","; kADsPropertyNotFound when it
  // has none.
  uint32_t Get(const char* attribute, CStr& text);
  uint32_t GetValues(const char* attribute, CSZList& values);
  // Changes kept until SetInfo; a later put of the same attribute replaces an earlier one.
  uint32_t PutText(const char* attribute, const char* text);
  uint32_t PutTexts(const char* attribute, const std::vector<std::string>& texts);
  uint32_t PutLong(const char* attribute, int32_t value);
  uint32_t PutLargeInteger(const char* attribute, int64_t value);
  uint32_t PutBoolean(const char* attribute, bool value);
  uint32_t PutDN(const char* attribute, const char* dn);
  // Sends the kept changes as one modify; kADsOk when there were none.
  uint32_t SetInfo();
  // Removes the object (flags must be 0, as ADSI's are).
  uint32_t DeleteObject(int32_t flags);
  const std::string& GetDN() const { return dn; }
  CLDAPClient& Connection() { return connection; }

 private:
  friend class CADSIClient;
  CLDAPClient connection;
  std::string dn;  // empty for the root DSE
  std::vector<std::pair<std::string, std::vector<std::string>>> changes;
};

#endif  // SHARED_USERS_ADSI_DIRECTORY_H
