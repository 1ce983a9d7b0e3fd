// The n-gram classifier: fingerprints of texts (counted against a plain count of every
// n-gram), fingerprint files (read, written and dumped), the out-of-place distance, the
// configuration's syntax and the forms of the result.
#include "shared/email/text/text_cat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Keying by n-gram text lets two fingerprints be compared without regard to the order of their
// entries. A text that occurred twice would collapse into one key with the later rank, so this
// view alone cannot show duplicates.
std::map<std::string, int32_t> Ranks(const TextCatFingerprint& fingerprint) {
  std::map<std::string, int32_t> ranks;
  for (const TextCatNgram& ngram : fingerprint.entries) ranks[ngram.text] = ngram.rank;
  return ranks;
}

// Builds an unnamed fingerprint and expects success. The check does not stop the test: a text too
// short to classify is reported here, and the object is still returned, so further failures may
// follow from the same cause.
std::unique_ptr<TextCatFingerprint> FromText(const std::string& text) {
  auto fingerprint = FingerprintNew(nullptr);
  EXPECT_EQ(FingerprintFromText(*fingerprint, text.data(), text.size(), kMaxFingerprintNgrams), 1) << text;
  return fingerprint;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a caller reads it. Binary mode keeps the "\r" and "\n" bytes of the samples as written.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The n-grams of a fingerprint in rank order, one a line: a fingerprint file.
std::string FileOf(const TextCatFingerprint& fingerprint) {
  std::vector<std::string> lines(fingerprint.entries.size());
  // Entries stand in text order, so each is placed by its rank. The ranks must run from 0 to size
  // - 1 without gaps: a larger one would write past the vector, a missing one would leave a line
  // without an n-gram.
  for (const TextCatNgram& ngram : fingerprint.entries) lines[static_cast<size_t>(ngram.rank)] = ngram.text;
  std::string file;
  // The number after the tab may be the same on every line, because the reader takes only the
  // first token and derives the rank from the line order.
  for (const std::string& line : lines) file += line + "\t1\n";
  return file;
}

// Both texts are arrays rather than pointers, so sizeof gives their length plus one for the
// terminator; the distance 0 check in ResultForms relies on that.
constexpr char kGermanText[] =
    "Der schnelle braune Fuchs springt ueber den faulen Hund und die Katze schlaeft im Garten "
    "unter dem alten Baum, waehrend die Kinder in der Schule sind und lernen.";
constexpr char kEnglishText[] =
    "The quick brown fox jumps over the lazy dog while the cat sleeps in the garden under the "
    "old tree and the children are at school where they learn.";

}  // namespace

TEST(TextCatFingerprintTest, ShortTextsGiveNoFingerprint) {
  // The cases fail for different reasons: no bytes at all, too few bytes, and enough bytes but too
  // little left once runs of digits and blanks shrink to a single '_'. The last one has 31 bytes
  // and still fails, since only 17 remain after that step.
  const std::string cases[] = {
      "",
      "twenty-four bytes of txt",             // 24 bytes
      "1234567890 1234567890 12345 67890",    // only separators: "_"
      "ab 12 cd 34 ef 56 gh 78 ij 90 k",      // 31 bytes, "_ab_cd_ef_gh_ij_k" is 17
  };
  for (const std::string& text : cases) {
    auto fingerprint = FingerprintNew(nullptr);
    EXPECT_EQ(FingerprintFromText(*fingerprint, text.data(), text.size(), kMaxFingerprintNgrams), 0) << text;
    EXPECT_EQ(FingerprintSize(*fingerprint), 0);
  }
  auto fingerprint = FingerprintNew(nullptr);
  // A null text must be refused even though the size claims 100 bytes.
  EXPECT_EQ(FingerprintFromText(*fingerprint, nullptr, 100, kMaxFingerprintNgrams), 0);
}

