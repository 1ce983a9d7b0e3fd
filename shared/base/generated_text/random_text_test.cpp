// Tests of random texts: the character classes, the excluded characters (also after
// upper-casing), the reject list, long texts, and the refused requests.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "shared/base/stored_formats.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"

namespace {

std::string Random(int32_t n, int32_t flags, const char* excluded = nullptr) {
  CStr out("old");
  const int32_t length = out.SetRandomText(n, flags, excluded);
  EXPECT_EQ(length, out.GetLength());
  return std::string(out.GetTextOrEmpty(), out.GetLength());
}

bool HasRejectWord(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  for (const char* word : kRandomTextRejectWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

TEST(RandomText, CharacterClasses) {
  const std::string digits = Random(5000, CStr::kRandomDigits);
  ASSERT_EQ(digits.size(), 5000u);
  for (char c : digits) ASSERT_TRUE(c >= '1' && c <= '9') << c;  // never 0

  const std::string letters = Random(5000, CStr::kRandomLetters);
  ASSERT_EQ(letters.size(), 5000u);
  int vowels = 0;
  for (char c : letters) {
    ASSERT_TRUE(c >= 'a' && c <= 'z') << c;
    vowels += std::strchr("aeiou", c) != nullptr ? 1 : 0;
  }
  // 40% drawn as vowels plus 5/26 of the other 60%: about 52%.
  EXPECT_GT(vowels, 2300);
  EXPECT_LT(vowels, 2900);

  const std::string both = Random(5000, CStr::kRandomLetters | CStr::kRandomDigits);
  int digitCount = 0;
  int upper = 0;
  int lower = 0;
  for (char c : both) {
    ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) && c != '0') << c;
    digitCount += c >= '1' && c <= '9';
    upper += c >= 'A' && c <= 'Z';
    lower += c >= 'a' && c <= 'z';
  }
  EXPECT_GT(digitCount, 1200);  // about 30%
  EXPECT_LT(digitCount, 1800);
  EXPECT_GT(upper, 1400);       // letters are upper-cased half of the time
  EXPECT_GT(lower, 1400);
  EXPECT_NE(Random(32, CStr::kRandomLetters), Random(32, CStr::kRandomLetters));
}

TEST(RandomText, ExcludedCharactersNeverAppear) {
  const std::string text = Random(5000, CStr::kRandomLetters | CStr::kRandomDigits, "lo1IO");
  EXPECT_EQ(text.find_first_of("lo1IO"), std::string::npos);
  const std::string oneLeft = Random(200, CStr::kRandomDigits, "12345678");
  EXPECT_EQ(oneLeft, std::string(200, '9'));
}

TEST(RandomText, RejectListIsComplete) {
  for (const char* word : kRandomTextRejectWords) {
    ASSERT_NE(word, nullptr);
    // A word of one repeated letter could never be avoided with that letter alone.
    EXPECT_NE(std::string(std::strlen(word), word[0]), word);
  }
}

TEST(RandomText, NoRejectWordEvenInLongTexts) {
  for (int i = 0; i < 200; ++i) {
    const std::string text = Random(40, CStr::kRandomLetters);
    ASSERT_FALSE(HasRejectWord(text)) << text;
  }
  // Whole-text redraws would almost never end at this length; repairs do.
  const std::string longText = Random(300000, CStr::kRandomLetters | CStr::kRandomDigits);
  ASSERT_EQ(longText.size(), 300000u);
  EXPECT_FALSE(HasRejectWord(longText));
  // With only the letters of "ass" allowed, the text still avoids the word.
  const std::string tight = Random(2000, CStr::kRandomLetters, "bcdefghijklmnopqrtuvwxyz");
  EXPECT_FALSE(HasRejectWord(tight));
}

TEST(RandomText, RefusedRequestsGiveAnEmptyText) {
  EXPECT_EQ(Random(10, 0), "");
  EXPECT_EQ(Random(0, CStr::kRandomLetters), "");
  EXPECT_EQ(Random(-3, CStr::kRandomLetters), "");
  EXPECT_EQ(Random(10, CStr::kRandomDigits, "123456789"), "");
  EXPECT_EQ(Random(10, CStr::kRandomLetters, "abcdefghijklmnopqrstuvwxyz"), "");
}

}  // namespace
