// Tests of CLoginInfo: what counts as a change, null texts, and the authentication
// identity a copy carries.
#include "shared/net/multiplexer/login_info.h"

#include <gtest/gtest.h>

namespace {

// Checks what CLoginInfo reports as a change and what a copy holds afterwards. The first test
// feeds one record a sequence of Set calls, so each expected answer depends on the values stored
// by the call before. The second copies and assigns between records and looks at the identity,
// which CopyFrom fills from the user when the source has none.
TEST(LoginInfoTest, SetReportsEveryChangedFieldAndNothingElse) {
  CLoginInfo login;
  EXPECT_EQ(login.mechanisms, 0);
  EXPECT_EQ(login.flags, 0);
  EXPECT_STREQ(login.GetAuthenticationId(), "");
  EXPECT_FALSE(login.Set(0, nullptr, nullptr, 0, nullptr));  // a fresh record: all equal
  ASSERT_TRUE(login.Set(kSaslMechanismLogin, "alice", "s3cret", 0, ""));
  // The order of the rows matters: flags 1 is a change when it first follows 0, and none when the
  // next row repeats it.
  struct Case {
    int32_t mask;
    const char* user;
    const char* password;
    int32_t flags;
    const char* identity;
    bool changed;
  } cases[] = {
      {kSaslMechanismLogin, "alice", "s3cret", 0, "", false},
      {kSaslMechanismLogin, "alice", "s3cret", 0, nullptr, false},  // null is empty
      {kSaslMechanismLogin, "alice", "s3cret", 1, nullptr, true},   // only the flags
      {kSaslMechanismLogin, "alice", "s3cret", 1, nullptr, false},
      {kSaslMechanismPlain, "alice", "s3cret", 1, nullptr, true},
      {kSaslMechanismPlain, "Alice", "s3cret", 1, nullptr, true},   // byte for byte
      {kSaslMechanismPlain, "Alice", "S3cret", 1, nullptr, true},
      {kSaslMechanismPlain, "Alice", "S3cret", 1, "admin", true},
      {kSaslMechanismPlain, "Alice", nullptr, 1, "admin", true},
      {kSaslMechanismPlain, "Alice", "", 1, "admin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.user << "/" << (c.password ? c.password : "(null)"));
    EXPECT_EQ(login.Set(c.mask, c.user, c.password, c.flags, c.identity), c.changed);
    // Checked after unchanged rows too, so a false answer must still leave the record holding the
    // values passed.
    EXPECT_EQ(login.mechanisms, c.mask);
    EXPECT_EQ(login.flags, c.flags);
    EXPECT_STREQ(login.userName.GetTextOrEmpty(), c.user);
    EXPECT_STREQ(login.password.GetTextOrEmpty(), c.password ? c.password : "");
  }
  EXPECT_STREQ(login.GetAuthenticationId(), "admin");
}

TEST(LoginInfoTest, CopyCarriesTheUserAsIdentityWhenThereIsNone) {
  CLoginInfo source;
  source.Set(kSaslMechanismHttpDigest, "Administrator", "pw", 4, nullptr);
  CLoginInfo copy;
  EXPECT_TRUE(copy.CopyFrom(source));
  EXPECT_EQ(copy.mechanisms, kSaslMechanismHttpDigest);
  EXPECT_EQ(copy.flags, 4);
  EXPECT_STREQ(copy.password.GetTextOrEmpty(), "pw");
  EXPECT_STREQ(copy.authenticationId.GetTextOrEmpty(), "Administrator");
  // The source's identity is still empty, but CopyFrom compares with its GetAuthenticationId(),
  // "Administrator", which the copy already holds.
  EXPECT_FALSE(copy.CopyFrom(source));
  EXPECT_FALSE(copy.CopyFrom(copy));

  source.Set(kSaslMechanismPlain, "bob", "pw2", 0, "proxy");
  EXPECT_TRUE(copy.CopyFrom(source));
  EXPECT_STREQ(copy.GetAuthenticationId(), "proxy");
  CLoginInfo assigned;
  assigned = copy;
  EXPECT_STREQ(assigned.userName.GetTextOrEmpty(), "bob");
  EXPECT_STREQ(assigned.password.GetTextOrEmpty(), "pw2");
  // Assignment took the identity field over as it was, "proxy", so all five values are equal here.
  EXPECT_FALSE(assigned.CopyFrom(copy));
}

}  // namespace
