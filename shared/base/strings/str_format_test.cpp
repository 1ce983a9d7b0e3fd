// Tests of the formatter: agreement with glibc's snprintf where the two are meant to agree,
// the formatter's own rules where they differ, truncation, and the CStr entry points.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"

namespace {

// Runs StrVFormat through two variadic wrappers and checks the returned length, the text and the
// buffer's end. The agreement tests hand formats and arguments to ExpectLikeLibc, which uses
// snprintf as the oracle at a range of buffer sizes. Where the formatter has rules of its own, a
// table holds literal expected texts and OursUnchecked makes the calls. The last test covers
// CStr::Format, which replaces the content, and AppendFormat, which adds to it.
int Ours(char* destination, size_t size, const char* format, ...) QZV_PRINTF_FORMAT(3, 4);
int Ours(char* destination, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = StrVFormat(destination, size, format, arguments);
  va_end(arguments);
  return result;
}

// The same without the compiler's format check, for directives that only this formatter
// defines (the check rightly warns about them).
int OursUnchecked(char* destination, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = StrVFormat(destination, size, format, arguments);
  va_end(arguments);
  return result;
}

// Formats with both engines, at full size and at every truncating size, and compares.
template <typename... Arguments>
void ExpectLikeLibc(const char* format, Arguments... arguments) {
  // The longest text a caller may ask for is 253 bytes: the loop below goes up to the length plus
  // 2 and then reads actual at that index.
  char expected[256];
  char actual[256];
  int expectedLength = snprintf(expected, sizeof expected, format, arguments...);
  ASSERT_GE(expectedLength, 0);
  // Size 0 is left out because there StrVFormat returns -1 while snprintf returns the length. A
  // 3-byte text runs at sizes 1 to 5: 1 to 3 truncate, 4 fits exactly, 5 leaves a byte over.
  for (size_t size = 1; size <= static_cast<size_t>(expectedLength) + 2; ++size) {
    memset(actual, 'Z', sizeof actual);
    snprintf(expected, size, format, arguments...);
    int actualLength = Ours(actual, size, format, arguments...);
    // The result is the untruncated length at each size, so one expected value serves the whole
    // loop. A failed ASSERT leaves only this helper; the calling test goes on with its next case.
    ASSERT_EQ(actualLength, expectedLength) << "format " << format << " size " << size;
    ASSERT_STREQ(actual, expected) << "format " << format << " size " << size;
    ASSERT_EQ(actual[size], 'Z') << "wrote past the buffer: " << format;
  }
}

TEST(StrVFormat, IntegerDirectivesAgreeWithLibc) {
  // Pairs matter as much as single flags: '-' overrides '0', and '+' overrides ' ' in either
  // order. The quote asks for digit grouping, which adds nothing in the C locale.
  const char* flagSets[] = {"", "-", "0", "+", " ", "#", "-0", "+0", "#0", "-#", "+ ", " +", "'"};
  const char* widths[] = {"", "1", "5", "12"};
  // A lone "." means precision 0, with which the value 0 prints no digits at all. A precision also
  // turns off the '0' flag for integers.
  const char* precisions[] = {"", ".", ".0", ".1", ".3", ".10"};
  const char conversions[] = {'d', 'i', 'u', 'o', 'x', 'X'};
  // INT_MIN has no positive int counterpart, so its digits can't come from a plain negation.
  const int values[] = {0, 1, -1, 7, 42, -42, 255, 4096, INT_MAX, INT_MIN};
  for (const char* flags : flagSets) {
    for (const char* width : widths) {
      for (const char* precision : precisions) {
        for (char conversion : conversions) {
          // The brackets make padding visible on both sides. Flags "-0", width "5", precision ".3"
          // and 'd' give "<%-05.3d>", which prints 42 as "<042  >".
          std::string format = std::string("<%") + flags + width + precision + conversion + ">";
          for (int value : values) ExpectLikeLibc(format.c_str(), value);
        }
      }
    }
  }
}

TEST(StrVFormat, LengthModifiersReadTheirCType) {
  // The arguments arrive as int and must be cut to the named type: 70000 - 65536 is 4464, and
  // 0x12345 leaves 2345.
  ExpectLikeLibc("%hd|%hu|%hx", 70000, 70000, 0x12345);
  // One byte remains: 300 prints as 44 and 511 as 255.
  ExpectLikeLibc("%hhd|%hhu", 300, 511);
  ExpectLikeLibc("%ld|%lu|%lx", LONG_MIN, ULONG_MAX, 0x7fffffffffffffffL);
  ExpectLikeLibc("%lld|%llu|%llX", LLONG_MIN, ULLONG_MAX, 0xABCDEF0123456789ULL);
  ExpectLikeLibc("%zu|%zd|%jd|%td", static_cast<size_t>(-1), static_cast<ssize_t>(-5),
                 static_cast<intmax_t>(INT64_MIN), static_cast<ptrdiff_t>(-9));
  ExpectLikeLibc("%-20ld|%020lld|%+.15lld", -123456789012L, 5LL, -77LL);
  // "%lld" consumes exactly one argument, like "%ld", so the next directive is right.
  ExpectLikeLibc("%lld %d", 5LL, 6);
}

TEST(StrVFormat, TextDirectivesAgreeWithLibc) {
  const char* formats[] = {"%s", "%5s", "%-5s|", "%.0s", "%.2s", "%8.3s", "%-8.3s|", "[%*s]", "%c%c"};
  for (const char* format : formats) {
    if (strcmp(format, "[%*s]") == 0) {
      ExpectLikeLibc(format, 6, "ab");
      // A negative '*' width means left-justified in its absolute value: "[ab    ]".
      ExpectLikeLibc(format, -6, "ab");
    } else if (strcmp(format, "%c%c") == 0) {
      ExpectLikeLibc(format, 'x', 0x141);  // only the low byte counts
    } else {
      ExpectLikeLibc(format, "abcdef");
      ExpectLikeLibc(format, "");
    }
  }
  // Each '*' takes an int ahead of the value it applies to, so one miscounted argument would shift
  // the rest. The text is "abc|42    |    beef".
  ExpectLikeLibc("%.*s|%-*d|%*.*x", 3, "abcdef", 6, 42, 8, 4, 0xbeef);
  ExpectLikeLibc("plain text without directives, long enough to truncate");
  ExpectLikeLibc("100%% sure, %d%%", 5);
}

TEST(StrVFormat, PointersAndFloatsUseTheLibraryText) {
  int local = 0;
  ExpectLikeLibc("%p|%20p|%-20p|", static_cast<void*>(&local), static_cast<void*>(&local),
                 static_cast<void*>(nullptr));
  // -1.25 and 7.125 are exact in binary and lie halfway between two results; glibc rounds them to
  // the even digit, "-1.2" and "+0007.12".
  ExpectLikeLibc("%f|%6.2f|%.0f%%|%.3f|%e|%g|%-10.1f|%+08.2f", 3.14159, 2.5, 99.6, 1.0 / 3, 12345.678,
                 0.0001, -1.25, 7.125);
  // A long double is passed differently from a double, so 'L' must select the matching va_arg type
  // or the second value is misread too.
  ExpectLikeLibc("%Lf|%.2Lf", 1.5L, 2.25L);
  ExpectLikeLibc("%.2f then %d", 1.005, 17);  // a double does not disturb the next argument
}

TEST(StrVFormat, OwnRulesWhereLibcDiffers) {
  struct Case {
    const char* name;
    // A lambda without captures converts to a plain function pointer, so each row can carry its
    // own variadic argument list.
    int (*format)(char*, size_t);
    const char* expected;
  };
  // Argument types match what each directive reads, such as 12L for "%D". The value 0x100000000
  // needs 33 bits, so "%I64x" would print 0 if only the low 32 were used.
  const Case cases[] = {
      {"zero-padded string", [](char* b, size_t n) { return OursUnchecked(b, n, "%05s", "ab"); }, "000ab"},
      {"padded percent", [](char* b, size_t n) { return OursUnchecked(b, n, "%5%"); }, "    %"},
      {"zero-padded percent", [](char* b, size_t n) { return OursUnchecked(b, n, "%05%"); }, "0000%"},
      {"unknown conversion", [](char* b, size_t n) { return OursUnchecked(b, n, "a%yb"); }, "ayb"},
      {"unknown, padding dropped", [](char* b, size_t n) { return OursUnchecked(b, n, "%5y|"); }, "y|"},
      {"percent at the end", [](char* b, size_t n) { return OursUnchecked(b, n, "end%"); }, "end"},
      {"null string", [](char* b, size_t n) { return OursUnchecked(b, n, "[%s]", static_cast<char*>(nullptr)); }, "[]"},
      {"null string padded",
       [](char* b, size_t n) { return OursUnchecked(b, n, "[%3s]", static_cast<char*>(nullptr)); }, "[   ]"},
      {"upper-case D", [](char* b, size_t n) { return OursUnchecked(b, n, "%D", 12L); }, "12"},
      {"upper-case U and O", [](char* b, size_t n) { return OursUnchecked(b, n, "%U %O", 12UL, 8UL); }, "12 10"},
      {"I64", [](char* b, size_t n) { return OursUnchecked(b, n, "%I64d|%I64x", -5LL, 0x100000000LL); },
       "-5|100000000"},
      {"n stores nothing", [](char* b, size_t n) {
         int sink = 77;
         // "%n" must still consume its pointer, or "%d" would print that instead of 3. A store
         // into sink turns the result into -100, which fails the length check below.
         int r = OursUnchecked(b, n, "ab%n%d", &sink, 3);
         return sink == 77 ? r : -100;
       }, "ab3"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    int length = c.format(buffer, sizeof buffer);
    EXPECT_EQ(length, static_cast<int>(strlen(c.expected))) << c.name;
    EXPECT_STREQ(buffer, c.expected) << c.name;
  }
}

TEST(StrVFormat, SizeZeroAndTruncation) {
  char buffer[16];
  memset(buffer, 'Q', sizeof buffer);
  EXPECT_EQ(Ours(buffer, 0, "%d", 5), -1);
  EXPECT_EQ(buffer[0], 'Q');
  // Size 10 holds nine characters and the zero, yet the result is the full 20. The 'Q' at index 10
  // shows that nothing went past the limit.
  EXPECT_EQ(Ours(buffer, 10, "%s", "01234567890123456789"), 20);
  EXPECT_EQ(std::string(buffer), "012345678");
  EXPECT_EQ(buffer[9], 0);
  EXPECT_EQ(buffer[10], 'Q');
  EXPECT_EQ(Ours(buffer, 1, "abc"), 3);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(Ours(buffer, sizeof buffer, nullptr), 0);
  EXPECT_STREQ(buffer, "");
}

TEST(StrFormatMembers, FormatGrowsAndReplaces) {
  CStr s("old content");
  EXPECT_EQ(s.Format("%02d/%02d/%4d %02d:%02d:%02d %s", 3, 7, 2026, 9, 5, 1, "line"), 24);
  EXPECT_STREQ(s.GetData(), "03/07/2026 09:05:01 line");
  EXPECT_EQ(s.GetLength(), 24);

  std::string longText(5000, 'w');
  EXPECT_EQ(s.Format("[%s]", longText.c_str()), 5002);  // more than the first guess
  EXPECT_EQ(std::string(s.GetData()), "[" + longText + "]");

  // A string without a buffer must own one after Format, even when the formatted text is empty.
  CStr none;
  EXPECT_EQ(none.Format("%s", ""), 0);
  EXPECT_NE(none.GetData(), nullptr);

  // A null format appends nothing, so the 5002 bytes from above stay.
  s.AppendFormat(nullptr);
  EXPECT_EQ(s.GetLength(), 5002);
  CStr appended("x=");
  appended.AppendFormat("%d;%s", 42, "y");
  appended.AppendFormat("%s", longText.c_str());  // beyond the 1024-byte scratch string
  EXPECT_EQ(std::string(appended.GetData()), "x=42;y" + longText);
}

}  // namespace