// "_abc_abc_abc_abc_abc_abc_abc": seven of most n-grams, six of those that end in '_'
// (the last word has none behind it); none holds '_' inside.
TEST(TextCatFingerprintTest, CountsNgramsUpToTheWordBoundary) {
  // The separators vary on purpose: "\t " and " 123 " must each count as one word boundary, just
  // as a single blank or newline does. Otherwise "_" would be counted more often than the words,
  // or n-grams with two '_' would appear.
  auto fingerprint = FromText("abc abc\t abc 123 abc\nabc abc abc");
  const std::map<std::string, int32_t> ranks = Ranks(*fingerprint);
  const std::set<std::string> expected = {"_", "_a", "_ab", "_abc", "_abc_", "a", "ab",
                                          "abc", "abc_", "b", "bc", "bc_", "c", "c_"};
  std::set<std::string> found;
  for (const auto& [ngram, rank] : ranks) found.insert(ngram);
  EXPECT_EQ(found, expected);
  // Ten of the fourteen n-grams occur seven times and take ranks 0 to 9, in whatever order. The
  // four that occur six times must therefore have ranks 10 to 13.
  for (const char* rarer : {"_abc_", "abc_", "bc_", "c_"}) EXPECT_GE(ranks.at(rarer), 10) << rarer;
  // Entries are sorted by text.
  for (size_t index = 1; index < fingerprint->entries.size(); index++) {
    // The strict comparison also rules out two entries with the same text. Making the left side a
    // std::string compares the characters, not two addresses.
    EXPECT_LT(std::string(fingerprint->entries[index - 1].text), fingerprint->entries[index].text);
  }
}

// Beyond 400 distinct n-grams the most frequent are kept, ranked by falling count.
TEST(TextCatFingerprintTest, KeepsTheMostFrequentNgramsInRankOrder) {
  std::string text;
  // The four moduli differ, so the letters drift against each other and give far more than 400
  // distinct n-grams, the same on every run. Word 1, for example, is 'b', 'h', 'b' and the byte
  // 0xE1.
  for (int word = 0; word < 3000; word++) {
    text += static_cast<char>('a' + word % 26);
    text += static_cast<char>('a' + (word * 7) % 23);
    text += static_cast<char>('a' + (word * word) % 19);
    text += static_cast<char>(0xE0 + word % 11);  // bytes above 0x7F belong to words
    text += ' ';
  }
  auto fingerprint = FromText(text);
  // This has to stop the test on failure, because countByRank below is sized for exactly this many
  // ranks.
  ASSERT_EQ(FingerprintSize(*fingerprint), kMaxFingerprintNgrams);

  std::map<std::string, int32_t> counts;
  // Words here are parted by single blanks only, so replacing each blank and putting one '_' in
  // front is enough to match the classifier's own normalising. A text with digits or double blanks
  // would need its runs collapsed as well.
  const std::string normalised = "_" + [&] {
    std::string copy = text;
    for (char& c : copy) {
      if (c == ' ') c = '_';
    }
    return copy;
  }();
  for (size_t start = 0; start < normalised.size(); start++) {
    for (size_t length = 1; length <= 5 && start + length <= normalised.size(); length++) {
      counts[normalised.substr(start, length)]++;
      // An n-gram may end in '_' but not continue past it, while a '_' at the start is allowed,
      // hence the length test. From the last letter of a word, the letter and the letter with '_'
      // are counted, and then the loop stops.
      if (length > 1 && normalised[start + length - 1] == '_') break;
    }
  }
  int32_t leastKept = INT_MAX;
  // The counts start at 0, so a rank that no entry holds shows up as a 0 before a larger count and
  // fails the order check below.
  std::vector<int32_t> countByRank(kMaxFingerprintNgrams);
  for (const TextCatNgram& ngram : fingerprint->entries) {
    // The at() call throws if the fingerprint holds an n-gram that the plain count never met.
    countByRank[static_cast<size_t>(ngram.rank)] = counts.at(ngram.text);
    leastKept = std::min(leastKept, counts.at(ngram.text));
  }
  for (size_t rank = 1; rank < countByRank.size(); rank++) EXPECT_GE(countByRank[rank - 1], countByRank[rank]);
  const std::map<std::string, int32_t> kept = Ranks(*fingerprint);
  for (const auto& [ngram, count] : counts) {
    // A dropped n-gram may tie with the rarest one kept but must not exceed it. Which of several
    // tied n-grams survive is left open.
    if (kept.count(ngram) == 0) EXPECT_LE(count, leastKept) << ngram;
  }
}

