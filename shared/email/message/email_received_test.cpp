// Tests of what the Received trail tells: hop count and removal, originating address,
// the address a hop received the message for.
#include <gtest/gtest.h>

#include <string>

#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_of.h"

namespace {

TEST(EmailReceived, OriginatingIpIsTheFirstPublicFromHop) {
  const struct {
    const char* header;
    const char* expected;
  } kCases[] = {
      {"Received: from a.example (a.example [10.0.0.5]) by mx.example.org\r\n"
       "Received: from b.example (b.example [203.0.113.9]) by a.example\r\n",
       "203.0.113.9"},
      {"Received: from mail (HELO 4.5) by mx (198.51.100.7) with SMTP\r\n", "198.51.100.7"},
      {"Received: by mx.example.org (192.0.2.1); Tue, 14 Nov 2023 22:13:20 +0000\r\n", "192.0.2.1"},
      {"Received: from localhost (127.0.0.1) by mx\r\n"
       "Received: from x (172.20.1.1) by y\r\n"
       "Received: from z ([192.168.0.3]) by w\r\n",
       nullptr},
      {"Received: from a ([10.1.1.1]) by b ([203.0.113.50])\r\n", nullptr},  // one address per line
      {"X-Originating-IP: 198.51.100.8\r\nReceived: with local\r\n", nullptr},
  };
  for (const auto& c : kCases) {
    auto email = EmailOf(std::string(c.header) + "Subject: s\r\n\r\nbody\r\n");
    // A null expectation matches a null result alone, so an empty string would fail here.
    EXPECT_STREQ(email->GetOriginatingIp(), c.expected) << c.header;
  }
}

TEST(EmailReceived, CountAndRemoveByPattern) {
  auto email = EmailOf(
      "Received: from a by relay.example.net\r\nSubject: s\r\n"
      "received: from b by mx.example.org\r\nReceived: from c by mx.example.org\r\n\r\nbody\r\n");
  EXPECT_EQ(email->CountReceivedHeaders(), 3);
  // The two matching lines are neighbours and the removing loop steps on after each removal. Both
  // go because a removed line keeps its index and reads as null, as the check of index 2 shows.
  EXPECT_EQ(email->RemoveReceivedHeaders("*mx.example.org*"), 2);
  EXPECT_EQ(email->CountReceivedHeaders(), 1);
  EXPECT_EQ(email->GetHeaderLine(2), nullptr);
  EXPECT_STREQ(email->GetHeaderLine(1), "Subject: s");
  EXPECT_EQ(email->RemoveReceivedHeaders(nullptr), 1);
  EXPECT_EQ(email->CountReceivedHeaders(), 0);
}

TEST(EmailReceived, ForAddressOfTheLastMatchingLine) {
  auto email = EmailOf(
      "Received: from a by b for <ann@example.org>; Mon, 1 Jan 2024\r\n"
      "Received: from c by d with SMTP for not-an-address for bob@example.org (x);\r\n"
      "Received: from e by f for cy@example.net;\r\nSubject: s\r\n\r\nbody\r\n");
  // A null pattern skips the scan and returns the stored answer, which is still missing.
  EXPECT_EQ(email->GetReceivedForAddress(nullptr), nullptr);
  // The first line gives ann, then the second passes over "not-an-address" and replaces her with
  // bob.
  EXPECT_STREQ(email->GetReceivedForAddress("*@EXAMPLE.org"), "bob@example.org");
  EXPECT_STREQ(email->GetReceivedForAddress("*@example.net"), "cy@example.net");
  // Nothing found: the earlier answer stays.
  EXPECT_STREQ(email->GetReceivedForAddress("*@example.com"), "cy@example.net");
  EXPECT_STREQ(email->GetReceivedForAddress(""), "cy@example.net");
}

}  // namespace
