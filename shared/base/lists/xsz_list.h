// CXSZList: the list of owned heap texts of the multibyte text library, the sibling of
// CSZList (sz_list.h) that CXStr tokenises into and that paths, XML and the storage layer
// pass around.
//
// Interface: construction (empty with a capacity, copying an array of texts, adopting an
// array of texts, taking over the texts of another list); the virtual mutators in their
// slot order (Detach, RemoveAt, Remove, DeleteAt, RemoveAll, AddUnique, AddUniqueOwned,
// AddStr, SetAt, AddCopy, SetOwnedAt, AddOwned, AddUniqueText, ReplaceTextAt,
// SetOwnedAtForwarder, Sort, SortWith, OnChanged, TakeAll, AddAll, Join); searches by a
// caller's comparison; SortUnique, Differs, EqualsInOrder, MakeUniqueName; whole-list
// operations; the free functions ArrayFindWith2 and FreeTextArrayMb.
//
// The list compares with the multibyte-aware routines; with our single-byte code page
// those are CompareTextExact, CompareTextNoCase and CompareTextNoCaseN (text_slot_list.h,
// sz_list.h), which callers pass as comparisons too. It shares its slot array and every
// operation that behaves the same with CSZList (CTextSlotList, a protected base of both).
// Where it differs from CSZList: Find also answers -1 for an empty text; AddUnique
// answers the index of an existing entry; ReplaceTextAt may raise the count; Reset keeps
// the capacity; EqualsInOrder compares without sorting; MakeUniqueName keeps a base made
// only of counter characters.
//
// Invariants and ownership: those of CTextSlotList (text_slot_list.h). Mutators that add
// or remove texts all funnel through the virtual RemoveAt, SetOwnedAt, AddOwned, AddCopy
// and AddStr, so that a derived list overriding those sees every change.
//
// Failures: when the slot array cannot grow, the list stays as it was, a handed-over text
// is freed, and the operation answers -1 (index results) or false.
#ifndef SHARED_BASE_LISTS_XSZ_LIST_H
#define SHARED_BASE_LISTS_XSZ_LIST_H

#include <cstdint>

#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/text_slot_list.h"

class CXStr;

// AddUnique's answer when it appended a copy (any answer >= 0 is an existing entry).
inline constexpr int32_t kXSZListAppended = -1;
// AddUnique's answer when the copy could not be stored.
inline constexpr int32_t kXSZListNotStored = -2;

class CXSZList : protected CTextSlotList {
 public:
  // count 0 and `capacity` empty slots.
  explicit CXSZList(int32_t capacity = 0);
  // CXSZListFromArray: a copy of each of the `count` texts, appended in order.
  CXSZList(int32_t count, const char* const* texts);
  // CXSZListAdoptingArray: takes the `count` texts of *array themselves, frees the
  // pointer array and clears *array.
  CXSZList(int32_t count, char*** array);
  // CXSZListTaking: a copy of every text of *list, then deletes that (heap) list and
  // clears *list. A null pointer or list gives an empty list.
  explicit CXSZList(CXSZList** list);
  virtual ~CXSZList();

  CXSZList(const CXSZList&) = delete;
  CXSZList& operator=(const CXSZList&) = delete;

