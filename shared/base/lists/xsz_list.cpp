// CXSZList: the list of owned heap texts of the multibyte text library (see xsz_list.h).
// The slot array and every operation that CXSZList shares with CSZList live in
// CTextSlotList (text_slot_list.cpp); this file holds the list's own operations.
#include "shared/base/lists/xsz_list.h"

#include <cstdlib>

#include "shared/base/strings/xstr.h"

namespace {

// What an earlier counter left at the end of a name: stripped from the base so that
// counters do not pile up.
constexpr char kCounterChars[] = "(0123456789)";

}  // namespace

// --- Construction -------------------------------------------------------------------------

CXSZList::CXSZList(int32_t initialCapacity) : CTextSlotList(initialCapacity) {}

CXSZList::CXSZList(int32_t initialCount, const char* const* initialTexts) : CTextSlotList(0) {
  if (initialTexts == nullptr) return;
  for (int32_t i = 0; i < initialCount; ++i) {
    char* copy = nullptr;
    // A null text passes CopyText and becomes an empty slot; a text that cannot be copied is
    // skipped.
    if (CopyText(initialTexts[i], &copy)) SetOwnedAt(-1, &copy);
  }
}

CXSZList::CXSZList(int32_t initialCount, char*** array) : CTextSlotList(0) {
  if (array == nullptr || *array == nullptr) return;
  // The store clears each element and frees a text it cannot keep, so only the array block, which
  // must come from the C heap, is left to free.
  for (int32_t i = 0; i < initialCount; ++i) SetOwnedAt(-1, &(*array)[i]);
  free(*array);
  *array = nullptr;
}

CXSZList::CXSZList(CXSZList** list) : CTextSlotList(0) {
  if (list == nullptr || *list == nullptr) return;
  CXSZList* other = *list;
  *list = nullptr;
  for (int32_t i = 0; i < other->count; ++i) AddCopy(other->texts[i]);
  delete other;
}

CXSZList::~CXSZList() = default;

// --- Virtual operations -----------------------------------------------------------------

char* CXSZList::Detach(int32_t index) { return DetachSlot(index); }

char* CXSZList::RemoveAt(int32_t index) { return RemoveSlot(index); }

// Takes out only the first exact match. Find turns down null and empty texts, so such slots are
// never removed here.
int32_t CXSZList::Remove(const char* text) {
  int32_t index = Find(text, CompareTextExact);
  if (index < 0) return 0;
  DeleteAt(index);
  return 1;
}

void CXSZList::DeleteAt(int32_t index) {
  if (index < 0 || index >= count) return;
  free(RemoveAt(index));
}

void CXSZList::RemoveAll(const CXSZList* otherList) {
  if (otherList == nullptr) return;
  // The loop below would miss entries here, because each removal shifts the list it is reading:
  // with a, b it removes a, then stops at i = 1 with b left.
  if (otherList == this) {
    // Every text removes itself: the list ends up empty.
    while (count > 0) DeleteAt(count - 1);
    return;
  }
  // Each entry takes out at most one match: a, a, b minus a leaves a, b.
  for (int32_t i = 0; i < otherList->count && count > 0; ++i) Remove(otherList->texts[i]);
}

// Answers the index of an existing match, otherwise one of two constants, not the new index. Null
// and empty texts never match, so every call appends them again.
int32_t CXSZList::AddUnique(const char* text, SZCompare compare) {
  int32_t index = Find(text, compare);
  if (index >= 0) return index;
  return AddCopy(text) >= 0 ? kXSZListAppended : kXSZListNotStored;
}

void CXSZList::AddUniqueOwned(char** text, SZCompare compare) {
  if (text == nullptr) return;
  if (Find(*text, compare) >= 0) {
    free(*text);
    *text = nullptr;
    return;
  }
  SetOwnedAt(-1, text);
}

int32_t CXSZList::AddStr(const CXStr& text) { return AddCopy(text.GetTextOrEmpty()); }

int32_t CXSZList::SetAt(int32_t index, const char* text) {
  char* copy = nullptr;
  // Copied before the store frees the old text, so text may point into the very slot being
  // replaced.
  if (!CopyText(text, &copy)) return -1;
  return SetOwnedAt(index, &copy);
}

int32_t CXSZList::AddCopy(const char* text) {
  char* copy = nullptr;
  if (!CopyText(text, &copy)) return -1;
  return SetOwnedAt(-1, &copy);
}

