// The keyword store beside Xapian (python3-xapian) on real English texts: the
// descriptions of the installed Debian packages (dpkg-query). Both index every
// description (Xapian's TermGenerator with the English Snowball stemmer, the keyword
// store's English stop words through a SimpleStopper, stemmed terms only, no positions),
// and answer one-word, all-words and any-word queries for 300 words drawn from the texts
// (lower-case letters, 3 to 12 long). Any-word queries are weighted: only records of the
// rarer word become hits, so they are compared with Xapian's set for that word, and
// their full-score hits with Xapian's AND.
//
// The two tokenizers differ in known ways: the keyword store keeps words joined by '-',
// '&' or '_' together (as "e-mail") and cuts at an apostrophe, where Xapian cuts at the
// first and keeps the others; and punctuation beyond ASCII that is not among the
// keyword store's separators (“ ” – —) joins words for it and cuts them for Xapian.
// Documents that hold a query word only in such a joined form may therefore differ; the
// test lists them and fails on any other difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archiveindex/fulltext/keyword_store.h"
#include "archiveindex/fulltext/stop_word_sets.h"
#include "archiveindex/fulltext/word_case.h"
#include "shared/email/text/builtin_word_lists.h"
#include "shared/email/text/utf8_classes.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

constexpr char kDocumentEnd[] = "\n.END-OF-DESCRIPTION.\n";
constexpr size_t kQueryWords = 300;

constexpr char kXapianScript[] = R"PY(
import sys, xapian
documents = open(sys.argv[1], encoding="utf-8").read().split("\x1e")[:-1]
stopper = xapian.SimpleStopper()
for word in open(sys.argv[2], encoding="utf-8").read().split():
    stopper.add(word)
db = xapian.WritableDatabase("", xapian.DB_BACKEND_INMEMORY)
generator = xapian.TermGenerator()
generator.set_stemmer(xapian.Stem("english"))
generator.set_stopper(stopper)
generator.set_stemming_strategy(xapian.TermGenerator.STEM_ALL_Z)
for text in documents:
    document = xapian.Document()
    generator.set_document(document)
    generator.index_text_without_positions(text)
    db.add_document(document)
stem = xapian.Stem("english")
def docs(query):
    enquire = xapian.Enquire(db)
    enquire.set_query(query)
    return sorted(m.docid for m in enquire.get_mset(0, db.get_doccount()))
for line in open(sys.argv[3]).read().splitlines():
    kind, *words = line.split()
    terms = [xapian.Query(b"Z" + stem(w)) for w in words]
    query = terms[0] if len(terms) == 1 else xapian.Query(xapian.Query.OP_AND, terms)
    print(" ".join(str(d) for d in docs(query)))
)PY";

using Records = std::set<uint32_t>;

std::vector<std::string> Descriptions() {
  const ProgramRun run = RunProgram({"dpkg-query", "-W", std::string("-f=${Description}") + kDocumentEnd});
  std::vector<std::string> texts;
  size_t start = 0;
  for (size_t end; (end = run.output.find(kDocumentEnd, start)) != std::string::npos; start = end + std::strlen(kDocumentEnd)) {
    texts.push_back(run.output.substr(start, end - start));
  }
  return texts;
}

// Lower-case ASCII words of 3 to 12 letters that are no stop words, drawn with a fixed seed.
std::vector<std::string> QueryWords(const std::vector<std::string>& texts, CWordSet& stopWords) {
  std::set<std::string> candidates;
  for (const std::string& text : texts) {
    std::string word;  // a run of ASCII letters
    for (size_t i = 0; i <= text.size(); i++) {
      const char c = i < text.size() ? text[i] : ' ';
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        word += c;
        continue;
      }
      const bool lower = std::all_of(word.begin(), word.end(), [](char letter) { return letter >= 'a'; });
      if (lower && word.size() >= 3 && word.size() <= 12 && stopWords.Find(word.c_str()) == nullptr) {
        candidates.insert(word);
      }
      word.clear();
    }
  }
  std::vector<std::string> words(candidates.begin(), candidates.end());
  std::mt19937 random(122);
  std::shuffle(words.begin(), words.end(), random);
  words.resize(std::min(words.size(), kQueryWords));
  return words;
}