  // --- Virtual operations, in slot order ------------------------------------------------
  // Takes the text out of its slot, which stays (empty); null outside [0, count). The
  // caller owns the text.
  virtual char* Detach(int32_t index);
  // Takes the text out and closes the gap; null outside [0, count). The caller owns it.
  virtual char* RemoveAt(int32_t index);
  // Deletes the first entry equal to text (exact): 1, or 0 when there is none.
  virtual int32_t Remove(const char* text);
  // RemoveAt and free; an index outside [0, count) does nothing.
  virtual void DeleteAt(int32_t index);
  // Removes one occurrence per text of otherList, in its order, until this list is empty.
  virtual void RemoveAll(const CXSZList* otherList);
  // The index of the first entry that compare finds equal; otherwise appends a copy and
  // answers kXSZListAppended (kXSZListNotStored when memory ran out).
  virtual int32_t AddUnique(const char* text, SZCompare compare);
  // Stores *text unless Find(*text, compare) finds one (then frees it); clears *text.
  virtual void AddUniqueOwned(char** text, SZCompare compare);
  // Appends a copy of the string's text (a string without buffer: ""). Index, or -1.
  virtual int32_t AddStr(const CXStr& text);
  // SetOwnedAt with a copy of text (null text: an empty slot). Index stored, or -1.
  virtual int32_t SetAt(int32_t index, const char* text);
  // Appends a copy of text (null text: an empty slot). Index stored, or -1.
  virtual int32_t AddCopy(const char* text);
  // Stores the handed-over *text at index (-1 appends) and clears *text. Below count the
  // old text is freed; at or past count the list grows and the slots in between stay
  // empty. Answers the index, or -1 when the slot array cannot grow or index < -1 (the
  // text is then freed and the list unchanged).
  virtual int32_t SetOwnedAt(int32_t index, char** text);
  // SetOwnedAt(-1, text).
  virtual int32_t AddOwned(char** text);
  // Adds the text through AddStr unless Find(text, compare) finds an equal entry; true
  // when added.
  virtual bool AddUniqueText(const char* text, SZCompare compare);
  // Overwrites the slot's text, reusing its block when the new text fits (a null text
  // empties the slot). An index at or past the count but below the capacity raises the
  // count to index + 1. False for an index outside [0, capacity) or when a block cannot
  // be allocated (the slot and the count then stay as they were).
  virtual bool ReplaceTextAt(int32_t index, const char* text);
  virtual int32_t SetOwnedAtForwarder(int32_t index, char** text);
  // SortWith(CompareSlotsExact) when caseSensitive, else SortWith(CompareSlotsNoCase):
  // empty slots first.
  virtual void Sort(bool caseSensitive);
  // Unstable sort of the first count slots.
  virtual void SortWith(SZSlotCompare compare);
  // Hook for derived lists; nothing here.
  virtual void OnChanged();
  // Moves every slot of *otherList here through AddOwned, then deletes the list object
  // and clears *otherList. Null, or this list itself, does nothing.
  virtual void TakeAll(CXSZList** otherList);
  // Appends a copy of every slot of otherList through AddCopy.
  virtual void AddAll(const CXSZList* otherList);
  // Appends the texts to out, separated by `separator`, with a separator before the
  // first (leading) and after the last (trailing) text; an empty list appends nothing.
  // Answers out's new length.
  virtual int32_t Join(CXStr& out, const char* separator, bool leading, bool trailing);

  // --- Searches (empty slots never match) ---------------------------------------------------
  // First index with compare(text, entry) == 0; -1 for a null or empty text or no match.
  int32_t Find(const char* text, SZCompare compare) const;
  int32_t FindWith(const char* text, SZCompare compare) const { return Find(text, compare); }
  using CTextSlotList::FindKeyValue;
  using CTextSlotList::FindPrefixWith;
  using CTextSlotList::FindPrefixWithN;
  // For key, value, key, value ... lists: the entry after the first match of text; null
  // when there is no match or the match is the last entry.
  char* GetValueAfter(const char* text, SZCompare compare) const;
  int32_t FindNoCase(const char* text) const;
  bool ContainsNoCase(const char* text) const { return FindNoCase(text) >= 0; }

  // --- Ordering and comparing ---------------------------------------------------------------
  // Sort(caseSensitive), then keeps the first of every run of byte-identical neighbours
  // (exact whatever the flag).
  void SortUnique(bool caseSensitive);
  // 1 when otherList is null, the counts differ, or after sorting both lists in place
  // (case-insensitively) some slot differs ignoring case; else 0.
  int32_t Differs(CXSZList* otherList);
  // 1 when other has the same count and, position by position, texts equal ignoring
  // case (an empty slot only equals an empty slot); 0 otherwise and for a null other.
  int32_t EqualsInOrder(const CXSZList* other) const;
  // A variant of name that is not in the list (exact bytes): the base (name cut at its
  // last '.', trailing "(0123456789)" bytes removed unless the base is made only of them)
  // plus "_n" (underscoreForm) or "(n)" for the first free n from 0, plus the extension
  // (StrDupExtensionMb) when keepExtension. Null when name itself is not in the list (or
  // memory ran out). The caller frees the result.
  char* MakeUniqueName(const char* name, bool underscoreForm, bool keepExtension) const;

  // --- Whole-list operations ----------------------------------------------------------------
  using CTextSlotList::AttachArray;
  using CTextSlotList::DeleteAll;
  // Frees everything; the new empty slot array keeps the old capacity.
  void Reset();

  using CTextSlotList::GetAt;
  using CTextSlotList::GetAtBytes;
  using CTextSlotList::GetCount;
  using CTextSlotList::MaxTextLength;
  using CTextSlotList::MinTextLength;
  using CTextSlotList::ToIntArray;
  using CTextSlotList::TotalTextLength;
};

// Index of the first of `count` values with compare(value, key) == 0 (null values
// skipped), else -1.
inline int32_t ArrayFindWith2(int32_t count, const char* const* values, const char* key,
                              SZCompare compare) {
  return ArrayFindWith(count, values, key, compare);
}
// Frees the non-null texts among the first `count`, then the array; clears *array.
inline void FreeTextArrayMb(int32_t count, char*** array) { FreeTextArray(count, array); }

#endif  // SHARED_BASE_LISTS_XSZ_LIST_H
