// Tests of the link download address check: a table of addresses and ports, and the
// endpoints an administrator allows besides.
#include "mailserver/spam/link_fetch_guard.h"

#include <gtest/gtest.h>

#include "shared/base/lists/sz_list.h"

namespace {

// Feeds literal addresses and ports to the two checks of the link guard. This helper parses the
// dotted text and builds the socket address, failing the test on text that does not parse, so a
// mistyped row is noticed.
SocketAddress Address(const char* text, int port) {
  uint32_t networkAddress = 0;
  EXPECT_TRUE(ParseDottedIPv4(text, &networkAddress)) << text;
  return MakeSocketAddress(networkAddress, port);
}

TEST(LinkFetchGuardTest, OnlyPublicUnicastAddressesOnWebPorts) {
  struct Row {
    const char* address;
    int port;
    bool fetchable;
  } rows[] = {
      {"93.184.216.34", 80, true},   {"93.184.216.34", 443, true},  {"93.184.216.34", 8080, false},
      {"93.184.216.34", 22, false},  {"127.0.0.1", 80, false},      {"127.5.6.7", 443, false},
      {"10.0.0.1", 80, false},       {"172.16.0.1", 80, false},     {"172.31.255.255", 80, false},
      {"172.32.0.1", 80, true},      {"192.168.1.1", 80, false},    {"169.254.169.254", 80, false},
      {"224.0.0.1", 80, false},      {"239.255.255.250", 80, false}, {"0.0.0.0", 80, false},
      {"255.255.255.255", 80, false}, {"100.64.0.1", 80, false},    {"11.0.0.1", 80, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.address) + ":" + std::to_string(row.port));
    EXPECT_EQ(IsFetchableLinkAddress(Address(row.address, row.port)), row.fetchable);
    // With a null context there is no allow list, so the filter must agree with the plain check.
    EXPECT_EQ(LinkFetchAddressFilter(nullptr, Address(row.address, row.port)), row.fetchable);
  }
}

// Loopback on port 8123 fails the public rule twice, so only the list can let it pass; another
// port or a neighbouring address is not covered.
TEST(LinkFetchGuardTest, AllowedEndpointsPassExactly) {
  CSZList allowed;
  allowed.Add("127.0.0.1:8123");
  EXPECT_TRUE(LinkFetchAddressFilter(&allowed, Address("127.0.0.1", 8123)));
  EXPECT_FALSE(LinkFetchAddressFilter(&allowed, Address("127.0.0.1", 8124)));
  EXPECT_FALSE(LinkFetchAddressFilter(&allowed, Address("127.0.0.2", 8123)));
}

}  // namespace
