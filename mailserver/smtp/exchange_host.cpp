// ResolveExchangeHost (see exchange_host.h).
#include "mailserver/smtp/exchange_host.h"

#include <cstring>

#include "shared/net/endpoints/local_host_address.h"

bool ResolveExchangeHost(CStr& host) {
  // Once emptied, the host cannot equal "<exchange>", so an unset field leaves by the next test
  // with false and no address is looked up.
  if (std::strcmp(host.GetTextOrEmpty(), kNoRelayHost) == 0) host.Empty();
  if (std::strcmp(host.GetTextOrEmpty(), kExchangeRelayHost) != 0) return false;
  host.Empty();
  GetLocalIPAddress(host);
  if (host.GetLength() == 0) host.AssignCString("127.0.0.1");
  return true;
}
