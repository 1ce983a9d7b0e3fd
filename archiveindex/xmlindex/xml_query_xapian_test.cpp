// XML queries beside Xapian (python3-xapian) on the descriptions of the fixed corpus of
// Debian packages (package_snapshot.h), each one record of the XML document index (its
// text in a full-text field): for 200 words and 100 two-word phrases drawn from the
// texts, and words known to stand only inside markup, ftcontains with a quoted word, a
// quoted phrase and braced lists ("any", "all", "any word", "all word", "phrase") gives
// the records of the matching Xapian queries (one term, OR, AND, the phrase). Records
// may differ only where the tokenizers differ (a word only joined by '-', '&', '_', an
// apostrophe or other punctuation: see xapian_oracle.h; or a word, or for a record only
// Xapian finds a word of its stem, only inside a '<' .. '>' section of the text, which
// the XML index blanks) or where a phrase differs as text and as words (the phrase's
// text inside longer words, or its words side by side across punctuation, or, for the
// braced form whose phrase ends in a blank, at the end of the field); the test lists
// those records and fails on any other.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archiveindex/testing/xapian_oracle.h"
#include "archiveindex/testing/xml_index_program.h"
#include "archiveindex/xmlindex/xml_document_index.h"
#include "archiveindex/xmlindex/xml_query_evaluator.h"
#include "shared/base/threads/single_lock.h"

namespace {

constexpr size_t kWords = 200;
const std::vector<std::string> kMarkupStemWords = {"versions"};
constexpr size_t kPhrases = 100;

// ASCII lower case, blanks, line ends and tabs collapsed to one blank: the text as a
// phrase check reads the stored record.
std::string Flattened(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (blank && !out.empty() && out.back() == ' ') continue;
    out += blank ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The text as the XML index files it: every section from '<' to '>' (such as
// "<http://...>") blanked.
std::string MarkupBlanked(std::string text) {
  for (size_t open = text.find('<'); open != std::string::npos; open = text.find('<', open + 1)) {
    const size_t close = text.find('>', open);
    if (close == std::string::npos) break;
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(open), text.begin() + static_cast<std::ptrdiff_t>(close) + 1,
              ' ');
  }
  return text;
}

// Whether the word stands in the text only inside such sections.
bool OnlyInMarkup(const std::string& text, const std::string& word) {
  return Flattened(text).find(word) != std::string::npos && Flattened(MarkupBlanked(text)).find(word) == std::string::npos;
}

// Whether a word of the text, cut at every character that is no letter or digit, has
// the term.
bool HoldsTerm(const std::string& text, const std::string& term, XapianFilter& filter) {
  std::string word;
  for (size_t at = 0; at <= text.size();) {
    size_t width = 1;
    if (at < text.size() && IsWordCharacterAt(text, at, width)) {
      word += text.substr(at, width);
    } else if (!word.empty()) {
      if (filter.Term(word) == term) return true;
      word.clear();
    }
    at += width;
  }
  return false;
}

// Whether the text holds a word of the query word's stem only inside such sections, as
// "gir1.2-<name>-<version>" holds the stem of "versions": Xapian finds the record by
// the stem, where the XML index has blanked it.
bool StemOnlyInMarkup(const std::string& text, const std::string& word, XapianFilter& filter) {
  const std::string term = filter.Term(word);
  return !term.empty() && HoldsTerm(text, term, filter) && !HoldsTerm(MarkupBlanked(text), term, filter);
}

bool IsWordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || (c & 0x80) != 0; }

// Whether the phrase's text stands somewhere with whole words on both sides.
bool PhraseAsWords(const std::string& flat, const std::string& phrase) {
  for (size_t at = flat.find(phrase); at != std::string::npos; at = flat.find(phrase, at + 1)) {
    const bool before = at == 0 || !IsWordByte(flat[at - 1]);
    const size_t end = at + phrase.size();
    if (before && (end >= flat.size() || !IsWordByte(flat[end]))) return true;
  }
  return false;
}

class XmlQueryBesideXapian : public ::testing::Test {
 protected:
  void SetUp() override {
    texts = PackageDescriptions();
    ASSERT_GT(texts.size(), 300u) << "the package corpus is missing: " << QZV_PACKAGES_TESTDATA;
    ASSERT_EQ(index.Open("xmlindexer", folder.Path().c_str(), 0x8000000), 0);
    for (const std::string& text : texts) {
      const std::string record = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><item><sbj>" + Escaped(text) + "</sbj></item>";
      int64_t bytes = 0;
      uint64_t id = 0;
      ASSERT_EQ(index.AddDocument(record.c_str(), &bytes, &id), 0);
    }
    index.Commit();
  }

  Records Run(const std::string& condition) {
    CSingleLock lock(&index.GetIndexLock(), 1);
    CXmlQueryEvaluator evaluator(index);
    CStr error;
    CStr position;
    Records records;
    const std::string query = "/item[sbj ftcontains " + condition + "]";
    EXPECT_EQ(index.Query(query.c_str(), &evaluator, 0, 0, error, position), 0) << query << error.GetTextOrEmpty();
    std::unique_ptr<CResultBatch> batch;
    evaluator.GetResults(0, static_cast<int32_t>(texts.size()), 0, batch, 0, 0, true);
    for (int32_t i = 0; i < batch->GetFilled(); i++) records.insert(batch->GetItem(i)->recordLow);
    return records;
  }

