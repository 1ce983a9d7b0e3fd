// The ADSI client of a system without ADSI: it never loads and never reports a login as
// accepted.
#include "shared/users/adsi_client.h"

#include <gtest/gtest.h>

#include "shared/base/strings/str.h"

namespace {

TEST(ADSIClientTest, NothingLoadsAndLoginsFail) {
  CADSIClient client;
  client.Unload();
  EXPECT_EQ(client.Load(), kADSIRequiredDataMissing);
  uint32_t result = 0;
  CStr detail;
  EXPECT_EQ(client.CheckADLogin("example.com", "dc1", 389, "EXAMPLE\\admin", "admin-secret", "joe",
                                "joe-secret", result, detail),
            kADSINotImplemented);
  EXPECT_EQ(result, kComNotImplemented);
  EXPECT_STREQ(detail.GetData(), kActiveDirectoryNotAvailable);
  CStr error;
  EXPECT_NE(client.CreateIISVirtualDir("1", "mail", "/srv/mail", &error, 0), 0);
  EXPECT_STREQ(error.GetData(), "IIS is not available on this system");
  client.Unload();
  client.Unload();
}

TEST(ADSIClientTest, ResultTexts) {
  EXPECT_STREQ(ADSIResultText(0), "Success");
  EXPECT_STREQ(ADSIResultText(-7), "User logon failure");
  EXPECT_STREQ(ADSIResultText(-8), "Administrator logon failure: check username and password");
  EXPECT_STREQ(ADSIResultText(-13),
               "Invalid LDAP path: try a different hostname or IP for Active Directory");
  EXPECT_STREQ(ADSIResultText(-12), "Unknown");
  EXPECT_STREQ(ADSIResultText(5), "Unknown");
}

}  // namespace