TEST(TextCatFingerprintTest, ReadsTheFirstTokenOfEachLine) {
  ScopedTestFolder folder;
  // Each line tests one rule: leading blanks are skipped, a tab or blank ends the token, "longer6"
  // is dropped, an empty line is ignored, '\r' is not part of the n-gram, and the last line needs
  // no newline. Dropped lines use up no rank, so "the" gets 1.
  WriteFile(folder.Join("a.lm"), "  _th\t 1234\nlonger6\n\nthe extra words\n_\r\nab");
  auto fingerprint = FingerprintNew("x");
  ASSERT_EQ(ReadFingerprintFile(*fingerprint, folder.Join("a.lm").c_str(), kMaxFingerprintNgrams), 1);
  EXPECT_EQ(Ranks(*fingerprint), (std::map<std::string, int32_t>{{"_th", 0}, {"the", 1}, {"_", 2}, {"ab", 3}}));

  std::string many;
  for (int line = 0; line < 450; line++) many += std::to_string(line) + "\n";
  WriteFile(folder.Join("many.lm"), many);
  // Reading into the fingerprint that already holds four entries shows that a read replaces the
  // old content. Were they kept, the limit of 400 would be reached before line "399".
  ASSERT_EQ(ReadFingerprintFile(*fingerprint, folder.Join("many.lm").c_str(), kMaxFingerprintNgrams), 1);
  EXPECT_EQ(FingerprintSize(*fingerprint), kMaxFingerprintNgrams);
  EXPECT_EQ(Ranks(*fingerprint).count("399"), 1u);

  WriteFile(folder.Join("empty.lm"), "\n  \n");
  // A file without a single token gives the same result as one that cannot be opened.
  EXPECT_EQ(ReadFingerprintFile(*fingerprint, folder.Join("empty.lm").c_str(), kMaxFingerprintNgrams), 0);
  EXPECT_EQ(ReadFingerprintFile(*fingerprint, folder.Join("missing.lm").c_str(), kMaxFingerprintNgrams), 0);
}

