// CWordSet and its built-in sets: fixed vocabularies that the tokenizer, the language
// detector and the spam filter ask quickly whether a word belongs to (stop words, HTML
// words, e-mail words with day and month names, person names, English words).
//
// Interface:
//   CWordSet(buckets)                 empty set; Add(word) adds a heap copy (a word
//                                     present already is added again); Find(word) -> the
//                                     item or null, ignoring ASCII letter case;
//                                     Contains(word) for the tokenizer
//   CStopWordSet(buckets)             the 161 English stop words
//   CHtmlWordSet()                    stop words and HTML words, 512 buckets
//   CEmailStopWordSet()               stop words, e-mail words, and the English,
//                                     Norwegian and German day and month names, 512
//                                     buckets
//   CPersonNameSet()                  first and family names, 1200 buckets; AddName
//   CEnglishWordSet()                 English words of four and five letters, 3192
//                                     buckets; AddAcronyms, AddBrandAcronyms add the two
//                                     short lists of technical acronyms and brand names
//
// Every list is compiled in (builtin_word_lists.h); nothing is read from files. Text is
// Windows-1252: "S\xF8n" is found, its UTF-8 spelling is not. Letter case folds for
// ASCII letters only.
//
// Sets are built once by their owners and only read afterwards, so any thread may read
// a built set.
#ifndef SHARED_EMAIL_TEXT_WORD_SET_H
#define SHARED_EMAIL_TEXT_WORD_SET_H

#include <cstdint>
#include <span>

#include "shared/base/tokens/word_lookup.h"
#include "shared/storage/names/name_hash_table.h"

class CWordSet : public CNameHashTable, public CWordLookup {
 public:
  explicit CWordSet(int32_t buckets) : CNameHashTable(buckets) {}
  ~CWordSet() override = default;

  using CNameHashTable::Add;
  // Adds an item holding a heap copy of the word and no value; null when the word is
  // null or could not be stored.
  CNamedItem* Add(const char* word) { return AddName(word); }
  bool Contains(const char* word) const override { return Find(word) != nullptr; }

 protected:
  void AddAll(std::span<const char* const> words);
};

class CStopWordSet : public CWordSet {
 public:
  explicit CStopWordSet(int32_t buckets);
  ~CStopWordSet() override = default;
};

class CHtmlWordSet : public CStopWordSet {
 public:
  CHtmlWordSet();
  ~CHtmlWordSet() override = default;
};

class CEmailStopWordSet : public CStopWordSet {
 public:
  CEmailStopWordSet();
  ~CEmailStopWordSet() override = default;
};

class CPersonNameSet : public CWordSet {
 public:
  CPersonNameSet();
  ~CPersonNameSet() override = default;

  // Adds a heap copy of the name, through the table's add.
  CNamedItem* AddName(const char* name) { return CWordSet::Add(name); }
};

class CEnglishWordSet : public CWordSet {
 public:
  CEnglishWordSet();
  ~CEnglishWordSet() override = default;

  void AddAcronyms();
  void AddBrandAcronyms();
};

#endif  // SHARED_EMAIL_TEXT_WORD_SET_H
