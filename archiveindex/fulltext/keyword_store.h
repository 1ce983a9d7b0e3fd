// CKeywordStore: a term store that knows its terms' texts and turns text into terms: the
// full-text index's "text" store. Text is cut into tokens at the separator characters,
// each token goes through the word filter (length, digits, stop words, hyphens, case,
// the language's Snowball stemmer), and every surviving term gets the document's
// posting. Queries go through the same filter with a stemmer of their own.
//
// Interface:
//   CKeywordStore(capitalisationFlag): the full-text index passes 0x400000, so a term
//     that began with a capital letter carries bit 26 in its posting's high word;
//   OpenWithPostings(folder, name, blockSize, capacityLow, capacityHigh, cacheEntries,
//     cacheBytes); the term-store operations of CTermStore;
//   word operations (terms by text; also what the string store of the full-text index
//     uses): NormaliseCase(word) -> length, FindWord(word, &list, &count) -> 0 / -1,
//     FindWordPosting(word, &posting, nodeMask) -> 0 / -1, AddWordOccurrence(length,
//     word, postingLow, postingHigh) -> position (0 for an empty word),
//     RemoveWordOccurrence(length, word, postingLow, postingHigh) -> 0 / -1,
//     LookupWordInto(word, hits, nodeMask) -> 0 or FindWord's result;
//   the word filter: FilterWord(stemmer, &length, word, &isNumber, &startsUpper) ->
//     accepted (word: a buffer of kFilterWordBufferBytes); SetLanguage(number,
//     extraWords) -> 0, or -4 outside 0 to 12; SetSeparators, SetHyphens,
//     SetFoldHighBytes, SetNumbersAccepted, SetNumberStore, SetCaseSensitive;
//   text: AddText(text, postingLow, postingHigh, collectList) (the text is moved in),
//     RemoveText, AddHtmlText, LookupQuery(flags, text, hits, nodeMask) -> 0 / -2,
//     LookupWord(word, hits) -> 0 / the lookup error; ForEachTerm(visit) (the reports);
//   weights: BuildTermWeights(documentCount, terms), BuildTextTermWeights(documentCount,
//     text), ScoreSentences(documentCount, text).
//
// Text is UTF-8 (the indexes get it from the XML parser): lengths are counted and words
// cut in characters, letters and digits are Unicode classes, and lower-casing, "begins
// with a capital" and the stop-word test use Unicode simple case mapping; ASCII text
// gives the same terms as a byte-wise filter would. The separators may be any
// characters (the defaults include the right single quotation mark, the pound and euro
// signs and the not sign); the hyphen set is ASCII.
//
// Languages (SetLanguage): 0 english (default), 1 danish, 2 dutch, 3 finnish, 4 french,
// 5 german, 6 italian, 7 norwegian, 8 porter, 9 portuguese, 10 russian, 11 spanish,
// 12 swedish; english and porter drop the English stop words, finnish drops none.
//
// Concurrency: indexing (AddText, RemoveText) uses the first stemmer, queries and
// weights the second, so an indexer and a reader never share a stemmer; everything else
// is serialised by the owning index's lock.
#ifndef ARCHIVEINDEX_FULLTEXT_KEYWORD_STORE_H
#define ARCHIVEINDEX_FULLTEXT_KEYWORD_STORE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archiveindex/fulltext/keyword_hits.h"
#include "archiveindex/fulltext/posting_list.h"
#include "archiveindex/fulltext/stemmer.h"
#include "archiveindex/fulltext/term_store.h"
#include "archiveindex/fulltext/term_weight_table.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/email/text/word_set.h"

inline constexpr int32_t kFilterWordBufferBytes = 128;
inline constexpr int32_t kKeywordLanguageCount = 13;
inline constexpr int32_t kUnknownLanguage = -4;
inline constexpr int32_t kNoQueryTerms = -2;
inline constexpr int32_t kEnglishLanguage = 0;
inline constexpr uint32_t kFullTextCapitalisationFlag = 0x400000;

// The number store a keyword store hands number tokens to (the full-text index's "num"
// store); set by the owner.
class CKeywordNumberStore {
 public:
  virtual ~CKeywordNumberStore() = default;
  virtual void AddNumber(uint32_t value, uint32_t postingLow, uint32_t postingHigh) = 0;
  virtual void RemoveNumber(uint32_t value, uint32_t postingLow, uint32_t postingHigh) = 0;
  // One cursor per value from `from` to `to` (both included) that has postings.
  virtual void LookupNumbers(uint32_t from, uint32_t to, CKeywordHits& hits) = 0;
};

// One scored sentence of a text (ScoreSentences).
struct CScoredSentence {
  const char* start;  // into the text given to ScoreSentences
  int32_t length;     // bytes up to (not including) the end character
  int64_t score;
  char end;           // '.', '?', '!' or 0 at the end of the text
};

class CKeywordStore : public CTermStore {
 public:
  explicit CKeywordStore(uint32_t capitalisationFlag);
  ~CKeywordStore() override;

