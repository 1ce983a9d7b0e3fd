// Tests of this machine's interface addresses against `hostname -I`, and of the one text
// form of an address.
#include "shared/platform/interface_addresses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Compares the address list with a second source, the output of hostname -I, and then with
// CanonicalAddressText itself. Both sides are brought to the same text form first, so the plain
// string search here is enough to match addresses. The second test drives the converter from a
// table of accepted and refused texts.
bool Holds(const std::vector<std::string>& addresses, const std::string& address) {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

TEST(InterfaceAddresses, HoldLoopbackAndEveryAddressHostnameLists) {
  std::vector<std::string> addresses;
  ASSERT_TRUE(ReadInterfaceAddresses(&addresses));
  EXPECT_TRUE(Holds(addresses, "127.0.0.1"));
  // hostname -I lists every address but the loopback and link-local ones.
  std::istringstream listed(RunCommand("hostname -I"));
  for (std::string word; listed >> word;) {
    std::string canonical;
    ASSERT_TRUE(CanonicalAddressText(word.c_str(), &canonical)) << word;
    EXPECT_TRUE(Holds(addresses, canonical)) << word;
  }
  // Converting a listed address again must give back the same text: an entry "FE80::1" would fail
  // here, since its canonical form is "fe80::1".
  for (const std::string& address : addresses) {
    std::string canonical;
    EXPECT_TRUE(CanonicalAddressText(address.c_str(), &canonical) && canonical == address) << address;
  }
}

TEST(InterfaceAddresses, AnAddressHasOneCanonicalText) {
  const struct {
    const char* text;
    const char* canonical;  // null: not an address
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"FE80:0:0:0:0:0:0:1", "fe80::1"},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"::FFFF:127.0.0.1", "::ffff:127.0.0.1"},
      {"localhost", nullptr},
      {"127.1", nullptr},
      {"[::1]", nullptr},
      {"fe80::1%eth0", nullptr},
      {"192.0.2.7:80", nullptr},
      {"", nullptr},
  };
  for (const auto& row : cases) {
    // The preset value shows whether a refusal leaves the output alone: for "127.1" the call must
    // return false and the string must still read "unchanged".
    std::string canonical = "unchanged";
    EXPECT_EQ(CanonicalAddressText(row.text, &canonical), row.canonical != nullptr) << row.text;
    EXPECT_EQ(canonical, row.canonical != nullptr ? row.canonical : "unchanged") << row.text;
  }
}

}  // namespace
