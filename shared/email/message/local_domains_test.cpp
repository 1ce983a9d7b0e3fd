// Tests of the local-domain test double, which stands for the processor's domain list
// in the e-mail model's tests.
#include "shared/email/message/testing/fixed_local_domains.h"

#include <gtest/gtest.h>

namespace {

TEST(FixedLocalDomains, PlainAndWildcardDomains) {
  CFixedLocalDomains local{"example.org", "*.example.net"};
  const CLocalDomains& domains = local;
  EXPECT_EQ(domains.IsLocalDomain("EXAMPLE.org"), 1);
  EXPECT_EQ(domains.IsLocalDomain("mail.example.net"), 1);
  EXPECT_EQ(domains.IsLocalDomain("MAIL.Example.NET"), 1);
  EXPECT_EQ(domains.IsLocalDomain("example.org.evil.test"), 0);
  EXPECT_EQ(domains.IsLocalDomain(nullptr), 0);
}

}  // namespace
