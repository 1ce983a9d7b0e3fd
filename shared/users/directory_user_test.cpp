// The directory user record and the DN/domain/address conversions.
#include "shared/users/directory_user.h"

#include <gtest/gtest.h>

#include "shared/email/addresses/email_address.h"

namespace {

// Checks the record and the conversions on literal input, without a directory. One test feeds a
// mixed list through AddAddresses and reads back what was kept and in which order, then does the
// same for fields. The other two run the free functions, including the inputs they refuse, where
// the output must stay as it was.
TEST(DirectoryUserTest, AddAddressesKeepsValidUniqueAddresses) {
  CDirectoryUser user("joe", "Joe", "CN=joe,DC=example,DC=com", "", "joe@example.com");
  EXPECT_EQ(user.GetAddresses(), nullptr);
  const char* values[] = {"SMTP:Joe@Example.com",
                          "smtp:joe@example.com",
                          "sip:joe.sip@example.com\r\n",
                          "Joe Smith",
                          "joe",
                          "a@b@example.com",
                          "",
                          "X400:c=us;a= ;",
                          "smtp:sip:other@example.com"};
  CSZList list(static_cast<int32_t>(std::size(values)), values);
  user.AddAddresses(list);
  ASSERT_NE(user.GetAddresses(), nullptr);
  ASSERT_EQ(user.GetAddresses()->GetCount(), 3);
  EXPECT_STREQ(user.GetAddresses()->GetAt(0), "Joe@Example.com");
  EXPECT_STREQ(user.GetAddresses()->GetAt(1), "joe.sip@example.com");
  EXPECT_STREQ(user.GetAddresses()->GetAt(2), "other@example.com");

  // Fields are not made unique: both "dn" values stay in the order they were set, and index 2, one
  // past the end, gives null.
  user.SetField("dn", "a");
  user.SetField("dn", "b");
  EXPECT_EQ(user.GetFieldCount(), 2);
  EXPECT_STREQ(user.GetFieldAt(1)->value.GetData(), "b");
  EXPECT_EQ(user.GetFieldAt(2), nullptr);
}

TEST(DirectoryUserTest, StripAddressPrefixRemovesEachPrefixOnce) {
  // The order of the two prefixes matters: "smtp:SIP:" loses both, while "sip:smtp:" loses only
  // "sip:" because the "smtp:" step has already run.
  const char* cases[][2] = {{"SMTP:a@b.c", "a@b.c"},          {"sip:a@b.c", "a@b.c"},
                            {"smtp:SIP: a@b.c\t", "a@b.c"},   {"smtp:smtp:a@b.c", "smtp:a@b.c"},
                            {"sip:smtp:a@b.c", "smtp:a@b.c"}, {"  ", ""}};
  for (const auto& c : cases) {
    CStr text(c[0]);
    StripAddressPrefix(text);
    EXPECT_STREQ(text.GetTextOrEmpty(), c[1]) << c[0];
  }
}

TEST(DirectoryUserTest, DomainAndDistinguishedNameConversions) {
  // The starting "x" shows that DomainToDN appends and does not replace.
  CStr out("x");
  EXPECT_TRUE(DomainToDN("corp.example.com", out));
  EXPECT_STREQ(out.GetData(), "x,DC=corp,DC=example,DC=com");
  CStr single;
  EXPECT_FALSE(DomainToDN("localdomain", single));
  EXPECT_FALSE(DomainToDN("", single));
  EXPECT_TRUE(single.GetLength() == 0);

  CStr dn;
  BuildUserDN("joe", "example.com", dn);
  EXPECT_STREQ(dn.GetData(), "CN=joe,DC=example,DC=com");
  CStr none;
  BuildUserDN("", "example.com", none);
  EXPECT_TRUE(none.GetLength() == 0);

  CEmailAddress address;
  // Lower-case "cn=" and "dc=" are found, the OU between them is passed over, and the case of
  // "Example" is kept.
  ASSERT_TRUE(DNToEmail("cn=joe,OU=Staff,dc=Example,DC=com", address));
  EXPECT_STREQ(address.GetAddress(), "joe@Example.com");
  // A preset address makes visible whether a failed conversion wrote to it.
  CEmailAddress untouched("keep@example.com", nullptr);
  EXPECT_FALSE(DNToEmail("OU=Staff,DC=example,DC=com", untouched));
  EXPECT_FALSE(DNToEmail("CN=joe,OU=Staff", untouched));
  EXPECT_STREQ(untouched.GetAddress(), "keep@example.com");
}

}  // namespace
