// Tests of FindCommonPhrases, FindCommonSubstrings and CPhraseList: the edge cases on a
// table, the out-of-memory path, and random texts against a brute-force Python oracle
// (the longest common run at every position, duplicates ignoring case, counts, and the
// maximal common substrings).
#include "shared/base/lists/common_phrases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "shared/base/lists/fuzzy_list_self_test.h"
#include "shared/base/lists/phrase_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/testing/realloc_failure.h"
#include "shared/platform/testing/run_program.h"

namespace {

// Checks the phrase and substring searches first on small hand-worked texts, then against the
// Python program in kOracle, which solves random cases by brute force. The helpers turn results
// into plain vectors that can be compared: InOrder also checks the sort order, and Sorted removes
// the dependence on slot order. The random test reads the oracle's output line by line, gathers
// one case in local variables and runs the code under test when the "end" line arrives. It needs
// the interpreter at this path.
constexpr char kPhrasesPython[] = "/usr/bin/python3";

using Phrases = std::vector<std::pair<std::string, int32_t>>;  // text, count

std::unique_ptr<CSZList> ListOf(const std::vector<std::string>& texts) {
  auto list = std::make_unique<CSZList>();
  for (const std::string& text : texts) list->Add(text.c_str());
  return list;
}

// The list's phrases in order, after checking that the order is ComparePhrases'.
Phrases InOrder(const CPhraseList& phrases) {
  Phrases result;
  for (int32_t index = 0; index < phrases.count; index++) {
    if (index > 0) {
      // ComparePhrases takes pointers to the slots, as a sort callback does. Zero is accepted
      // because phrases of equal count and length have no fixed order.
      EXPECT_LE(ComparePhrases(&phrases.items[index - 1], &phrases.items[index]), 0);
    }
    result.emplace_back(phrases.items[index]->text.GetTextOrEmpty(), phrases.items[index]->count);
  }
  return result;
}

// Frees in the order the interface asks for: the texts while the array can still be walked, then
// the array.
struct SubstringsDeleter {
  void operator()(char** array) const {
    FreeSubstringTexts(array);
    std::free(array);
  }
};
using Substrings = std::unique_ptr<char*, SubstringsDeleter>;

// The array's order depends on which slots were refilled, so the texts are sorted before
// comparing. A null array gives an empty vector.
std::vector<std::string> Sorted(char** array) {
  std::vector<std::string> texts;
  for (char** slot = array; slot != nullptr && *slot != nullptr; slot++) texts.emplace_back(*slot);
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST(CommonPhrasesTest, EdgeCases) {
  CPhraseList none;
  const auto one = ListOf({"cheap pills now"});
  // A single text forms no pair, so there is no phrase even with a minimum count of 0.
  EXPECT_EQ(FindCommonPhrases(*one, none, 4, 0), 0);
  EXPECT_EQ(none.count, 0);

  CPhraseList phrases;
  const auto two = ListOf({"cheap pills now", "cheap pills today"});
  // The shared "cheap pills " has 12 bytes. Starts 0 to 8 leave at least 4 of them, which makes
  // nine phrases; start 9 leaves only "ls ".
  EXPECT_EQ(FindCommonPhrases(*two, phrases, 4, 1), 9);
  // All counts are equal, so the longer phrase comes first.
  const Phrases expected = {{"cheap pills ", 2}, {"heap pills ", 2}, {"eap pills ", 2},
                            {"ap pills ", 2},    {"p pills ", 2},    {" pills ", 2},
                            {"pills ", 2},       {"ills ", 2},       {"lls ", 2}};
  EXPECT_EQ(InOrder(phrases), expected);
  CPhraseList fresh;
  EXPECT_EQ(FindCommonPhrases(*two, fresh, 4, 2), 0);  // none in more than 2 texts

  // "FREE" equals the phrase "free" found first ignoring case and is not added again;
  // counting ignores case too, and an empty slot is no text.
  CPhraseList mixed;
  const auto cases = ListOf({"free", "FREE", "free", "FREE"});
  cases->Add(nullptr);
  // Runs are compared exactly, so "free" is found through the first and third texts. It then
  // counts in all four, and 4 is above the minimum of 3.
  EXPECT_EQ(FindCommonPhrases(*cases, mixed, 4, 3), 1);
  EXPECT_EQ(InOrder(mixed), (Phrases{{"free", 4}}));

  const Substrings common(FindCommonSubstrings("abcde", "xbcdy"));
  // The runs found are "bcd", "cd" and "d"; the last two lie inside the first and are dropped.
  EXPECT_EQ(Sorted(common.get()), std::vector<std::string>{"bcd"});
  const Substrings disjoint(FindCommonSubstrings("abc", "xyz"));
  // Texts that share nothing give an array holding only its terminator, not null.
  ASSERT_NE(disjoint, nullptr);
  EXPECT_EQ(disjoint.get()[0], nullptr);
  EXPECT_EQ(FindCommonSubstrings(nullptr, "abc"), nullptr);
  EXPECT_EQ(FindCommonSubstrings("abc", nullptr), nullptr);
}

TEST(CommonPhrasesTest, MaximalSubstringsReplaceTheRunsTheyHold) {
  char** array = nullptr;
  array = AddMaximalSubstring(array, "bc", 2);
  array = AddMaximalSubstring(array, "xy", 2);
  array = AddMaximalSubstring(array, "b", 1);       // inside "bc": dropped
  array = AddMaximalSubstring(array, "abcxyz", 6);  // holds both: they leave
  // Takes ownership only after the last call, because each call may move the array.
  const Substrings result(array);
  EXPECT_EQ(Sorted(result.get()), std::vector<std::string>{"abcxyz"});

  // Out of memory: null, and the array went with its texts (the sanitizer build sees
  // any leak).
  char** doomed = AddMaximalSubstring(nullptr, "first", 5);
  ASSERT_NE(doomed, nullptr);
  // Set up after the first array exists, so that the refusal hits the growth for "second".
  ScopedReallocFailure failure;
  EXPECT_EQ(AddMaximalSubstring(doomed, "second", 6), nullptr);
  // One refusal shows that the call gave up at once and did not try again.
  EXPECT_EQ(failure.Refused(), 1);
}

TEST(PhraseListTest, InsertFindAndSort) {
  CPhraseList list;
  auto add = [&list](int32_t index, const char* text, int32_t count) {
    auto phrase = std::make_unique<CPhrase>(text, static_cast<int32_t>(std::strlen(text)));
    phrase->count = count;
    return list.InsertAt(index, std::move(phrase));
  };
  EXPECT_EQ(add(-1, "one", 1), 0);
  EXPECT_EQ(add(-1, "three", 3), 1);
  EXPECT_EQ(add(0, "Two", 3), 0);  // inside: the others move up
  // An index of -2 is refused with -1, and the count below shows that nothing was added.
  EXPECT_EQ(add(-2, "lost", 1), -1);
  EXPECT_EQ(list.count, 3);
  EXPECT_EQ(list.Find("two"), 0);
  EXPECT_EQ(list.Find("ONE"), 1);
  // Find compares whole texts, so the beginning of "one" is no match.
  EXPECT_EQ(list.Find("on"), -1);
  EXPECT_EQ(list.Find(nullptr), -1);
  EXPECT_EQ(list.sorted, 0);
  EXPECT_EQ(list.Sort(nullptr), 0);
  // "three" and "Two" share the count 3, so the longer text leads.
  EXPECT_EQ(InOrder(list), (Phrases{{"three", 3}, {"Two", 3}, {"one", 1}}));
  // A sorted list is not sorted again until something is inserted.
  list.items[2]->count = 9;
  // The new count of 9 would put "one" first, but the sorted flag makes this call do nothing.
  // FindCommonPhrases clears the flag after counting for this reason.
  list.Sort(nullptr);
  EXPECT_STREQ(list.items[0]->text.GetTextOrEmpty(), "three");
}

TEST(CommonPhrasesTest, SelfTestFindsTheSharedWording) {
  CStr report;
  const int32_t found = FuzzyListSelfTest(report);
  EXPECT_GT(found, 0);
  const std::string text = report.GetTextOrEmpty();
  EXPECT_NE(text.find("6 'cheap pills online'\n"), std::string::npos) << text;
  // The report has one line for each phrase found and one more.
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')),
            static_cast<size_t>(found) + 1);
}

// Random cases and their expected phrases, one field per tab:
//   case <minimum length> <minimum count> <answer>, then text <text> lines, phrase
//   <count> <text> lines, substrings <text>... (of the first two texts), end.
constexpr char kOracle[] = R"py(
import random
random.seed(55)

def phrases(texts, minimum_length, minimum_count):
    minimum_length = max(minimum_length, 1)
    found = []
    for i in range(len(texts)):
        for j in range(i + 1, len(texts)):
            a, b = texts[i], texts[j]
            for p in range(len(a)):
                n = 0
                while p + n < len(a) and a[p:p + n + 1] in b:
                    n += 1
                run = a[p:p + n]
                if n >= minimum_length and all(run.lower() != f[0].lower() for f in found):
                    found.append([run, 0])
    for f in found:
        f[1] = sum(1 for t in texts if f[0].lower() in t.lower())
    found.sort(key=lambda f: (-f[1], -len(f[0])))
    answer = 0
    while answer < len(found) and found[answer][1] > minimum_count:
        answer += 1
    return found, answer

def maximal(a, b):
    runs = set()
    for p in range(len(a)):
        n = 0
        while p + n < len(a) and a[p:p + n + 1] in b:
            n += 1
        if n:
            runs.add(a[p:p + n])
    return sorted(r for r in runs if not any(r != q and r in q for q in runs))

for case in range(400):
    alphabet = random.choice(['ab', 'abAB ', 'abcABC .', 'xyzXYZ12 '])
    texts = [''.join(random.choice(alphabet) for _ in range(random.randint(0, 24)))
             for _ in range(random.randint(1, 6))]
    minimum_length, minimum_count = random.randint(0, 4), random.randint(0, 3)
    found, answer = phrases(texts, minimum_length, minimum_count)
    print('case\t%d\t%d\t%d' % (minimum_length, minimum_count, answer))
    for t in texts:
        print('text\t' + t)
    for text, count in found:
        print('phrase\t%d\t%s' % (count, text))
    if len(texts) > 1:
        print('\t'.join(['substrings'] + maximal(texts[0], texts[1])))
    print('end')
)py";

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  // getline yields no empty field after a final tab, so "text" and a tab would give one field;
  // this adds the empty second one.
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

