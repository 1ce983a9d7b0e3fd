// Tests of reversing dotted names and of the 172.16.0.0/12 test.
#include "shared/net/ip/ipv4_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/base/strings/str.h"

namespace {

// Covers names with empty labels at the start, in the middle and at the end, besides addresses and
// host names.
TEST(ReverseDottedName, AppendsLabelsInReverseOrder) {
  struct Case {
    const char* text;
    const char* reversed;
  };
  const Case cases[] = {
      {"1.2.3.4", "4.3.2.1"},
      {"192.168.10.200", "200.10.168.192"},
      {"mail.example.com", "com.example.mail"},
      {"localhost", "localhost"},
      {"a..b", "b..a"},
      {".a", "a."},
      {"a.", ".a"},
      {".", "."},
      {"", ""},
  };
  for (const Case& c : cases) {
    CStr out;
    // Text already in out shows that the function appends instead of replacing, and that its
    // answer is the whole length: for "a..b" it is 2 + 4 = 6.
    out.Append("q:");
    EXPECT_EQ(ReverseDottedName(c.text, out), 2 + static_cast<int32_t>(strlen(c.reversed)));
    EXPECT_STREQ(out.GetTextOrEmpty(), (std::string("q:") + c.reversed).c_str()) << c.text;
  }
  CStr out;
  // With a null text the answer is the length of the untouched, still empty out.
  EXPECT_EQ(ReverseDottedName(nullptr, out), 0);
}

TEST(IsPrivate172Address, RecognisesOnly172_16To31) {
  struct Case {
    const char* text;
    bool isPrivate;
  };
  // 15 and 32 lie just outside the range on either side. 4294967312 is 2^32 + 16, which would pass
  // as 16 if the number wrapped round in 32 bits. "1721.16.0.1" has no full stop straight after
  // "172".
  const Case cases[] = {
      {"172.16.0.1", true},      {"172.31.255.255", true}, {"172.20", true},
      {"172.15.0.1", false},     {"172.32.0.1", false},    {"172.4294967312.0.1", false},
      {"172.x.0.1", false},      {"172.", false},          {"173.16.0.1", false},
      {"10.172.16.1", false},    {"", false},              {"1721.16.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPrivate172Address(c.text), c.isPrivate) << c.text;
  EXPECT_FALSE(IsPrivate172Address(nullptr));
}

TEST(IsPrivateOrLocalAddress, CoversLoopbackAndThePrivateBlocks) {
  struct Case {
    const char* text;
    bool loopback;
    bool privateOrLocal;
  };
  const Case cases[] = {
      {"127.0.0.1", true, true},      {"localhost", true, true},     {"LOCALHOST", false, false},
      {"10.0.0.5", false, true},      {"192.168.1.1", false, true},  {"172.16.4.4", false, true},
      {"172.32.4.4", false, false},   {"203.0.113.9", false, false}, {"110.0.0.1", false, false},
      {"192.169.0.1", false, false},  {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLoopbackHost(c.text), c.loopback) << c.text;
    EXPECT_EQ(IsPrivateOrLocalAddress(c.text), c.privateOrLocal) << c.text;
  }
  EXPECT_FALSE(IsPrivateOrLocalAddress(nullptr));
}

}  // namespace
