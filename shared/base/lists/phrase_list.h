// CPhrase and CPhraseList: phrases that several texts share, each with the number of
// texts it occurs in, as FindCommonPhrases (common_phrases.h) collects them.
//
// Interface:
//   CPhrase(text, length): a copy of the text's first length bytes, count 0.
//   CPhraseList: a CExtendibleList of owned phrases sorted by ComparePhrases;
//     Find(text) -> index of the first phrase equal to the text ignoring case, or -1;
//     InsertAt(index, phrase) -> the index it went to, or -1 (the phrase is then freed);
//     -1 appends. Sort(context) as CExtendibleList's.
//   ComparePhrases(a, b): the higher count first, then the longer text; an empty slot last.
//
// Ownership: the list owns its phrases and deletes them with itself.
#ifndef SHARED_BASE_LISTS_PHRASE_LIST_H
#define SHARED_BASE_LISTS_PHRASE_LIST_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/strings/str.h"

class CPhrase {
 public:
  CPhrase(const char* text, int32_t length) : text(length, text) {}
  virtual ~CPhrase() = default;

  int32_t count = 0;  // in how many texts the phrase occurs
  CStr text;
};

int ComparePhrases(CPhrase* const* first, CPhrase* const* second);

class CPhraseList : public CExtendibleList<CPhrase> {
 public:
  CPhraseList() { compare = &ComparePhrases; }
  ~CPhraseList() override { DeleteAll(); }

  int32_t Find(const char* text) const;
  // Inside the list the phrases from index on move up by one; at or past the end it is
  // stored as SetAt stores.
  int32_t InsertAt(int32_t index, std::unique_ptr<CPhrase> phrase);
};

#endif  // SHARED_BASE_LISTS_PHRASE_LIST_H
