// CallDllRegisterServer: a failure with its reason.
#include "shared/base/os/com_registration.h"

#include <cstring>

#include "shared/base/os/diagnostic_log.h"

// Attempts no registration: it logs the request, then duplicates the constant reason with strdup,
// so that the caller has a block it can free. A null errorText skips the copy.
int32_t CallDllRegisterServer(const char* dllPath, bool registerServer, char** errorText) {
  WriteDiagnosticLine("%s the COM server %s is not available on this platform",
                      registerServer ? "Registering" : "Unregistering",
                      dllPath != nullptr ? dllPath : "(none)");
  if (errorText != nullptr) *errorText = strdup(kComRegistrationNotAvailableText);
  return kComRegistrationNotAvailable;
}
