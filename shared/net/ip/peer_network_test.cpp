#include "shared/net/ip/peer_network.h"

#include <gtest/gtest.h>

#include "shared/net/ip/ip_range_set.h"

TEST(PeerNetworkTest, GroupsAddressesByTheirNetwork) {
  const char* const listedEntries[] = {"10.1.*.*"};
  CIPRangeSet listed(1, listedEntries);
  struct Case {
    const char* address;
    const CIPRangeSet* listed;
    const char* network;
  } const cases[] = {
      {"192.0.2.17", nullptr, "192.0.2.0/24"},
      {"192.0.2.200", nullptr, "192.0.2.0/24"},
      {"192.0.3.1", nullptr, "192.0.3.0/24"},
      {"127.0.0.1", nullptr, "127.0.0.0/8"},
      {"127.0.3.40", nullptr, "127.0.0.0/8"},
      {"10.1.77.3", &listed, "listed:0"},
      {"10.1.200.9", &listed, "listed:0"},
      {"10.2.0.1", &listed, "10.2.0.0/24"},
      {"127.0.0.1", &listed, "127.0.0.0/8"},
      // A text that is not a plain dotted address shares with nobody.
      {"010.0.0.1x", nullptr, "010.0.0.1x"},
      {"", nullptr, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PeerNetworkOf(c.address, c.listed), c.network) << c.address;
  }
  // Leaves out the second argument, so the default of no listed ranges is used as well.
  EXPECT_EQ(PeerNetworkOf(nullptr), "");
}
