// Tests of the query builders: label encoding, the limits of names, the escapes of the
// direct TXT form, and the randomness of IDs.
#include "shared/net/dns/dns_query.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shared/net/dns/dns_wire.h"
#include "shared/net/dns/testing/dns_test_messages.h"

namespace {

// Runs the two query builders on sample names and checks the bytes they produce. Both helpers
// build into a stack buffer and turn the result into a string, with the text "refused" standing
// for a negative length, so one string comparison covers success and refusal alike. The ID is
// fixed at 0x1234, which lets the header be compared byte for byte. NameOf then isolates the
// encoded name for tests that care only about labels.
std::string Build(const char* name, uint16_t type = kDNSTypeMX, bool recursion = true) {
  uint8_t buffer[kDNSQueryBufferSize];
  const int32_t length = BuildDNSQuery(name, type, recursion, 0x1234, buffer, sizeof buffer);
  return length < 0 ? std::string("refused") : std::string(reinterpret_cast<char*>(buffer), length);
}

std::string BuildDirect(const char* name) {
  uint8_t buffer[kDNSQueryBufferSize];
  const int32_t length = BuildDirectTXTQuery(name, 0x1234, buffer, sizeof buffer);
  return length < 0 ? std::string("refused") : std::string(reinterpret_cast<char*>(buffer), length);
}

// Skips the 12 header bytes and drops the 4 bytes of type and class at the end. The query must
// have been built: on the 7 characters of "refused", substr would throw.
std::string NameOf(const std::string& query) {
  return query.substr(kDNSHeaderSize, query.size() - kDNSHeaderSize - 4);
}

TEST(DNSQuery, HeaderAndQuestionLayout) {
  const std::string query = Build("mail.example.com", kDNSTypeMX, true);
  // 16 is the header plus type and class (12 + 4); 18 is the name: 1+4 for mail, 1+7 for example,
  // 1+3 for com and the closing zero.
  ASSERT_EQ(query.size(), 16u + 18u);
  EXPECT_EQ(query.substr(0, 12), std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12));
  EXPECT_EQ(NameOf(query), EncodeTestName("mail.example.com"));
  EXPECT_EQ(query.substr(query.size() - 4), std::string("\x00\x0F\x00\x01", 4));
  EXPECT_EQ(Build("example.com", kDNSTypeNS, false)[2], 0) << "RD clear for the root walk";
}

TEST(DNSQuery, EmptyLabelsAreLeftOut) {
  for (const char* name : {"example.com.", ".example.com", "example..com"}) {
    EXPECT_EQ(NameOf(Build(name)), EncodeTestName("example.com")) << name;
  }
  // Both sides of the dot are empty labels, so AddLabel is not called and Close writes the lone
  // zero byte.
  EXPECT_EQ(NameOf(Build(".")), std::string(1, '\0')) << "the root";
}

TEST(DNSQuery, NamesBeyondTheFormatLimitsAreRefused) {
  const std::string label63(63, 'a');
  EXPECT_NE(Build((label63 + ".com").c_str()), "refused");
  EXPECT_EQ(Build((label63 + "a.com").c_str()), "refused") << "64-byte label";
  // 4 labels of 63 bytes: 4 * 64 + 1 = 257 wire bytes.
  const std::string tooLong = label63 + "." + label63 + "." + label63 + "." + label63;
  EXPECT_EQ(Build(tooLong.c_str()), "refused");
  // 3 labels of 63 and one of 61: exactly 255 wire bytes.
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  EXPECT_EQ(NameOf(Build(longest.c_str())).size(), 255u);
  uint8_t small[20];
  // 20 bytes leave 8 for the name, but the first label alone needs 9 (length byte, 7 letters,
  // closing zero), so AddLabel already refuses.
  EXPECT_EQ(BuildDNSQuery("example.com", 1, true, 1, small, sizeof small), -1);
}

TEST(DNSQuery, DirectFormEscapes) {
  struct Case {
    const char* name;
    std::string wire;  // "refused" when the builder must refuse
  };
  // The expected names are given with an explicit length of 8 because one of them holds a zero
  // byte, at which a plain literal would stop. The literals are split after \x03 since the hex
  // escape would otherwise swallow the letter a.
  const Case cases[] = {
      {"sel._domainkey.example.com", EncodeTestName("sel._domainkey.example.com")},
      {"example.com.", EncodeTestName("example.com")},
      {"a\\.b.com", std::string("\x03" "a.b" "\x03" "com", 8) + '\0'},
      {"a\\046b.com", std::string("\x03" "a.b" "\x03" "com", 8) + '\0'},
      {"a\\000b.com", std::string("\x03" "a\0b" "\x03" "com", 8) + '\0'},
      {"a\\1b.com", "refused"},
      {"a\\256.com", "refused"},
      {"trailing\\", "refused"},
      {"a..b", "refused"},
      {".a", "refused"},
      {"", "refused"},
  };
  for (const Case& c : cases) {
    const std::string query = BuildDirect(c.name);
    EXPECT_EQ(query == "refused" ? query : NameOf(query), c.wire) << c.name;
  }
  // The 64th byte is refused before it is stored, as the builder's label array holds just 63.
  EXPECT_EQ(BuildDirect((std::string(64, 'k') + ".example.com").c_str()), "refused");
  EXPECT_EQ(BuildDirect("x.example.com")[2], kDNSFlagRecursionDesired);
}

TEST(DNSQuery, IdsComeFromTheRandomSource) {
  std::set<uint16_t> ids;
  for (int draw = 0; draw < 64; draw++) ids.insert(NewDNSQueryId());
  // 64 draws of 16 bits: more than a handful of repeats would mean no randomness.
  EXPECT_GT(ids.size(), 56u);
}

}  // namespace
