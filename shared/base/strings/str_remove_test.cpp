// Tests of the removal routines and CStr's removal members.
#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/testing/str_bytes.h"

namespace {

using namespace std::string_literals;

// The size comes from the std::string, so zero bytes inside the text count as content.
CStr FromBytes(const std::string& bytes) {
  return CStr(static_cast<int32_t>(bytes.size()), bytes.data());
}

TEST(StrRemoveTest, RemoveChars) {
  // One guard byte behind the counted bytes: nothing may be written there.
  std::string buffer = "a,b;\0c#"s;
  // Six bytes go in and three stay: the comma, the semicolon and also the zero byte at index 4 are
  // dropped. The terminator then lands at index 3, inside the counted range.
  EXPECT_EQ(3, MemRemoveChars(6, buffer.data(), ",;"));
  EXPECT_EQ("abc\0"s, buffer.substr(0, 4));
  EXPECT_EQ('#', buffer[6]);
  std::string unchanged = "abc#";
  // With nothing removed the write index equals the count, so no terminator is written and the
  // byte at index 3 must survive.
  EXPECT_EQ(3, MemRemoveChars(3, unchanged.data(), "xyz"));
  EXPECT_EQ("abc#", unchanged);
  EXPECT_EQ(3, MemRemoveChars(3, unchanged.data(), nullptr));
  EXPECT_EQ(0, MemRemoveChars(3, nullptr, ","));

  CStr text = FromBytes("1,2\0,3"s);
  // Here too the zero byte goes along with the commas, so six bytes become three.
  EXPECT_EQ(3, text.RemoveChars(","));
  EXPECT_EQ("123", StrBytes(text));
  CStr empty;
  EXPECT_EQ(0, empty.RemoveChars(","));
}

TEST(StrRemoveTest, RemoveOccurrences) {
  // For "\r\n\r\n" with count 1, the hit at 0 leaves "\n\r\n", the search resumes at 1, and the
  // hit there leaves "\n\n". For "aaa" the second removal leaves length 1 while the next start is
  // 2, which ends the loop with one "a" left.
  const struct {
    const char* text;
    int32_t count;
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"a--b--c", 2, "--", "abc"},
      {"\r\n\r\n", 1, "\r\n", "\n\n"},  // count and pattern length may differ
      {"xab", 2, "ab", "x"},            // a removal at the end stops the scan
      {"aaa", 1, "a", "a"},             // each next search starts one byte on
      {"ab", 5, "a", ""},               // never more than up to the terminator
      {"abc", 0, "b", "abc"},
      {"abc", 1, "", "abc"},
      {"", 1, "a", ""},
  };
  for (const auto& testCase : cases) {
    std::string text = testCase.text;
    int32_t length = StrRemoveOccurrences(text.data(), testCase.count, testCase.pattern);
    // The edit happens inside the std::string's storage and its size() does not shrink, so the
    // result is compared as a C string up to the new terminator.
    EXPECT_STREQ(testCase.expected, text.c_str()) << testCase.text;
    EXPECT_EQ(static_cast<int32_t>(strlen(testCase.expected)), length);
  }
  EXPECT_EQ(0, StrRemoveOccurrences(nullptr, 1, "a"));
}

TEST(StrRemoveTest, ApplyBackspaces) {
  // In "abc\b\b\b\bd" the write index falls from 3 to 0, the fourth backspace finds nothing to
  // take back, and "d" is written at 0. A backspace in first place is kept because the scan starts
  // at the second byte.
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"ab\bc", "ac"},
      {"\b\b", ""},          // the first byte is kept, then removed by the second
      {"a\b\b", ""},         // with nothing left, only the backspace goes
      {"\ba", "\ba"},
      {"abc\b\b\b\bd", "d"},
      {"x", "x"},
      {"\b", "\b"},          // one byte: unchanged
  };
  for (const auto& testCase : cases) {
    std::string buffer = testCase.bytes + "#";
    int32_t count = static_cast<int32_t>(testCase.bytes.size());
    int32_t length = MemApplyBackspaces(count, buffer.data());
    EXPECT_EQ(testCase.expected, buffer.substr(0, length)) << testing::PrintToString(testCase.bytes);
    // The guard must hold even when nothing shrinks, as for "x", where no terminator is written.
    EXPECT_EQ('#', buffer[count]);
  }
  EXPECT_EQ(0, MemApplyBackspaces(0, nullptr));
}

TEST(StrRemoveTest, RemoveSuffixNoCase) {
  // The null entry has a positive length, so it is the pointer check that skips it; ".gz" behind
  // it must still be reached.
  const char* const suffixes[] = {".TXT", ".tar.gz", nullptr, ".gz"};
  const int32_t lengths[] = {4, 7, 3, 3};
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"file.tar.GZ", "file"},   // list order: .tar.gz before .gz
      {"notes.txt", "notes"},
      {"ab.gz", "ab"},           // two bytes stay before it
      {"a.gz", "a.gz"},          // only one would stay
      {"file.zip", "file.zip"},
  };
  for (const auto& testCase : cases) {
    std::string text = testCase.text;
    // The first match ends the search, so at most one suffix goes. "file.tar.GZ" has 11 bytes and
    // keeps 11 - 7 = 4; with ".gz" listed first it would keep "file.tar".
    int32_t length = StrRemoveSuffixNoCase(static_cast<int32_t>(text.size()), text.data(), 4,
                                           lengths, suffixes);
    EXPECT_STREQ(testCase.expected, text.c_str());
    EXPECT_EQ(static_cast<int32_t>(strlen(testCase.expected)), length);
  }
  std::string text = "x.gz";
  EXPECT_EQ(4, StrRemoveSuffixNoCase(4, text.data(), 4, nullptr, suffixes));
  EXPECT_EQ(0, StrRemoveSuffixNoCase(4, nullptr, 4, lengths, suffixes));
}

