// Tests of the addresses that lead back to this machine.
#include "shared/net/ip/this_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(AddressLeadsHere, LoopbackThisHostAndTheInterfacesLeadHere) {
  const std::vector<std::string> interfaces = {"127.0.0.1", "fe80::1", "192.0.2.2", "10.9.8.7"};
  const struct {
    const char* text;
    LeadsHere kind;
  } cases[] = {
      {"127.0.0.1", LeadsHere::kLoopback},
      {"127.255.255.254", LeadsHere::kLoopback},
      {"0.0.0.0", LeadsHere::kThisMachine},
      {"0.1.2.3", LeadsHere::kThisMachine},
      {"000.000.000.000", LeadsHere::kThisMachine},  // read as the connect reads it
      {"192.0.2.2", LeadsHere::kThisMachine},
      {"10.9.8.7", LeadsHere::kThisMachine},
      {"010.009.008.007", LeadsHere::kThisMachine},
      {"192.0.2.3", LeadsHere::kAnotherHost},
      {"1.0.0.0", LeadsHere::kAnotherHost},
      {"128.0.0.1", LeadsHere::kAnotherHost},
      {"126.255.255.255", LeadsHere::kAnotherHost},
      {"fe80::1", LeadsHere::kAnotherHost},  // connections are IPv4
      {"localhost", LeadsHere::kAnotherHost},
      {"127.1", LeadsHere::kAnotherHost},  // no address the connect would take
      {"", LeadsHere::kAnotherHost},
      {nullptr, LeadsHere::kAnotherHost},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(AddressLeadsHere(row.text, interfaces), row.kind) << (row.text != nullptr ? row.text : "(null)");
  }
  // Without the interface list only the fixed ranges lead here.
  EXPECT_EQ(AddressLeadsHere("192.0.2.2", {}), LeadsHere::kAnotherHost);
  EXPECT_EQ(AddressLeadsHere("0.0.0.0", {}), LeadsHere::kThisMachine);
}

}  // namespace
