// The host name and the logon domain.
#include "shared/net/host/host_names.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/platform/host_name.h"

namespace {

// Copies the host name and the logon domain into C-heap texts; both functions clear the caller's
// pointer first, so it is null when nothing is found.
constexpr const char* kUserDomainVariable = "USERDOMAIN";

}  // namespace

int32_t GetHostNameAlloc(char** text) {
  *text = nullptr;
  std::string name;
  if (!ReadHostName(&name)) return -1;
  char* buffer = static_cast<char*>(calloc(kHostNameBufferSize, 1));
  if (buffer == nullptr) return -1;
  // Cuts a longer name to 2047 bytes, so the last byte zeroed by calloc still ends the text.
  memcpy(buffer, name.data(), std::min(name.size(), size_t{kHostNameBufferSize - 1}));
  *text = buffer;
  return 0;
}

int32_t GetUserDomain(char** text, const char* resolverConfigPath) {
  *text = nullptr;
  const char* variable = getenv(kUserDomainVariable);
  // A variable that is set but empty still wins over the resolver configuration.
  if (variable != nullptr) {
    *text = strdup(variable);
    return 0;
  }
  std::string domain;
  if (ReadResolverDomain(resolverConfigPath, &domain) && !domain.empty()) {
    *text = strdup(domain.c_str());
  }
  return 0;
}
