// Tests of CStr::WrapLinesCrlf.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/testing/realloc_failure.h"
#include "shared/base/testing/str_bytes.h"

namespace {

// The wrap walk done literally in place, insertions moving the whole tail, to check the
// one-pass version against.
std::string ReferenceWrap(std::string text, int32_t width, const char* breakSet) {
  int32_t count = 0;
  int64_t breakPosition = -1;
  // The size is read again on each pass because insertions make the text grow during the walk.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Handled before the break set, so an LF that is also in breakSet never becomes a break
    // position.
    if (c == '\n') {
      count = 0;
      breakPosition = -1;
    } else if (strchr(breakSet, c) != nullptr) {
      breakPosition = static_cast<int64_t>(i);
    }
    // count is tested before this byte is added, so a cut needs more than width bytes before it.
    // In "aaaa bbbb cccc dddd" at width 10 that happens at index 11; the space at 9 is the break,
    // and CR LF goes in at 10. Index 11 then holds the inserted LF, and the walk goes on with the
    // next word.
    if (count > width && breakPosition >= 0) {
      text.insert(static_cast<size_t>(breakPosition) + 1, "\r\n");
      count = 0;
      breakPosition = -1;
    }
    // An LF is counted too, so the first byte after it is met with count 1, not 0.
    ++count;
  }
  return text;
}

std::string Wrapped(const std::string& source, int32_t width, const char* breakSet) {
  CStr text(static_cast<int32_t>(source.size()), source.data());
  int32_t length = text.WrapLinesCrlf(width, breakSet);
  EXPECT_EQ(text.GetLength(), length);
  EXPECT_EQ(0, text.GetData()[length]);
  return StrBytes(text);
}

TEST(StrWrapTest, Cases) {
  const struct {
    const char* text;
    int32_t width;
    const char* expected;
  } cases[] = {
      {"aaaa bbbb cccc dddd", 10, "aaaa bbbb \r\ncccc dddd"},
      {"aaaa bbbb\ncccc dddd", 10, "aaaa bbbb\ncccc dddd"},  // LF starts a new line
      {"aaaaaaaaaaaaaaaaaaaa", 5, "aaaaaaaaaaaaaaaaaaaa"},   // nowhere to break
      {"ab cd ef gh", 0, "ab cd ef gh"},                     // no width: left alone
      {"", 10, ""},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(testCase.expected, Wrapped(testCase.text, testCase.width, " ")) << testCase.text;
  }
  // At width 1 a space in the break set would cause a cut; a null set leaves all five bytes as
  // they are.
  CStr text("ab cd");
  EXPECT_EQ(5, text.WrapLinesCrlf(1, nullptr));
  CStr empty;
  EXPECT_EQ(0, empty.WrapLinesCrlf(10, " "));
}

TEST(StrWrapTest, MatchesTheInPlaceWalk) {
  const std::string alphabet = "abcdef \t\n,-";
  std::mt19937 generator(1000);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> size(0, 200);
  // Starts at 1 because WrapLinesCrlf leaves the text alone at width 0, while the reference walk
  // would still insert breaks.
  std::uniform_int_distribution<int> width(1, 30);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // Counting down draws the length only once per text.
    for (int i = size(generator); i > 0; --i) text += alphabet[pick(generator)];
    int32_t lineWidth = width(generator);
    ASSERT_EQ(ReferenceWrap(text, lineWidth, " \t\r\n"), Wrapped(text, lineWidth, " \t\r\n"))
        << testing::PrintToString(text) << " width " << lineWidth;
  }
}

TEST(StrWrapTest, LongTextKeepsItsBytes) {
  std::string source;
  while (source.size() < 4'000'000) source += "word12 ";
  std::string wrapped = Wrapped(source, 76, " ");
  size_t lineStart = 0;
  std::string joined;
  for (size_t end; (end = wrapped.find("\r\n", lineStart)) != std::string::npos;
       lineStart = end + 2) {
    // Eleven words of seven bytes make lines of 77, since the space stays before the break; the
    // bound leaves some slack.
    ASSERT_LE(end - lineStart, 76u + 8u);
    joined += wrapped.substr(lineStart, end - lineStart);
  }
  joined += wrapped.substr(lineStart);
  EXPECT_EQ(source, joined);
}

TEST(StrWrapTest, FailedAllocationLeavesTheText) {
  CStr text("aaaa bbbb cccc dddd");
  {
    ScopedReallocFailure failure;
    // 19 is the old length; a completed wrap would answer 21.
    EXPECT_EQ(19, text.WrapLinesCrlf(10, " "));
  }
  EXPECT_EQ("aaaa bbbb cccc dddd", StrBytes(text));
}

}  // namespace
