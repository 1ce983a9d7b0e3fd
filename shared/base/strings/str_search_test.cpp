// Tests of the byte and pattern searches, whole-word and filler-skipping search, the
// header/body separator, counting and classification. Substring searches are checked
// against glibc's memmem (on ASCII-folded copies for the case-insensitive forms), on a
// table and on a randomised sweep with a fixed seed.
#include "shared/base/strings/str_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/testing/cost_in_step.h"
#include "shared/base/testing/thread_cpu_time.h"

namespace {

using namespace std::string_literals;

std::string RepeatText(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

constexpr int32_t kNotFound = -1;

// Offset of a result inside `buffer`, or kNotFound for null.
int32_t OffsetIn(const char* buffer, const char* result) {
  return result == nullptr ? kNotFound : static_cast<int32_t>(result - buffer);
}

int32_t Size(const std::string& text) { return static_cast<int32_t>(text.size()); }

std::string FoldUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// The references: glibc memmem, first and last occurrence and the overlapping count.
int32_t ReferenceFirst(const std::string& buffer, const std::string& pattern) {
  const void* hit = memmem(buffer.data(), buffer.size(), pattern.data(), pattern.size());
  return hit == nullptr ? kNotFound : static_cast<int32_t>(static_cast<const char*>(hit) -
                                                        buffer.data());
}

int32_t ReferenceLast(const std::string& buffer, const std::string& pattern) {
  int32_t last = kNotFound;
  for (size_t from = 0; from <= buffer.size(); ++from) {
    const void* hit =
        memmem(buffer.data() + from, buffer.size() - from, pattern.data(), pattern.size());
    if (hit == nullptr) break;
    last = static_cast<int32_t>(static_cast<const char*>(hit) - buffer.data());
    from = static_cast<size_t>(last);
  }
  return last;
}

int32_t ReferenceCount(const std::string& buffer, const std::string& pattern) {
  int32_t count = 0;
  for (size_t from = 0; from <= buffer.size(); ++from) {
    const void* hit =
        memmem(buffer.data() + from, buffer.size() - from, pattern.data(), pattern.size());
    if (hit == nullptr) break;
    ++count;
    from = static_cast<size_t>(static_cast<const char*>(hit) - buffer.data());
  }
  return count;
}

// Every substring search of the library against the references, for one non-empty pattern.
void ExpectSearchesAgreeWithMemmem(const std::string& buffer, const std::string& pattern) {
  SCOPED_TRACE(testing::Message() << "buffer size " << buffer.size() << ", pattern \""
                                  << pattern << "\" (" << pattern.size() << " bytes)");
  const char* data = buffer.data();
  const int32_t n = Size(buffer);
  const char* p = pattern.data();
  const int32_t m = Size(pattern);
  const std::string foldedBuffer = FoldUpper(buffer);
  const std::string foldedPattern = FoldUpper(pattern);

  const int32_t first = ReferenceFirst(buffer, pattern);
  EXPECT_EQ(first, OffsetIn(data, MemFind(data, n, p, m)));
  EXPECT_EQ(first, OffsetIn(data, SundayFind(data, n, p, m, nullptr)));
  int32_t table[256];
  SundayShiftTable(p, m, table);
  EXPECT_EQ(first, OffsetIn(data, SundayFind(data, n, p, m, table)));
  EXPECT_EQ(ReferenceLast(buffer, pattern), OffsetIn(data, MemFindLast(data, n, p, m)));
  EXPECT_EQ(ReferenceCount(buffer, pattern), MemCountOccurrences(data, n, p, m, -1));

  const int32_t firstNoCase = ReferenceFirst(foldedBuffer, foldedPattern);
  EXPECT_EQ(firstNoCase, OffsetIn(data, MemFindNoCase(data, n, p, m)));
  EXPECT_EQ(firstNoCase, OffsetIn(data, SundayFindNoCase(data, n, p, m, nullptr)));
  SundayShiftTableNoCase(p, m, table);
  EXPECT_EQ(firstNoCase, OffsetIn(data, SundayFindNoCase(data, n, p, m, table)));
  EXPECT_EQ(ReferenceLast(foldedBuffer, foldedPattern),
            OffsetIn(data, MemFindLastNoCase(data, n, p, m)));
}

TEST(StrSearchTest, SubstringSearchesAgreeWithMemmemOnTable) {
  const struct {
    std::string buffer;
    std::string pattern;
  } cases[] = {
      {"abc", "abc"},                       // the pattern fills the buffer
      {"abc", "abcd"},                      // longer than the buffer
      {"ab", "b"},                          // at the very end
      {"xxabcabcxx", "abc"},                // first and last differ
      {"aaaaa", "aa"},                      // overlapping occurrences
      {"ababab", "abab"},
      {"Hello World", "WORLD"},             // found only ignoring case
      {"Hello World", "world"},
      {"HELLO", "hellO"},
      {"a\0b\0c"s, "\0c"s},                 // zero bytes are ordinary bytes
      {"a\0b"s, "a\0c"s},                   // ... including inside the compare
      {"\xE0\xC0\xE0", "\xC0"},             // bytes from 0x80 up are never folded
      {"Stra\xDF" "e", "STRA\xDF"},
      {"[@`{", "{"},                        // neighbours of the letter ranges stay apart
      {"[@`{", "@"},
      {"mississippi", "issip"},
      {"mississippi", "pi"},
      {"mississippi", "ippix"},
      {"abcabd", "abd"},                    // quick search must not skip past a match
      {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzab", "zab"},
      {"", "a"},
      // Past sixteen bytes: a line-break pattern in header lines, found at the end of a
      // block of sixteen starts and behind it; and starts whose first and last bytes match
      // again and again without the pattern (the library's search takes over).
      {RepeatText("X:\r\n", 40) + "\r\n\r\n", "\r\n\r\n"},
      {std::string(13, 'x') + "\n\n" + std::string(20, 'x'), "\n\n"},
      {RepeatText("\r\r\n\r", 2000) + "\r\n\r\nbody", "\r\n\r\n"},
  };
  for (const auto& testCase : cases) {
    ExpectSearchesAgreeWithMemmem(testCase.buffer, testCase.pattern);
  }
}

TEST(StrSearchTest, SubstringSearchesAgreeWithMemmemOnRandomInput) {
  // A small alphabet with both cases, a zero byte and a Latin-1 pair, so that hits,
  // near misses and folding questions are frequent; buffers cross the 1024-byte size at
  // which the whole-word search switches to quick search.
  const char alphabet[] = {'a', 'A', 'b', 'B', 'c', '\0', '\xE0', '\xC0', '{', '['};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> pick(0, sizeof(alphabet) - 1);
  std::uniform_int_distribution<int> smallLength(0, 40);
  std::uniform_int_distribution<int> largeLength(0, 2000);
  std::uniform_int_distribution<int> patternLength(1, 6);
  for (int round = 0; round < 3000; ++round) {
    const int length = round % 10 == 0 ? largeLength(random) : smallLength(random);
    std::string buffer;
    for (int i = 0; i < length; ++i) buffer += alphabet[pick(random)];
    std::string pattern;
    const int m = patternLength(random);
    if (round % 3 == 0 && length >= m) {
      // A pattern cut from the buffer, so that it occurs at least once.
      pattern = buffer.substr(std::uniform_int_distribution<int>(0, length - m)(random), m);
    } else {
      for (int i = 0; i < m; ++i) pattern += alphabet[pick(random)];
    }
    ExpectSearchesAgreeWithMemmem(buffer, pattern);
    if (HasFailure()) return;
  }
}

// A search through a stranger's text costs in step with its size, whatever its shape:
// dense line breaks, and runs where the pattern's first and last bytes match at every
// start while the pattern itself never does (where the search hands over to memmem).
TEST(StrSearchTest, MemFindCostGrowsInStepWithTheText) {
  struct Shape {
    const char* name;
    std::string piece;
    std::string pattern;
  };
  const std::vector<Shape> shapes = {
      {"prose", "the quick brown fox jumps over the lazy dog ", "\r\n\r\n"},
      {"header lines", "X: y\r\n", "\r\n\r\n"},
      {"matching ends", "a", std::string(31, 'a') + "b" + "a"},
  };
  const auto seconds = [&](size_t index, size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += shapes[index].piece;
    text.resize(bytes);
    const std::string& pattern = shapes[index].pattern;
    double least = 1e9;
    for (int round = 0; round < 3; round++) {
      const double start = ThreadCpuSeconds();
      for (int again = 0; again < 20; again++) {
        EXPECT_EQ(MemFind(text.data(), static_cast<int32_t>(text.size()), pattern.data(),
                          static_cast<int32_t>(pattern.size())),
                  nullptr);
      }
      least = std::min(least, ThreadCpuSeconds() - start);
    }
    return least;
  };
  std::vector<std::string> names;
  for (const Shape& shape : shapes) names.push_back(shape.name);
  ExpectCostsGrowInStep(names, seconds);
}

TEST(StrSearchTest, PatternSearchesRejectNullAndEmptyInputs) {
  const char text[] = "abc";
  int32_t table[256];
  SundayShiftTable("a", 1, table);
  // Null buffer, null pattern, empty pattern and negative lengths find nothing.
  for (int32_t m : {0, -1}) {
    EXPECT_EQ(nullptr, MemFind(text, 3, "a", m));
    EXPECT_EQ(nullptr, MemFindNoCase(text, 3, "a", m));
    EXPECT_EQ(nullptr, MemFindLast(text, 3, "a", m));
    EXPECT_EQ(nullptr, MemFindLastNoCase(text, 3, "a", m));
    EXPECT_EQ(nullptr, SundayFind(text, 3, "a", m, nullptr));
    EXPECT_EQ(nullptr, SundayFindNoCase(text, 3, "a", m, nullptr));
  }
  EXPECT_EQ(nullptr, MemFind(nullptr, 3, "a", 1));
  EXPECT_EQ(nullptr, MemFind(text, 3, nullptr, 1));
  EXPECT_EQ(nullptr, MemFindNoCase(nullptr, 3, "a", 1));
  EXPECT_EQ(nullptr, MemFindLast(nullptr, 3, "a", 1));
  EXPECT_EQ(nullptr, MemFindLastNoCase(nullptr, 3, "a", 1));
  EXPECT_EQ(nullptr, SundayFind(nullptr, 3, "a", 1, table));
  EXPECT_EQ(nullptr, SundayFindNoCase(nullptr, 3, "a", 1, table));
  EXPECT_EQ(nullptr, MemFind(text, -5, "a", 1));
  EXPECT_EQ(0, MemCountOccurrences(nullptr, 3, "a", 1, -1));
  EXPECT_EQ(0, MemCountOccurrences(text, 3, "", 0, -1));
}

TEST(StrSearchTest, SundayShiftTableHoldsDistanceFromLastOccurrence) {
  int32_t table[256];
  SundayShiftTable("abcab", 5, table);
  EXPECT_EQ(2, table['a']);  // last 'a' at 3: 5 - 3
  EXPECT_EQ(1, table['b']);  // last 'b' at 4
  EXPECT_EQ(3, table['c']);
  EXPECT_EQ(6, table['A']);  // not in the pattern: m + 1
  EXPECT_EQ(6, table[0]);
  SundayShiftTableNoCase("abcab", 5, table);
  EXPECT_EQ(2, table['A']);
  EXPECT_EQ(1, table['B']);
  EXPECT_EQ(3, table['C']);
}

TEST(StrSearchTest, ByteSearches) {
  const std::string buffer = "aXbx\0X\xE0"s;  // X at 1 and 5, x at 3, a zero byte at 4
  const char* data = buffer.data();
  const int32_t n = Size(buffer);
  EXPECT_EQ(1, OffsetIn(data, MemChr(data, n, 'X')));
  EXPECT_EQ(4, OffsetIn(data, MemChr(data, n, '\0')));
  EXPECT_EQ(kNotFound, OffsetIn(data, MemChr(data, 1, 'X')));  // stays inside the count
  EXPECT_EQ(5, OffsetIn(data, MemChrLast(data, n, 'X')));
  EXPECT_EQ(3, OffsetIn(data, MemChrLast(data, n, 'x')));
  EXPECT_EQ(kNotFound, OffsetIn(data, MemChrLast(data, n, 'q')));
  EXPECT_EQ(1, OffsetIn(data, MemChrNoCase(data, n, 'x')));
  EXPECT_EQ(0, OffsetIn(data, MemChrNoCase(data, n, 'A')));
  EXPECT_EQ(kNotFound, OffsetIn(data, MemChrNoCase(data, n, '\xC0')));  // 0xE0 is not folded
  EXPECT_EQ(6, OffsetIn(data, MemChrNoCase(data, n, '\xE0')));

  const char text[] = "path/to/File.txt";
  EXPECT_EQ(8, OffsetIn(text, StrChrNoCase(text, 'f')));
  EXPECT_EQ(kNotFound, OffsetIn(text, StrChrNoCase(text, '\0')));  // the terminator is not found
  EXPECT_EQ(7, OffsetIn(text, StrFindLastChar(text, '/')));
  EXPECT_EQ(kNotFound, OffsetIn(text, StrFindLastChar(text, '\\')));

  EXPECT_EQ(nullptr, MemChr(nullptr, 3, 'a'));
  EXPECT_EQ(nullptr, MemChrLast(nullptr, 3, 'a'));
  EXPECT_EQ(nullptr, MemChrNoCase(nullptr, 3, 'a'));
  EXPECT_EQ(nullptr, StrChrNoCase(nullptr, 'a'));
  EXPECT_EQ(nullptr, StrFindLastChar(nullptr, 'a'));
}

TEST(StrSearchTest, StrFindNoCaseStopsAtTheTextsZero) {
  const char text[] = "Content-Type: text/plain";
  EXPECT_EQ(14, OffsetIn(text, StrFindNoCaseForwarder(text, "TEXT/")));
  EXPECT_EQ(0, OffsetIn(text, StrFindNoCaseN(text, "content-length", 8)));  // first 8 bytes
  EXPECT_EQ(kNotFound, OffsetIn(text, StrFindNoCaseN(text, "content-length", 9)));
  EXPECT_EQ(kNotFound, OffsetIn(text, StrFindNoCaseForwarder(text, "plainx")));
  EXPECT_EQ(0, OffsetIn(text, StrFindNoCaseForwarder(text, "")));  // as strstr
  EXPECT_EQ(nullptr, StrFindNoCaseForwarder(nullptr, "a"));
  EXPECT_EQ(nullptr, StrFindNoCaseForwarder(text, nullptr));
}

// Byte comparison like strstr, except that an empty text has no position.
TEST(StrSearchTest, StrFindComparesBytesAndFindsNothingInAnEmptyText) {
  const char text[] = "Cheap pills, cheap";
  EXPECT_EQ(13, OffsetIn(text, StrFind(text, "cheap")));
  EXPECT_EQ(kNotFound, OffsetIn(text, StrFind(text, "CHEAP")));
  EXPECT_EQ(0, OffsetIn(text, StrFind(text, "")));
  EXPECT_EQ(nullptr, StrFind("", ""));
  EXPECT_EQ(nullptr, StrFind(nullptr, "a"));
  EXPECT_EQ(nullptr, StrFind(text, nullptr));
}

TEST(StrSearchTest, MemFindWord) {
  const struct {
    const char* text;
    const char* word;
    bool caseSensitive;
    const char* delimiters;
    int32_t expected;
  } cases[] = {
      {"e-mail mail", "mail", true, " -", 2},  // behind the hyphen
      {"e-mail mail", "mail", true, " ", 7},   // the hyphen is no delimiter
      {"mailbox mail", "mail", true, " ", 8},
      {"e-mail MAIL", "mail", true, " ", kNotFound},
      {"e-mail MAIL", "mail", false, " ", 7},
      {"mail", "mail", true, " ", 0},          // the whole buffer
      {"xa-a-a", "a-a", true, "-", 3},         // overlaps a rejected hit at 1
      {"mailmail", "mail", true, " ", kNotFound},
      {"mail,x", "mail", true, nullptr, kNotFound},  // no delimiters: only edges count
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.text);
    EXPECT_EQ(testCase.expected,
              OffsetIn(testCase.text,
                       MemFindWord(testCase.text, static_cast<int32_t>(strlen(testCase.text)),
                                   testCase.word, static_cast<int32_t>(strlen(testCase.word)),
                                   testCase.caseSensitive, testCase.delimiters)));
  }
  // A zero byte inside the buffer is a word boundary.
  const std::string zeroed = "xmail\0mail"s;
  EXPECT_EQ(6, OffsetIn(zeroed.data(),
                        MemFindWord(zeroed.data(), Size(zeroed), "mail", 4, true, " ")));
}

TEST(StrSearchTest, MemFindWordEndsAtTheBufferWithoutReadingPastIt) {
  // An exactly sized heap block: the search must take the end as a boundary and not
  // look at the byte behind it (AddressSanitizer reports such a read).
  const std::vector<char> exact = {'a', ' ', 'm', 'a', 'i', 'l'};
  EXPECT_EQ(2, OffsetIn(exact.data(), MemFindWord(exact.data(), 6, "mail", 4, true, " ")));
  // A count shorter than the text cuts the word off at the count.
  EXPECT_EQ(0, OffsetIn("mailbox", MemFindWord("mailbox", 4, "mail", 4, true, " ")));
}

TEST(StrSearchTest, MemFindWordInLongBuffersUsesTheSameRules) {
  // 1024 bytes and more go through quick search; the results must not change.
  for (const bool caseSensitive : {true, false}) {
    std::string text(1500, 'x');
    text.replace(700, 5, "Mails");      // inside a longer word: rejected
    text.replace(1200, 6, " Mail ");    // a whole word
    text.replace(1300, 6, " mail ");
    const int32_t expected = caseSensitive ? 1301 : 1201;
    EXPECT_EQ(expected, OffsetIn(text.data(), MemFindWord(text.data(), Size(text), "mail", 4,
                                                          caseSensitive, " ")));
    EXPECT_EQ(expected - 1000,
              OffsetIn(text.data() + 1000, MemFindWord(text.data() + 1000, 500, "mail", 4,
                                                       caseSensitive, " ")));
  }
}

TEST(StrSearchTest, StrFindIgnoringChars) {
  const struct {
    const char* text;
    const char* phrase;
    const char* ignoreSet;
    int32_t expected;
  } cases[] = {
      {"buy v.i.a.g.r.a now", "viagra", ".", 4},
      {"buy V-I-A-G-R-A now", "via gra", " -", 4},    // filler on both sides
      {"buy viagr", "viagra", ".", kNotFound},             // the text ends first
      {"buy viagra...", "viagra...", ".", 4},          // phrase ends in filler
      {"ab", ".b", ".", kNotFound},                        // the first byte is never skipped
      {"a..b", ".b", ".", 1},                          // ... but later filler is
      {"aaab", "aab", "", 1},                          // overlaps the failed attempt at 0
      {"x-y z", "x y", " -", 0},
      {"abc", "abd", "", kNotFound},
      {"abc", "", ".", kNotFound},                         // an empty phrase finds nothing
      {"abc", "abc", nullptr, 0},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testing::Message() << testCase.text << " / " << testCase.phrase);
    EXPECT_EQ(testCase.expected,
              OffsetIn(testCase.text, StrFindIgnoringChars(testCase.text, testCase.phrase,
                                                           testCase.ignoreSet)));
    EXPECT_EQ(testCase.expected,
              OffsetIn(testCase.text, StrFindIgnoringCharsChecked(
                                          testCase.text, testCase.phrase, testCase.ignoreSet)));
  }
  EXPECT_EQ(nullptr, StrFindIgnoringChars(nullptr, "a", "."));
  EXPECT_EQ(nullptr, StrFindIgnoringCharsChecked(nullptr, "a", "."));
  EXPECT_EQ(nullptr, StrFindIgnoringCharsChecked("a", nullptr, "."));
}

TEST(StrSearchTest, StrFindTrimmedIgnoringChars) {
  const char text[] = "say .hello. there";
  // Without trimming, the leading filler byte of the phrase must match literally.
  EXPECT_EQ(4, OffsetIn(text, StrFindIgnoringChars(text, ". hello .", " .")));
  EXPECT_EQ(5, OffsetIn(text, StrFindTrimmedIgnoringChars(text, ". hello .", " .")));
  EXPECT_EQ(kNotFound, OffsetIn(text, StrFindTrimmedIgnoringChars(text, " . ", " .")));
  EXPECT_EQ(nullptr, StrFindTrimmedIgnoringChars(nullptr, "a", "."));
  EXPECT_EQ(nullptr, StrFindTrimmedIgnoringChars(text, nullptr, "."));
}

TEST(StrSearchTest, FindHeaderBodySeparator) {
  const struct {
    std::string buffer;
    int32_t expected;
  } cases[] = {
      {"\r\nbody", 0},                               // no header at all
      {"A: b\r\n\r\nbody", 4},
      {"A: b\r\n\r\nxy", 4},                         // two bytes behind it: enough
      {"A: b\r\n\r\nx", kNotFound},                      // one byte: falls back to LF LF
      {"A: b\r\n\r\n", kNotFound},
      {"A: b\n\nbody", 4},
      {"A: b\r\n\r\n\n", 7},                        // the fall-back finds LF LF inside it
      {"A\n\nB\r\n\r\nxy", 4},                       // CR LF CR LF comes first
      {"A: b\r\nC: d\r\n", kNotFound},
      {"\r", kNotFound},
      {"", kNotFound},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testing::PrintToString(testCase.buffer));
    EXPECT_EQ(testCase.expected,
              OffsetIn(testCase.buffer.data(),
                       FindHeaderBodySeparator(testCase.buffer.data(), Size(testCase.buffer))));
    // The same on a message held in a string.
    const CStr held(Size(testCase.buffer), testCase.buffer.data());
    EXPECT_EQ(testCase.expected, OffsetIn(held.GetData(), held.FindHeaderEnd()));
  }
  EXPECT_EQ(nullptr, FindHeaderBodySeparator(nullptr, 10));
  EXPECT_EQ(nullptr, CStr().FindHeaderEnd());
}

