// CSZList: a growable list of owned, zero-terminated heap texts.
//
// Interface: construction (empty with a capacity, copying an array of texts, adopting an
// array of texts); the virtual mutators (Detach, RemoveAt, Remove, DeleteAt, RemoveAll,
// AddUnique, AddUniqueOwned, SetAt, Add, SetOwnedAt, AddOwned, ReplaceTextAt,
// SetOwnedAtForwarder, Sort, SortWith, OnChanged, TakeAll, AddAllFromXList, AddAll,
// Join); searches by a caller-chosen comparison (Find, FindWith, FindPrefixWith(N),
// FindKeyValue, GetValueAfter, FindNoCase); SortUnique, Differs, MakeUniqueName;
// whole-list operations (AttachArray, Reset, DeleteAll, ToIntArray, the length sums); the
// comparison functions and the free functions ArrayFindWith and FreeTextArray.
//
// Invariants (count, capacity, texts): those of CTextSlotList (text_slot_list.h), the
// slot array that CSZList shares with its sibling CXSZList (xsz_list.h) as a protected
// base: every operation the two lists have in common is written there once.
//
// Ownership: texts come from the C heap (malloc/strdup/realloc) and are freed with
// free(), because they are handed in (AddOwned, SetOwnedAt, TakeAll, AttachArray) and out
// (Detach, RemoveAt, MakeUniqueName, ToIntArray) across code that frees them itself. An
// operation that takes a text or list through a pointer-to-pointer clears the caller's
// pointer, whether it kept the text or had to free it.
//
// Mutators that add or remove texts all funnel through the virtual RemoveAt, SetOwnedAt,
// AddOwned and Add, so that a derived list overriding those sees every change and can
// keep side tables in step.
//
// Failures: when the slot array cannot grow, the list stays as it was, a handed-over
// text is freed, and the operation answers -1 (index results) or false.
#ifndef SHARED_BASE_LISTS_SZ_LIST_H
#define SHARED_BASE_LISTS_SZ_LIST_H

#include <cstddef>
#include <cstdint>

#include "shared/base/lists/text_slot_list.h"

class CStr;
class CXSZList;

// Byte order of unsigned bytes, as strcmp.
int CompareTextExact(const char* text, const char* entry);
// A-Z folded to a-z, then unsigned byte order: strcasecmp in the "C" locale, whatever
// the process locale is.
int CompareTextNoCase(const char* text, const char* entry);
int CompareTextNoCaseN(const char* text, const char* entry, size_t count);
// Slot comparisons for SortWith: by content, an empty slot before any text.
int CompareSlotsExact(const void* slotA, const void* slotB);
int CompareSlotsNoCase(const void* slotA, const void* slotB);

class CSZList : protected CTextSlotList {
 public:
  // count 0 and `capacity` empty slots (none when the allocation fails).
  explicit CSZList(int32_t capacity = 0);
  // CSZListFromArray: a copy of each of the `count` texts, appended in order.
  CSZList(int32_t count, const char* const* texts);
  // CSZListAdoptingArray: takes the `count` texts of *array themselves, frees the pointer
  // array and clears *array.
  CSZList(int32_t count, char*** array);
  virtual ~CSZList();

  CSZList(const CSZList&) = delete;
  CSZList& operator=(const CSZList&) = delete;

  // --- Virtual operations, in the order derived lists rely on -----------------------
  // Takes the text out of its slot, which stays (empty); null for an index outside
  // [0, count). The caller owns the text.
  virtual char* Detach(int32_t index);
  // Takes the text out and closes the gap; null for an index outside [0, count). The
  // caller owns the text.
  virtual char* RemoveAt(int32_t index);
  // Deletes the first entry equal to text (exact bytes): 1, or 0 when there is none.
  virtual int32_t Remove(const char* text);
  // RemoveAt and free; an index outside [0, count) does nothing.
  virtual void DeleteAt(int32_t index);
  // Removes one occurrence per text of otherList, in its order, until this list is empty.
  virtual void RemoveAll(const CSZList* otherList);
  // Adds a copy unless Find(text, compare) finds one; true when added.
  virtual bool AddUnique(const char* text, SZCompare compare);
  // Stores *text unless Find(*text, compare) finds one (then frees it); clears *text.
  // True when stored.
  virtual bool AddUniqueOwned(char** text, SZCompare compare);
  // SetOwnedAt with a copy of text (null text: an empty slot). Index stored, or -1.
  virtual int32_t SetAt(int32_t index, const char* text);
  // Appends a copy of text (null text: an empty slot). Index stored, or -1.
  virtual int32_t Add(const char* text);
  // Stores the handed-over *text at index (-1 appends) and clears *text. Below count the
  // old text is freed; at or past count the list grows and the slots in between stay
  // empty. Answers the index, or -1 when the slot array cannot grow or index < -1 (the
  // text is then freed and the list unchanged).
  virtual int32_t SetOwnedAt(int32_t index, char** text);
  // SetOwnedAt(-1, text).
  virtual int32_t AddOwned(char** text);
  // Overwrites an existing slot's text, reusing its block when the new text fits; a null
  // text empties the slot. False when index is outside [0, count) or a block cannot be
  // allocated (the slot then keeps its old text).
  virtual bool ReplaceTextAt(int32_t index, const char* text);
  virtual int32_t SetOwnedAtForwarder(int32_t index, char** text);
  // SortWith(CompareSlotsExact) when caseSensitive, else SortWith(CompareSlotsNoCase).
  virtual void Sort(bool caseSensitive);
  // Unstable sort of the first count slots.
  virtual void SortWith(SZSlotCompare compare);
  // Hook for derived lists; nothing here.
  virtual void OnChanged();
  // Moves every slot of *otherList here through AddOwned, then deletes the list object
  // and clears *otherList. Null, or this list itself, does nothing.
  virtual void TakeAll(CSZList** otherList);
  // Appends a copy of every text of a CXSZList, in order, through Add; null does nothing.
  virtual void AddAllFromXList(const CXSZList* xList);
  // Appends a copy of every slot of otherList through Add.
  virtual void AddAll(const CSZList* otherList);
  // Appends the texts to out, separated by `separator`, with a separator before the
  // first (leading) and after the last (trailing) text; an empty list appends nothing.
  // Answers out's new length.
  virtual int32_t Join(CStr& out, const char* separator, bool leading, bool trailing);

