// The machine's DNS servers: the resolver configuration, else the registry.
#include "shared/net/host/system_dns_servers.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "shared/base/os/registry_key.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/net_socket.h"

namespace {

// Collects the DNS servers as a list the caller owns, from the resolver configuration or else from
// the registry. ServersFromConfiguration gives null only when the file cannot be read, and that
// null alone sends GetSystemDNSServers to the registry. An empty list is therefore a final answer.
constexpr const char* kParametersPath = "CurrentControlSet\\Services\\Tcpip\\Parameters";
constexpr const char* kDhcpNameServerValue = "DhcpNameServer";
constexpr const char* kNameServerValue = "NameServer";
// The server the system resolver asks when the configuration names none.
constexpr const char* kLocalNameServer = "127.0.0.1";

std::unique_ptr<CXSZList> ServersFromConfiguration(const char* path) {
  std::vector<std::string> servers;
  if (!ReadResolverNameServers(path, &servers)) return nullptr;
  auto list = std::make_unique<CXSZList>();
  // Tested before the IPv4 filter: a file without servers gives the local one, but a file with
  // only "::1" gives an empty list.
  if (servers.empty()) {
    list->AddCopy(kLocalNameServer);
    return list;
  }
  for (const std::string& server : servers) {
    uint32_t address = 0;
    // The parsed number is only a test; the list keeps the text.
    if (ParseDottedIPv4(server.c_str(), &address)) list->AddCopy(server.c_str());
  }
  return list;
}

std::unique_ptr<CXSZList> ServersFromRegistry() {
  char* value = nullptr;
  // A result of 0 means nothing was read, so NameServer is tried only after DhcpNameServer has
  // failed.
  if (RegistryReadPathString(nullptr, false, kParametersPath, kDhcpNameServerValue, &value,
                             nullptr) == 0 &&
      RegistryReadPathString(nullptr, false, kParametersPath, kNameServerValue, &value,
                             nullptr) == 0) {
    return nullptr;
  }
  CXStr text(&value);
  auto list = std::make_unique<CXSZList>();
  text.TokenizeInto(list.get(), " ", "\"", true, false, false);
  return list;
}

}  // namespace

std::unique_ptr<CXSZList> GetSystemDNSServers(const char* resolverConfigPath) {
  std::unique_ptr<CXSZList> list = ServersFromConfiguration(resolverConfigPath);
  if (list) return list;
  return ServersFromRegistry();
}
