// CPhraseList and ComparePhrases (see phrase_list.h).
#include "shared/base/lists/phrase_list.h"

#include <algorithm>

#include "shared/base/lists/sz_list.h"

int ComparePhrases(CPhrase* const* first, CPhrase* const* second) {
  const CPhrase* a = *first;
  const CPhrase* b = *second;
  // Null slots sort last: with only the first null this gives 1 - 0 = 1, and two nulls compare
  // equal.
  if (a == nullptr || b == nullptr) return (a == nullptr) - (b == nullptr);
  if (a->count != b->count) return a->count > b->count ? -1 : 1;
  const int32_t lengthA = a->text.GetLength();
  const int32_t lengthB = b->text.GetLength();
  if (lengthA != lengthB) return lengthA > lengthB ? -1 : 1;
  return 0;
}

int32_t CPhraseList::Find(const char* text) const {
  if (text == nullptr) return -1;
  for (int32_t index = 0; index < count; index++) {
    const CPhrase* phrase = items[index];
    if (phrase != nullptr && CompareTextNoCase(phrase->text.GetTextOrEmpty(), text) == 0) {
      return index;
    }
  }
  return -1;
}

int32_t CPhraseList::InsertAt(int32_t index, std::unique_ptr<CPhrase> phrase) {
  const bool inside = index >= 0 && index < count;
  // An insertion inside the list first appends, then rotates: with 4 phrases and index 1, the new
  // one lands at 4, moves to 1, and 1 to 3 move to 2 to 4.
  const int32_t stored = SetAt(inside ? -1 : index, phrase.get());
  if (stored < 0) return -1;
  // Ownership is given up only once the store has succeeded; on failure the phrase is freed on
  // return.
  phrase.release();
  if (!inside) return stored;
  std::rotate(items + index, items + stored, items + stored + 1);
  return index;
}
