// Tests of the names a Host header may give this machine: the local names always, the
// machine's own name and the listed names once loaded, spellings of one name or address,
// and malformed values.
#include "shared/web/admin/own_host_names.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/platform/host_name.h"

namespace {

TEST(OwnHostNames, NamesTheLocalNamesAlwaysAndTheMachinesAndListedNamesOnceLoaded) {
  const char* const listedTexts[] = {"Archive.Example", "2001:db8::5"};
  CSZList listed(2, listedTexts);
  std::string hostName;
  ASSERT_TRUE(ReadHostName(&hostName));
  const struct {
    std::string host;
    bool beforeLoad;
    bool loaded;
  } cases[] = {
      {"localhost", true, true},
      {"LOCALHOST:8080", true, true},
      {"127.0.0.1:23023", true, true},
      {"127.9.9.9", true, true},
      {"[::1]:23023", true, true},
      {hostName + ":23023", false, true},
      {"archive.example", false, true},
      {"ARCHIVE.example.:80", false, true},
      {"[2001:DB8:0::5]:80", false, true},
      {"evil.example", false, false},
      {"evil.example:23023", false, false},
      {"archive.example.evil.example", false, false},
      {"localhost.evil.example", false, false},
      {"2001:db8::5", false, false},  // an IPv6 address needs its brackets
      {"archive.example:port", false, false},
      {"archive.example:123456", false, false},
      {"[::1", false, false},
      {"[::1]x", false, false},
      {"", false, false},
      {":23023", false, false},
  };
  COwnHostNames names;
  for (const auto& row : cases) EXPECT_EQ(names.Names(row.host.c_str()), row.beforeLoad) << row.host;
  names.Load(&listed);
  for (const auto& row : cases) EXPECT_EQ(names.Names(row.host.c_str()), row.loaded) << row.host;
  EXPECT_FALSE(names.Names(nullptr));
  // A new load forgets names no longer listed.
  names.Load(nullptr);
  EXPECT_FALSE(names.Names("archive.example"));
  EXPECT_TRUE(names.Names((hostName + ":1").c_str()));
}

TEST(OwnHostNames, LocalAuthoritiesAreLocalhostAndLoopbackOnly) {
  for (const char* local : {"localhost", "localhost:1", "127.0.0.1", "[::1]", "[::ffff:127.0.0.1]:80"}) {
    EXPECT_TRUE(IsLocalHostAuthority(local)) << local;
  }
  for (const char* foreign : {"localhost.example", "128.0.0.1", "[::2]", "localhost:", "", "127.0.0.1:x"}) {
    EXPECT_FALSE(IsLocalHostAuthority(foreign)) << foreign;
  }
}

}  // namespace
