// Tests of the name reader: compression, the printable form, and every way a hostile
// message may try to make it loop, overrun or build an over-long name.
#include "shared/net/dns/dns_name.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"
#include "shared/net/dns/testing/dns_test_messages.h"

namespace {

struct NameResult {
  bool ok;
  std::string text;
  int32_t next;
};

NameResult Read(const std::string& message, int32_t offset) {
  CStr out;
  int32_t next = -1;
  const bool ok = ReadDNSName(reinterpret_cast<const uint8_t*>(message.data()),
                              static_cast<int32_t>(message.size()), offset, &out, &next);
  return {ok, out.GetTextOrEmpty(), next};
}

TEST(DNSName, PlainAndCompressedNames) {
  // "example.com" at 0, "mail" + pointer to it at 13.
  const std::string message = EncodeTestName("example.com") + "\x04mail\xC0" + std::string(1, '\0');
  const NameResult plain = Read(message, 0);
  EXPECT_TRUE(plain.ok);
  EXPECT_EQ(plain.text, "example.com.");
  EXPECT_EQ(plain.next, 13);
  const NameResult compressed = Read(message, 13);
  EXPECT_TRUE(compressed.ok);
  EXPECT_EQ(compressed.text, "mail.example.com.");
  EXPECT_EQ(compressed.next, 13 + 5 + 2) << "up to and including the pointer";
  EXPECT_EQ(Read(std::string(1, '\0'), 0).text, "") << "the root";
}

TEST(DNSName, PrintableFormKeepsSeparatorsOut) {
  const std::string label = std::string("a,b\nc d.e\\f\"", 12) + std::string(1, '\0') + "\xE9";
  const std::string message = std::string(1, static_cast<char>(label.size())) + label +
                              std::string(1, '\0');
  const NameResult result = Read(message, 0);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.text, "a\\044b\\010c\\032d\\.e\\\\f\\\"\\000\\233.");
}

TEST(DNSName, HostileNamesAreRefused) {
  const std::string label63 = std::string(1, 63) + std::string(63, 'x');
  std::string longName;
  for (int index = 0; index < 4; index++) longName += label63;  // 256 bytes before the zero
  std::string manyLabels;
  for (int index = 0; index < 128; index++) manyLabels += "\x01z";
  struct Case {
    const char* what;
    std::string message;
    int32_t offset;
  };
  const Case cases[] = {
      {"pointer to itself", std::string("\xC0\x00", 2), 0},
      {"pointer forwards", std::string("\xC0\x02\x00", 3), 0},
      // a label, then a pointer back to that label: reading on would meet it again
      {"loop through an earlier label", std::string("\x01" "a" "\xC0\x00", 4), 0},
      {"two pointers that point at each other",
       std::string("\x00\x00\xC0\x04\xC0\x02", 6), 4},
      {"over-long name", longName + std::string(1, '\0'), 0},
      {"128 labels", manyLabels + std::string(1, '\0'), 0},
      {"label past the end", std::string("\x05" "ab", 3), 0},
      {"no closing zero", std::string("\x02" "ab", 3), 0},
      {"pointer cut off", std::string("\x01" "a" "\xC0", 3), 0},
      {"reserved label type 0x40", std::string("\x41" "a" "\x00", 3), 0},
      {"reserved label type 0x80", std::string("\x81" "a" "\x00", 3), 0},
      {"offset outside", std::string(1, '\0'), 1},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Read(c.message, c.offset).ok) << c.what;
  }
  // A pointer chain that keeps to the rules may still not add up past 255 bytes.
  const std::string chained = longName.substr(0, 192) + std::string(1, '\0') +
                              label63 + "\xC0" + std::string(1, '\0');
  EXPECT_FALSE(Read(chained, 193).ok) << "compressed name longer than 255 bytes";
}

}  // namespace
