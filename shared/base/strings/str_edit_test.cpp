// Tests of case changes, byte replacement, cutting at set members and the small byte
// routines of the editing layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"

namespace {

using namespace std::string_literals;

// A counted buffer with a guard byte behind it, to see whether a routine writes past
// the count it was given.
struct GuardedBuffer {
  // The guard byte '#' is stored behind the given bytes, so a routine that runs one byte past
  // Count() overwrites it. Taking std::string lets a test pass embedded zero bytes with an ""s
  // literal.
  explicit GuardedBuffer(const std::string& bytes) : storage(bytes.begin(), bytes.end()) {
    storage.push_back('#');
  }
  char* Data() { return storage.data(); }
  // The guard is left out: "a-b-c" stores 6 bytes and counts 5.
  int32_t Count() const { return static_cast<int32_t>(storage.size()) - 1; }
  // Built from a pointer and a count, so a zero byte inside the range is compared too instead of
  // ending the text.
  std::string Bytes(int32_t count) const { return std::string(storage.data(), count); }
  char Guard() const { return storage.back(); }
  std::vector<char> storage;
};

TEST(StrEditCaseTest, AsciiOnly) {
  std::string text = "Hello \xC4\xE4 World 1";  // A-umlaut and a-umlaut stay as they are
  EXPECT_EQ(16, StrToLower(text.data()));
  EXPECT_EQ("hello \xC4\xE4 world 1", text);
  EXPECT_EQ(16, StrToUpper(text.data()));
  EXPECT_EQ("HELLO \xC4\xE4 WORLD 1", text);

  // The s suffix keeps all five bytes; a plain literal converted to std::string would end at the
  // zero. The letters behind the zero must change as well, since the Mem routines go by the count
  // and not by a terminator.
  GuardedBuffer bytes("aB\0cD"s);
  EXPECT_EQ(5, MemToUpper(bytes.Count(), bytes.Data()));
  EXPECT_EQ("AB\0CD"s, bytes.Bytes(5));
  EXPECT_EQ(5, MemToLower(bytes.Count(), bytes.Data()));
  EXPECT_EQ("ab\0cd"s, bytes.Bytes(5));
  EXPECT_EQ('#', bytes.Guard());

  EXPECT_EQ(0, StrToLower(nullptr));
  EXPECT_EQ(0, StrToUpper(nullptr));
  EXPECT_EQ(0, MemToLower(3, nullptr));
  EXPECT_EQ(0, MemToUpper(-1, bytes.Data()));
}

TEST(StrEditCaseTest, CapitalizeAndClamp) {
  const struct {
    const char* text;
    bool lowerRest;
    const char* expected;
  } cases[] = {
      {"hELLO", true, "Hello"}, {"hELLO", false, "HELLO"}, {"1abc", true, "1abc"},
      {"\xE4X", true, "\xE4x"}, {"", true, ""},
  };
  for (const auto& testCase : cases) {
    std::string text = testCase.text;
    // Case changes never alter the length, so the answer must equal the size of the input. In
    // "\xE4X" the first byte is no ASCII letter and stays, while the rest is still lower-cased.
    EXPECT_EQ(static_cast<int32_t>(text.size()), StrCapitalize(text.data(), testCase.lowerRest));
    EXPECT_STREQ(testCase.expected, text.c_str()) << testCase.text;
  }
  EXPECT_EQ(0, StrCapitalize(nullptr, true));

  // The literal is split because 'b' is a hexadecimal digit and would otherwise be read as part of
  // the \xFF escape. 0x7F lies just below the clamped range and stays as it is.
  std::string high = "a\x80\xFF" "b\x7F";
  EXPECT_EQ(5, StrClampHighBytes(high.data()));
  EXPECT_EQ("a\x7F\x7F" "b\x7F", high);
  EXPECT_EQ(0, StrClampHighBytes(nullptr));
}

TEST(StrEditReplaceBytesTest, CharSetAndRange) {
  GuardedBuffer bytes("a-b-c"s);
  EXPECT_EQ(5, MemReplaceChar(bytes.Count(), bytes.Data(), '-', '+'));
  EXPECT_EQ("a+b+c", bytes.Bytes(5));

  // A zero byte belongs to every set.
  GuardedBuffer withZero("a\0b,c;d"s);
  EXPECT_EQ(7, MemReplaceAnyOf(withZero.Count(), withZero.Data(), ",;", ' '));
  EXPECT_EQ("a b c d", withZero.Bytes(7));
  // A null set holds nothing, not even the zero byte, so the result of the previous call must
  // survive unchanged.
  EXPECT_EQ(7, MemReplaceAnyOf(withZero.Count(), withZero.Data(), nullptr, 'x'));
  EXPECT_EQ("a b c d", withZero.Bytes(7));

  const struct {
    int32_t low;
    int32_t high;
    const char* expected;
  } ranges[] = {
      {-1, -1, "_____"},          // no bounds: every byte
      {'a', -1, "a__\x01_"},      // above 'a', so 'b', 'c' and 0xE9
      {-1, 'c', "__c_\xE9"},       // below 'c', so 0x01 too
      {0, 0x80, "____\xE9"},       // exclusive bounds: 0x01 is above 0
      {1, 0x80, "___\x01\xE9"},   // but not above 1
  };
  for (const auto& range : ranges) {
    // Each range gets a fresh buffer because the replacement works in place. 0xE9 shows that bytes
    // compare unsigned: as 233 it is not below 'c', whereas as a signed char it would be negative
    // and would be replaced.
    GuardedBuffer buffer("abc\x01\xE9"s);
    EXPECT_EQ(5, MemReplaceByteRange(buffer.Count(), buffer.Data(), range.low, range.high, '_'));
    EXPECT_EQ(range.expected, buffer.Bytes(5)) << range.low << ".." << range.high;
    EXPECT_EQ('#', buffer.Guard());
  }
  EXPECT_EQ(0, MemReplaceChar(4, nullptr, 'a', 'b'));
  EXPECT_EQ(0, MemReplaceByteRange(0, bytes.Data(), -1, -1, 'x'));
}

TEST(StrEditCutTest, CutAtAnyOf) {
  const struct {
    const char* text;
    int32_t flags;
    const char* expected;
  } cases[] = {
      {"a,b;c", 0, "a,"},
      {"a,b;c", kCutAtLastMember, "a,b;"},
      {"a,b;c", kCutBeforeMember, "a"},
      {"a,b;c", kCutAtLastMember | kCutBeforeMember, "a,b"},
      {"abc", 0, "abc"},
      {"", 0, ""},
  };
  for (const auto& testCase : cases) {
    // The routine writes its terminator into the text, so it needs a writable copy of the literal.
    std::string text = testCase.text;
    int32_t length = StrCutAtAnyOf(text.data(), ",;", testCase.flags);
    // Compared as a zero-terminated text because the cut does not change the std::string's own
    // size. With flags 0, "a,b;c" is cut behind the comma at index 1, leaving 2 bytes; with both
    // flags it is cut at the semicolon at index 3, leaving 3.
    EXPECT_STREQ(testCase.expected, text.c_str()) << testCase.text << " " << testCase.flags;
    EXPECT_EQ(static_cast<int32_t>(strlen(testCase.expected)), length);
  }
  std::string text = "key=value=x";
  EXPECT_EQ(3, StrCutAtAnyOf2(text.data(), "="));
  EXPECT_STREQ("key", text.c_str());
  EXPECT_EQ(0, StrCutAtAnyOf2(nullptr, "="));
  EXPECT_EQ(0, StrCutAtAnyOf(nullptr, "=", 0));

  const char* path = "dir/sub\\file";
  // The slash is at index 3 and the backslash at index 7; the later position wins, whatever the
  // order of the members in the set.
  EXPECT_EQ(path + 7, StrFindLastAnyOf(path, "/\\"));
  EXPECT_EQ(nullptr, StrFindLastAnyOf(path, ":"));
  EXPECT_EQ(nullptr, StrFindLastAnyOf(nullptr, "/"));
}

TEST(StrEditCutTest, TruncateMembers) {
  const char* set = ";,";
  CStr text("a,b;c,d");
  // The truncating members answer a pointer into the set, at the member that was found, so the
  // caller learns which separator ended the text. Here the last member is the comma at index 5,
  // which is set[1], and 5 bytes remain.
  EXPECT_EQ(set + 1, text.TruncateAtLastAnyOf(set));
  EXPECT_STREQ("a,b;c", text.GetData());
  EXPECT_EQ(5, text.GetLength());
  EXPECT_EQ(set, text.TruncateAtLastAnyOf(set));
  EXPECT_STREQ("a,b", text.GetData());
  EXPECT_EQ(set + 1, text.TruncateAtFirstAnyOf(set));
  EXPECT_STREQ("a", text.GetData());
  EXPECT_EQ(1, text.GetLength());
  // Without a member in the text the answer is null and the text stays whole.
  EXPECT_EQ(nullptr, text.TruncateAtFirstAnyOf(set));
  EXPECT_EQ(nullptr, text.TruncateAtLastAnyOf(set));
  EXPECT_STREQ("a", text.GetData());

  // An embedded zero byte is a member of every set and is found by its terminator.
  CStr binary(5, "ab\0cd");
  // set + 2 is the terminator of the two-byte set, matched by the zero byte at index 2 of the
  // string.
  EXPECT_EQ(set + 2, binary.TruncateAtFirstAnyOf(set));
  EXPECT_EQ(2, binary.GetLength());

  CStr empty;
  EXPECT_EQ(nullptr, empty.TruncateAtFirstAnyOf(set));
  EXPECT_EQ(nullptr, empty.TruncateAtLastAnyOf(set));
}

TEST(StrEditSmallTest, SpaceAndCopyZeroFill) {
  // The std::string matters: looping over the bare literal would also visit its terminating zero,
  // which is not a space character.
  for (char c : std::string("\t\n\r ")) EXPECT_TRUE(IsSpaceChar(c)) << static_cast<int>(c);
  EXPECT_FALSE(IsSpaceChar('\v'));
  EXPECT_FALSE(IsSpaceChar('\f'));
  EXPECT_FALSE(IsSpaceChar(0));

  char destination[8];
  // The 'x' filling shows which bytes a call touched: with a count of 6, indexes 6 and 7 must keep
  // it.
  memset(destination, 'x', sizeof destination);
  // The zero at index 2 ends the copying, so "cd" never arrives and indexes 2 to 5 are zeroed.
  MemCopyZeroFill(destination, "ab\0cd", 6);
  EXPECT_EQ(std::string("ab\0\0\0\0xx", 8), std::string(destination, 8));
  // Exactly three bytes are written and no terminator is added; the zeros behind them are left
  // from the previous call.
  MemCopyZeroFill(destination, "abcdefgh", 3);
  EXPECT_EQ(std::string("abc\0\0\0xx", 8), std::string(destination, 8));
  // A null source or a negative count must leave the destination alone, which the first byte,
  // still 'a', confirms below.
  MemCopyZeroFill(destination, nullptr, 3);
  MemCopyZeroFill(destination, "zz", -1);
  EXPECT_EQ('a', destination[0]);
}

TEST(StrEditSmallTest, Utf8SequenceLength) {
  const struct {
    std::string text;
    int32_t expected;
  } cases[] = {
      {"A", 1},
      {""s, 1},                        // the terminator is a byte below 0x80
      {"\xC3\xA4", 2},
      {"\xE2\x82\xAC", 3},
      {"\xF0\x9F\x98\x80", 4},
      {"\xF8\x88\x80\x80\x80", 5},
      {"\xFC\x84\x80\x80\x80\x80", 6},
      {"\xC3", 0},                     // the terminator ends the sequence early
      {"\xE2\x82" "A", 0},
      {"\x80", 0},                     // a continuation byte leads nothing
      {"\xFE\x80\x80\x80\x80\x80\x80", 0},
      {"\xFF", 0},
  };
  for (const auto& testCase : cases) {
    // Passing c_str() guarantees a terminator behind the bytes. It is no continuation byte, so a
    // sequence cut short, such as a lone 0xC3, answers 0.
    EXPECT_EQ(testCase.expected, Utf8SequenceLength(testCase.text.c_str()))
        << testing::PrintToString(testCase.text);
  }
  EXPECT_EQ(0, Utf8SequenceLength(nullptr));
}

}  // namespace
