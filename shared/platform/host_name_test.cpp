// Tests of this machine's names against `hostname`.
#include "shared/platform/host_name.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/platform/testing/etc_hosts.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Holds both host-name readers against the first line the hostname command prints.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(HostName, MatchesTheHostnameCommand) {
  std::string name;
  ASSERT_TRUE(ReadHostName(&name));
  EXPECT_EQ(name, FirstLine(RunCommand("hostname")));

  // The short name has been compared by now; only the full form needs the resolver, and a name
  // server's answer could vary or be slow.
  if (!IsListedInEtcHosts(name)) GTEST_SKIP() << name << " would be asked of a name server";
  std::string full;
  ASSERT_TRUE(ReadFullyQualifiedHostName(&full));
  EXPECT_EQ(full, FirstLine(RunCommand("hostname -f")));
}

}  // namespace
