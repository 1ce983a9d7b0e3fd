// CRandomText: a text buffer that makes language-like random text (sentences of words
// drawn from a vocabulary by a Zipf distribution) for test documents, and blanks the
// words of word sets (person names before language detection).
//
// Interface:
//   GenerateWords(size, wordListPath)  the vocabulary: the words of the file (one a line,
//                                      null or unreadable: none) and random words of 2
//                                      to 11 letters up to size, and the Zipf table;
//                                      nothing when it already holds size words
//   Generate(words, meanSentence, extra)  appends random sentences of that many words,
//                                      then extra new words outside the vocabulary; a
//                                      vocabulary of 50,000 words is made first when
//                                      there is none
//   RemoveListedWords(first, second)   overwrites with blanks every maximal run of ASCII
//                                      letters and digits that either set holds (ignoring
//                                      case); the length stays
//   GetVocabularySize(), GetVocabularyWord(rank - 1)
//
// Draws come from the process's pseudo-random sequence (shared/base/numbers/
// pseudo_random.h), so a seeded sequence gives the same text again.
//
// Invariant: every word of the vocabulary array is an item of the vocabulary set, which
// owns it; the set also holds the extra words handed out, so they never repeat a word.
#ifndef SHARED_EMAIL_TEXT_RANDOM_TEXT_H
#define SHARED_EMAIL_TEXT_RANDOM_TEXT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/storage/names/name_hash_table.h"

class CRandomText : public CStr {
 public:
  // Ranks beyond the table share the last entry's probability evenly.
  static constexpr int32_t kZipfTableSize = 7000;
  static constexpr int32_t kDefaultVocabularySize = 50000;

  CRandomText();
  ~CRandomText() override;

  void GenerateWords(int32_t size, const char* wordListPath);
  void Generate(int32_t words, int32_t meanSentenceLength, int32_t extraWords);
  void RemoveListedWords(const CNameHashTable* first, const CNameHashTable* second);

  int32_t GetVocabularySize() const { return static_cast<int32_t>(vocabulary.size()); }
  const char* GetVocabularyWord(int32_t index) const;

 private:
  // Adds the word to the set and, when asked, to the array; false for a known word.
  bool AddWord(const char* word, bool toVocabulary);
  void AppendNewRandomWord();
  void BuildZipfTable();
  int32_t DrawRank() const;

  std::vector<const char*> vocabulary;  // rank order; the names of the set's items
  CNameHashTable vocabularySet{1024};
  std::unique_ptr<double[]> zipfTable;  // cumulative probabilities of ranks 1..7000
};

#endif  // SHARED_EMAIL_TEXT_RANDOM_TEXT_H
