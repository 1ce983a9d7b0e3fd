// Tests of the SASL mechanism names and result texts.
#include "shared/net/multiplexer/sasl_names.h"

#include <gtest/gtest.h>

#include "shared/net/multiplexer/login_info.h"

namespace {

// Checks both lookups and the result texts against literal values, so that a renumbered bit or a
// reordered table fails here.
TEST(SaslNamesTest, MechanismNamesAndBitsBothWays) {
  const struct {
    int32_t bit;
    const char* name;
  } named[] = {{1, "PLAIN"}, {2, "CRAM-MD5"}, {4, "LOGIN"}, {8, "NTLM"},
               {2048, "DIGEST-MD5"}, {4096, "KERBEROS_V4"}};
  for (const auto& entry : named) {
    EXPECT_STREQ(SaslMechanismName(entry.bit), entry.name);
    EXPECT_EQ(SaslMechanismFromName(entry.name), entry.bit);
  }
  // 3 and 7 are combined masks: the lookup compares the whole value, so a mask that contains the
  // PLAIN bit still has no name.
  for (int32_t unnamed : {0, 3, kSaslMechanismHttpDigest, 7, -1}) {
    EXPECT_EQ(SaslMechanismName(unnamed), nullptr) << unnamed;
  }
  EXPECT_EQ(SaslMechanismFromName("cRaM-md5"), 2);
  EXPECT_EQ(SaslMechanismFromName("login"), 4);
  // PLAINX and PLAI are one byte longer and shorter than a real name, which tells an exact match
  // from a prefix match.
  for (const char* unknown : {"", "PLAINX", "PLAI", "GSSAPI"}) {
    EXPECT_EQ(SaslMechanismFromName(unknown), 0) << unknown;
  }
  EXPECT_EQ(SaslMechanismFromName(nullptr), 0);
}

TEST(SaslNamesTest, ResultTexts) {
  const char* texts[] = {"Authenticated", "Error", "Continue", "Uninitialized",
                         "Bad parameter", "User not found", "Incorrect password",
                         "Bad protocol", "Not implemented", "Out of memory"};
  for (int32_t code = 0; code >= -9; code--) EXPECT_STREQ(SaslResultName(code), texts[-code]);
  // -10 and 1 lie just outside either end of the range.
  EXPECT_STREQ(SaslResultName(-10), "Unknown");
  EXPECT_STREQ(SaslResultName(1), "Unknown");
}

}  // namespace
