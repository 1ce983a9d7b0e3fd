// Tests of name lookups through the system's resolver: "localhost" and this machine's
// own name against getent's answer, failures as Winsock codes, and inet_addr's forms.
#include "shared/platform/host_address_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform/host_name.h"
#include "shared/platform/testing/etc_hosts.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/winsock_errors.h"

namespace {

// Compares LookupHostAddresses with getent's view of the same names, then checks failures and the
// address forms ParseInetAddress reads. Address turns a dotted literal into the network-order
// number the results are held against, and reports a test failure if the literal is malformed. The
// result vector is reused between calls, so leftovers from one lookup would show up in the next.
// The machine's own name is looked up only when /etc/hosts lists it.
uint32_t Address(const char* dotted) {
  in_addr parsed{};
  EXPECT_EQ(inet_pton(AF_INET, dotted, &parsed), 1);
  return parsed.s_addr;
}

// The IPv4 addresses getent prints for a name (first column, each once).
std::vector<uint32_t> GetentAddresses(const std::string& name) {
  std::istringstream lines(RunCommand("getent ahostsv4 '" + name + "'"));
  std::vector<uint32_t> addresses;
  std::string line;
  while (std::getline(lines, line)) {
    const std::string first = line.substr(0, line.find_first_of(" \t"));
    const uint32_t address = Address(first.c_str());
    // getent prints a line per socket type for the same address, so repeats are dropped while the
    // order of first appearance is kept.
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.push_back(address);
    }
  }
  return addresses;
}

TEST(HostAddressLookup, LocalhostAndThisMachinesName) {
  // The two made-up entries must be gone after the call, which shows that results replace the old
  // content and are not appended.
  std::vector<uint32_t> addresses = {1, 2};
  ASSERT_EQ(LookupHostAddresses("localhost", "80", HostLookupHints::kIPv4Stream, &addresses), 0);
  ASSERT_FALSE(addresses.empty());
  // Vector equality also compares the order of the addresses, not just the set.
  EXPECT_EQ(addresses, GetentAddresses("localhost"));
  ASSERT_EQ(LookupHostAddresses("localhost", nullptr, HostLookupHints::kAnyFamily, &addresses),
            0);
  // Only membership is checked, because a lookup without hints may repeat an address or add
  // others.
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), Address("127.0.0.1")), addresses.end());

  std::string name;
  ASSERT_TRUE(ReadHostName(&name));
  // A skip marks the whole test as skipped, though the localhost checks above have already run and
  // would still report failures.
  if (!IsListedInEtcHosts(name)) GTEST_SKIP() << name << " would be asked of a name server";
  ASSERT_EQ(LookupHostAddresses(name.c_str(), "80", HostLookupHints::kIPv4Stream, &addresses),
            0);
  EXPECT_EQ(addresses, GetentAddresses(name));
}

TEST(HostAddressLookup, FailuresAreWinsockCodes) {
  std::vector<uint32_t> addresses = {1};
  EXPECT_EQ(LookupHostAddresses("", "80", HostLookupHints::kIPv4Stream, &addresses),
            WSAHOST_NOT_FOUND);
  // The entry put in beforehand must be gone even though the lookup was refused.
  EXPECT_TRUE(addresses.empty());
  EXPECT_EQ(LookupHostAddresses(nullptr, "80", HostLookupHints::kIPv4Stream, &addresses),
            WSAHOST_NOT_FOUND);
  // A service that is no number and no known name fails locally.
  EXPECT_NE(LookupHostAddresses("127.0.0.1", "no-such-service-qzv", HostLookupHints::kIPv4Stream,
                                &addresses),
            0);
  // Numeric hosts need no name server.
  ASSERT_EQ(LookupHostAddresses("10.1.2.3", "80", HostLookupHints::kIPv4Stream, &addresses), 0);
  EXPECT_EQ(addresses, std::vector<uint32_t>{Address("10.1.2.3")});
}

TEST(HostAddressLookup, InetAddrForms) {
  // In a short form the last number fills the remaining bytes, so "127.1" is 127.0.0.1. A leading
  // 0 means octal and 0x means hex: "010" reads as 8 and "0x7f" as 127.
  struct Case {
    const char* text;
    const char* address;  // null: not an address
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},   {"127.1", "127.0.0.1"},     {"0x7f.0.0.1", "127.0.0.1"},
      {"010.0.0.1", "8.0.0.1"},     {"0.0.0.0", "0.0.0.0"},     {"255.255.255.255", nullptr},
      {"mail.example.com", nullptr}, {"1.2.3.4.5", nullptr},    {"256.1.1.1", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t address = 99;
    EXPECT_EQ(ParseInetAddress(c.text, &address), c.address != nullptr);
    if (c.address != nullptr) {
      EXPECT_EQ(address, Address(c.address));
    }
  }
  uint32_t address = 0;
  EXPECT_FALSE(ParseInetAddress(nullptr, &address));
}

}  // namespace
