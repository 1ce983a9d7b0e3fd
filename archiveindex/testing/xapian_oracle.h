// Test helper: Xapian (python3-xapian) as the oracle of the keyword index's searches,
// on real English texts: the descriptions of the Debian packages of the fixed corpus
// (package_snapshot.h).
//
// Interface:
//   PackageDescriptions() (the corpus's descriptions, in its order),
//   QueryWords(texts, stopWords, count, seed)
//     (lower-case ASCII words of 3 to 12 letters that are no stop words, drawn with a
//     fixed seed), QueryPhrases(texts, stopWords, count, seed) (two such words side by
//     side, one blank between them, in some text);
//   XapianFilter: the keyword store's word filter (Term(token) -> the term, "" dropped);
//   OnlyJoined(text, term, filter): the text holds the term only inside words joined by
//     '-', '&', '_', an apostrophe or punctuation beyond ASCII that the two tokenizers
//     treat differently (see below);
//   RunXapian(folder, texts, queries, &errors) -> one record set per query line ("one w",
//     "and w1 w2", "or w1 w2", "phrase w1 w2"; records numbered from 1 in text order),
//     empty with `errors` set when the peer could not run.
//
// The peer: Xapian's TermGenerator with the English Snowball stemmer and the keyword
// store's English stop words (a SimpleStopper; a stop word is not indexed in any form,
// as the keyword store drops it before stemming); word queries read the stemmed terms
// (STEM_ALL_Z), phrase queries the unstemmed lower-case words with their positions.
//
// The two tokenizers differ in known ways: the keyword store keeps words joined by '-',
// '&' or '_' together (as "e-mail") and cuts at an apostrophe, where Xapian cuts at the
// first and keeps the others; and punctuation beyond ASCII that is not among the
// keyword store's separators joins words for it and cuts them for Xapian; Xapian also
// keeps a '+' or '#' that ends a word ("GTK+", "C#") in its term.
#ifndef ARCHIVEINDEX_TESTING_XAPIAN_ORACLE_H
#define ARCHIVEINDEX_TESTING_XAPIAN_ORACLE_H

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archiveindex/fulltext/keyword_store.h"
#include "archiveindex/fulltext/stop_word_sets.h"
#include "archiveindex/fulltext/word_case.h"
#include "archiveindex/testing/package_snapshot.h"
#include "shared/email/text/builtin_word_lists.h"
#include "shared/email/text/utf8_classes.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

using Records = std::set<uint32_t>;

inline constexpr char kXapianScript[] = R"PY(
import sys, xapian
documents = open(sys.argv[1], encoding="utf-8").read().split("\x1e")[:-1]
stopper = xapian.SimpleStopper()
for word in open(sys.argv[2], encoding="utf-8").read().split():
    stopper.add(word)
stemmed = xapian.WritableDatabase("", xapian.DB_BACKEND_INMEMORY)
plain = xapian.WritableDatabase("", xapian.DB_BACKEND_INMEMORY)
for db, strategy in ((stemmed, xapian.TermGenerator.STEM_ALL_Z), (plain, xapian.TermGenerator.STEM_NONE)):
    generator = xapian.TermGenerator()
    generator.set_stemmer(xapian.Stem("english"))
    generator.set_stopper(stopper)
    generator.set_stopper_strategy(xapian.TermGenerator.STOP_ALL)
    generator.set_stemming_strategy(strategy)
    for text in documents:
        document = xapian.Document()
        generator.set_document(document)
        generator.index_text(text)
        db.add_document(document)
stem = xapian.Stem("english")
def docs(db, query):
    enquire = xapian.Enquire(db)
    enquire.set_query(query)
    return sorted(m.docid for m in enquire.get_mset(0, db.get_doccount()))
operators = {"and": xapian.Query.OP_AND, "or": xapian.Query.OP_OR}
for line in open(sys.argv[3]).read().splitlines():
    kind, *words = line.split()
    if kind == "phrase":
        print(" ".join(str(d) for d in docs(plain, xapian.Query(xapian.Query.OP_PHRASE, [w.encode() for w in words]))))
        continue
    terms = [xapian.Query(b"Z" + stem(w)) for w in words]
    query = terms[0] if len(terms) == 1 else xapian.Query(operators[kind], terms)
    print(" ".join(str(d) for d in docs(stemmed, query)))
)PY";

