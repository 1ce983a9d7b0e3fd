// The local fully-qualified name and address.
#include "shared/net/endpoints/local_host_address.h"

#include <string>
#include <vector>

#include "shared/platform/host_name.h"

// Finds this machine's name and resolves it to an address, with out serving as both the lookup's
// input and the final result.
int32_t GetLocalFQDN(CStr& out) {
  std::string name;
  if (!ReadFullyQualifiedHostName(&name) || name.empty()) ReadHostName(&name);
  out.SetBytes(static_cast<int32_t>(name.size()), name.data());
  return out.IsNotEmpty() ? 0 : -1;
}

int32_t GetLocalIPAddress(CStr& out, HostAddressLookup lookup) {
  if (GetLocalFQDN(out) != 0) return -1;
  std::vector<uint32_t> addresses;
  if (lookup(out.GetTextOrEmpty(), nullptr, HostLookupHints::kIPv4Stream, &addresses) != 0 ||
      addresses.empty()) {
    return -1;
  }
  // The name must go first, because AppendIPv4 adds to the text already there.
  out.Empty();
  out.AppendIPv4(addresses.front());
  return 0;
}