class Filter {
 public:
  explicit Filter(CKeywordStore& keywordStore) : store(keywordStore) { stemmer.SetLanguage("english"); }
  // The term of a token, or "" when the filter drops it.
  std::string Term(const std::string& token) {
    if (token.empty() || token.size() >= kFilterWordBufferBytes) return "";
    char buffer[kFilterWordBufferBytes];
    std::memcpy(buffer, token.c_str(), token.size() + 1);
    int32_t length = static_cast<int32_t>(token.size());
    bool number = false;
    bool upper = false;
    return store.FilterWord(stemmer, length, buffer, number, upper) && !number ? std::string(buffer, length) : "";
  }

 private:
  CKeywordStore& store;
  CStemmer stemmer;
};

// Characters that join words for one of the two tokenizers but not for the other: '-',
// '&' and '_' (the keyword store's hyphens), apostrophes (inside Xapian's words), and
// punctuation beyond ASCII that is no separator of the keyword store (such as the double
// quotation marks and dashes of UTF-8 text, which its Windows-era separator set lacks).
bool IsJoinerAt(const std::string& text, size_t at, size_t& width) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  width = static_cast<size_t>(Utf8SequenceLength(c));
  if (at + width > text.size()) width = text.size() - at;
  if (c < 0x80) return c == '-' || c == '&' || c == '_' || c == '\'';
  const std::string character = text.substr(at, width);
  if (character == "\u00A3" || character == "\u20AC" || character == "\u00AC") return false;
  return width < 4 && !Utf8IsAlpha(character.c_str()) && !Utf8IsDigit(character.c_str());
}

bool IsWordCharacterAt(const std::string& text, size_t at, size_t& width) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  width = static_cast<size_t>(Utf8SequenceLength(c));
  if (at + width > text.size()) width = text.size() - at;
  if (c < 0x80) return std::isalnum(c) != 0;
  const std::string character = text.substr(at, width);
  return width < 4 && (Utf8IsAlpha(character.c_str()) || Utf8IsDigit(character.c_str()));
}

// Whether the text holds the term only inside words joined as above: never as a word of
// its own, but as such a joined word or one of its parts.
bool OnlyJoined(const std::string& text, const std::string& term, Filter& filter) {
  if (term.empty()) return false;
  bool joined = false;
  std::vector<std::string> parts;  // of the current chunk, cut at joiners
  std::string chunk;
  bool hasJoiner = false;
  auto endChunk = [&] {
    if (!chunk.empty()) {
      if (!hasJoiner && filter.Term(chunk) == term) return false;
      if (hasJoiner) {
        for (const std::string& part : parts) joined = joined || filter.Term(part) == term;
        joined = joined || filter.Term(chunk) == term;
      }
    }
    chunk.clear();
    parts.assign(1, "");
    hasJoiner = false;
    return true;
  };
  parts.assign(1, "");
  for (size_t at = 0; at < text.size();) {
    size_t width = 1;
    if (IsWordCharacterAt(text, at, width)) {
      chunk += text.substr(at, width);
      parts.back() += text.substr(at, width);
    } else if (IsJoinerAt(text, at, width)) {
      chunk += text.substr(at, width);
      parts.emplace_back();
      hasJoiner = true;
    } else if (!endChunk()) {
      return false;
    }
    at += width;
  }
  return endChunk() && joined;
}

