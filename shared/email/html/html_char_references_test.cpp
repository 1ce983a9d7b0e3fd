// Character references decoded as a browser decodes them, as a table of the forms mail
// writers use to disguise an address beside forms that stay as written.
#include "shared/email/html/html_char_references.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shared/base/testing/cost_in_step.h"
#include "shared/base/testing/thread_cpu_time.h"

namespace {

TEST(HtmlCharReferencesTest, DecodesWhatABrowserDecodes) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"&#104;ttps&colon;//a&period;example&sol;x", "https://a.example/x"},
      {"&#x68;&#X74;tp&#58//b", "http://b"},  // hexadecimal, and a number without its ';'
      {"a&num;b&quest;c&bsol;d&commat;e", "a#b?c\\d@e"},
      {"x&Tab;y&NewLine;z", "x\ty\nz"},
      {"p&amp;q&lt;&gt;&quot;&apos;&eacute;", "p&q<>\"'\xC3\xA9"},
      {"a&ZeroWidthSpace;b", "a\xE2\x80\x8B" "b"},
      {"&#150;&#0;&#xD800;&#1114112;", "\xE2\x80\x93\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Stays as written: unknown names, a name without its ';' that is no legacy name,
      // "&#" without digits.
      {"&unknown; &sol &# &#x; &", "&unknown; &sol &# &#x; &"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DecodeHtmlCharacterReferences(row.in, HtmlReferenceContext::kText), row.out) << row.in;
    EXPECT_EQ(DecodeHtmlCharacterReferences(row.in, HtmlReferenceContext::kAttribute), row.out) << row.in;
  }
}

// The legacy names (Latin-1's, "amp", "lt", "gt", "quot") are read without their ';' as a
// browser reads them: in the text it shows always, the longest that fits; in an attribute
// value only where no letter, digit or '=' follows.
TEST(HtmlCharReferencesTest, LegacyNamesWithoutTheirSemicolon) {
  struct Row {
    const char* in;
    const char* text;
    const char* attribute;
  } rows[] = {
      {"Visit&nbsphttps://x", "Visit\xC2\xA0https://x", "Visit&nbsphttps://x"},
      {"a&nbsp b", "a\xC2\xA0 b", "a\xC2\xA0 b"},
      {"&amp &lt &gt &quot &AMP &COPY", "& < > \" & \xC2\xA9", "& < > \" & \xC2\xA9"},
      {"&notin &notin;", "\xC2\xACin \xE2\x88\x89", "&notin \xE2\x88\x89"},
      {"?a=1&copy=2&reg", "?a=1\xC2\xA9=2\xC2\xAE", "?a=1&copy=2\xC2\xAE"},
      {"&bull &apos &sol", "&bull &apos &sol", "&bull &apos &sol"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DecodeHtmlCharacterReferences(row.in, HtmlReferenceContext::kText), row.text) << row.in;
    EXPECT_EQ(DecodeHtmlCharacterReferences(row.in, HtmlReferenceContext::kAttribute), row.attribute) << row.in;
  }
}

// Shapes that a decoder going back over its text would take the square of their size for:
// ampersands that start no reference, names that never end in ';', numbers of endless
// digits, "&#" without one. 256 KB of each costs about four times its 64 KB, as text with
// a reference on every line does (judged by the growth against that text's in the same
// run, the least of seven runs each).
TEST(HtmlCharReferencesTest, WorstShapesCostTimeInProportion) {
  struct Shape {
    const char* name;
    std::string piece;
  } shapes[] = {
      {"prose", "The minutes are filed at https&colon;//host.example&sol;m &amp; kept.\r\n"},
      {"ampersands", "&&&&&&&&"},
      {"names never ended", "&sol&amp&ZeroWidthSpac"},
      {"endless digits", "&#0000000000000000000000000000000"},
      {"numbers without digits", "&#&#x&#;"},
  };
  const auto seconds = [](const Shape& shape, size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += shape.piece;
    double least = 1e9;
    for (int round = 0; round < 7; round++) {
      const double start = ThreadCpuSeconds();
      const std::string decoded = DecodeHtmlCharacterReferences(text, HtmlReferenceContext::kText);
      least = std::min(least, ThreadCpuSeconds() - start);
      EXPECT_LE(decoded.size(), text.size() * 3) << shape.name;
    }
    return least;
  };
  std::vector<std::string> names;
  for (const Shape& shape : shapes) names.push_back(shape.name);
  ExpectCostsGrowInStep(names, [&](size_t index, size_t bytes) { return seconds(shapes[index], bytes); });
}

}  // namespace