TEST(StrRemoveTest, RemoveBracketed) {
  // In "a(b(c)d)e" the second open byte moves the section start to index 3, so closing cuts back
  // to "a(b". No section is open at the last close byte, so it is copied as text. In the quote
  // case the close test comes first, so the second quote ends the section and the third opens one
  // that stays unclosed.
  const struct {
    const char* text;
    char open;
    char close;
    const char* expected;
  } cases[] = {
      {"a(b)c(d", '(', ')', "ac(d"},    // an unclosed section stays
      {"a(b(c)d)e", '(', ')', "a(bd)e"},  // a second open byte keeps the part before it
      {"x)y", '(', ')', "x)y"},
      {"(all)", '(', ')', ""},
      {"q\"w\"e\"r", '"', '"', "qe\"r"},  // the same byte opens and closes
      {"", '(', ')', ""},
  };
  for (const auto& testCase : cases) {
    CStr text(testCase.text);
    text.RemoveBracketed(testCase.open, testCase.close);
    EXPECT_STREQ(testCase.expected, text.GetTextOrEmpty()) << testCase.text;
    EXPECT_EQ(static_cast<int32_t>(strlen(testCase.expected)), text.GetLength());
  }
}

TEST(StrRemoveTest, RemoveSections) {
  // In the nested case the first end marker is at 9 and the last start marker before it at 5, so
  // bytes 5 to 12 go. The scan resumes at 5 and does not return to the outer start marker at 1.
  const struct {
    const char* text;
    const char* start;
    const char* end;
    char fill;
    bool caseSensitive;
    const char* expected;
  } cases[] = {
      {"x<a>1<a>2</a>3</a>y", "<a>", "</a>", 0, true, "x<a>13</a>y"},  // innermost only
      {"a<!--x-->b<!--y-->c", "<!--", "-->", 0, true, "abc"},
      {"x<!--a-->y", "<!--", "-->", '#', true, "x########y"},
      {"a<SCRIPT>b</script>c", "<script>", "</script>", 0, false, "ac"},
      {"a<SCRIPT>b</script>c", "<script>", "</script>", 0, true, "a<SCRIPT>b</script>c"},
      {"a<a>b", "<a>", "</a>", 0, true, "a<a>b"},  // no end marker: the rest stays
      {"a</a>b<a>", "<a>", "</a>", 0, true, "a</a>b<a>"},
  };
  for (const auto& testCase : cases) {
    CStr text(testCase.text);
    int32_t length =
        text.RemoveSections(static_cast<int32_t>(strlen(testCase.start)), testCase.start,
                            static_cast<int32_t>(strlen(testCase.end)), testCase.end,
                            testCase.fill, testCase.caseSensitive);
    EXPECT_STREQ(testCase.expected, text.GetData()) << testCase.text;
    EXPECT_EQ(static_cast<int32_t>(strlen(testCase.expected)), length);
  }
  CStr text("a<a>b</a>");
  // A zero marker length or a null marker returns the current length, 9, with the text untouched.
  EXPECT_EQ(9, text.RemoveSections(0, "", 4, "</a>", 0, true));
  EXPECT_EQ(9, text.RemoveSections(3, "<a>", 4, nullptr, 0, true));
}

TEST(StrRemoveTest, RemoveSectionsInLongText) {
  // Above 1024 bytes the quick search runs; the result must be the same.
  std::string source;
  std::string expected;
  // Each round adds 20 bytes, 16 of them a section. The searched rest shrinks from 10015 bytes to
  // below the threshold, so both search routines get used in one call.
  for (int i = 0; i < 500; ++i) {
    source += "text<Style>x</STYLE>";
    expected += "text";
  }
  // This start marker is found but has no end marker, so the loop stops and the tail stays.
  source += "<style>unclosed";
  expected += "<style>unclosed";
  CStr text(source.c_str());
  text.RemoveSections(7, "<style>", 8, "</style>", 0, false);
  EXPECT_EQ(expected, StrBytes(text));

  CStr filled(source.c_str());
  filled.RemoveSections(7, "<style>", 8, "</style>", '.', false);
  EXPECT_EQ(source.size(), static_cast<size_t>(filled.GetLength()));
  // Filling covers both markers and the content, 7 + 1 + 8 = 16 bytes, so the second "text" keeps
  // its offset of 20.
  EXPECT_EQ("text................text", StrBytes(filled).substr(0, 24));
}

TEST(StrRemoveTest, StripPrefixNoCase) {
  CStr text("Re: RE: re:x");
  EXPECT_EQ(1, text.StripPrefixNoCase(4, "re: ", false));
  EXPECT_EQ("RE: re:x", StrBytes(text));
  CStr repeated("Re: RE: re:x");
  // The result counts prefixes, not bytes. After two of them "re:x" is long enough to compare, but
  // its fourth byte is not a space.
  EXPECT_EQ(2, repeated.StripPrefixNoCase(4, "re: ", true));
  EXPECT_EQ("re:x", StrBytes(repeated));
  CStr whole("abAB");
  EXPECT_EQ(2, whole.StripPrefixNoCase(2, "ab", true));
  EXPECT_EQ(0, whole.GetLength());
  CStr shortText("ab");
  // The length test comes before the comparison, so a prefix longer than the text is not compared
  // at all.
  EXPECT_EQ(0, shortText.StripPrefixNoCase(3, "abc", true));
  // A zero count is refused up front, since a repeated match of no bytes would not advance the
  // offset.
  EXPECT_EQ(0, shortText.StripPrefixNoCase(0, "", true));
  EXPECT_EQ("ab", StrBytes(shortText));
}

}  // namespace
