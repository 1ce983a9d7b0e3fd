// Tests of reading the name servers of resolv.conf: comments, IPv4 and IPv6, what is
// skipped, and reading a file.
#include "shared/platform/resolver_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

using Servers = std::vector<std::string>;

TEST(ResolverConfig, NameServerLines) {
  struct Case {
    const char* text;
    Servers servers;
  } cases[] = {
      {"nameserver 192.0.2.1\nnameserver 2001:db8::53\n", {"192.0.2.1", "2001:db8::53"}},
      {"# nameserver 192.0.2.9\n; nameserver 192.0.2.8\nnameserver 192.0.2.1", {"192.0.2.1"}},
      {"  nameserver\t192.0.2.1  # office\r\n", {"192.0.2.1"}},
      {"nameserver fe80::1%eth0\n", {"fe80::1%eth0"}},
      {"search example.org\ndomain example.org\noptions ndots:2\n", {}},
      {"nameservers 192.0.2.1\nnameserver\nnameserver \n", {}},
      {"nameserver 192.0.2\nnameserver example.org\nnameserver 1.2.3.4;rm\n", {}},
      {"nameserver fe80::1%\nnameserver 999.1.1.1\n", {}},
      {"NAMESERVER 192.0.2.1\n", {}},
      {"", {}},
      {"nameserver 192.0.2.1\nnameserver 192.0.2.1\n\n\nnameserver ::1\n",
       {"192.0.2.1", "192.0.2.1", "::1"}},
  };
  for (const Case& c : cases) {
    // All rows share one expectation, so the trace shows which text failed.
    SCOPED_TRACE(c.text);
    // The old entry must vanish even in the rows that expect an empty list, which proves that the
    // parser clears its output first.
    Servers servers = {"stale"};
    ParseResolverNameServers(c.text, &servers);
    EXPECT_EQ(servers, c.servers);
  }
  const char kWithZero[] = "nameserver 192.0.2.1\0junk\nnameserver 192.0.2.2\n";
  std::string withZero(kWithZero, sizeof kWithZero - 1);
  Servers servers;
  ParseResolverNameServers(withZero, &servers);
  EXPECT_EQ(servers, Servers({"192.0.2.2"}));
}

TEST(ResolverConfig, ReadsAFile) {
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("resolv.conf"), "nameserver 10.0.0.1\n"));
  Servers servers = {"stale"};
  EXPECT_TRUE(ReadResolverNameServers(folder.Join("resolv.conf").c_str(), &servers));
  EXPECT_EQ(servers, Servers({"10.0.0.1"}));
  EXPECT_FALSE(ReadResolverNameServers(folder.Join("missing").c_str(), &servers));
  EXPECT_TRUE(servers.empty());
}

// The rows cover the later of "domain" and "search" winning in either order, the dropped trailing
// full stop, and refused names that leave the result alone. The file part then repeats the read
// and the missing file for the domain.
TEST(ResolverConfig, LocalDomain) {
  struct Case {
    const char* text;
    const char* domain;
  } cases[] = {
      {"domain example.org\nnameserver 10.0.0.1\n", "example.org"},
      {"search corp.example.com example.com\n", "corp.example.com"},
      {"domain first.example\nsearch second.example\n", "second.example"},
      {"search second.example\n  domain\tfirst.example. # comment\n", "first.example"},
      {"# domain hidden.example\n; search hidden.example\n", ""},
      {"domain\ndomains other.example\nsearch .\n", ""},
      {"domain bad;name.example\ndomain ok.example\ndomain \x01" "bad\n", "ok.example"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string domain = "stale";
    ParseResolverDomain(c.text, &domain);
    EXPECT_EQ(domain, c.domain);
  }
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("resolv.conf"), "search lan.example\n"));
  std::string domain;
  EXPECT_TRUE(ReadResolverDomain(folder.Join("resolv.conf").c_str(), &domain));
  EXPECT_EQ(domain, "lan.example");
  EXPECT_FALSE(ReadResolverDomain(folder.Join("missing").c_str(), &domain));
  EXPECT_TRUE(domain.empty());
}

}  // namespace
