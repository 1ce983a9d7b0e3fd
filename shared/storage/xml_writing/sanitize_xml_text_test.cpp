// Tests of SanitizeXMLText: the leading text before markup, the byte replacements and
// the entity rewrites, and that every control byte XML forbids is gone.
#include "shared/storage/xml_writing/sanitize_xml_text.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"

namespace {

std::string Sanitized(const std::string& input) {
  CStr text(static_cast<int32_t>(input.size()), input.data());
  EXPECT_EQ(SanitizeXMLText(text), 0);
  return std::string(text.GetTextOrEmpty(), text.GetLength());
}

TEST(SanitizeXMLText, Rewrites) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"junk before <p>kept</p>", "<p>kept</p>"},
      {"no markup at all", "no markup at all"},
      {"it`s \x92quoted\x91", "it's 'quoted "},
      {"Tom & Jerry&nbsp;&amp; \xA3" "5 at 20\xB0", "Tom &amp; Jerry&amp;nbsp;&amp; &#163;5 at 20&#176;"},
      {"AT&T", "AT&T"},  // only a free-standing ampersand is rewritten
      {"a\tb\nc\rd", "a\tb\nc\rd"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Sanitized(c.input), c.expected);
  }
  CStr empty;
  EXPECT_EQ(SanitizeXMLText(empty), 0);
}

TEST(SanitizeXMLText, LeavesNoForbiddenControlByte) {
  std::string input;
  for (int c = 1; c < 0x20; ++c) input += static_cast<char>(c);
  std::string output = Sanitized(input);
  ASSERT_EQ(output.size(), input.size());
  for (size_t i = 0; i < output.size(); ++i) {
    char c = output[i];
    EXPECT_TRUE(c == ' ' || c == '\t' || c == '\n' || c == '\r') << "byte " << i + 1;
  }
}

}  // namespace
