// Tests of the local fully-qualified name (against `hostname -f`) and address (against
// the resolver, and a name that does not resolve).
#include "shared/net/endpoints/local_host_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/platform/host_name.h"
#include "shared/platform/testing/etc_hosts.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/winsock_errors.h"

namespace {

int32_t NeverResolves(const char*, const char*, HostLookupHints, std::vector<uint32_t>* addresses) {
  addresses->clear();
  return WSAHOST_NOT_FOUND;
}

class LocalHostAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name;
    ASSERT_TRUE(ReadHostName(&name));
    // The machine's own name is asked of the resolver: only where /etc/hosts answers.
    if (!IsListedInEtcHosts(name)) GTEST_SKIP() << name << " would be asked of a name server";
  }
};

TEST_F(LocalHostAddressTest, FullyQualifiedNameAsHostnameGivesIt) {
  CStr name;
  ASSERT_EQ(GetLocalFQDN(name), 0);
  const std::string expected = RunCommand("hostname -f");
  EXPECT_STREQ(name.GetTextOrEmpty(), expected.substr(0, expected.find('\n')).c_str());
}

TEST_F(LocalHostAddressTest, AddressOfTheName) {
  CStr name;
  ASSERT_EQ(GetLocalFQDN(name), 0);
  std::vector<uint32_t> expected;
  ASSERT_EQ(LookupHostAddresses(name.GetTextOrEmpty(), nullptr, HostLookupHints::kIPv4Stream,
                                &expected),
            0);
  ASSERT_FALSE(expected.empty());
  CStr address;
  ASSERT_EQ(GetLocalIPAddress(address), 0);
  CStr dotted;
  dotted.AppendIPv4(expected.front());
  EXPECT_STREQ(address.GetTextOrEmpty(), dotted.GetTextOrEmpty());

  // A name that does not resolve leaves the name in the output.
  CStr unresolved;
  EXPECT_EQ(GetLocalIPAddress(unresolved, NeverResolves), -1);
  EXPECT_STREQ(unresolved.GetTextOrEmpty(), name.GetTextOrEmpty());
}

}  // namespace