  ScopedTestFolder folder;
  CXmlDocumentIndex index;
  std::vector<std::string> texts;
};

TEST_F(XmlQueryBesideXapian, FtcontainsFindsWhatXapianFinds) {
  CStopWordSet stopWords(kStopWordBuckets);
  // Drawn words, and words the corpus is known to hold in a form that the XML index
  // blanks: "versions" has its stem only inside "<version>" (python3-gi).
  std::vector<std::string> words = QueryWords(texts, stopWords, kWords, 125);
  words.insert(words.begin(), kMarkupStemWords.begin(), kMarkupStemWords.end());
  const auto phrases = QueryPhrases(texts, stopWords, kPhrases, 125);
  ASSERT_EQ(words.size(), kWords + kMarkupStemWords.size());
  ASSERT_EQ(phrases.size(), kPhrases);
  std::vector<std::string> queries;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string pair = words[i] + " " + words[(i + 1) % words.size()];
    queries.insert(queries.end(), {"one " + words[i], "or " + pair, "and " + pair});
  }
  for (const auto& [first, second] : phrases) queries.push_back("phrase " + first + " " + second);
  std::string errors;
  const std::vector<Records> xapian = RunXapian(folder, texts, queries, errors);
  ASSERT_TRUE(errors.empty()) << errors;
  ASSERT_EQ(xapian.size(), queries.size());

  XapianFilter filter(*index.GetTextStore());
  std::map<std::string, std::set<uint32_t>> excused;  // query -> records told apart by tokenizing
  int32_t unexplained = 0;
  size_t matches = 0;
  // `phrase`: the phrase text the record is searched for, "" for word queries.
  auto compare = [&](const std::string& query, const std::vector<std::string>& queryWords, const std::string& phrase,
                     const Records& ours, const Records& theirs) {
    matches += ours.size();
    std::vector<uint32_t> differing;
    std::set_symmetric_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(differing));
    for (uint32_t record : differing) {
      const std::string& text = texts[record - 1];
      const bool onlyXapian = ours.count(record) == 0;
      bool explained = false;
      for (const std::string& word : queryWords) {
        explained = explained || OnlyJoined(MarkupBlanked(text), filter.Term(word), filter) ||
                    OnlyInMarkup(text, word) || (onlyXapian && StemOnlyInMarkup(text, word, filter));
      }
      if (!explained && !phrase.empty()) {
        const std::string flat = Flattened(text) + "<";
        const bool asText = flat.find(phrase) != std::string::npos;
        const bool asWords = PhraseAsWords(flat, phrase.substr(0, phrase.find_last_not_of(' ') + 1));
        explained = !onlyXapian ? asText && !asWords : !asText;
      }
      if (explained) {
        excused[query].insert(record);
      } else if (unexplained++ < 10) {
        ADD_FAILURE() << query << ": record " << record
                      << (ours.count(record) ? " found only here" : " found only by Xapian") << ":\n"
                      << text;
      }
    }
  };

  for (size_t i = 0; i < words.size(); i++) {
    const std::string& word = words[i];
    const std::string& other = words[(i + 1) % words.size()];
    compare("\"" + word + "\"", {word}, "", Run("\"" + word + "\""), xapian[3 * i]);
    const std::string list = "{" + word + ", " + other + "}";
    compare(list + " any", {word, other}, "", Run(list + " any"), xapian[3 * i + 1]);
    compare(list + " any word", {word, other}, "", Run(list + " any word"), xapian[3 * i + 1]);
    compare(list + " all", {word, other}, "", Run(list + " all"), xapian[3 * i + 2]);
    compare(list + " all word", {word, other}, "", Run(list + " all word"), xapian[3 * i + 2]);
  }
  for (size_t i = 0; i < phrases.size(); i++) {
    const auto& [first, second] = phrases[i];
    const std::string text = first + " " + second;
    const Records& theirs = xapian[3 * words.size() + i];
    compare("\"" + text + "\"", {first, second}, text, Run("\"" + text + "\""), theirs);
    compare("{" + text + "} phrase", {first, second}, text + " ", Run("{" + text + "} phrase"), theirs);
  }
  EXPECT_EQ(unexplained, 0);
  EXPECT_GT(matches, 1000u);
  // The corpus does hold those words so: the rule was needed.
  for (const std::string& word : kMarkupStemWords) EXPECT_EQ(excused.count("\"" + word + "\""), 1u) << word;
  std::ostringstream listing;
  for (const auto& [query, records] : excused) {
    listing << "  " << query << ":";
    for (uint32_t record : records) listing << ' ' << record;
    listing << '\n';
  }
  std::printf("Records told apart by the tokenizers or by phrase text and phrase words:\n%s", listing.str().c_str());
}

}  // namespace