  // Word operations.
  virtual int32_t LookupWordInto(const char* word, CKeywordHits& hits, uint32_t nodeMask);
  virtual int32_t FindWord(const char* word, CPostingList& list, uint32_t& count);
  virtual int32_t FindWordPosting(const char* word, uint64_t& posting, uint32_t nodeMask);
  virtual uint64_t AddWordOccurrence(int32_t length, const char* word, uint32_t postingLow, uint32_t postingHigh);
  virtual int32_t RemoveWordOccurrence(int32_t length, const char* word, uint32_t postingLow, uint32_t postingHigh);
  virtual int32_t NormaliseCase(CStr& word);
  virtual int32_t OpenWithPostings(const char* folder, const char* name, uint32_t blockSize, uint32_t capacityLow,
                                   uint32_t capacityHigh, uint32_t cacheEntries, uint32_t cacheBytes);

  // The word filter and its settings.
  bool FilterWord(CStemmer& stemmer, int32_t& length, char* word, bool& isNumber, bool& startsUpper);
  int32_t SetLanguage(int32_t number, const CSZList* extraWords);
  void SetSeparators(const char* text);
  void SetHyphens(const char* text);
  void SetFoldHighBytes(bool fold) { foldHighBytes = fold; }
  void SetNumbersAccepted(bool accepted) { numbersAccepted = accepted; }
  void SetCaseSensitive(bool sensitive) { caseSensitive = sensitive; }
  void SetNumberStore(CKeywordNumberStore* store) { numberStore = store; }
  int32_t GetLanguage() const { return language; }
  static const char* LanguageName(int32_t number);

  // Text.
  void AddText(CStr&& text, uint32_t postingLow, uint32_t postingHigh, CSZList* collectList);
  void RemoveText(CStr&& text, uint32_t postingLow, uint32_t postingHigh);
  void AddHtmlText(CStr&& text, uint32_t postingLow, uint32_t postingHigh);
  int32_t LookupQuery(int32_t flags, const char* text, CKeywordHits* hits, uint32_t nodeMask);
  int32_t LookupWord(const char* word, CKeywordHits& hits);
  // Every term as of the last flush, in key order: its text and posting count.
  void ForEachTerm(const std::function<void(const char* text, uint32_t count)>& visit);

  // Term weights: 100 x ln((N - n + 0.5) / (n + 0.5)) for a term in n of N documents.
  std::unique_ptr<CTermWeightTable> BuildTermWeights(int32_t documentCount, const CSZList& terms);
  std::unique_ptr<CTermWeightTable> BuildTextTermWeights(int32_t documentCount, const char* text);
  std::unique_ptr<std::vector<CScoredSentence>> ScoreSentences(int32_t documentCount, const char* text);

 private:
  struct Token {
    char* text;
    int32_t length;
  };
  // Cuts the text in place at the separators (each separator's bytes become zeros).
  void SplitTokens(char* text, int32_t length, std::vector<Token>& tokens) const;
  bool IsSeparatorAt(const char* text, int32_t length, int32_t at, int32_t& width) const;
  // Filters a token into `buffer`; false when it is dropped.
  bool FilterToken(CStemmer& stemmer, const Token& token, char* buffer, int32_t& length, bool& isNumber,
                   bool& startsUpper);
  bool IsStopWord(const char* word, int32_t length);
  // AddWordOccurrence for a word already in the store's case.
  uint64_t AddNormalisedWord(const CStr& word, uint64_t posting);
  // The entry of a word on the read side, or null.
  const CTermEntry* FindWordReadOnly(const char* word);
  void ChangeText(CStr&& text, uint32_t postingLow, uint32_t postingHigh, CSZList* collectList, bool remove);
  void ChangeNumbers(const char* token, int32_t length, uint32_t postingLow, uint32_t postingHigh, bool remove);
  // Finds the entry of a normalised word (its key's chain walked); the predecessor in the
  // chain when asked. Null when absent.
  CTermEntry* FindWordEntry(const CStr& word, uint32_t key, bool writeSide, CTermEntry** predecessor);
  double TermWeight(int32_t documentCount, const char* term);

  uint32_t capitalisationBit;
  bool caseSensitive = false;
  int32_t language = kEnglishLanguage;
  bool foldHighBytes = false;
  int32_t minimumLength = 2;
  int32_t maximumLength = 24;
  int32_t maximumDigits = 3;
  bool numbersAccepted = false;
  bool asciiSeparators[128] = {};
  std::vector<uint32_t> otherSeparators;  // code points of the non-ASCII separators
  std::string hyphens;  // ASCII characters only
  std::unique_ptr<CWordSet> stopWords;
  std::unique_ptr<CWordSet> extraStopWords;
  CStemmer indexStemmer;
  CStemmer queryStemmer;
  CKeywordNumberStore* numberStore = nullptr;  // borrowed
};

#endif  // ARCHIVEINDEX_FULLTEXT_KEYWORD_STORE_H
