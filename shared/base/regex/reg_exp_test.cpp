// Tests of CRegExp: agreement with the C library's POSIX extended expressions where the
// two dialects agree, the dialect's own rules (first alternative wins, exact classes in
// case-insensitive mode, group capture), compile failures, replacement templates, deep
// loops and long padded texts, and the bounds on steps and program size.
#include "shared/base/regex/reg_exp.h"

#include <pthread.h>
#include <regex.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Span {
  long start = -1;  // -1: took no part
  long end = -1;
};

Span GroupSpan(const CRegExp& expression, const char* text, int group) {
  if (expression.GetGroupStart(group) == nullptr) return {};
  return {expression.GetGroupStart(group) - text, expression.GetGroupEnd(group) - text};
}

std::string GroupText(const CRegExp& expression, int group) {
  const char* start = expression.GetGroupStart(group);
  if (start == nullptr) return "(none)";
  return std::string(start, expression.GetGroupEnd(group));
}

std::string Replaced(const CRegExp& expression, const char* replaceTemplate) {
  char* expanded = expression.GetReplaceString(replaceTemplate);
  if (expanded == nullptr) return "(null)";
  std::string result(expanded);
  free(expanded);
  return result;
}

// --- Agreement with POSIX regcomp/regexec ----------------------------------------------

struct PosixCase {
  const char* pattern;
  const char* texts[4];  // null-terminated list
  // POSIX takes the longest alternative, we take the first: then only the start agrees.
  bool startOnly = false;
};

const PosixCase kPosixCases[] = {
    {"abc", {"xxabcxx", "ab", ""}},
    {"a.c", {"abc axc", "ac", "a\nc"}},
    {"ab*c", {"ac", "abbbc", "abd"}},
    {"ab+c", {"ac", "abbc"}},
    {"ab?c", {"ac", "abc", "abbc"}},
    {"colou?r", {"color colour", "colr"}},
    {"^ab", {"abab", "xab"}},
    {"ab$", {"abab", "abx"}},
    {"^$", {"", "a"}},
    {"x*", {"aaa", ""}},
    {"[abc]+", {"xxbcaay", "xyz"}},
    {"[^abc]+", {"abcxyzab", "abc"}},
    {"[a-c]*d", {"abcabd", "xd"}},
    {"x[0-9]+y", {"x123y x4y", "xy"}},
    {"[0-9]+\\.[0-9]+", {"v 12.34 ", "12x34"}},
    {"[]a]+", {"x]a]"}},
    {"[-x]+", {"a-x-"}},
    {"[.]", {"a.b"}},
    {"\\(a\\)", {"x(a)"}},
    {"a\\+", {"aa+"}},
    {"(ab)*c", {"ababc", "c", "abab"}},
    {"(ab)+", {"abababx", "a"}},
    {"((a)b)+", {"xabab"}},
    {"(a|b)*c", {"abbac"}},
    {"(ab|cd)+e", {"xabcdabe", "abcd"}},
    {"a(b(c)d)e", {"abcde"}},
    {"(a+)(b+)", {"aaabbb"}},
    {"(a*)b", {"aaab", "b"}},
    {"(x)?y", {"y", "xy"}},
    {".*foo", {"afoobfoo", "fo"}},
    {"a.*b", {"axbxb"}},
    {"(.*)x(.*)", {"axbxc"}},
    {"h(e|a)llo", {"hallo hello"}},
    {"(foo|bar)baz", {"foobar barbaz"}},
    {"a[bc]*d", {"abcbcd"}},
    {"(a|b|c)", {"zzc"}},
    {"a|ab", {"ab", "xab"}, true},
    {"(a|ab)(c|bcd)", {"abcd"}, true},
    {"(x|xy)z*", {"xyzz"}, true},
};

class RegExpPosixTest : public testing::TestWithParam<PosixCase> {};