// Lines before "end" only fill the variables below; the comparison happens once the case is
// complete.
TEST(CommonPhrasesTest, RandomTextsAgreeWithABruteForceOracle) {
  const ProgramRun run = RunProgram({kPhrasesPython, "-c", kOracle}, 120000);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  std::istringstream lines(run.output);
  std::string line;
  int32_t cases = 0;
  int32_t minimumLength = 0;
  int32_t minimumCount = 0;
  int32_t answer = 0;
  std::vector<std::string> texts;
  Phrases expected;
  std::vector<std::string> substrings;
  bool hasSubstrings = false;
  while (std::getline(lines, line)) {
    const std::vector<std::string> fields = Fields(line);
    // Every line of the oracle begins with its keyword, so there is a first field. A blank line
    // would have none.
    if (fields[0] == "case") {
      minimumLength = std::atoi(fields[1].c_str());
      minimumCount = std::atoi(fields[2].c_str());
      answer = std::atoi(fields[3].c_str());
      texts.clear();
      expected.clear();
      substrings.clear();
      // Must be reset for each case: a case with a single text prints no substrings line and would
      // otherwise be checked against the previous one's.
      hasSubstrings = false;
    } else if (fields[0] == "text") {
      texts.push_back(fields.size() > 1 ? fields[1] : "");
    } else if (fields[0] == "phrase") {
      expected.emplace_back(fields.size() > 2 ? fields[2] : "", std::atoi(fields[1].c_str()));
    } else if (fields[0] == "substrings") {
      // Skips the keyword. The list may end up empty, so the flag, not its size, tells that the
      // line was there.
      substrings.assign(fields.begin() + 1, fields.end());
      hasSubstrings = true;
    } else if (fields[0] == "end") {
      cases++;
      std::string label;
      for (const std::string& text : texts) label += "[" + text + "] ";
      const auto list = ListOf(texts);
      CPhraseList phrases;
      EXPECT_EQ(FindCommonPhrases(*list, phrases, minimumLength, minimumCount), answer) << label;
      // Phrases of equal count and length may come in either order.
      Phrases got = InOrder(phrases);
      // InOrder has checked the real order already; sorting both sides by text and then count only
      // removes the freedom among ties.
      std::sort(got.begin(), got.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(got, expected) << label;
      if (hasSubstrings) {
        // The oracle prints a substrings line only for two or more texts, so both indices exist.
        const Substrings result(FindCommonSubstrings(texts[0].c_str(), texts[1].c_str()));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(Sorted(result.get()), substrings) << label;
      }
    }
  }
  // Matches the number of cases the oracle generates, so output that is cut short or empty cannot
  // pass unnoticed.
  EXPECT_EQ(cases, 400);
}

}  // namespace
