// CStemmer over Snowball's libstemmer.
#include "archiveindex/fulltext/stemmer.h"

#include <libstemmer.h>

#include <cstring>

#include "archiveindex/fulltext/word_case.h"

// Hands words to libstemmer and copies the stem back over the caller's buffer. SetLanguage deletes
// the old handle before it makes the next, so Stem works with the latest language and returns -1
// until one has loaded.
CStemmer::~CStemmer() { sb_stemmer_delete(stemmer); }

int32_t CStemmer::SetLanguage(const char* name) {
  sb_stemmer_delete(stemmer);
  stemmer = name != nullptr ? sb_stemmer_new(name, nullptr) : nullptr;
  return 0;
}

int32_t CStemmer::Stem(char* word, int32_t length) {
  if (stemmer == nullptr || word == nullptr || length < 0) return -1;
  const sb_symbol* stem = sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol*>(word), length);
  if (stem == nullptr) return -1;  // out of memory: the word stays as it was
  int32_t stemLength = sb_stemmer_length(stemmer);
  // The stem may hold up to length bytes, as the word's own zero sits at word[length] and is
  // reused.
  if (stemLength > length) stemLength = Utf8CutLength(reinterpret_cast<const char*>(stem), length);
  std::memmove(word, stem, static_cast<size_t>(stemLength));
  word[stemLength] = 0;
  return 0;
}

int32_t CStemmer::StemText(char* word) {
  if (word == nullptr) return -1;
  return Stem(word, static_cast<int32_t>(std::strlen(word)));
}

const char** CStemmer::ListLanguages() { return sb_stemmer_list(); }
