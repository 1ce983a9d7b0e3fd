// Tests of the visual reversal of right-to-left text.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "shared/base/strings/str_edit.h"

namespace {

// The reversal as a scratch-buffer walk from the last byte to the first, written
// straight from its description, to check the in-place version against.
std::string ReferenceReverse(const std::string& text) {
  auto isBreak = [&](size_t i) {
    char before = i > 0 ? text[i - 1] : 0;
    char after = i + 1 < text.size() ? text[i + 1] : 0;
    return IsBidiBreak(text[i], before, after);
  };
  std::string result;
  size_t end = text.size();
  while (end > 0) {
    size_t i = end - 1;
    if (isBreak(i)) {
      char c = text[i];
      if (c == '(') c = ')'; else if (c == ')') c = '(';
      else if (c == '{') c = '}'; else if (c == '}') c = '{';
      result += c;
      end = i;
      continue;
    }
    size_t start = i;
    while (start > 0 && !isBreak(start - 1)) --start;
    result += text.substr(start, end - start);
    end = start;
  }
  return result;
}

std::string Reversed(std::string text) {
  int32_t length = StrReverseVisual(text.data());
  EXPECT_EQ(static_cast<int32_t>(text.size()), length);
  return text;
}

TEST(StrBidiTest, WordBreaksAndBreakTest) {
  for (char c : std::string("\n\r !\"'(),-./:;={}")) EXPECT_TRUE(IsWordBreakChar(c)) << c;
  for (char c : std::string("a0?_[<\t")) EXPECT_FALSE(IsWordBreakChar(c)) << c;
  EXPECT_FALSE(IsWordBreakChar(0));

  const struct {
    char c;
    char before;
    char after;
    bool expected;
  } cases[] = {
      {'\xE0', 'a', 'b', true},   // every byte from 0x80 up breaks
      {'a', '\xE0', '\xE1', false},
      {'?', '\xE0', '\xE1', false},  // not a word-break byte
      {'.', '3', '5', false},     // inner punctuation of a number
      {'-', 'a', ' ', false},     // a word-break neighbour joins as well
      {'.', '"', '5', true},      // except the double quote
      {'.', '\xE0', '5', true},
      {' ', '\xE0', '\xE1', true},
      {',', 0, 'a', true},        // the start of the text joins nothing
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(testCase.expected, IsBidiBreak(testCase.c, testCase.before, testCase.after))
        << testCase.c << " between " << testCase.before << " and " << testCase.after;
  }
}

TEST(StrBidiTest, ReverseVisual) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"\xE0\xE1 \xE2", "\xE2 \xE1\xE0"},
      {"\xE0\xE1 abc 123", "abc 123 \xE1\xE0"},  // the Latin run keeps its order
      {"\xE0(\xE1)", "(\xE1)\xE0"},              // brackets are mirrored
      {"\xE0{\xE1}", "{\xE1}\xE0"},
      {"f(x)y", "f(x)y"},                        // inside a run they are not
      {"f(x)", "(f(x"},                          // a last ')' joins nothing: it breaks
      {"\"ab\"", "\"ab\""},
      {"3.5 \xE0", "\xE0 3.5"},
      {"", ""},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(testCase.expected, Reversed(testCase.text)) << testCase.text;
  }
  EXPECT_EQ(0, StrReverseVisual(nullptr));
}

TEST(StrBidiTest, InPlaceMatchesTheScratchWalk) {
  const std::string alphabet = "a1 .\"(){},?\xE0\xE1-";
  std::mt19937 generator(104);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> size(0, 24);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int i = size(generator); i > 0; --i) text += alphabet[pick(generator)];
    ASSERT_EQ(ReferenceReverse(text), Reversed(text)) << testing::PrintToString(text);
  }
}

}  // namespace
