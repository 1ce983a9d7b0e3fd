// Exchange and IIS calls answering "not available" (see exchange_iis_integration.h).
#include "shared/application/exchange_iis_integration.h"

#include <atomic>

#include "shared/base/strings/str.h"

namespace {

std::atomic<int32_t> exchangeForcePresent{0};

// The Exchange version a forced presence reports when the caller preset none.
constexpr int32_t kForcedExchangeVersion = 4;

int32_t NotAvailable(CStr* output, const char* text) {
  if (output != nullptr) output->AssignCString(text);
  return 0;
}

}  // namespace

void SetExchangeForcePresent(int32_t flag) { exchangeForcePresent.store(flag != 0 ? 1 : 0); }

int32_t IsExchangeForcePresent() { return exchangeForcePresent.load(); }

int32_t DetectExchangeVersion(int32_t* version) {
  if (IsExchangeForcePresent() == 0) return 0;
  if (version != nullptr && *version == 0) *version = kForcedExchangeVersion;
  return 1;
}

int32_t CheckIISAutoConfig(CStr* version, CStr* issueText) {
  if (version != nullptr) version->Empty();
  return NotAvailable(issueText, kIISNotAvailable);
}

int32_t IsPowerShellInstalled(CStr* information) {
  return NotAvailable(information, kExchangeNotAvailable);
}

int32_t PSSetAnonymousRelay(int32_t, int32_t, const char*, CStr* output, int32_t, int32_t) {
  return NotAvailable(output, kExchangeNotAvailable);
}

int32_t PSGrantExportRights(int32_t, const char*, const char*, const char*, int64_t, int64_t,
                            const char*, const char*, const char*, const char*, int32_t,
                            int32_t, const char*, CStr* output, int32_t, int32_t) {
  return NotAvailable(output, kExchangeNotAvailable);
}

int32_t PSNewReceiveConnector(int32_t, const char*, const char*, int32_t, const char*,
                              const char*, const char*, int32_t, CStr* output, int32_t,
                              int32_t) {
  return NotAvailable(output, kExchangeNotAvailable);
}

int32_t CPowerShell::RunExchangeScript(int32_t, const char*, CStr* output, int32_t, int32_t) {
  return NotAvailable(output, kExchangeNotAvailable);
}
