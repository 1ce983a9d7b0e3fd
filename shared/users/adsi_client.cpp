// The ADSI client of a system without ADSI (see adsi_client.h).
#include "shared/users/adsi_client.h"

#include "shared/base/strings/str.h"

namespace {

constexpr char kIISNotAvailable[] = "IIS is not available on this system";

struct ResultText {
  int32_t code;
  const char* text;
};

constexpr ResultText kResultTexts[] = {
    {0, "Success"},
    {-1, "Error"},
    {-2, "Required data not present"},
    {-3, "Attribute not found"},
    {-4, "Object bind failure: specify username as domain\\user"},
    {-5, "Search failure"},
    {-6, "Not implemented"},
    {-7, "User logon failure"},
    {-8, "Administrator logon failure: check username and password"},
    {-9, "Server not operational/unreachable"},
    {-10, "Bad Parameter"},
    {-11, "Missing required domain part of logon user: specify Domain\\Username"},
    {-13, "Invalid LDAP path: try a different hostname or IP for Active Directory"},
};

int32_t NotAvailable(CStr* error, const char* text) {
  if (error != nullptr) error->AssignCString(text);
  return 1;
}

}  // namespace

int32_t CADSIClient::Load() {
  loadAttempted = true;
  return kADSIRequiredDataMissing;
}

int32_t CADSIClient::CheckADLogin(const char*, const char*, int32_t, const char*, const char*,
                                  const char*, const char*, uint32_t& result, CStr& detail) {
  result = kComNotImplemented;
  detail.AssignCString(kActiveDirectoryNotAvailable);
  return kADSINotImplemented;
}

int32_t CADSIClient::CreateIISVirtualDir(const char*, const char*, const char*, CStr* error,
                                         int32_t) {
  return NotAvailable(error, kIISNotAvailable);
}

int32_t CADSIClient::RemoveIISVirtualDir(const char*, const char*, CStr* error) {
  return NotAvailable(error, kIISNotAvailable);
}

const char* ADSIResultText(int32_t code) {
  for (const ResultText& entry : kResultTexts) {
    if (entry.code == code) return entry.text;
  }
  return "Unknown";
}