// The written file is a fingerprint file that reads back with the same ranks, most
// frequent first; the dump lists each entry in text order with its rank.
TEST(TextCatFingerprintTest, WrittenFingerprintReadsBackAndTheDumpListsEveryEntry) {
  std::unique_ptr<TextCatFingerprint> fingerprint = FromText(kGermanText);
  ScopedTestFolder folder;
  const std::string path = folder.Join("german.lm");
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  WriteFingerprint(*fingerprint, out);
  // Closing flushes the buffered output, so it must come before the file is read back; its result
  // also reveals a failed write.
  ASSERT_EQ(std::fclose(out), 0);
  TextCatFingerprint read;
  ASSERT_EQ(ReadFingerprintFile(read, path.c_str(), kMaxFingerprintNgrams), 1);
  EXPECT_EQ(Ranks(read), Ranks(*fingerprint));
  // The entries are in text order, so the most frequent n-gram has to be searched for by its rank.
  const auto first = std::find_if(fingerprint->entries.begin(), fingerprint->entries.end(),
                                  [](const TextCatNgram& ngram) { return ngram.rank == 0; });
  ASSERT_NE(first, fingerprint->entries.end());
  std::ifstream written(path);
  std::string line;
  ASSERT_TRUE(std::getline(written, line));
  // The whole first line equals the n-gram, so the writer puts no count behind it.
  EXPECT_EQ(line, first->text);

  // The fingerprint was built without a name, and the heading of the dump prints the name.
  fingerprint->name = "german";
  char* dumped = nullptr;
  size_t dumpedSize = 0;
  FILE* dump = open_memstream(&dumped, &dumpedSize);
  ASSERT_NE(dump, nullptr);
  DumpFingerprint(*fingerprint, dump);
  // The buffer and size of open_memstream are only dependable after a flush or close, so the
  // stream is closed before they are read. The buffer belongs to the caller, who copies it and
  // then frees it.
  ASSERT_EQ(std::fclose(dump), 0);
  const std::string text(dumped, dumpedSize);
  std::free(dumped);
  const TextCatNgram& last = fingerprint->entries.back();
  char lastLine[64];
  // A dump line shows the position in text order, the n-gram and its rank: position 7, text "th"
  // and rank 12 would give "  7: 'th' [12]".
  std::snprintf(lastLine, sizeof lastLine, "%3u: '%s' [%u]\n", static_cast<unsigned>(fingerprint->entries.size() - 1),
                last.text, static_cast<unsigned>(last.rank));
  EXPECT_TRUE(text.starts_with("------ german --------\n")) << text;
  EXPECT_TRUE(text.ends_with(lastLine)) << text;
  // The extra line is the heading.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(fingerprint->entries.size()) + 1);
  EXPECT_STREQ(TextCatVersion(), "TextCat 2.2 (out of place)");
}

TEST(TextCatFingerprintTest, DistanceIsTheSumOfRankDifferences) {
  ScopedTestFolder folder;
  WriteFile(folder.Join("language.lm"), "a\nb\nc\nd\n");
  auto language = FingerprintNew("language");
  ASSERT_EQ(ReadFingerprintFile(*language, folder.Join("language.lm").c_str(), kMaxFingerprintNgrams), 1);
  // The language ranks are a 0, b 1, c 2, d 3. For "a x b" the terms are 0 for a, 400 for the
  // unknown x and |2 - 1| = 1 for b, together 401. A cutoff of 401 still returns that sum, while
  // 400 returns INT32_MAX, so the cutoff itself is allowed.
  const struct {
    const char* sample;
    int32_t cutoff;
    int32_t distance;
  } cases[] = {
      {"a\nb\nc\nd\n", INT32_MAX, 0},
      {"d\nc\nb\na\n", INT32_MAX, 3 + 1 + 1 + 3},
      {"a\nb\n", INT32_MAX, 0},              // language n-grams the sample lacks are free
      {"a\nx\nb\n", INT32_MAX, 0 + 400 + 1},  // a missing one costs 400
      {"a\nx\nb\n", 401, 401},
      {"a\nx\nb\n", 400, INT32_MAX},          // past the cutoff
  };
  for (const auto& row : cases) {
    WriteFile(folder.Join("sample.lm"), row.sample);
    auto sample = FingerprintNew(nullptr);
    ASSERT_EQ(ReadFingerprintFile(*sample, folder.Join("sample.lm").c_str(), kMaxFingerprintNgrams), 1);
    EXPECT_EQ(CompareFingerprints(*language, *sample, row.cutoff), row.distance) << row.sample;
  }
}

