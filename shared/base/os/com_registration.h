// Registering a COM server DLL (DllRegisterServer / DllUnregisterServer, with regsvr32
// as the fall-back on Windows).
//
// Interface:
//   CallDllRegisterServer(dllPath, registerServer, &errorText)  kComRegistrationNotAvailable
//       (E_NOTIMPL, a failure HRESULT) and errorText := a new malloc'ed text that says
//       why; the caller frees it.
//
// There is no COM on Linux and nothing to register a Windows DLL with, so every call
// fails and says so (in errorText and in a diagnostic line); it never claims a
// registration that did not happen.
#ifndef SHARED_BASE_OS_COM_REGISTRATION_H
#define SHARED_BASE_OS_COM_REGISTRATION_H

#include <cstdint>

inline constexpr int32_t kComRegistrationNotAvailable = static_cast<int32_t>(0x80004001);
inline constexpr const char* kComRegistrationNotAvailableText =
    "COM server registration is not available on this system";

int32_t CallDllRegisterServer(const char* dllPath, bool registerServer, char** errorText);

#endif  // SHARED_BASE_OS_COM_REGISTRATION_H
