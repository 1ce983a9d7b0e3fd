// Tests of text read in a labelled charset through ICU, against glibc's iconv: labels the
// charset table lacks, spellings of a label, the windows-1252 reading of ISO-8859-1 and
// US-ASCII, and labels nobody knows.
#include "shared/email/charsets/charset_label_text.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/email/charsets/charset_ids.h"
#include "shared/email/testing/iconv_oracle.h"

namespace {

// Encodes known UTF-8 text with iconv, decodes the bytes through the label and expects the same
// text back, so the two libraries check each other. A second test feeds fixed bytes to show which
// Latin reading applies and that a refused label leaves the output alone.
TEST(CharsetLabelText, ReadsLabelsTheTableLacksAsIconvWritesThem) {
  const struct {
    // May differ from the name iconv gets, as in "x-mac-roman" and "MACINTOSH" or a label with a
    // language suffix.
    const char* label;
    const char* iconvName;
    const char* text;
  } cases[] = {
      {"gb18030", "GB18030", "中文𠮷 €"},
      {"big5-hkscs", "BIG5-HKSCS", "佢哋 係"},
      {"iso-2022-kr", "ISO-2022-KR", "감사합니다 hello"},
      {"koi8-u", "KOI8-U", "Їжак і ґанок"},
      {"iso-8859-8-i", "ISO-8859-8", "שלום"},
      {"x-mac-roman", "MACINTOSH", "Façade – déjà"},
      {"X_MAC_ROMAN", "MACINTOSH", "Crème"},
      {"GB18030*zh", "GB18030", "汉字"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    // Proves that the case depends on ICU: were the label added to the table or its aliases, this
    // line would fail.
    EXPECT_EQ(CharsetIdFromMimeName(row.label), kCharsetUnknown);
    const std::optional<std::string> bytes = IconvConvert("UTF-8", row.iconvName, row.text);
    ASSERT_TRUE(bytes.has_value());
    std::string out;
    ASSERT_TRUE(LabelledTextToUtf8(bytes->data(), static_cast<int32_t>(bytes->size()), row.label, out));
    EXPECT_EQ(out, row.text);
  }
}

TEST(CharsetLabelText, LatinLabelsReadAsWindows1252AndUnknownLabelsReadNothing) {
  for (const char* label : {"ISO-8859-1", "latin1", "US-ASCII"}) {
    std::string out;
    // Five bytes: 0x80, a space, 0x93, q and 0x94. In ISO-8859-1 the three high ones would be
    // control characters; windows-1252 makes them the euro sign and curly quotes.
    ASSERT_TRUE(LabelledTextToUtf8("\x80 \x93q\x94", 5, label, out)) << label;
    EXPECT_EQ(out, "€ “q”") << label;
  }
  for (const char* label : {"x-no-such-charset", "", "*en"}) {
    // A non-empty start value shows that a refusal neither clears nor overwrites the output.
    std::string out = "kept";
    EXPECT_FALSE(LabelledTextToUtf8("abc", 3, label, out)) << label;
    EXPECT_EQ(out, "kept") << label;
  }
  std::string out = "kept";
  EXPECT_FALSE(LabelledTextToUtf8("abc", 3, nullptr, out));
  EXPECT_EQ(OpenLabelConverter(nullptr), nullptr);
}

}  // namespace
