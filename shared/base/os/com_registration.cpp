// CallDllRegisterServer: a failure with its reason.
#include "shared/base/os/com_registration.h"

#include <cstring>

int32_t CallDllRegisterServer(const char* /*dllPath*/, bool /*registerServer*/, char** errorText) {
  if (errorText != nullptr) *errorText = strdup(kComRegistrationNotAvailableText);
  return kComRegistrationNotAvailable;
}