// Runs the peer over the texts; one record set per query line.
inline std::vector<Records> RunXapian(const ScopedTestFolder& folder, const std::vector<std::string>& texts,
                                      const std::vector<std::string>& queries, std::string& errors) {
  {
    std::ofstream documents(folder.Join("documents.txt"), std::ios::binary);
    for (const std::string& text : texts) documents << text << '\x1e';
    std::ofstream stops(folder.Join("stopwords.txt"));
    for (const char* word : kStopWords) {
      std::string lower(word);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      stops << lower << '\n';
    }
    std::ofstream lines(folder.Join("queries.txt"));
    for (const std::string& query : queries) lines << query << '\n';
    std::ofstream script(folder.Join("peer.py"));
    script << kXapianScript;
  }
  const ProgramRun peer = RunProgram({"/usr/bin/python3", folder.Join("peer.py"), folder.Join("documents.txt"),
                                      folder.Join("stopwords.txt"), folder.Join("queries.txt")},
                                     120000);
  std::vector<Records> results;
  if (peer.exitCode != 0) {
    errors = "python3-xapian is missing (scripts/install-deps.sh)? " + peer.errors;
    return results;
  }
  std::istringstream lines(peer.output);
  for (std::string line; std::getline(lines, line);) {
    Records records;
    std::istringstream numbers(line);
    for (uint32_t record; numbers >> record;) records.insert(record);
    results.push_back(records);
  }
  return results;
}

inline std::vector<std::string> PackageDescriptions() {
  std::vector<std::string> texts;
  for (const PackageRecord& record : PackageRecords()) texts.push_back(record.description);
  return texts;
}

inline bool IsQueryWord(const std::string& word, CWordSet& stopWords) {
  const bool lower = std::all_of(word.begin(), word.end(), [](char letter) { return letter >= 'a' && letter <= 'z'; });
  return lower && word.size() >= 3 && word.size() <= 12 && stopWords.Find(word.c_str()) == nullptr;
}

inline std::vector<std::string> QueryWords(const std::vector<std::string>& texts, CWordSet& stopWords, size_t count,
                                           uint32_t seed) {
  std::set<std::string> candidates;
  for (const std::string& text : texts) {
    std::string word;  // a run of ASCII letters
    for (size_t i = 0; i <= text.size(); i++) {
      const char c = i < text.size() ? text[i] : ' ';
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        word += c;
        continue;
      }
      if (IsQueryWord(word, stopWords)) candidates.insert(word);
      word.clear();
    }
  }
  std::vector<std::string> words(candidates.begin(), candidates.end());
  std::mt19937 random(seed);
  std::shuffle(words.begin(), words.end(), random);
  words.resize(std::min(words.size(), count));
  return words;
}

inline std::vector<std::pair<std::string, std::string>> QueryPhrases(const std::vector<std::string>& texts,
                                                                     CWordSet& stopWords, size_t count, uint32_t seed) {
  std::set<std::pair<std::string, std::string>> candidates;
  for (const std::string& text : texts) {
    size_t start = 0;
    std::string previous;
    for (size_t i = 0; i <= text.size(); i++) {
      if (i < text.size() && text[i] != ' ' && text[i] != '\n') continue;
      const std::string word = text.substr(start, i - start);
      const bool blank = i < text.size() && text[i] == ' ';
      if (!previous.empty() && IsQueryWord(word, stopWords)) candidates.insert({previous, word});
      previous = blank && IsQueryWord(word, stopWords) ? word : "";
      start = i + 1;
    }
  }
  std::vector<std::pair<std::string, std::string>> phrases(candidates.begin(), candidates.end());
  std::mt19937 random(seed);
  std::shuffle(phrases.begin(), phrases.end(), random);
  phrases.resize(std::min(phrases.size(), count));
  return phrases;
}

class XapianFilter {
 public:
  explicit XapianFilter(CKeywordStore& keywordStore) : store(keywordStore) { stemmer.SetLanguage("english"); }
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
inline bool IsJoinerAt(const std::string& text, size_t at, size_t& width) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  width = static_cast<size_t>(Utf8SequenceLength(c));
  if (at + width > text.size()) width = text.size() - at;
  if (c < 0x80) return c == '-' || c == '&' || c == '_' || c == '\'' || c == '+' || c == '#';
  const std::string character = text.substr(at, width);
  if (character == "\u00A3" || character == "\u20AC" || character == "\u00AC") return false;
  return width < 4 && !Utf8IsAlpha(character.c_str()) && !Utf8IsDigit(character.c_str());
}

inline bool IsWordCharacterAt(const std::string& text, size_t at, size_t& width) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  width = static_cast<size_t>(Utf8SequenceLength(c));
  if (at + width > text.size()) width = text.size() - at;
  if (c < 0x80) return std::isalnum(c) != 0;
  const std::string character = text.substr(at, width);
  return width < 4 && (Utf8IsAlpha(character.c_str()) || Utf8IsDigit(character.c_str()));
}

// Whether the text holds the term only inside words joined as above: never as a word of
// its own, but as such a joined word or one of its parts.
inline bool OnlyJoined(const std::string& text, const std::string& term, XapianFilter& filter) {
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


#endif  // ARCHIVEINDEX_TESTING_XAPIAN_ORACLE_H
