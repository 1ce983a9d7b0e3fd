// The host name from the kernel and its fully-qualified form from the resolver.
#include "shared/platform/host_name.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

// Larger than any host name the kernel keeps (HOST_NAME_MAX is 64).
constexpr size_t kHostNameBufferSize = 2048;

struct AddressListFreer {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

bool HasFullStop(const std::string& name) { return name.find('.') != std::string::npos; }

}  // namespace

bool ReadHostName(std::string* name) {
  name->clear();
  char buffer[kHostNameBufferSize] = {};
  // The last byte stays out of reach and zero, so the buffer is terminated even if a name were cut
  // to fit.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return false;
  name->assign(buffer, strnlen(buffer, sizeof buffer - 1));
  return !name->empty();
}

bool ReadFullyQualifiedHostName(std::string* name) {
  if (!ReadHostName(name)) return false;
  if (HasFullStop(*name)) return true;
  addrinfo hints{};
  // Either address family will do, so a machine with only IPv6 can still get its canonical name.
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* answer = nullptr;
  // The short name is already in place, so a failed lookup still counts as success.
  if (getaddrinfo(name->c_str(), nullptr, &hints, &answer) != 0) return true;
  std::unique_ptr<addrinfo, AddressListFreer> owner(answer);
  // The resolver puts the canonical name on the first entry only, so the rest of the list is not
  // walked.
  if (answer != nullptr && answer->ai_canonname != nullptr) {
    std::string canonical(answer->ai_canonname);
    // An undotted answer such as "localhost" says no more than the kernel's name and is dropped.
    if (HasFullStop(canonical)) *name = canonical;
  }
  return true;
}
