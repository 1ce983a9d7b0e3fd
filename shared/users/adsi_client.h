// CADSIClient: the system's access to Active Directory Service Interfaces. ADSI does not
// exist on Linux, so the client never loads: every directory operation answers a failure
// with a text saying so, never a success. Callers (the Active Directory login, the IIS
// virtual folders of the start-up) fall back on those answers.
//
// Interface:
//   Load() -> kADSIRequiredDataMissing (-2): the directory service is not available;
//   Unload() (harmless when nothing was loaded);
//   CheckADLogin(domain, machine, port, adminUser, adminPassword, user, password, result,
//     detail) -> kADSINotImplemented with the COM code E_NOTIMPL in result and the reason
//     in detail; never 0;
//   CreateIISVirtualDir / RemoveIISVirtualDir -> nonzero with the error text;
//   ADSIResultText(code) -> the text of a directory result code ("Unknown" for others).
//
// Security: passwords are taken only to be passed on; they appear in no text.
#ifndef SHARED_USERS_ADSI_CLIENT_H
#define SHARED_USERS_ADSI_CLIENT_H

#include <cstdint>

class CStr;

// Directory result codes that callers tell apart.
inline constexpr int32_t kADSISuccess = 0;
inline constexpr int32_t kADSIError = -1;
inline constexpr int32_t kADSIRequiredDataMissing = -2;
inline constexpr int32_t kADSINotImplemented = -6;
inline constexpr int32_t kADSIUserLogonFailure = -7;
inline constexpr int32_t kADSIAdminLogonFailure = -8;
inline constexpr int32_t kADSIInvalidPath = -13;
// The COM result of an operation the platform does not implement.
inline constexpr uint32_t kComNotImplemented = 0x80004001u;

inline constexpr char kActiveDirectoryNotAvailable[] =
    "Active Directory is not available on this system";

class CADSIClient {
 public:
  CADSIClient() = default;
  virtual ~CADSIClient() { Unload(); }
  CADSIClient(const CADSIClient&) = delete;
  CADSIClient& operator=(const CADSIClient&) = delete;

  int32_t Load();
  void Unload() { loadAttempted = false; }

  int32_t CheckADLogin(const char* domain, const char* machine, int32_t port, const char* adminUser,
                       const char* adminPassword, const char* user, const char* password,
                       uint32_t& result, CStr& detail);

  // 0 on success; here always a failure with the error text.
  int32_t CreateIISVirtualDir(const char* site, const char* name, const char* path, CStr* error,
                              int32_t accessFlags);
  int32_t RemoveIISVirtualDir(const char* site, const char* name, CStr* error);

 private:
  bool loadAttempted = false;
};

const char* ADSIResultText(int32_t code);

#endif  // SHARED_USERS_ADSI_CLIENT_H
