// Tests of the four-part split and the saturating octet number.
#include "shared/net/ip/dotted_quad.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(DottedQuad, SplitsOnlyTextsOfExactlyFourParts) {
  struct Case {
    const char* text;
    bool split;
    // Joining with "|" makes empty parts visible: "1..3." must come out as "1||3|", with the
    // second and fourth parts empty.
    const char* parts;  // the four parts joined by "|"
  };
  const Case cases[] = {
      {"1.2.3.4", true, "1|2|3|4"},
      {"192.168.1-5.*", true, "192|168|1-5|*"},
      {"...", true, "|||"},
      {"1..3.", true, "1||3|"},
      {"1.2.3", false, ""},
      {"1.2.3.4.", false, ""},
      {"1.2.3.4.5", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The split writes zeros into its text, so each case works on its own copy and c.text stays
    // intact for the comparison below.
    std::string text = c.text;
    char* parts[4] = {};
    ASSERT_EQ(SplitDottedQuad(text.data(), parts), c.split);
    if (!c.split) {
      EXPECT_EQ(text, c.text);  // a refused text is left as it was
      // The parts are still null after a refusal, and building a std::string from a null pointer
      // is undefined, so the joined comparison must be skipped.
      continue;
    }
    EXPECT_EQ(std::string(parts[0]) + "|" + parts[1] + "|" + parts[2] + "|" + parts[3],
              c.parts);
  }
  // The array may stay uninitialised, because a null text is refused before any part is read or
  // written.
  char* parts[4];
  EXPECT_FALSE(SplitDottedQuad(nullptr, parts));
}

TEST(DottedQuad, LeadingNumberSaturatesAndKnowsNoDigits) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {"0", 0},
      {"255", 255},
      {"010", 10},
      {"12abc", 12},
      {"300", 300},
      {"4294967297", INT_MAX},  // never wraps to 1
      {"99999999999999999999999999", INT_MAX},
      {"", kNoOctetNumber},
      {"abc", kNoOctetNumber},
      {"-5", kNoOctetNumber},
      {" 5", kNoOctetNumber},
      {"+5", kNoOctetNumber},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LeadingOctetNumber(c.text), c.value) << c.text;
  }
  EXPECT_EQ(LeadingOctetNumber(nullptr), kNoOctetNumber);
}

}  // namespace