TEST(StrSearchTest, Counting) {
  const std::string buffer = "a,b;c\0d,"s;
  EXPECT_EQ(3, MemCountAnyOf(buffer.data(), 7, ",;", -1));
  EXPECT_EQ(4, MemCountAnyOf(buffer.data(), Size(buffer), ",;", -1));
  EXPECT_EQ(1, MemCountAnyOf(buffer.data(), Size(buffer), "x", -1));  // the zero byte
  EXPECT_EQ(2, MemCountAnyOf(buffer.data(), Size(buffer), ",;", 2));
  EXPECT_EQ(0, MemCountAnyOf(buffer.data(), Size(buffer), ",;", 0));
  EXPECT_EQ(0, MemCountAnyOf(nullptr, 5, ",", -1));
  EXPECT_EQ(3, StrCountAnyOf("a,b;c,", ",;", -1));                  // the terminator is not
  EXPECT_EQ(1, StrCountAnyOf("a,b;c,", ",;", 1));
  EXPECT_EQ(0, StrCountAnyOf(nullptr, ",", -1));

  EXPECT_EQ(3, MemCountOccurrences("aaaa", 4, "aa", 2, -1));  // overlapping ones count
  EXPECT_EQ(2, MemCountOccurrences("aaaa", 4, "aa", 2, 2));
  EXPECT_EQ(0, MemCountOccurrences("aaaa", 4, "aa", 2, 0));
  EXPECT_EQ(0, MemCountOccurrences("aaaa", 4, "b", 1, -1));
}

