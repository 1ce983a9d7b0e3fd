// CRandomText: word blanking, the shape of generated text, vocabularies from word lists,
// and the Zipf distribution of a million generated words (chi-square in Python).
#include "shared/email/text/random_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "shared/base/numbers/pseudo_random.h"
#include "shared/email/text/word_set.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// The explicit length keeps a zero byte inside the text from cutting a comparison short.
std::string Text(const CStr& text) { return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength())); }

// Splits at every byte that is not a letter and lower-cases the rest, so "The cat." gives "the"
// and "cat". Capitals at the start of a sentence thus do not hinder a lookup in the vocabulary.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The added blank ends a word that reaches the end of the text; without it that word would never
  // be stored.
  for (char c : text + " ") {
    // The cast matters because std::isalpha is undefined for negative values, which a plain char
    // may hold for bytes from 0x80 on.
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

}  // namespace

TEST(RandomTextTest, RemoveListedWordsBlanksWholeRuns) {
  CWordSet first(16);
  first.Add("widget");
  first.Add("b2b");
  CWordSet second(16);
  second.Add("now");
  // In the fourth row "widgets" stays because the whole run must match, not its beginning. The
  // byte 0xE9 is no ASCII letter, so it ends the run "B2B" and "widget" after it is blanked as a
  // run of its own. A null pointer stands for an absent set.
  const struct {
    const char* text;
    const CWordSet* first;
    const CWordSet* second;
    const char* blanked;
  } cases[] = {
      {"Buy Widget-2 now", &first, nullptr, "Buy       -2 now"},
      {"Buy Widget-2 now", &first, &second, "Buy       -2    "},
      {"Buy Widget-2 now", nullptr, &second, "Buy Widget-2    "},
      {"widgets b2b B2B\xE9widget", &first, nullptr, "widgets        \xE9      "},
      {"Buy Widget-2 now", nullptr, nullptr, "Buy Widget-2 now"},
  };
  for (const auto& row : cases) {
    // Blanking changes the buffer in place, so each row needs a fresh text.
    CRandomText text;
    text.AssignCString(row.text);
    text.RemoveListedWords(row.first, row.second);
    EXPECT_EQ(Text(text), row.blanked) << row.text;
  }
}

TEST(RandomTextTest, GeneratedTextHasSentencesAndNewExtraWords) {
  // Seeding comes before GenerateWords because the vocabulary consumes draws as well as the
  // sentences.
  SeedPseudoRandom(1);
  CRandomText text;
  text.GenerateWords(2000, nullptr);
  text.Generate(100, 10, 20);
  const std::string generated = Text(text);
  ASSERT_FALSE(generated.empty());
  EXPECT_TRUE(std::isupper(static_cast<unsigned char>(generated[0]))) << generated;
  EXPECT_NE(generated.find_first_of(".,?!:'\""), std::string::npos) << generated;

  std::set<std::string> vocabulary;
  for (int32_t index = 0; index < text.GetVocabularySize(); index++) vocabulary.insert(text.GetVocabularyWord(index));
  const std::vector<std::string> words = Words(generated);
  // 100 sentence words and 20 extra ones. The count also shows that words hold letters only, since
  // a digit or apostrophe inside one would split it in two. The assertion guards the indexing
  // below.
  ASSERT_EQ(words.size(), 120u);
  for (size_t index = 0; index < 100; index++) EXPECT_EQ(vocabulary.count(words[index]), 1u) << words[index];
  std::set<std::string> extras;
  // The extra words follow the sentences, so they occupy positions 100 to 119.
  for (size_t index = 100; index < 120; index++) {
    EXPECT_EQ(vocabulary.count(words[index]), 0u) << words[index];
    EXPECT_TRUE(extras.insert(words[index]).second) << "an extra word came twice: " << words[index];
  }

  // The same seed gives the same text again.
  SeedPseudoRandom(1);
  // A new object is needed: the first already holds 2000 words, so GenerateWords would draw
  // nothing there and the sentences would start from another point of the sequence.
  CRandomText again;
  again.GenerateWords(2000, nullptr);
  again.Generate(100, 10, 20);
  EXPECT_EQ(Text(again), generated);
}

// A vocabulary of one word and a mean sentence length of 0 make text instead of stepping
// outside the vocabulary or dividing by zero.
TEST(RandomTextTest, DegenerateArgumentsStillMakeText) {
  SeedPseudoRandom(3);
  CRandomText text;
  text.GenerateWords(1, nullptr);
  text.Generate(50, 0, 0);
  const std::vector<std::string> words = Words(Text(text));
  ASSERT_EQ(words.size(), 50u);
  // Words lower-cases the text, so equality also requires the vocabulary word itself to be in
  // lower case.
  for (const std::string& word : words) EXPECT_EQ(word, text.GetVocabularyWord(0));
}