TEST(KeywordStoreBesideXapian, FindsTheSameDocumentsForPackageDescriptions) {
  const std::vector<std::string> texts = Descriptions();
  ASSERT_GT(texts.size(), 100u) << "dpkg-query gave too few descriptions";
  ScopedTestFolder folder;
  CKeywordStore store(kFullTextCapitalisationFlag);
  ASSERT_EQ(store.OpenWithPostings(folder.Path().c_str(), "text", 7, 4000000000u, 0, 20000, 16 << 20), 0);
  for (size_t i = 0; i < texts.size(); i++) store.AddText(CStr(texts[i].c_str()), static_cast<uint32_t>(i + 1), 0, nullptr);
  store.Flush();

  CStopWordSet stopWords(kStopWordBuckets);
  const std::vector<std::string> words = QueryWords(texts, stopWords);
  ASSERT_EQ(words.size(), kQueryWords);

  // The peer's input: the texts, our stop words, the queries.
  {
    std::ofstream documents(folder.Join("documents.txt"), std::ios::binary);
    for (const std::string& text : texts) documents << text << '\x1e';
    std::ofstream stops(folder.Join("stopwords.txt"));
    for (const char* word : kStopWords) {
      std::string lower(word);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      stops << lower << '\n';
    }
    std::ofstream queries(folder.Join("queries.txt"));
    for (size_t i = 0; i < words.size(); i++) queries << "one " << words[i] << '\n';
    for (size_t i = 0; i < words.size(); i++) queries << "and " << words[i] << ' ' << words[(i + 1) % words.size()] << '\n';
    std::ofstream script(folder.Join("peer.py"));
    script << kXapianScript;
  }
  const ProgramRun peer = RunProgram({"/usr/bin/python3", folder.Join("peer.py"), folder.Join("documents.txt"),
                                      folder.Join("stopwords.txt"), folder.Join("queries.txt")});
  ASSERT_EQ(peer.exitCode, 0) << "python3-xapian is missing (scripts/install-deps.sh)? " << peer.errors;
  std::vector<Records> xapian;
  std::istringstream lines(peer.output);
  for (std::string line; std::getline(lines, line);) {
    Records records;
    std::istringstream numbers(line);
    for (uint32_t record; numbers >> record;) records.insert(record);
    xapian.push_back(records);
  }
  ASSERT_EQ(xapian.size(), 2 * words.size());

  const int32_t all = static_cast<int32_t>(texts.size());
  auto query = [&](int32_t flags, const std::string& text, bool fullScoreOnly) {
    CKeywordHits hits(flags);
    Records records;
    if (store.LookupQuery(flags, text.c_str(), &hits, 0) != 0) return records;
    CResultBatch batch(&hits, kSortByScore, nullptr, 0, all, 0);
    hits.Evaluate(0, all, nullptr, batch, true);
    batch.Finish();
    for (int32_t i = 0; batch.GetItem(i) != nullptr; i++) {
      if (!fullScoreOnly || batch.GetItem(i)->score == kFullScore) records.insert(batch.GetItem(i)->recordLow);
    }
    return records;
  };
  auto postingCount = [&](const std::string& word) {
    CPostingList list;
    uint32_t count = 0;
    store.FindWord(Filter(store).Term(word).c_str(), list, count);
    return count;
  };

  Filter filter(store);
  std::map<std::string, std::set<uint32_t>> excused;  // word -> documents where it only occurs joined
  int32_t unexplained = 0;
  auto compare = [&](const char* kind, const std::vector<std::string>& queryWords, const Records& ours,
                     const Records& theirs) {
    std::vector<uint32_t> differing;
    std::set_symmetric_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(differing));
    for (uint32_t record : differing) {
      bool explained = false;
      for (const std::string& word : queryWords) {
        if (OnlyJoined(texts[record - 1], filter.Term(word), filter)) {
          excused[word].insert(record);
          explained = true;
        }
      }
      if (!explained && unexplained++ < 10) {
        ADD_FAILURE() << kind << " query for " << queryWords[0] << (queryWords.size() > 1 ? " " + queryWords[1] : "")
                      << ": document " << record << (ours.count(record) ? " found only here" : " found only by Xapian")
                      << ":\n" << texts[record - 1];
      }
    }
  };
  size_t matches = 0;
  for (size_t i = 0; i < words.size(); i++) {
    const Records one = query(0, words[i], false);
    matches += one.size();
    compare("one-word", {words[i]}, one, xapian[i]);
    const std::string& other = words[(i + 1) % words.size()];
    const std::string pair = words[i] + " " + other;
    compare("all-words", {words[i], other}, query(kAllWordsRequired, pair, false), xapian[words.size() + i]);
    // Any word: the rarer word's documents, those holding both at full score.
    const bool firstDrives = postingCount(words[i]) <= postingCount(other) || postingCount(other) == 0;
    const size_t driver = firstDrives ? i : (i + 1) % words.size();
    if (postingCount(words[driver]) == 0) continue;
    compare("any-word", {words[i], other}, query(0, pair, false), xapian[driver]);
    // With one word unknown there is one cursor, and every hit scores 100.
    if (postingCount(words[i]) == 0 || postingCount(other) == 0) continue;
    compare("any-word full score", {words[i], other}, query(0, pair, true), xapian[words.size() + i]);
  }
  EXPECT_EQ(unexplained, 0);
  EXPECT_GT(matches, 1000u);
  std::ostringstream listing;
  for (const auto& [word, records] : excused) {
    listing << "  " << word << ":";
    for (uint32_t record : records) listing << ' ' << record;
    listing << '\n';
  }
  std::printf("Documents holding a query word only joined by '-', '&', '_', an apostrophe or other punctuation:\n%s",
              listing.str().c_str());
}

}  // namespace