  // --- Searches (empty slots never match) ---------------------------------------------
  // First index with compare(text, entry) == 0; -1 for a null text or no match.
  int32_t Find(const char* text, SZCompare compare) const;
  // As Find, and an empty text gives -1 too.
  int32_t FindWith(const char* text, SZCompare compare) const;
  // strlen(text) as prefix length; FindPrefixWithN: first index with compareN(text,
  // entry, count) == 0, -1 for a null or empty text.
  using CTextSlotList::FindPrefixWith;
  using CTextSlotList::FindPrefixWithN;
  // For entries "key<separator>value": the first whose first keyLength bytes equal key
  // (ASCII case-insensitive) followed by the separator; *value points behind it.
  using CTextSlotList::FindKeyValue;
  // For key, value, key, value ... lists: the entry after the first match of text; null
  // when there is no match or the match is the last entry.
  char* GetValueAfter(const char* text, SZCompare compare) const;
  // The rest of the first entry that begins with key (FindPrefixWith), just behind the
  // key; null when no entry begins with it. Reads lines such as "Version=...".
  char* GetValueAfterKey(const char* key, SZCompareN compareN) const;
  int32_t FindNoCase(const char* text) const;
  bool ContainsNoCase(const char* text) const;
  // Whether the list holds the text byte for byte (strcmp); false for a null text.
  bool ContainsExact(const char* text) const;

  // --- Ordering and comparing ---------------------------------------------------------
  // Sort(caseSensitive), then keeps the first of every run of byte-identical neighbours.
  // The duplicate test is exact whatever the flag, so after a case-insensitive sort
  // duplicates separated by a text differing only in case survive.
  void SortUnique(bool caseSensitive);
  // 1 when otherList is null, the counts differ, or after sorting both lists in place
  // (case-insensitively) some slot differs ignoring case; else 0.
  int32_t Differs(CSZList* otherList);

  // A variant of name that is not in the list (exact bytes): the base (name cut at its
  // last '.', trailing "()0123456789" removed) plus "_n" (underscoreForm) or "(n)" for
  // the first free n from 0, plus the extension when keepExtension and the name has one
  // of at most 7 bytes. Null when name itself is not in the list (or memory ran out).
  // The caller frees the result.
  char* MakeUniqueName(const char* name, bool underscoreForm, bool keepExtension) const;

  // --- Whole-list operations ----------------------------------------------------------
  // AttachArray(count, arrayCapacity, &array): frees everything, then takes the array (its
  // first `count` slots owned texts) and clears the caller's pointer.
  using CTextSlotList::AttachArray;
  // Frees everything; the new empty slot array has the old count as capacity.
  void Reset();
  // Frees everything; no slot array afterwards.
  using CTextSlotList::DeleteAll;

  using CTextSlotList::GetAt;  // null for an index outside [0, count) or an empty slot
  using CTextSlotList::GetAtBytes;
  using CTextSlotList::GetCount;

  // A malloc'ed array of count atoi values (null when the allocation fails); the
  // shortest text (-1 for an empty list), the longest (0), the sum of the lengths.
  using CTextSlotList::MaxTextLength;
  using CTextSlotList::MinTextLength;
  using CTextSlotList::ToIntArray;
  using CTextSlotList::TotalTextLength;
};

// Index of the first of `count` values with compare(value, key) == 0 (null values
// skipped), else -1.
int32_t ArrayFindWith(int32_t count, const char* const* values, const char* key,
                      SZCompare compare);
// Frees the non-null texts among the first `count`, then the array; clears *array.
void FreeTextArray(int32_t count, char*** array);

// Self-test of sorting, de-duplication and joining for the command-line test mode:
// 1 when every check passes, else 0.
int TestStringLists();

#endif  // SHARED_BASE_LISTS_SZ_LIST_H
