// CStemmer: one Snowball stemmer (libstemmer) that stems a word in place, for the keyword
// index's word filter. The text is UTF-8 (the stemmer is created without an encoding name,
// which selects UTF-8).
//
// Interface: SetLanguage(name) -> 0 (a name the library does not know leaves no
// stemmer); Stem(word, length) -> 0, or -1 without a stemmer; StemText(word);
// ListLanguages() -> the library's algorithm names (null-terminated, the library's own);
// HasStemmer.
//
// Stem writes only inside the word it was given: the stem and its terminating zero are
// copied over the word, and a stem longer than the word (none of Snowball's published
// vocabularies has one) is cut to the word's length on a character boundary.
//
// Concurrency: a Snowball stemmer keeps its work in the handle, so one object serves one
// thread at a time; the keyword store holds one for indexing and one for queries.
#ifndef ARCHIVEINDEX_FULLTEXT_STEMMER_H
#define ARCHIVEINDEX_FULLTEXT_STEMMER_H

#include <cstdint>

struct sb_stemmer;

class CStemmer {
 public:
  CStemmer() = default;
  ~CStemmer();
  CStemmer(const CStemmer&) = delete;
  CStemmer& operator=(const CStemmer&) = delete;

  int32_t SetLanguage(const char* name);
  // word: `length` bytes, zero-terminated.
  int32_t Stem(char* word, int32_t length);
  int32_t StemText(char* word);
  static const char** ListLanguages();
  bool HasStemmer() const { return stemmer != nullptr; }

 private:
  sb_stemmer* stemmer = nullptr;
};

#endif  // ARCHIVEINDEX_FULLTEXT_STEMMER_H
