// CTextSlotList: the slot array of owned heap texts that CSZList and CXSZList are built on,
// with every operation the two lists share, so that each is written once.
//
// Interface: the two lists inherit this class as a protected base (they are siblings, not
// one list type, and their same-named operations differ in places) and re-export its
// public members with using-declarations: GetCount, GetAt, GetAtBytes, FindPrefixWith,
// FindPrefixWithN, FindKeyValue, AttachArray, DeleteAll, ToIntArray and the length sums.
// The protected members are the building blocks of the lists' own operations.
//
// Invariants (count, capacity, texts):
//   - 0 <= count <= capacity; texts has `capacity` slots, or is null when capacity is 0;
//   - every slot at an index >= count is empty (null);
//   - a slot below count holds a text the list owns, or is empty: searches skip empty
//     slots, joins and the length sums treat them as empty texts, sorting puts them first.
//
// Ownership: texts come from the C heap (malloc/strdup/realloc) and are freed with free(),
// because they are handed in and out across code that frees them itself. The slot array
// grows with realloc; a failed growth leaves the list exactly as it was.
#ifndef SHARED_BASE_LISTS_TEXT_SLOT_LIST_H
#define SHARED_BASE_LISTS_TEXT_SLOT_LIST_H

#include <cstddef>
#include <cstdint>

// A text comparison gets (text, entry) and answers 0 for a match; strcmp fits.
using SZCompare = int (*)(const char* text, const char* entry);
// The length-limited form, as strncmp; CompareTextNoCaseN is the case-insensitive one.
using SZCompareN = int (*)(const char* text, const char* entry, size_t count);
// A sort comparison gets pointers to two slots (char* const*), as qsort hands them over.
using SZSlotCompare = int (*)(const void* slotA, const void* slotB);

class CTextSlotList {
 public:
  CTextSlotList(const CTextSlotList&) = delete;
  CTextSlotList& operator=(const CTextSlotList&) = delete;

  int32_t GetCount() const { return count; }
  // Null for an index outside [0, count) or an empty slot. The list keeps ownership.
  char* GetAt(int32_t index) const;
  char* GetAtBytes(int32_t index) const { return GetAt(index); }

  // strlen(text) as the prefix length; -1 for a null text.
  int32_t FindPrefixWith(const char* text, SZCompareN compareN) const;
  // First index with compareN(text, entry, count) == 0; -1 for a null or empty text.
  int32_t FindPrefixWithN(int32_t count, const char* text, SZCompareN compareN) const;
  // For entries "key<separator>value": the first whose first keyLength bytes equal key
  // (ASCII case-insensitive) followed by the separator. Sets *value to the text behind
  // the separator (inside the entry) and answers its index; else *value null and -1.
  int32_t FindKeyValue(int32_t keyLength, const char* key, char** value, char separator) const;

  // Frees everything, then takes *array (arrayCapacity slots, the first `count` holding
  // owned texts) and clears *array.
  void AttachArray(int32_t count, int32_t arrayCapacity, char*** array);
  // Frees everything; no slot array afterwards.
  void DeleteAll();

  // A malloc'ed array of count atoi values (0 for an empty slot); null when the
  // allocation fails. The caller frees it.
  int32_t* ToIntArray() const;
  // Shortest text (an empty slot counts 0); -1 for an empty list.
  int32_t MinTextLength() const;
  // Longest text; 0 for an empty list.
  int32_t MaxTextLength() const;
  int64_t TotalTextLength() const;

 protected:
  // count 0 and `capacity` empty slots (none when the allocation fails).
  explicit CTextSlotList(int32_t capacity);
  ~CTextSlotList();

  // strlen clamped to INT32_MAX; 0 for null.
  static int32_t TextLength(const char* text);
  // A heap copy of text, or null for a null text; false when the copy cannot be made.
  static bool CopyText(const char* text, char** copy);

  // First non-empty slot with compare(text, entry) == 0; -1 for a null text.
  int32_t FindSlot(const char* text, SZCompare compare) const;
  // Stores the handed-over *text at index (-1 appends; below count the old text is freed;
  // at or past count the list grows, the slots in between stay empty) and clears *text.
  // Answers the index, or -1 (text freed, list unchanged) when index < -1 or the slot
  // array cannot grow.
  int32_t StoreOwned(int32_t index, char** text);
  // The text of the slot (which stays, empty); null outside [0, count).
  char* DetachSlot(int32_t index);
  // The text of the slot, the gap closed; null outside [0, count).
  char* RemoveSlot(int32_t index);
  // Overwrites the text of the slot at index (< capacity; count is the caller's), reusing
  // its block when the new text fits; a null text empties the slot. False (the old text
  // kept) when a block cannot be allocated.
  bool ReplaceSlotText(int32_t index, const char* text);
  // Unstable sort of the first count slots.
  void SortSlots(SZSlotCompare compare);
  // Keeps the first of every run of byte-identical neighbours (empty slots equal each
  // other), freeing the rest and closing the gaps.
  void KeepFirstOfEqualNeighbours();
  // Same count and, slot by slot, texts equal ignoring ASCII case (an empty slot only
  // equals an empty slot).
  bool SlotsEqualNoCase(const CTextSlotList& other) const;
  // Frees everything and allocates `newCapacity` empty slots (none when that fails).
  void ResetSlots(int32_t newCapacity);
  // Frees the texts; count 0, the slot array kept.
  void FreeTexts();

  // A variant of name that is not in the list (exact bytes): the base (name cut at its
  // last '.', then trailing bytes of counterChars removed, unless that would leave
  // nothing and keepCounterOnlyBase is set) plus "_n" (underscoreForm) or "(n)" for the
  // first free n from 0, plus '.' and the extension (StrDupExtension) when keepExtension
  // and the name has one. Null when name is not in the list or memory ran out. The
  // caller frees the result.
  char* MakeUniqueNameFrom(const char* name, bool underscoreForm, bool keepExtension,
                           const char* counterChars, bool keepCounterOnlyBase) const;

  // Appends the texts to out (any string with AppendBytes and GetLength), separated by
  // separator, with one more before the first (leading) and after the last (trailing);
  // an empty list appends nothing. Answers out's new length.
  template <class Out>
  int32_t JoinTexts(Out& out, const char* separator, bool leading, bool trailing) const {
    if (count == 0) return out.GetLength();
    int32_t separatorLength = TextLength(separator);
    if (leading) out.AppendBytes(separatorLength, separator);
    for (int32_t i = 0; i < count; ++i) {
      if (i > 0) out.AppendBytes(separatorLength, separator);
      out.AppendBytes(TextLength(texts[i]), texts[i]);
    }
    if (trailing) out.AppendBytes(separatorLength, separator);
    return out.GetLength();
  }

  int32_t count = 0;
  int32_t capacity = 0;
  char** texts = nullptr;

 private:
  // Makes room for slot `index` by the growth rule; false (nothing changed) on failure.
  bool GrowToHold(int32_t index);
};

#endif  // SHARED_BASE_LISTS_TEXT_SLOT_LIST_H
