// Tests of wildcard matching: agreement with glibc fnmatch where the two syntaxes agree
// (no "[" classes, no backslash, and in patterns with "?" none of our "**"/"*?" literals),
// agreement with a literal recursive reading of the rules for the literals, the " + " and
// list forms, and bounded work on hostile patterns.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "shared/base/strings/str_search.h"

namespace {

bool EqualBytes(char a, char b, bool caseSensitive) {
  if (caseSensitive) return a == b;
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  return upper(a) == upper(b);
}

// The rules for patterns with "?" read literally, backtracking into every occurrence;
// exponential at worst, so it only serves short inputs.
bool ReferenceRecursive(const char* pattern, const char* text, bool caseSensitive) {
  while (*pattern != 0) {
    if (*pattern == '?') {
      if (*text == 0) return false;
      ++pattern;
      ++text;
    } else if (*pattern == '*' && (pattern[1] == '*' || pattern[1] == '?')) {
      if (*text != pattern[1]) return false;
      pattern += 2;
      ++text;
    } else if (*pattern == '*') {
      if (pattern[1] == 0) return true;
      for (const char* from = text; *from != 0; ++from) {
        if (EqualBytes(*from, pattern[1], caseSensitive) &&
            ReferenceRecursive(pattern + 1, from, caseSensitive)) {
          return true;
        }
      }
      return false;
    } else {
      if (*text == 0 || !EqualBytes(*pattern, *text, caseSensitive)) return false;
      ++pattern;
      ++text;
    }
  }
  return *text == 0;
}

bool FnmatchAgrees(const std::string& pattern) {
  const bool hasQuestionMark = pattern.find('?') != std::string::npos;
  return !hasQuestionMark ||
         (pattern.find("**") == std::string::npos && pattern.find("*?") == std::string::npos);
}

void ExpectAgreesWithFnmatch(const std::string& pattern, const std::string& text) {
  for (const bool caseSensitive : {true, false}) {
    const bool expected =
        fnmatch(pattern.c_str(), text.c_str(), caseSensitive ? 0 : FNM_CASEFOLD) == 0;
    EXPECT_EQ(expected, WildcardMatch(pattern.c_str(), text.c_str(), caseSensitive))
        << "pattern \"" << pattern << "\" text \"" << text << "\" caseSensitive "
        << caseSensitive;
  }
}

TEST(WildcardMatchTest, Examples) {
  const struct {
    const char* pattern;
    const char* text;
    bool caseSensitive;
    bool expected;
  } cases[] = {
      {"*.eml", "a.eml", true, true},
      {"*.eml", "a.emlx", true, false},
      {"a*", "a", true, true},
      {"*", "", true, true},
      {"", "", true, true},
      {"", "a", true, false},
      {"*.EML", "a.eml", true, false},
      {"*.EML", "a.eml", false, true},
      {"*aa", "aaa", true, true},        // the last piece must sit at the text's end
      {"*aab", "aaab", true, true},      // a failed attempt is retried one byte on
      {"a**b", "axyzb", true, true},     // without "?", "**" is one wildcard
      {"*@example.com", "joe@EXAMPLE.com", false, true},
      {"\xC0*", "\xE0x", false, false},  // no folding above 0x7F
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(testCase.expected,
              WildcardMatch(testCase.pattern, testCase.text, testCase.caseSensitive))
        << testCase.pattern << " / " << testCase.text;
  }
  EXPECT_FALSE(WildcardMatch(nullptr, "a", true));
  EXPECT_FALSE(WildcardMatch("*", nullptr, true));
  EXPECT_FALSE(WildcardMatchRecursive(nullptr, "a", true));
  EXPECT_FALSE(WildcardMatchRecursive("?", nullptr, true));
}

TEST(WildcardMatchTest, AgreesWithFnmatchOnTable) {
  const std::vector<std::string> patterns = {
      "", "*", "**", "a", "A", "a*", "*a", "*a*", "a*b*c", "*ab*", "*.eml", "a*b", "ab",
      "?", "??", "a?c", "?*", "*a?", "?b*", "?a*b", "a?*c", "\xE0*", "*.*", "x*y*z*"};
  const std::vector<std::string> texts = {
      "", "a", "A", "b", "ab", "AB", "abc", "aXbXc", "a.eml", "a.emlx", "X.EML", "aaa",
      "abab", "*", "?", "\xE0", "\xC0", "xyz", "xaybz", "bab", "a.b.c"};
  for (const std::string& pattern : patterns) {
    ASSERT_TRUE(FnmatchAgrees(pattern)) << pattern;
    for (const std::string& text : texts) ExpectAgreesWithFnmatch(pattern, text);
  }
}

TEST(WildcardMatchTest, AgreesWithFnmatchOnRandomInput) {
  const char patternBytes[] = {'a', 'b', 'A', '*', '*', '?'};
  const char textBytes[] = {'a', 'b', 'A', 'B'};
  std::mt19937 random(77);
  std::uniform_int_distribution<int> patternLength(0, 8);
  std::uniform_int_distribution<int> textLength(0, 10);
  std::uniform_int_distribution<int> pickPattern(0, sizeof(patternBytes) - 1);
  std::uniform_int_distribution<int> pickText(0, sizeof(textBytes) - 1);
  int compared = 0;
  while (compared < 5000) {
    std::string pattern;
    for (int i = patternLength(random); i > 0; --i) pattern += patternBytes[pickPattern(random)];
    std::string text;
    for (int i = textLength(random); i > 0; --i) text += textBytes[pickText(random)];
    if (!FnmatchAgrees(pattern)) continue;
    ExpectAgreesWithFnmatch(pattern, text);
    if (HasFailure()) return;
    ++compared;
  }
}

TEST(WildcardMatchTest, LiteralStarAndQuestionMarkInPatternsWithQuestionMark) {
  const struct {
    const char* pattern;
    const char* text;
    bool expected;
  } cases[] = {
      {"a**?", "a*x", true},      // "**" is a literal "*" when the pattern holds "?"
      {"a**?", "abx", false},
      {"a*??", "a?x", true},      // "*?" is a literal "?"
      {"a*??", "abx", false},
      {"***a?", "*xyaz", true},   // a literal "*", then a wildcard, "a" and one byte
      {"***?", "*?", true},       // read from the left: a literal "*", a literal "?"
      {"***?", "*xyz", false},
      {"?**", "x*", true},        // a literal "*" at the end
      {"?**", "xy", false},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(testCase.expected, WildcardMatch(testCase.pattern, testCase.text, true))
        << testCase.pattern << " / " << testCase.text;
    EXPECT_EQ(testCase.expected, WildcardMatchRecursive(testCase.pattern, testCase.text, true))
        << testCase.pattern << " / " << testCase.text;
  }
}

TEST(WildcardMatchTest, RecursiveMatcherAgreesWithLiteralReadingOfItsRules) {
  const char patternBytes[] = {'a', 'b', 'B', '*', '*', '*', '?'};
  const char textBytes[] = {'a', 'b', 'A', 'B', '*', '?'};
  std::mt19937 random(4242);
  std::uniform_int_distribution<int> patternLength(0, 9);
  std::uniform_int_distribution<int> textLength(0, 9);
  std::uniform_int_distribution<int> pickPattern(0, sizeof(patternBytes) - 1);
  std::uniform_int_distribution<int> pickText(0, sizeof(textBytes) - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string pattern;
    for (int i = patternLength(random); i > 0; --i) pattern += patternBytes[pickPattern(random)];
    std::string text;
    for (int i = textLength(random); i > 0; --i) text += textBytes[pickText(random)];
    const bool caseSensitive = round % 2 == 0;
    ASSERT_EQ(ReferenceRecursive(pattern.c_str(), text.c_str(), caseSensitive),
              WildcardMatchRecursive(pattern.c_str(), text.c_str(), caseSensitive))
        << "pattern \"" << pattern << "\" text \"" << text << "\" caseSensitive "
        << caseSensitive;
  }
}

TEST(WildcardMatchTest, HostilePatternsTakeBoundedWork) {
  // Backtracking into every "*" would need exponential time on these; they must finish
  // at once. The long patterns would also exhaust the stack of a recursive matcher.
  const std::string text(200000, 'a');
  EXPECT_FALSE(WildcardMatch("*a*a*a*a*a*a*a*a*b", text.c_str(), true));
  EXPECT_FALSE(WildcardMatch("?*a*a*a*a*a*a*a*a*b", text.c_str(), false));
  EXPECT_TRUE(WildcardMatch("?*a*a*a*a*a*a*a*a*a", text.c_str(), true));

  std::string manyStars = "?";
  for (int i = 0; i < 200000; ++i) manyStars += "*a";
  EXPECT_TRUE(WildcardMatch(manyStars.c_str(), (text + "a").c_str(), true));
  EXPECT_FALSE(WildcardMatch(manyStars.c_str(), text.c_str(), true));  // one byte short
}

TEST(WildcardMatchTest, MatchAllNeedsEveryPiece) {
  const struct {
    const char* pattern;
    const char* text;
    bool expected;
  } cases[] = {
      {"*@example.com + joe*", "joe@example.com", true},
      {"*@example.com + ann*", "joe@example.com", false},
      {"ann* + *@example.com", "joe@example.com", false},
      {" + joe* + ", "joe@example.com", true},   // empty pieces are dropped
      {" + ", "anything", false},                 // separators alone match nothing
      {" + ", "", false},
      {"a+b", "a+b", true},                       // "+" without spaces is no separator
      {"j?e* + *.com", "joe@example.com", true},  // each piece picks its own syntax
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(testCase.expected, WildcardMatchAll(testCase.pattern, testCase.text, true))
        << testCase.pattern << " / " << testCase.text;
  }
  EXPECT_FALSE(WildcardMatchAll(nullptr, "a", true));
  EXPECT_FALSE(WildcardMatchAll("*", nullptr, true));
}

TEST(WildcardMatchTest, MatchAnyOfAList) {
  const struct {
    const char* patterns;
    const char* text;
    const char* delimiters;
    bool expected;
  } cases[] = {
      {"*.exe;*.com;*.bat", "RUN.COM", ";", true},
      {"*.exe;*.com;*.bat", "run.txt", ";", false},
      {"*.exe,,*.bat", "x.bat", ",", true},
      {"a* + *z, b*", "abz", ",", true},         // a piece may itself be an "all" form
      {"a* + *z, b*", "abc", ",", false},
      {"abc", "abc", nullptr, true},             // no delimiters: one piece
      {"", "", ";", true},                        // nothing against nothing
      {nullptr, nullptr, ";", true},
      {"", "a", ";", false},
      {nullptr, "a", ";", false},
      {"*", "", ";", true},
      {"*", nullptr, ";", false},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(testCase.expected,
              WildcardMatchAny(testCase.patterns, testCase.text, testCase.delimiters, false))
        << (testCase.patterns ? testCase.patterns : "(null)") << " / "
        << (testCase.text ? testCase.text : "(null)");
  }
}

}  // namespace
