// The inet_addr test of the host-information functions.
#include "shared/net/host/dotted_address.h"

#include "shared/platform/host_address_lookup.h"

int32_t IsDottedAddress(const char* text, uint32_t* networkAddress) {
  uint32_t parsed = 0;
  if (!ParseInetAddress(text, &parsed)) return 0;
  if (networkAddress != nullptr) *networkAddress = parsed;
  return 1;
}
