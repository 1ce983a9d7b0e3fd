// Tests of the machine's DNS servers: the resolver configuration (IPv4 servers only, the
// local default), the registry road when the configuration cannot be read, and the live
// configuration.
#include "shared/net/host/system_dns_servers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/platform/file_system.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/testing/registry_store_fixture.h"

namespace {

std::vector<std::string> Texts(const CXSZList* list) {
  std::vector<std::string> texts;
  for (int32_t index = 0; list != nullptr && index < list->GetCount(); ++index) {
    texts.emplace_back(list->GetAt(index) != nullptr ? list->GetAt(index) : "");
  }
  return texts;
}

using SystemDNSServersTest = RegistryStoreFixture;

TEST_F(SystemDNSServersTest, FromTheResolverConfiguration) {
  struct Case {
    const char* text;
    std::vector<std::string> servers;
  } cases[] = {
      {"nameserver 192.0.2.1\nnameserver 2001:db8::53\nnameserver 192.0.2.2\n",
       {"192.0.2.1", "192.0.2.2"}},
      {"search example.org\n", {"127.0.0.1"}},  // none named: the local server
      {"nameserver ::1\n", {}},                 // none the resolver can talk to
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = folder.Join("own-resolv.conf");
    ASSERT_TRUE(WriteTestFile(path, c.text));
    std::unique_ptr<CXSZList> servers = GetSystemDNSServers(path.c_str());
    ASSERT_NE(servers, nullptr);
    EXPECT_EQ(Texts(servers.get()), c.servers);
  }
}

TEST_F(SystemDNSServersTest, FromTheRegistryWhenTheConfigurationCannotBeRead) {
  const std::string missing = folder.Join("missing.conf");
  // The registry's NameServer value stands on the fixture's resolver configuration.
  EXPECT_EQ(GetSystemDNSServers(missing.c_str()), nullptr);
  ASSERT_TRUE(WriteTestFile(folder.Join("resolv.conf"),
                            "nameserver 198.51.100.1\nnameserver 198.51.100.2\n"));
  std::unique_ptr<CXSZList> servers = GetSystemDNSServers(missing.c_str());
  ASSERT_NE(servers, nullptr);
  EXPECT_EQ(Texts(servers.get()), (std::vector<std::string>{"198.51.100.1", "198.51.100.2"}));
}

TEST(SystemDNSServers, TheMachinesConfiguration) {
  std::vector<std::string> expected;
  ASSERT_TRUE(ReadResolverNameServers(kResolverConfigPath, &expected) ||
              !FsCanRead(kResolverConfigPath));
  std::vector<std::string> ipv4;
  for (const std::string& server : expected) {
    uint32_t address = 0;
    if (ParseDottedIPv4(server.c_str(), &address)) ipv4.push_back(server);
  }
  if (expected.empty()) ipv4.push_back("127.0.0.1");
  std::unique_ptr<CXSZList> servers = GetSystemDNSServers();
  ASSERT_NE(servers, nullptr);
  EXPECT_EQ(Texts(servers.get()), ipv4);
}

}  // namespace
