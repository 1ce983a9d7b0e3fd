// Character references decoded as a browser decodes them, as a table of the forms mail
// writers use to disguise an address beside forms that stay as written.
#include "shared/email/html/html_char_references.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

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
      // Stays as written: unknown names, a name without its ';', "&#" without digits.
      {"&unknown; &amp &sol &# &#x; &", "&unknown; &amp &sol &# &#x; &"},
  };
  for (const Row& row : rows) EXPECT_EQ(DecodeHtmlCharacterReferences(row.in), row.out) << row.in;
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
      const std::string decoded = DecodeHtmlCharacterReferences(text);
      least = std::min(least, ThreadCpuSeconds() - start);
      EXPECT_LE(decoded.size(), text.size() * 3) << shape.name;
    }
    return std::max(least, 1e-6);
  };
  double growth[std::size(shapes)] = {};
  for (const Shape& shape : shapes) seconds(shape, 256 * 1024);
  for (size_t i = 0; i < std::size(shapes); i++) {
    const double small = seconds(shapes[i], 64 * 1024);
    const double large = seconds(shapes[i], 256 * 1024);
    growth[i] = large / small;
    std::printf("%s: 64 KB %.3f ms, 256 KB %.3f ms\n", shapes[i].name, small * 1000, large * 1000);
  }
  for (size_t i = 1; i < std::size(shapes); i++) {
    EXPECT_LT(growth[i], 3 * std::max(growth[0], 4.0))
        << shapes[i].name << " grew " << growth[i] << " times, prose " << growth[0];
  }
}

}  // namespace
