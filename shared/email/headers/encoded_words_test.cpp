// The one writing of header words: what it writes is 7-bit, every word within RFC 2047's
// 75 characters and every line within RFC 5322's 78, no word cuts a UTF-8 character, and
// the one reading (HeaderTextToUtf8) gives the text back.
#include "shared/email/headers/encoded_words.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/utf8_text.h"
#include "shared/email/headers/header_words.h"

namespace {

TEST(EncodedWords, WordsAre7BitFoldedWholeCharactersAndReadBack) {
  std::string mixed;  // 2-, 3- and 4-byte characters past every 39-byte cut
  for (int n = 0; n < 12; n++) mixed += "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\x89 ";
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"one character", "\xC3\xA9"},
      {"39 bytes", std::string(37, 'a') + "\xC3\xA9"},
      {"Cyrillic", "\xD0\xA1\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x89\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5 \xD0\xB2 \xD0\xBF\xD1\x8F\xD1\x82"
                   "\xD0\xBD\xD0\xB8\xD1\x86\xD1\x83"},
      {"mixed, long", mixed},
      {"blanks at both ends", "  caf\xC3\xA9  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_TRUE(NeedsEncodedWords(c.text.c_str()));
    CStr out("Subject: ");
    AppendHeaderWords(c.text.c_str(), out);
    const std::string header = out.GetTextOrEmpty();
    size_t start = 0;
    for (size_t end = 0; start < header.size(); start = end + 2) {
      end = header.find("\r\n", start);
      if (end == std::string::npos) end = header.size();
      const std::string line = header.substr(start, end - start);
      EXPECT_LE(line.size(), 78u) << line;
      for (char byte : line) ASSERT_LT(static_cast<unsigned char>(byte), 0x80u) << line;
      // Each word alone is whole UTF-8.
      const size_t word = line.find("=?UTF-8?B?");
      ASSERT_NE(word, std::string::npos) << line;
      EXPECT_LE(line.size() - word, 75u) << line;
      const std::string alone = HeaderTextToUtf8(line.substr(word).c_str(), nullptr);
      EXPECT_TRUE(IsWellFormedUtf8(alone.data(), static_cast<int32_t>(alone.size()))) << line;
      EXPECT_EQ(alone.find("\xEF\xBF\xBD"), std::string::npos) << line;
    }
    EXPECT_EQ(HeaderTextToUtf8(header.c_str() + 9, nullptr), c.text) << header;
  }
  // ASCII stands as it is; text of another charset is labelled with it.
  CStr ascii;
  AppendHeaderWords("Lunch at noon =? ok", ascii);
  EXPECT_STREQ(ascii.GetTextOrEmpty(), "Lunch at noon =? ok");
  EXPECT_FALSE(NeedsEncodedWords("Lunch at noon"));
  // Long ASCII folds before a blank, counted from where its line began; a word longer
  // than a line stays whole.
  const std::string alert = "Brindlow Tarlen Alert: Your spam store contains emails from more than 24 hours ago.";
  const std::string longWord(90, 'x');
  for (const std::string& text : {alert, longWord + " tail"}) {
    CStr folded("Subject: ");
    AppendHeaderWords(text.c_str(), folded);
    const std::string header = folded.GetTextOrEmpty();
    for (size_t start = 0, end = 0; start < header.size(); start = end + 2) {
      end = header.find("\r\n", start);
      if (end == std::string::npos) end = header.size();
      if (header.compare(start, longWord.size(), longWord) != 0 &&
          header.compare(start, 9 + longWord.size(), "Subject: " + longWord) != 0) {
        EXPECT_LE(end - start, 78u) << header;
      }
    }
    EXPECT_NE(header.find("\r\n "), std::string::npos) << header;
    EXPECT_EQ(HeaderTextToUtf8(header.c_str() + 9, nullptr), text) << header;
  }
  CStr latin;
  AppendEncodedWords(CStr("caf\xE9"), "ISO-8859-1", latin);
  EXPECT_STREQ(latin.GetTextOrEmpty(), "=?ISO-8859-1?B?Y2Fm6Q==?=");
  EXPECT_EQ(HeaderTextToUtf8(latin.GetTextOrEmpty(), nullptr), "caf\xC3\xA9");
}

}  // namespace
