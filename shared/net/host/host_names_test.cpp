// Tests of the host name (against `hostname`), the logon domain (environment first, then
// the resolver configuration) and the inet_addr test of dotted addresses.
#include "shared/net/host/host_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/net/host/dotted_address.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Compares the functions' answers with ones got another way: the hostname command, a USERDOMAIN
// value set for the test, a resolver file written by the test, and ParseDottedIPv4.
// ScopedUserDomain changes the environment of the whole process until its scope ends, so the
// scopes decide which source GetUserDomain sees. Texts that come back are freed by the test.
TEST(HostNames, HostNameMatchesTheHostnameCommand) {
  char* name = nullptr;
  ASSERT_EQ(GetHostNameAlloc(&name), 0);
  ASSERT_NE(name, nullptr);
  const std::string expected = RunCommand("hostname");
  EXPECT_EQ(std::string(name), expected.substr(0, expected.find('\n')));
  free(name);
}

// Sets or clears USERDOMAIN for one test and puts the old value back.
class ScopedUserDomain {
 public:
  explicit ScopedUserDomain(const char* value) {
    const char* old = getenv("USERDOMAIN");
    // Copied at once, because the setenv or unsetenv below may invalidate the pointer from getenv.
    if (old != nullptr) saved = old;
    // Kept apart from the text, so that a variable that was set but empty is put back as empty and
    // not removed.
    hadValue = old != nullptr;
    if (value != nullptr) {
      setenv("USERDOMAIN", value, 1);
    } else {
      unsetenv("USERDOMAIN");
    }
  }
  ~ScopedUserDomain() {
    if (hadValue) {
      setenv("USERDOMAIN", saved.c_str(), 1);
    } else {
      unsetenv("USERDOMAIN");
    }
  }

 private:
  std::string saved;
  bool hadValue = false;
};

TEST(HostNames, UserDomain) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const std::string config = folder.Join("resolv.conf");
  ASSERT_TRUE(WriteTestFile(config, "search corp.example.com\nnameserver 10.0.0.1\n"));
  char* domain = nullptr;
  {
    ScopedUserDomain variable("CORP");
    ASSERT_EQ(GetUserDomain(&domain, config.c_str()), 0);
    ASSERT_NE(domain, nullptr);
    EXPECT_STREQ(domain, "CORP");
    free(domain);
  }
  // Removes the variable until the test ends, so the remaining calls fall back on the resolver
  // file.
  ScopedUserDomain variable(nullptr);
  ASSERT_EQ(GetUserDomain(&domain, config.c_str()), 0);
  ASSERT_NE(domain, nullptr);
  EXPECT_STREQ(domain, "corp.example.com");
  free(domain);
  ASSERT_TRUE(WriteTestFile(config, "nameserver 10.0.0.1\n"));
  // domain still holds the freed pointer here, so the null below shows that the function clears it
  // itself.
  ASSERT_EQ(GetUserDomain(&domain, config.c_str()), 0);
  EXPECT_EQ(domain, nullptr);
  ASSERT_EQ(GetUserDomain(&domain, folder.Join("missing").c_str()), 0);
  EXPECT_EQ(domain, nullptr);
}

TEST(HostNames, DottedAddresses) {
  struct Case {
    const char* text;
    const char* address;  // null: not an address
  } cases[] = {
      {"192.0.2.1", "192.0.2.1"}, {"10.1", "10.0.0.1"}, {"255.255.255.255", nullptr},
      {"mail.example.com", nullptr}, {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The 7 is a marker: a refused text must leave the output as it was.
    uint32_t address = 7;
    EXPECT_EQ(IsDottedAddress(c.text, &address), c.address != nullptr ? 1 : 0);
    uint32_t expected = 7;
    if (c.address != nullptr) {
      ASSERT_TRUE(ParseDottedIPv4(c.address, &expected));
    }
    EXPECT_EQ(address, expected);
  }
}

}  // namespace