TEST_P(RegExpPosixTest, AgreesWithPosixExtended) {
  const PosixCase& testCase = GetParam();
  regex_t posix;
  ASSERT_EQ(regcomp(&posix, testCase.pattern, REG_EXTENDED), 0) << testCase.pattern;
  CRegExp expression;
  ASSERT_NE(expression.RegComp(testCase.pattern), nullptr) << testCase.pattern;

  for (const char* const* text = testCase.texts; *text != nullptr; ++text) {
    SCOPED_TRACE(std::string("pattern '") + testCase.pattern + "' text '" + *text + "'");
    regmatch_t posixGroups[CRegExp::kGroupCount];
    bool posixFound = regexec(&posix, *text, CRegExp::kGroupCount, posixGroups, 0) == 0;
    int32_t offset = expression.RegFind(*text);
    ASSERT_EQ(offset >= 0, posixFound);
    if (!posixFound) continue;
    EXPECT_EQ(offset, posixGroups[0].rm_so);
    if (testCase.startOnly) continue;
    for (size_t group = 0; group <= posix.re_nsub; ++group) {
      Span ours = GroupSpan(expression, *text, static_cast<int>(group));
      EXPECT_EQ(ours.start, posixGroups[group].rm_so) << "group " << group;
      EXPECT_EQ(ours.end, posixGroups[group].rm_eo) << "group " << group;
    }
    EXPECT_STREQ(expression.GetMatchCopy(),
                 std::string(*text + posixGroups[0].rm_so, *text + posixGroups[0].rm_eo).c_str());
  }
  regfree(&posix);
}

INSTANTIATE_TEST_SUITE_P(Table, RegExpPosixTest, testing::ValuesIn(kPosixCases));

// --- The dialect's own rules -----------------------------------------------------------

struct SearchCase {
  const char* pattern;
  const char* text;
  bool caseSensitive;
  int32_t offset;      // -1: no match
  const char* match;   // the whole match when found
  const char* group1;  // group 1 when found, "(none)" when it took no part
};

const SearchCase kSearchCases[] = {
    {"v[jl1]agra", "buy v1agra", true, 4, "v1agra", "(none)"},
    {"v[jl1]agra", "BUY V1AGRA", false, 4, "V1AGRA", "(none)"},
    {"v[jl1]agra", "buy vIagra", false, -1, "", ""},
    // A repeated single character is counted exactly even when case is ignored.
    {"a*b", "AAb", false, 2, "b", "(none)"},
    {"a*b", "aab", false, 0, "aab", "(none)"},
    // The look-ahead after a repeat and the start character ignore case with the rest.
    {"x.*b", "xyzB", false, 0, "xyzB", "(none)"},
    {"hello", "say HeLLo", false, 4, "HeLLo", "(none)"},
    {"hello", "say HeLLo", true, -1, "", ""},
    // The required literal (the pattern starts with a repeat) is looked for ignoring case.
    {"z*needle", "a NEEDLE", false, 2, "NEEDLE", "(none)"},
    {"z*needle", "a NEEDLE", true, -1, "", ""},
    {"(a|b)*xyz", "abab", true, -1, "", ""},
    {"(a|b)*xyz", "abxyz", true, 0, "abxyz", "b"},
    {"^abc", "abcabc", true, 0, "abc", "(none)"},
    {"^abc", "xabc", true, -1, "", ""},
    {"abc$", "abcabc", true, 3, "abc", "(none)"},
    {"a|ab", "ab", true, 0, "a", "(none)"},
    {"ab*", "abbb", true, 0, "abbb", "(none)"},
    {"(ab)*c", "ababc", true, 0, "ababc", "ab"},
    {"(a)|b", "b", true, 0, "b", "(none)"},
    {"x*", "", true, 0, "", "(none)"},
    {"", "abc", true, 0, "", "(none)"},
    {"$", "abc", true, 3, "", "(none)"},
    {"[]a]+", "x]a", true, 1, "]a", "(none)"},
    {"[-a]+", "x-a", true, 1, "-a", "(none)"},
    {"[a-]+", "x-a", true, 1, "-a", "(none)"},
    {"[^]a]", "]ab", true, 2, "b", "(none)"},
    {"[\\.]+", "a\\.b", true, 1, "\\.", "(none)"},
    {"[\x80-\xff]+", "caf\xe9!", true, 3, "\xe9", "(none)"},
    // A range over zero must not cut the set short: 'b' after it stays a member.
    {"[\xff-ab]", "b", true, 0, "b", "(none)"},
    {"a\\.b", "axb a.b", true, 4, "a.b", "(none)"},
    {"(a|aa)+c", "aaaaac", true, 0, "aaaaac", "a"},
};