TEST(StrSearchTest, Classification) {
  EXPECT_TRUE(StrHasDigit("abc7"));
  EXPECT_FALSE(StrHasDigit("abc"));
  EXPECT_FALSE(StrHasDigit(nullptr));

  const struct {
    const char* text;
    int32_t expected;
  } classes[] = {
      {"", 0},       {"abc", 1},    {"123", 2},  {"--", 4},  {"\xE9", 4},
      {"a-", 5},     {"a1!", 3},    // stops at letter+digit, the "!" is not seen
      {"-1a", 6},    // stops at other+digit, the letter is not seen
      {"-a1", 7},
  };
  for (const auto& testCase : classes) {
    EXPECT_EQ(testCase.expected, StrCharClasses(testCase.text)) << testCase.text;
  }
  EXPECT_EQ(0, StrCharClasses(nullptr));

  for (int c = -128; c < 256; ++c) {
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    EXPECT_EQ(alpha, IsAsciiAlpha(c)) << c;
    EXPECT_EQ(alpha || (c >= '0' && c <= '9'), IsAsciiAlnum(c)) << c;
  }

  EXPECT_EQ(3, StrCommonPrefixLength("abcd", "abcx"));
  EXPECT_EQ(3, StrCommonPrefixLength("abc", "abc"));
  EXPECT_EQ(0, StrCommonPrefixLength("Abc", "abc"));
  EXPECT_EQ(3, StrCommonPrefixLengthNoCase("Abc", "aBCd"));
  EXPECT_EQ(0, StrCommonPrefixLengthNoCase("\xC0", "\xE0"));
  EXPECT_EQ(0, StrCommonPrefixLength(nullptr, "a"));
  EXPECT_EQ(0, StrCommonPrefixLengthNoCase("a", nullptr));
}

}  // namespace
