// Tests of the classification of address-list entries into octet kinds.
#include "shared/net/ip/ip_range_pattern.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "shared/net/ip/dotted_quad.h"

namespace {

// Parses "1.2.3.<octet>" and checks the fourth octet's classification.
TEST(IPRangePattern, ClassifiesOctetsInTheListedOrder) {
  // Fields that a kind does not use are filled with 0 or "", and the loop below does not check all
  // of them.
  struct Case {
    const char* octet;
    uint32_t kind;
    int32_t low;
    int32_t high;
    const char* text;
  };
  const Case cases[] = {
      {"1*5", kOctetWildcardStarInside, 0, 0, "1*5"},
      {"*", kOctetAny, 0, 0, ""},
      {"*5", kOctetEndsWith, 1, 0, "5"},
      {"*25", kOctetEndsWith, 2, 0, "25"},
      {"1*", kOctetStartsWith, 1, 0, "1"},
      {"1?", kOctetWildcardQuestion, 0, 0, "1?"},
      {"1-50", kOctetRange, 1, 50, ""},
      {"7", kOctetNumber, 7, 0, "7"},
      // "-" is tested first, then a leading "*": these are a range and an ends-with
      {"*-5", kOctetRange, kNoOctetNumber, 5, ""},
      {"*1?", kOctetEndsWith, 2, 0, "1?"},
      // texts are kept whole, not cut to three characters
      {"1234*", kOctetStartsWith, 4, 0, "1234"},
      {"*1234", kOctetEndsWith, 4, 0, "1234"},
      {"1???", kOctetWildcardQuestion, 0, 0, "1???"},
      // numbers saturate; missing digits are no number
      {"1-4294967297", kOctetRange, 1, INT_MAX, ""},
      {"5-", kOctetRange, 5, kNoOctetNumber, ""},
      {"abc", kOctetNumber, kNoOctetNumber, 0, "abc"},
      {"", kOctetNumber, kNoOctetNumber, 0, ""},
  };
  // The tested octet is placed last, so its kind ends up in the top byte of kinds.
  for (const Case& c : cases) {
    const std::string entry = std::string("1.2.3.") + c.octet;
    SCOPED_TRACE(entry);
    CIPRangePattern pattern;
    const uint32_t kinds = pattern.Parse(entry.c_str());
    // The octets 1, 2 and 3 are plain numbers, 0x40 each. For "*" the whole value is (2 << 24) |
    // 0x404040 = 0x02404040.
    EXPECT_EQ(kinds, (c.kind << 24) | 0x404040u);
    EXPECT_EQ(pattern.GetOctetKind(3), c.kind);
    const CIPOctetPattern& octet = pattern.GetOctet(3);
    // In these kinds low holds a number or a text length; any-octet and wildcard kinds have no use
    // for it.
    if (c.kind == kOctetRange || c.kind == kOctetNumber || c.kind == kOctetEndsWith ||
        c.kind == kOctetStartsWith) {
      EXPECT_EQ(octet.low, c.low);
    }
    if (c.kind == kOctetRange) {
      EXPECT_EQ(octet.high, c.high);
    }
    if (c.kind != kOctetRange && c.kind != kOctetAny) {
      EXPECT_STREQ(octet.text, c.text);
    }
    // For "1234*" the star is cut from the working copy, so finding the entry whole here shows
    // that the source is a separate copy.
    EXPECT_STREQ(pattern.GetSource(), entry.c_str());
  }
}

// A lone "*" is one part, not shorthand for any address, so it is refused like "1.2.3". Rejected
// entries still return their text; a null source is expected for the null entry.
TEST(IPRangePattern, EntryWithoutFourPartsHasNoKindsAndNeverMatches) {
  const char* texts[4] = {"1", "2", "3", "4"};
  const int32_t values[4] = {1, 2, 3, 4};
  for (const char* entry : {"1.2.3", "1.2.3.4.5", "", "*"}) {
    CIPRangePattern pattern;
    EXPECT_EQ(pattern.Parse(entry), 0u) << entry;
    EXPECT_STREQ(pattern.GetSource(), entry);
    EXPECT_FALSE(pattern.Matches(texts, values));
  }
  CIPRangePattern pattern;
  EXPECT_EQ(pattern.Parse(nullptr), 0u);
  EXPECT_EQ(pattern.GetSource(), nullptr);
}

// One object takes three entries in turn, the last of them invalid, to show that nothing is
// carried over from one to the next.
TEST(IPRangePattern, ParsingAgainReplacesTheEntry) {
  CIPRangePattern pattern;
  EXPECT_TRUE(pattern.Parse("10.0.0.1") == kPlainAddressKinds && pattern.IsPlainAddress());
  // The any-octet kind, 2, sits in the third byte, which belongs to octet index 2.
  EXPECT_EQ(pattern.Parse("10.0.*.1"), 0x40024040u);
  EXPECT_STREQ(pattern.GetSource(), "10.0.*.1");
  EXPECT_FALSE(pattern.IsPlainAddress());
  EXPECT_EQ(pattern.Parse("10.0.1"), 0u);
  // Octet 2 was an any-octet a moment ago; a failed parse must clear that too, or the old pattern
  // would go on matching.
  EXPECT_EQ(pattern.GetOctetKind(2), 0u);
}

}  // namespace