TEST(RegExpTest, SearchesFollowTheDialect) {
  for (const SearchCase& testCase : kSearchCases) {
    SCOPED_TRACE(std::string("pattern '") + testCase.pattern + "' text '" + testCase.text +
                 (testCase.caseSensitive ? "'" : "' ignoring case"));
    CRegExp expression;
    expression.SetCaseSensitive(testCase.caseSensitive);
    ASSERT_NE(expression.RegComp(testCase.pattern), nullptr);
    ASSERT_EQ(expression.RegFind(testCase.text), testCase.offset);
    if (testCase.offset < 0) {
      EXPECT_EQ(expression.GetMatchCopy(), nullptr);
      continue;
    }
    EXPECT_STREQ(expression.GetMatchCopy(), testCase.match);
    EXPECT_EQ(expression.GetMatchLength(), static_cast<int32_t>(strlen(testCase.match)));
    EXPECT_EQ(GroupText(expression, 1), testCase.group1);
  }
}

TEST(RegExpTest, GroupsKeepTheCaptureOfTheirLastPass) {
  CRegExp expression;
  ASSERT_NE(expression.RegComp("((a)|b)+"), nullptr);
  ASSERT_EQ(expression.RegFind("xab"), 1);
  EXPECT_EQ(GroupText(expression, 1), "b");
  // The last pass skipped group 2; the earlier pass's capture stays.
  EXPECT_EQ(GroupText(expression, 2), "a");
  EXPECT_EQ(GroupText(expression, 3), "(none)");
}

TEST(RegExpTest, CompileFailuresLeaveNoProgram) {
  const char* const kBadPatterns[] = {
      "a**", "a+?", "*a", "+", "(|*)", "(a", "a)", "[a", "[^]", "[z-a]", "[a-\xe9]", "ab\\",
      "(a*)*", "()+", "(^)*", "(1)(2)(3)(4)(5)(6)(7)(8)(9)(10)",
  };
  for (const char* badPattern : kBadPatterns) {
    SCOPED_TRACE(badPattern);
    CRegExp expression;
    ASSERT_NE(expression.RegComp("a"), nullptr);
    EXPECT_EQ(expression.RegComp(badPattern), nullptr);
    EXPECT_FALSE(expression.IsCompiled());
    EXPECT_STREQ(expression.GetPattern().GetTextOrEmpty(), badPattern);
    EXPECT_EQ(expression.RegFind("a"), -1);  // the earlier program is gone
  }
  CRegExp expression;
  EXPECT_EQ(expression.RegFind("a"), -1);
  EXPECT_EQ(expression.RegComp(nullptr), nullptr);
  EXPECT_EQ(expression.RegFind(nullptr), -1);
  // Nine groups, '?' on an empty operand and a quoted special character all compile.
  EXPECT_NE(expression.RegComp("(1)(2)(3)(4)(5)(6)(7)(8)(9)"), nullptr);
  EXPECT_NE(expression.RegComp("(a*)?b"), nullptr);
  EXPECT_NE(expression.RegComp("\\*"), nullptr);
  EXPECT_EQ(expression.RegFind("a*b"), 1);
}

TEST(RegExpTest, StockPatternsCompile) { EXPECT_EQ(TestRegexStockPatterns(), 0); }

