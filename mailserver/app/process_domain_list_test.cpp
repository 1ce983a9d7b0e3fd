// The local domain list: splitting the setting's text, the primary domain and the
// question whether a domain is local.
#include "mailserver/app/process_domain_list.h"

#include <gtest/gtest.h>

namespace {

// Gives setting texts to a process domain list and checks the plain domains, the wildcard domains,
// the local answers and the primary domain that result. Each test fills its own list before
// asking, so the tests share no state. Within a test the order counts, since a later text or a
// later choice of primary domain replaces the earlier one.
TEST(ProcessDomainList, SplitsPlainAndWildcardDomainsAndAnswersWhetherLocal) {
  CProcessDomainList list;
  list.SetLocalDomainsFromText("example.com, Example.org\r\n*.example.net");
  ASSERT_EQ(list.GetPlainDomains().GetCount(), 2);
  EXPECT_STREQ(list.GetPlainDomains().GetAt(0), "example.com");
  EXPECT_STREQ(list.GetPlainDomains().GetAt(1), "Example.org");
  EXPECT_EQ(list.GetWildcardDomains().GetCount(), 1);

  // The wildcard covers names below example.net but not example.net itself. A listed name at the
  // start of a longer one, as in the fifth case, is no match, and null counts as not local.
  const struct {
    const char* domain;
    int32_t local;
  } cases[] = {{"EXAMPLE.COM", 1}, {"example.org", 1},     {"mail.Example.NET", 1},
               {"example.net", 0}, {"example.com.evil", 0}, {"other.com", 0},
               {"", 0},            {nullptr, 0}};
  const CLocalDomains& asked = list;
  for (const auto& item : cases) {
    EXPECT_EQ(asked.IsLocalDomain(item.domain), item.local) << (item.domain ? item.domain : "null");
  }

  EXPECT_EQ(list.SelectPrimaryLocalDomain("EXAMPLE.ORG"), 1);
  EXPECT_STREQ(list.GetPrimaryLocalDomain(), "Example.org");
  // An unlisted name returns 0 and puts the primary domain back to the first plain one, so
  // Example.org from the previous choice does not stay.
  EXPECT_EQ(list.SelectPrimaryLocalDomain("unlisted.com"), 0);
  EXPECT_STREQ(list.GetPrimaryLocalDomain(), "example.com");

  // A new text replaces every domain.
  list.SetLocalDomainsFromText("only.example");
  EXPECT_EQ(list.IsLocalDomain("mail.example.net"), 0);
  EXPECT_EQ(list.IsLocalDomain("only.example"), 1);
}

TEST(ProcessDomainList, AWholeAddressGivesItsLocalPartAndDomain) {
  CProcessDomainList list;
  list.SetLocalDomainsFromText("postmaster@example.com");
  // The '@' separates entries just as a comma does, hence two.
  ASSERT_EQ(list.GetPlainDomains().GetCount(), 2);
  EXPECT_STREQ(list.GetPlainDomains().GetAt(0), "postmaster");
  EXPECT_STREQ(list.GetPlainDomains().GetAt(1), "example.com");
}

TEST(ProcessDomainList, WithoutDomainsThereIsNoPrimary) {
  CProcessDomainList list;
  list.SetLocalDomainsFromText("");
  EXPECT_EQ(list.SelectPrimaryLocalDomain("example.com"), 0);
  EXPECT_EQ(list.GetPrimaryLocalDomain(), nullptr);
  EXPECT_EQ(list.IsLocalDomain("example.com"), 0);
}

}  // namespace