TEST(RandomTextTest, VocabularyStartsWithTheWordList) {
  ScopedTestFolder folder;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read. The content covers leading blanks, a CR, a trailing tab, an empty
  // line, a repeated word, a capital and a last line without a line end.
  std::ofstream(folder.Join("words.txt"), std::ios::binary) << "  the\r\nof\t\n\nthe\nAnd\nto";
  CRandomText text;
  text.GenerateWords(6, folder.Join("words.txt").c_str());
  // Four distinct words come from the list, and two random ones fill the vocabulary up to 6.
  ASSERT_EQ(text.GetVocabularySize(), 6);
  const std::vector<std::string> expected = {"the", "of", "and", "to"};
  for (int32_t index = 0; index < 4; index++) EXPECT_EQ(text.GetVocabularyWord(index), expected[index]);

  CRandomText shortList;
  // A size below the number of listed words ends the vocabulary early, at 2 of the 4.
  shortList.GenerateWords(2, folder.Join("words.txt").c_str());
  EXPECT_EQ(shortList.GetVocabularySize(), 2);
  CRandomText unreadable;
  unreadable.GenerateWords(3, folder.Join("none.txt").c_str());
  EXPECT_EQ(unreadable.GetVocabularySize(), 3);
}

// Counts a million generated words by vocabulary position and lets Python compare the
// counts with the distribution the table and the one-step jitter give.
TEST(RandomTextTest, WordRanksFollowTheZipfTable) {
  constexpr int32_t kVocabulary = 50000;
  constexpr int32_t kWords = 1000000;
  // The fixed seed makes the outcome repeatable. With changing seeds, a limit at p = 0.001 would
  // reject even a correct generator about once in a thousand runs.
  SeedPseudoRandom(12345);
  CRandomText text;
  text.GenerateWords(kVocabulary, nullptr);
  text.Generate(kWords, 10, 0);
  std::map<std::string, int32_t> position;
  for (int32_t index = 0; index < kVocabulary; index++) position[text.GetVocabularyWord(index)] = index;
  std::vector<int64_t> counts(kVocabulary);
  // No extra words were asked for, so each word must have a position; at() throws for an unknown
  // one and so fails the test.
  for (const std::string& word : Words(Text(text))) counts[static_cast<size_t>(position.at(word))]++;

  ScopedTestFolder folder;
  {
    // The inner scope closes the file, so all counts are on disk before Python opens it.
    std::ofstream out(folder.Join("counts.txt"));
    for (int64_t count : counts) out << count << '\n';
  }
  // Under "python3 -c" the first argument after the script is sys.argv[1], here the path of the
  // counts. Table index 6999 stands for the 43,001 positions 6999 to 49999. At the edges a step
  // down from 0 stays at 0, and a step up from 49999 lands on 49998. The degrees of freedom start
  // at -1 because they are one fewer than the bins.
  static constexpr char kScript[] = R"PY(
import bisect, math, sys
counts = [int(line) for line in open(sys.argv[1])]
n, table_size = len(counts), 7000
h = 0.0
for k in range(1, n + 1):
    h += 1.0 / k
table, cumulative = [], 0.0
for k in range(1, table_size + 1):
    cumulative += 1.0 / (k * h)
    table.append(cumulative)
table[-1] = 1.0
# The draw is m / n for m = 1 .. n - 1, each equally likely; a draw that lands on the
# table's last entry is spread evenly over the positions past the table.
base = [0.0] * n
tail_draws = 0
for m in range(1, n):
    k = bisect.bisect_left(table, m / n)
    if k == table_size - 1:
        tail_draws += 1
    else:
        base[k] += 1.0 / (n - 1)
for j in range(table_size - 1, n):
    base[j] = tail_draws / ((n - 1) * (n - (table_size - 1)))
# The position then moves one down, none or one up; it stays in the vocabulary.
q = [0.0] * n
for k, weight in enumerate(base):
    for step in (-1, 0, 1):
        j = k + step
        j = 0 if j < 0 else (j - 2 if j >= n else j)
        q[j] += weight / 3
# Bins of at least 50 expected words.
total = sum(counts)
bins, expected, observed = [], 0.0, 0
chi, degrees = 0.0, -1
for j in range(n):
    expected += q[j] * total
    observed += counts[j]
    if expected >= 50 or j == n - 1:
        chi += (observed - expected) ** 2 / expected
        degrees += 1
        expected, observed = 0.0, 0
# Wilson-Hilferty: the chi-square quantile at p = 0.001.
z = 3.09
limit = degrees * (1 - 2 / (9 * degrees) + z * math.sqrt(2 / (9 * degrees))) ** 3
print("chi2=%.1f df=%d limit=%.1f" % (chi, degrees, limit))
sys.exit(0 if chi < limit else 1)
)PY";
  // The script exits with 0 only when chi-square is below the limit. Its output and errors are
  // shown on failure, so the statistic or a Python traceback can be read.
  const ProgramRun run = RunProgram({"python3", "-c", kScript, folder.Join("counts.txt")});
  EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
}