TEST(RegExpTest, ReplaceStringExpandsTheLastMatch) {
  CRegExp expression;
  ASSERT_NE(expression.RegComp("(b+)"), nullptr);
  EXPECT_EQ(Replaced(expression, "&"), "(null)");  // nothing searched yet
  char text[] = "abbc";
  ASSERT_EQ(expression.RegFind(text), 1);
  memset(text, 'z', 4);  // the expansion uses the copy of the match, not the text
  EXPECT_EQ(Replaced(expression, "<\\1>&\\&\\\\"), "<bb>bb&\\");
  EXPECT_EQ(Replaced(expression, "\\x\\2\\0-"), "\\xbb-");
  EXPECT_EQ(Replaced(expression, "trailing\\"), "trailing\\");
  EXPECT_EQ(Replaced(expression, nullptr), "(null)");
  ASSERT_EQ(expression.RegFind("xyz"), -1);
  EXPECT_EQ(Replaced(expression, "&"), "(null)");

  ASSERT_NE(expression.RegComp("(a)|(b)"), nullptr);
  ASSERT_EQ(expression.RegFind("xb"), 1);
  EXPECT_EQ(Replaced(expression, "[\\1][\\2]"), "[][b]");
}

// --- Bounds ----------------------------------------------------------------------------

// Runs the search on a thread with the 2 MB stack of the system's worker threads.
int32_t FindOnSmallStack(CRegExp& expression, const char* text) {
  struct Job {
    CRegExp* expression;
    const char* text;
    int32_t result;
  } job{&expression, text, -2};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 2 * 1024 * 1024);
  pthread_t thread;
  int created = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        Job* running = static_cast<Job*>(argument);
        running->result = running->expression->RegFind(running->text);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) return -3;
  pthread_join(thread, nullptr);
  return job.result;
}

std::string Repeated(const char* unit, int count) {
  std::string result;
  for (int i = 0; i < count; ++i) result += unit;
  return result;
}

TEST(RegExpTest, DeepLoopsMatchOnAWorkerStack) {
  CRegExp expression;
  ASSERT_NE(expression.RegComp("x(ab)*c"), nullptr);
  std::string shallow = "x" + Repeated("ab", 1000) + "c";
  EXPECT_EQ(FindOnSmallStack(expression, shallow.c_str()), 0);
  EXPECT_EQ(GroupSpan(expression, shallow.c_str(), 1).start, 1 + 2 * 999);

  // Far deeper than a 2 MB stack could hold as recursion.
  std::string deep = "x" + Repeated("ab", 200000) + "c";
  EXPECT_EQ(FindOnSmallStack(expression, deep.c_str()), 0);
  EXPECT_FALSE(expression.WasSearchAborted());
  EXPECT_EQ(expression.GetMatchLength(), static_cast<int32_t>(deep.size()));
  EXPECT_EQ(GroupSpan(expression, deep.c_str(), 1).start, 1 + 2 * 199999);
}

// Mail-sized padding in front of the real text: each search must still answer, and fast.
// (The expected offsets were checked against the C library's POSIX matcher, which takes
// many seconds on each of these texts.)
TEST(RegExpTest, PaddedTextsOf100KBStillAnswer) {
  const std::string letters = Repeated("a", 100000);
  struct Case {
    const char* pattern;
    std::string text;
    int32_t expected;
  };
  const Case cases[] = {
      {"a+b", letters + " ab", 100001},
      {"a+b", letters + " a", -1},
      {"[a-z]+@[a-z]+\\.com", letters + " x@y.com", 100001},
      {"[a-z]+@[a-z]+\\.com", letters + " x@y.org", -1},
      {"(a|b)*c", letters + "c", 0},
      {"(a|b)*c", letters + " c", 100001},
      {"(a|b)*c", letters + " ", -1},
      {"x.*y", "y" + Repeated("x", 100000), -1},
      {"(ab)*c", "c" + Repeated("ab", 50000), 0},
      {"(a|aa)+c", "c" + letters + "b", -1},
      {"(a*b|a)*d", letters + "d", 0},
      {"(.*)(.*)(.*)z", letters, -1},
      // A repeat behind a repeat is visited at every position of the run, from its end
      // backwards (found by fuzzing: each visit used to count the whole run again).
      {"x.*.*&", Repeated("xxxxabcd", 12500), -1},
      {"x.*.*&", Repeated("xxxxabcd", 12500) + "&", 0},
  };
  for (const Case& c : cases) {
    CRegExp expression;
    ASSERT_NE(expression.RegComp(c.pattern), nullptr) << c.pattern;
    EXPECT_EQ(FindOnSmallStack(expression, c.text.c_str()), c.expected) << c.pattern;
    EXPECT_FALSE(expression.WasSearchAborted()) << c.pattern;
  }
}

