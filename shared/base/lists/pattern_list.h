// CPatternList, CSubstringPatternList and CWordPatternList: string lists of plain or
// wildcard patterns against which names, addresses, subjects and other texts are tested
// (block and allow lists, filter rules, header tests).
//
// Interface: the CSZList operations (adds, removals and moves keep the side tables in
// step), TakeList(&otherList), Find/FindText (CPatternList: a plain entry matches the
// whole text in a case-sensitive list, the start of the text in a case-insensitive one),
// FindInside/FindTextInside (CSubstringPatternList: plain entries anywhere in the text;
// CWordPatternList: whole words, both sides normalised), IsUsefulPattern.
//
// An entry is a wildcard entry when it holds '*' or '?'; it is matched with
// WildcardMatchAll, so "a + b" requires both patterns. Plain entries are tried before
// wildcard entries: a plain match always wins over an earlier wildcard entry. A
// case-insensitive list stores its entries lower-cased (A-Z) and compares lower-cased.
//
// Invariant: for every index below the count, wildcard[i] and lengths[i] describe the
// text in slot i (length 0 for an empty slot, which searches skip). Operations that
// CSZList does not route through its virtual mutators (AttachArray, Reset, DeleteAll)
// are caught up with at the next search.
//
// A list takes no lock; its owner keeps changes and searches apart.
#ifndef SHARED_BASE_LISTS_PATTERN_LIST_H
#define SHARED_BASE_LISTS_PATTERN_LIST_H

#include <cstdint>
#include <vector>

#include "shared/base/lists/sz_list.h"

class CPatternList : public CSZList {
 public:
  CPatternList(int32_t capacity, bool caseSensitive);
  // CPatternListFromArray: copies of the n texts, lower-cased unless caseSensitive.
  CPatternList(int32_t count, const char* const* texts, bool caseSensitive);
  ~CPatternList() override;

  char* Detach(int32_t index) override;
  char* RemoveAt(int32_t index) override;
  int32_t Add(const char* text) override;
  int32_t AddOwned(char** text) override;
  int32_t SetOwnedAt(int32_t index, char** text) override;
  bool ReplaceTextAt(int32_t index, const char* text) override;
  void SortWith(SZSlotCompare compare) override;

  // Takes over the texts of *otherList (which is deleted, the pointer cleared), each
  // treated as a new entry; empty slots stay in place.
  virtual void TakeList(CSZList** otherList);
  // Index of the matching entry, or -1 (also for a null or empty text).
  virtual int32_t Find(int32_t length, const char* text);
  virtual int32_t FindText(const char* text);

  bool IsCaseSensitive() const { return caseSensitive != 0; }
  bool IsWildcardAt(int32_t index);

  // True for a text of more than one character with more than two characters other than
  // '*' and '?': worth keeping as a pattern.
  static bool IsUsefulPattern(const char* text);

 protected:
  // Hooks of every add; they may replace *text by a new heap text.
  virtual void OnAddWildcard(char** text);
  virtual void OnAddPlain(char** text);
  // Lower-cases (unless case-sensitive) and runs the hooks: the text as it is stored.
  void PrepareEntry(char** text);
  // Brings the side tables up to the slots.
  void Sync();
  // Index of the first plain entry found by `matches` (entry, its length), else of the
  // first wildcard entry that fits the text; -1 when none.
  template <class PlainTest>
  int32_t FindWith(const char* text, PlainTest matches);

  int32_t caseSensitive;
  std::vector<int32_t> wildcard;
  std::vector<int32_t> lengths;
};

class CSubstringPatternList : public CPatternList {
 public:
  CSubstringPatternList(int32_t capacity, bool caseSensitive)
      : CPatternList(capacity, caseSensitive) {}

  // Plain entries match anywhere in the text.
  virtual int32_t FindInside(int32_t length, const char* text);
  int32_t FindTextInside(const char* text);

 protected:
  void OnAddWildcard(char** text) override;
};

class CWordPatternList : public CSubstringPatternList {
 public:
  CWordPatternList(int32_t capacity, bool caseSensitive, bool punctuationToSpace)
      : CSubstringPatternList(capacity, caseSensitive),
        punctuationToSpace(punctuationToSpace ? 1 : 0) {}

  // As CPatternList, but entries that are empty after normalising are dropped.
  void TakeList(CSZList** otherList) override;
  // The text normalised as plain entries are, then searched as substrings: a plain entry
  // " free money " matches "Get FREE money now" but not "freemoney".
  int32_t FindInside(int32_t length, const char* text) override;

 protected:
  void OnAddWildcard(char** text) override;
  void OnAddPlain(char** text) override;

 private:
  int32_t punctuationToSpace;
};

#endif  // SHARED_BASE_LISTS_PATTERN_LIST_H