// Copied and handed-over texts alike are stored through here. On failure the text is freed and
// *text still cleared, so callers have nothing to clean up.
int32_t CXSZList::SetOwnedAt(int32_t index, char** text) { return StoreOwned(index, text); }

int32_t CXSZList::AddOwned(char** text) { return SetOwnedAt(-1, text); }

bool CXSZList::AddUniqueText(const char* text, SZCompare compare) {
  if (Find(text, compare) >= 0) return false;
  CXStr copy(text);
  return AddStr(copy) >= 0;
}

bool CXSZList::ReplaceTextAt(int32_t index, const char* text) {
  // ReplaceSlotText does not check the index, and nothing here grows the array, so capacity is the
  // limit. With count 2 and capacity 8, index 5 makes count 6 and leaves slots 2 to 4 empty.
  if (index < 0 || index >= capacity) return false;
  // Slots from count up are empty, so a store there acts on an empty slot.
  if (!ReplaceSlotText(index, text)) return false;
  if (index >= count) count = index + 1;
  return true;
}

int32_t CXSZList::SetOwnedAtForwarder(int32_t index, char** text) {
  return SetOwnedAt(index, text);
}

void CXSZList::Sort(bool caseSensitive) {
  SortWith(caseSensitive ? CompareSlotsExact : CompareSlotsNoCase);
}

void CXSZList::SortWith(SZSlotCompare compare) { SortSlots(compare); }

void CXSZList::OnChanged() {}

void CXSZList::TakeAll(CXSZList** otherList) {
  if (otherList == nullptr || *otherList == nullptr || *otherList == this) return;
  CXSZList* other = *otherList;
  *otherList = nullptr;
  for (int32_t i = 0; i < other->count; ++i) {
    char* text = other->texts[i];
    // Cleared before the hand-over so that DeleteAll below cannot free a text this list now owns.
    other->texts[i] = nullptr;
    AddOwned(&text);
  }
  other->DeleteAll();
  delete other;
}

void CXSZList::AddAll(const CXSZList* otherList) {
  if (otherList == nullptr) return;
  // Fixed up front so that adding a list to itself copies each text once.
  int32_t otherCount = otherList->count;
  // The slot array is read afresh on each pass, because a list added to itself may have it moved
  // by growth.
  for (int32_t i = 0; i < otherCount; ++i) AddCopy(otherList->texts[i]);
}

int32_t CXSZList::Join(CXStr& out, const char* separator, bool leading, bool trailing) {
  return JoinTexts(out, separator, leading, trailing);
}

// --- Searches -----------------------------------------------------------------------------

int32_t CXSZList::Find(const char* text, SZCompare compare) const {
  if (text == nullptr || *text == 0) return -1;
  return FindSlot(text, compare);
}

char* CXSZList::GetValueAfter(const char* text, SZCompare compare) const {
  int32_t index = Find(text, compare);
  if (index < 0 || index + 1 >= count) return nullptr;
  return texts[index + 1];
}

int32_t CXSZList::FindNoCase(const char* text) const { return Find(text, CompareTextNoCase); }

// --- Ordering and comparing ---------------------------------------------------------------

void CXSZList::SortUnique(bool caseSensitive) {
  // Sorting brings equal texts together, which the next step relies on. That step compares bytes
  // whatever the flag, so Ab and ab both stay.
  Sort(caseSensitive);
  KeepFirstOfEqualNeighbours();
}

int32_t CXSZList::Differs(CXSZList* otherList) {
  if (otherList == nullptr || otherList->count != count) return 1;
  // Both lists stay reordered afterwards, though not when the counts differ. Sorting makes the
  // original order irrelevant: b, A against a, B answers 0.
  Sort(false);
  otherList->Sort(false);
  return SlotsEqualNoCase(*otherList) ? 0 : 1;
}

int32_t CXSZList::EqualsInOrder(const CXSZList* other) const {
  if (other == nullptr) return 0;
  return SlotsEqualNoCase(*other) ? 1 : 0;
}

char* CXSZList::MakeUniqueName(const char* name, bool underscoreForm, bool keepExtension) const {
  // In the bracket form, a listed a(3).txt is cut to the base a, and a(0) is tried first, with the
  // extension if kept. The final true lets a name made of counter characters keep them: 123 gives
  // 123(0).
  return MakeUniqueNameFrom(name, underscoreForm, keepExtension, kCounterChars, true);
}

// --- Whole-list operations ----------------------------------------------------------------

void CXSZList::Reset() { ResetSlots(capacity); }