TEST(RegExpTest, ExponentialBacktrackingEndsWithAnAnswer) {
  CRegExp expression;
  ASSERT_NE(expression.RegComp("(a|aa)+c"), nullptr);
  // Every way to split 90 a's into a and aa would be tried before giving up at 'b'; the
  // explored positions are remembered, so the search ends at once with a true answer.
  std::string text = "c" + Repeated("a", 90) + "b";
  EXPECT_EQ(expression.RegFind(text.c_str()), -1);
  EXPECT_FALSE(expression.WasSearchAborted());
  EXPECT_EQ(expression.RegFind("xaac"), 1);
}

TEST(RegExpTest, APassedBoundIsReportedAsAborted) {
  // So many nodes that a long text gets no visited bitmap: only the step bounds stop the
  // exponential alternative, and the caller learns that the -1 is no answer.
  std::string pattern = "(a|aa)+c|" + Repeated("[q]", 6000);
  CRegExp expression;
  ASSERT_NE(expression.RegComp(pattern.c_str()), nullptr);
  std::string text = "c" + Repeated("a", 12000) + "b";
  EXPECT_EQ(expression.RegFind(text.c_str()), -1);
  EXPECT_TRUE(expression.WasSearchAborted());
  // The next search starts afresh.
  EXPECT_EQ(expression.RegFind("xaac"), 1);
  EXPECT_FALSE(expression.WasSearchAborted());
}

TEST(RegExpTest, ProgramSizeIsBoundByTheLinkOffsets) {
  // BRANCH, EXACTLY, the literal and its zero, END: the literal length plus 10 bytes.
  std::string fits(CRegExp::kMaxProgramSize - 10, 'q');
  CRegExp expression;
  ASSERT_NE(expression.RegComp(fits.c_str()), nullptr);
  std::string text = "x" + fits;
  EXPECT_EQ(expression.RegFind(text.c_str()), 1);
  std::string tooLong = fits + "q";
  EXPECT_EQ(expression.RegComp(tooLong.c_str()), nullptr);
  // Ranges make large programs from short patterns; the loop must still link backwards.
  std::string classes = "(" + Repeated("[ -~]", 120) + ")*!";
  ASSERT_NE(expression.RegComp(classes.c_str()), nullptr);
  std::string classText = Repeated("a", 240) + "!";
  EXPECT_EQ(expression.RegFind(classText.c_str()), 0);
  EXPECT_EQ(expression.GetMatchLength(), 241);
  std::string tooManyClasses = "(" + Repeated("[ -~]", 400) + ")*!";
  EXPECT_EQ(expression.RegComp(tooManyClasses.c_str()), nullptr);
}

}  // namespace

namespace {

// A search from inside a text counts from the text's start and keeps '^' for that start.
TEST(RegExpFindFromTest, OffsetsCountFromTheTextAndAnchorsStayAtItsStart) {
  struct Case {
    const char* pattern;
    const char* text;
    int32_t startOffset;
    int32_t expected;
  };
  const Case cases[] = {
      {"b+", "abab", 0, 1},  {"b+", "abab", 2, 3},   {"^a", "abab", 0, 0},
      {"^a", "abab", 1, -1}, {"a$", "aba", 1, 2},    {"x*", "abc", 3, 3},
      {"b", "abab", 4, -1},  {"b", "abab", 5, -1},   {"b", "abab", -1, -1},
      {"ab", "xabab", 2, 3}, {"(b)a", "abab", 1, 1},
  };
  for (const Case& c : cases) {
    CRegExp regex;
    ASSERT_NE(regex.RegComp(c.pattern), nullptr) << c.pattern;
    EXPECT_EQ(regex.RegFindFrom(c.text, c.startOffset), c.expected)
        << c.pattern << " in " << c.text << " from " << c.startOffset;
    if (c.expected >= 0) {
      EXPECT_EQ(regex.GetGroupStart(0), c.text + c.expected);
    }
  }
}

}  // namespace