TEST(TextCatTest, ConfigurationLinesAndTheirFields) {
  ScopedTestFolder folder;
  // The temporary fingerprint lives until the end of the full statement, so FileOf may safely take
  // it by reference.
  WriteFile(folder.Join("with space.lm"), FileOf(*FromText(kEnglishText)));
  WriteFile(folder.Join("plain.lm"), FileOf(*FromText(kGermanText)));
  // Only the last two lines yield fingerprints; a line with a single field is skipped. Quotes or a
  // backslash keep a blank inside a field, fields after the second are ignored even with a stray
  // quote, and lines may end in "\r\n" or a lone '\r'.
  WriteFile(folder.Join("textcat.cfg"),
            "# a comment line\n"
            "\n"
            "lonely-field\n"
            "'" + folder.Join("with space.lm") + "' english  # comment after the fields\r\n" +
            folder.Join("plain.lm") + " ger\\ man third the fourth field's rest\r");
  auto handle = TextCatInit(folder.Join("textcat.cfg").c_str());
  ASSERT_TRUE(handle);
  ASSERT_EQ(handle->fingerprints.size(), 2u);
  EXPECT_EQ(handle->fingerprints[0]->name, "english");
  EXPECT_EQ(handle->fingerprints[1]->name, "ger man");

  EXPECT_FALSE(TextCatInit(folder.Join("none.cfg").c_str()));
  // One unreadable fingerprint file fails the whole load, although the line before it is good.
  WriteFile(folder.Join("missing.cfg"), folder.Join("plain.lm") + " german\n" + folder.Join("no.lm") + " english\n");
  EXPECT_FALSE(TextCatInit(folder.Join("missing.cfg").c_str()));
  // An empty fingerprint file fails the load instead of ending the program.
  WriteFile(folder.Join("empty.lm"), "");
  WriteFile(folder.Join("empty.cfg"), folder.Join("empty.lm") + " english\n");
  EXPECT_FALSE(TextCatInit(folder.Join("empty.cfg").c_str()));
}

TEST(TextCatTest, ResultForms) {
  ScopedTestFolder folder;
  const std::string english = FileOf(*FromText(kEnglishText));
  const std::string german = FileOf(*FromText(kGermanText));
  WriteFile(folder.Join("english.lm"), english);
  WriteFile(folder.Join("german.lm"), german);
  // The German file is listed twice under different names to force a tie between two languages.
  WriteFile(folder.Join("two.cfg"), folder.Join("german.lm") + " german\n" + folder.Join("english.lm") + " english\n" +
                                        folder.Join("german.lm") + " also-german\n");
  auto handle = TextCatInit(folder.Join("two.cfg").c_str());
  ASSERT_TRUE(handle);

  const std::string sentence = "the children sleep under the old tree in the garden while the fox jumps";
  EXPECT_STREQ(TextCatClassify(*handle, sentence.data(), sentence.size(), 2, 10), "[english]");
  // Equal distances keep the order of the configuration.
  const std::string germanSentence = "die Kinder schlaeft unter dem alten Baum im Garten und lernen in der Schule";
  EXPECT_STREQ(TextCatClassify(*handle, germanSentence.data(), germanSentence.size(), 2, 10),
               "[german][also-german]");
  // Only the last argument differs from the call above: with 1 instead of 10, the two tied
  // languages are too many and the answer is the unknown result.
  EXPECT_STREQ(TextCatClassify(*handle, germanSentence.data(), germanSentence.size(), 2, 1), kTextCatUnknown);
  EXPECT_STREQ(TextCatClassify(*handle, "too short", 9, 2, 10), kTextCatShort);
  // The text a fingerprint was made from lies at distance 0, and nothing lies below 0.
  EXPECT_STREQ(TextCatClassify(*handle, kEnglishText, sizeof kEnglishText - 1, 2, 10), "");

  // The result is cut to its buffer.
  std::string config;
  // Each name takes 302 characters with its brackets, so five make 1510, which must exceed the
  // result buffer for the cut to happen. A larger kTextCatResultSize needs more lines here.
  const std::string longName(300, 'n');
  for (int line = 0; line < 5; line++) config += folder.Join("german.lm") + " " + longName + "\n";
  WriteFile(folder.Join("long.cfg"), config);
  auto longNames = TextCatInit(folder.Join("long.cfg").c_str());
  ASSERT_TRUE(longNames);
  const char* result = TextCatClassify(*longNames, germanSentence.data(), germanSentence.size(), 2, 10);
  EXPECT_EQ(std::strlen(result), kTextCatResultSize - 1);
  EXPECT_EQ(std::string(result, 302), "[" + longName + "]");
}
