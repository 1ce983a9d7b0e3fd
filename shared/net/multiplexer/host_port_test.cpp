// Tests of CHostPort: what counts as a change, and the flag the owner clears.
#include "shared/net/multiplexer/host_port.h"

#include <gtest/gtest.h>

namespace {

TEST(HostPortTest, ReportsChangesAndKeepsTheFlagOtherwise) {
  CHostPort endpoint;
  EXPECT_EQ(endpoint.port, -1);
  EXPECT_EQ(endpoint.changed, 0);
  EXPECT_EQ(endpoint.Set("mail.example.com", 25, 0), 1);
  EXPECT_EQ(endpoint.changed, 1);
  endpoint.changed = 0;  // the owner acted on it
  EXPECT_EQ(endpoint.Set("mail.example.com", 25, 0), 0);
  EXPECT_EQ(endpoint.changed, 0);
  EXPECT_EQ(endpoint.Set("Mail.example.com", 25, 0), 1);  // byte for byte
  endpoint.changed = 0;
  EXPECT_EQ(endpoint.Set("Mail.example.com", 465, 1), 1);
  endpoint.changed = 0;
  EXPECT_EQ(endpoint.Set(nullptr, 465, 1), 1);  // a null host clears it
  EXPECT_EQ(endpoint.host.GetLength(), 0);
  endpoint.changed = 0;
  EXPECT_EQ(endpoint.SetBindHost(""), 0);
  EXPECT_EQ(endpoint.SetBindHost("10.0.0.2"), 1);
  EXPECT_EQ(endpoint.SetBindHost("10.0.0.2"), 1);  // the flag, still set
}

TEST(HostPortTest, CopiesEveryField) {
  CHostPort source("imap.example.com", 993, 1);
  source.SetBindHost("10.0.0.3");
  CHostPort copy("imap.example.com", 993, 1);
  copy.changed = 0;
  EXPECT_EQ(copy.CopyFrom(source), 1);  // only the bind host differed
  EXPECT_STREQ(copy.bindHost.GetTextOrEmpty(), "10.0.0.3");
  copy.changed = 0;
  EXPECT_EQ(copy.CopyFrom(source), 0);
  // The verification choice is part of the endpoint.
  source.SetAllowUnverifiedPeer(1);
  EXPECT_EQ(copy.CopyFrom(source), 1);
  EXPECT_EQ(copy.allowUnverifiedPeer, 1);
  copy.changed = 0;
  EXPECT_EQ(copy.SetAllowUnverifiedPeer(1), 0);
  EXPECT_EQ(copy.SetAllowUnverifiedPeer(0), 1);
}

}  // namespace
