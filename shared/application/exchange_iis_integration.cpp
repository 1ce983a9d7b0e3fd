// Exchange detection, and the IIS and PowerShell calls answering "not available" (see
// exchange_iis_integration.h).
#include "shared/application/exchange_iis_integration.h"

#include <atomic>

#include <cstdlib>

#include "shared/base/os/registry_key.h"
#include "shared/base/strings/str.h"

namespace {

std::atomic<int32_t> exchangeForcePresent{0};

constexpr char kSetupKey[] = "HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/Setup/";

std::optional<std::string> ReadRegistryText(CRegistryKey& registry, const char* path,
                                            const char* name) {
  char* text = nullptr;
  if (RegistryReadPathString(&registry, true, path, name, &text, nullptr) == 0 ||
      text == nullptr) {
    std::free(text);
    return std::nullopt;
  }
  std::string value = text;
  std::free(text);
  return value;
}

int32_t NotAvailable(CStr* output, const char* text) {
  if (output != nullptr) output->AssignCString(text);
  return 0;
}

}  // namespace

void SetExchangeForcePresent(int32_t flag) { exchangeForcePresent.store(flag != 0 ? 1 : 0); }

int32_t IsExchangeForcePresent() { return exchangeForcePresent.load(); }

int32_t DecideExchangeVersion(const ExchangeRegistryValues& values, int32_t* version,
                              CStr* report) {
  auto set = [version](int32_t code) {
    if (version != nullptr) *version = code;
  };
  auto replace = [report](const CStr& text) {
    if (report != nullptr) report->Assign(text);
  };
  auto append = [report](const char* text) {
    if (report != nullptr) report->Append(text);
  };
  CStr line;
  if (values.exchangeKey) {
    if (values.servicesVersion && (*values.servicesVersion)[0] == '6') {
      const char second = values.servicesVersion->size() > 1 ? (*values.servicesVersion)[1] : 0;
      if (second == '0') set(1);
      if (second == '5') set(2);
      return 1;
    }
    if (values.servicesVersion) {
      line.Format("%sServices Version %s\n", kSetupKey, values.servicesVersion->c_str());
    } else {
      line.Format("Could not open %sServices Version\n", kSetupKey);
    }
    replace(line);
    if (values.setupMajor && std::atoi(values.setupMajor->c_str()) > 7) {
      set(3);
      return 1;
    }
    if (values.setupMajor) {
      line.Format("%sMsiProductMajor %s\n", kSetupKey, values.setupMajor->c_str());
      replace(line);
    } else {
      append("Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/Setup/MsiProductMajor\n");
    }
    if (values.v8Major) {
      set(3);
      return 1;
    }
    append("Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/v8.0/Setup/MsiProductMajor\n");
    if (values.v14Major) {
      set(4);
      return 1;
    }
    append("Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/ExchangeServer/v14/Setup/MsiProductMajor\n");
    if (values.v15Major) {
      set(5);
      return 1;
    }
    append("Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/ExchangeServer/V15/Setup/MsiProductMajor\n");
  } else {
    replace(CStr("Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange"));
  }
  // The second look (the 64-bit view): a later find overwrites an earlier code.
  int32_t found = 0;
  if (values.exchangeKey && values.v8Major) {
    set(3);
    found = 1;
  }
  if (values.v14Major) {
    set(4);
    found = 1;
  }
  if (values.v15Major) {
    set(5);
    found = 1;
  }
  return found;
}

int32_t DetectExchangeVersion(int32_t* version, CStr* report) {
  if (IsExchangeForcePresent() != 0) return 1;
  // Read-only: looking must not create Exchange's keys.
  CRegistryKey registry;
  ExchangeRegistryValues values;
  values.exchangeKey = RegistryPathExists(&registry, true, "Microsoft\\Exchange", nullptr) != 0;
  values.servicesVersion =
      ReadRegistryText(registry, "Microsoft\\Exchange\\Setup", "Services Version");
  values.setupMajor = ReadRegistryText(registry, "Microsoft\\Exchange\\Setup", "MsiProductMajor");
  values.v8Major =
      ReadRegistryText(registry, "Microsoft\\Exchange\\v8.0\\Setup", "MsiProductMajor");
  values.v14Major =
      ReadRegistryText(registry, "Microsoft\\ExchangeServer\\v14\\Setup", "MsiProductMajor");
  values.v15Major =
      ReadRegistryText(registry, "Microsoft\\ExchangeServer\\v15\\Setup", "MsiProductMajor");
  return DecideExchangeVersion(values, version, report);
}

int32_t IsExchangePresent() { return DetectExchangeVersion(nullptr, nullptr); }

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
