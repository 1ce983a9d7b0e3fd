// CSZList: a growable list of owned heap texts (see sz_list.h for the interface and the
// invariants). The slot array and the operations CSZList shares with CXSZList live in
// CTextSlotList (text_slot_list.cpp); this file holds the list's own operations, the
// comparisons and the free functions.
#include "shared/base/lists/sz_list.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"

namespace {

// What an earlier counter left at the end of a name ("copy(3)", "report_12"): stripped
// from the base so that counters do not pile up (the underscore is not in the set).
constexpr char kCounterChars[] = "()0123456789";

// Orders two slots by `compare`, with an empty slot before any text.
int CompareSlotTexts(const void* slotA, const void* slotB, SZCompare compare) {
  // qsort hands over pointers to the slots, and a slot is itself a char*, so the text is one
  // dereference further on.
  const char* a = *static_cast<char* const*>(slotA);
  const char* b = *static_cast<char* const*>(slotB);
  // Settles each case with an empty slot, so `compare` never receives null: empty against "x"
  // gives 0 - 1 = -1, "x" against empty gives 1, and two empty slots give 0.
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  return compare(a, b);
}

}  // namespace

// --- Comparisons ----------------------------------------------------------------------

int CompareTextExact(const char* text, const char* entry) { return strcmp(text, entry); }

// Reads the bytes as unsigned, so that 0xE9 ranks after 'z' instead of turning negative where char
// is signed.
int CompareTextNoCase(const char* text, const char* entry) {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(entry);
  for (;; ++a, ++b) {
    int difference = AsciiToLower(*a) - AsciiToLower(*b);
    // With no difference, a zero in `a` means `b` ends here too. For "ab" against "abc" the third
    // step gives 0 - 'c', so the shorter text comes first and neither is read past its end.
    if (difference != 0 || *a == 0) return difference;
  }
}

// `count` is an upper limit: the loop also stops at a shared terminator, so "ab" and "AB" with
// count 9 are equal. A count of 0 makes any two texts equal.
int CompareTextNoCaseN(const char* text, const char* entry, size_t count) {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(entry);
  for (size_t i = 0; i < count; ++i) {
    int difference = AsciiToLower(a[i]) - AsciiToLower(b[i]);
    if (difference != 0 || a[i] == 0) return difference;
  }
  return 0;
}

int CompareSlotsExact(const void* slotA, const void* slotB) {
  return CompareSlotTexts(slotA, slotB, CompareTextExact);
}

int CompareSlotsNoCase(const void* slotA, const void* slotB) {
  return CompareSlotTexts(slotA, slotB, CompareTextNoCase);
}

// --- Construction ---------------------------------------------------------------------

CSZList::CSZList(int32_t initialCapacity) : CTextSlotList(initialCapacity) {}

// While this constructor runs, SetOwnedAt resolves to CSZList's own version, so a derived list's
// override does not see these texts. A text that cannot be copied is skipped, and later ones then
// take lower indexes.
CSZList::CSZList(int32_t initialCount, const char* const* initialTexts) : CTextSlotList(0) {
  if (initialTexts == nullptr) return;
  for (int32_t i = 0; i < initialCount; ++i) {
    char* copy = nullptr;
    if (CopyText(initialTexts[i], &copy)) SetOwnedAt(-1, &copy);
  }
}

// Hands over each element by address, so that the text itself moves in. Afterwards only the
// pointer array is left to free. As in the copying constructor, overrides in a derived list are
// not reached.
CSZList::CSZList(int32_t initialCount, char*** array) : CTextSlotList(0) {
  if (array == nullptr || *array == nullptr) return;
  for (int32_t i = 0; i < initialCount; ++i) SetOwnedAt(-1, &(*array)[i]);
  free(*array);
  *array = nullptr;
}

CSZList::~CSZList() = default;

// --- Virtual operations ---------------------------------------------------------------

char* CSZList::Detach(int32_t index) { return DetachSlot(index); }

char* CSZList::RemoveAt(int32_t index) { return RemoveSlot(index); }

int32_t CSZList::Remove(const char* text) {
  // Find answers -1 for null, so Remove(nullptr) changes nothing and answers 0.
  int32_t index = Find(text, CompareTextExact);
  if (index < 0) return 0;
  DeleteAt(index);
  return 1;
}

void CSZList::DeleteAt(int32_t index) {
  if (index < 0 || index >= count) return;
  // Goes through the virtual RemoveAt so that a derived list sees the removal. An empty slot
  // yields null, which free ignores.
  free(RemoveAt(index));
}

void CSZList::RemoveAll(const CSZList* otherList) {
  if (otherList == nullptr) return;
  // The general loop would skip texts here, because Remove shortens the array it walks: from a, b,
  // c it would take a, then c, and leave b. It would also keep empty slots, which no search
  // matches.
  if (otherList == this) {
    // Every text removes itself: the list ends up empty.
    while (count > 0) DeleteAt(count - 1);
    return;
  }
  // An empty slot in otherList passes null to Remove, which matches nothing, so empty slots of
  // this list stay.
  for (int32_t i = 0; i < otherList->count && count > 0; ++i) Remove(otherList->texts[i]);
}

// Null matches no entry, so each call with a null text appends another empty slot. False can mean
// either a duplicate or a failed store.
bool CSZList::AddUnique(const char* text, SZCompare compare) {
  if (Find(text, compare) >= 0) return false;
  return Add(text) >= 0;
}

bool CSZList::AddUniqueOwned(char** text, SZCompare compare) {
  if (text == nullptr) return false;
  // The duplicate is freed here because the caller has already given it up; clearing the pointer
  // keeps the caller from freeing it again.
  if (Find(*text, compare) >= 0) {
    free(*text);
    *text = nullptr;
    return false;
  }
  // Calls SetOwnedAt directly, so an override of AddOwned alone does not see this store.
  return SetOwnedAt(-1, text) >= 0;
}

int32_t CSZList::SetAt(int32_t index, const char* text) {
  char* copy = nullptr;
  // Copies before touching the slot, so a failed copy leaves the old text in place.
  if (!CopyText(text, &copy)) return -1;
  return SetOwnedAt(index, &copy);
}

int32_t CSZList::Add(const char* text) {
  char* copy = nullptr;
  if (!CopyText(text, &copy)) return -1;
  // Appends through SetOwnedAt and not AddOwned; a derived list that overrides both therefore sees
  // one Add and one SetOwnedAt.
  return SetOwnedAt(-1, &copy);
}

int32_t CSZList::SetOwnedAt(int32_t index, char** text) { return StoreOwned(index, text); }

int32_t CSZList::AddOwned(char** text) { return SetOwnedAt(-1, text); }

// Changes the slot in place without RemoveAt or SetOwnedAt, so a derived list that tracks texts
// has to override this operation as well.
bool CSZList::ReplaceTextAt(int32_t index, const char* text) {
  if (index < 0 || index >= count) return false;
  return ReplaceSlotText(index, text);
}

int32_t CSZList::SetOwnedAtForwarder(int32_t index, char** text) {
  return SetOwnedAt(index, text);
}

// Passes through the virtual SortWith, so overriding that one covers both orders.
void CSZList::Sort(bool caseSensitive) {
  SortWith(caseSensitive ? CompareSlotsExact : CompareSlotsNoCase);
}

void CSZList::SortWith(SZSlotCompare compare) { SortSlots(compare); }

void CSZList::OnChanged() {}

void CSZList::TakeAll(CSZList** otherList) {
  // The check for this list itself matters because the end of the method deletes the other object.
  if (otherList == nullptr || *otherList == nullptr || *otherList == this) return;
  CSZList* other = *otherList;
  *otherList = nullptr;
  for (int32_t i = 0; i < other->count; ++i) {
    char* text = other->texts[i];
    // Empties the source slot before the hand-over, so that DeleteAll below cannot free a text
    // this list now owns.
    other->texts[i] = nullptr;
    AddOwned(&text);
  }
  other->DeleteAll();
  delete other;
}

void CSZList::AddAllFromXList(const CXSZList* xList) {
  if (xList == nullptr) return;
  // Read through the list's public face: an empty slot reads as null and stays empty.
  int32_t otherCount = xList->GetCount();
  for (int32_t i = 0; i < otherCount; ++i) Add(xList->GetAt(i));
}

void CSZList::AddAll(const CSZList* otherList) {
  if (otherList == nullptr) return;
  // Fixed up front so that adding a list to itself copies each text once.
  int32_t otherCount = otherList->count;
  // Reads `texts` afresh on each pass: when a list is added to itself, Add may move the slot
  // array, but the texts stay where they are.
  for (int32_t i = 0; i < otherCount; ++i) Add(otherList->texts[i]);
}

int32_t CSZList::Join(CStr& out, const char* separator, bool leading, bool trailing) {
  return JoinTexts(out, separator, leading, trailing);
}

// --- Searches -------------------------------------------------------------------------

int32_t CSZList::Find(const char* text, SZCompare compare) const {
  return FindSlot(text, compare);
}

int32_t CSZList::FindWith(const char* text, SZCompare compare) const {
  // Unlike Find, refuses an empty text even when the list holds an empty entry.
  if (text == nullptr || *text == 0) return -1;
  return Find(text, compare);
}

char* CSZList::GetValueAfterKey(const char* key, SZCompareN compareN) const {
  int32_t index = FindPrefixWith(key, compareN);
  // A null key has already given index -1, so strlen never sees it. The result points into the
  // entry, "VERSION=3.1" with key "version=" giving "3.1", and must not be freed.
  return index < 0 ? nullptr : texts[index] + strlen(key);
}

// Matches values as well as keys, since positions are not told apart: in keyA, valA, keyB a search
// for "valA" answers "keyB".
char* CSZList::GetValueAfter(const char* text, SZCompare compare) const {
  int32_t index = Find(text, compare);
  if (index < 0 || index + 1 >= count) return nullptr;
  return texts[index + 1];
}

int32_t CSZList::FindNoCase(const char* text) const { return FindWith(text, CompareTextNoCase); }

bool CSZList::ContainsNoCase(const char* text) const { return FindNoCase(text) >= 0; }

bool CSZList::ContainsExact(const char* text) const {
  // Uses Find and not FindWith, so an empty text is found when the list holds one.
  return Find(text, CompareTextExact) >= 0;
}

// --- Ordering and comparing -----------------------------------------------------------

void CSZList::SortUnique(bool caseSensitive) {
  // Sorting has to come first, because the next step only compares neighbours.
  Sort(caseSensitive);
  KeepFirstOfEqualNeighbours();
}

int32_t CSZList::Differs(CSZList* otherList) {
  // Returns before any sorting, so lists of different counts keep their order.
  if (otherList == nullptr || otherList->count != count) return 1;
  // Both lists need the same order before slots can be compared pairwise: "B", "a" and "A", "b"
  // become a, B and A, b, which match. The new order remains afterwards.
  Sort(false);
  otherList->Sort(false);
  return SlotsEqualNoCase(*otherList) ? 0 : 1;
}

char* CSZList::MakeUniqueName(const char* name, bool underscoreForm, bool keepExtension) const {
  return MakeUniqueNameFrom(name, underscoreForm, keepExtension, kCounterChars, false);
}

// --- Whole-list operations ------------------------------------------------------------

void CSZList::Reset() { ResetSlots(count); }

// --- Free functions -------------------------------------------------------------------

int32_t ArrayFindWith(int32_t count, const char* const* values, const char* key,
                      SZCompare compare) {
  if (values == nullptr || key == nullptr) return -1;
  for (int32_t i = 0; i < count; ++i) {
    // Passes the array value first and the key second, the reverse of Find, which matters for a
    // comparison that treats its arguments differently.
    if (values[i] != nullptr && compare(values[i], key) == 0) return i;
  }
  return -1;
}

// Clearing *array makes a second call with the same pointer harmless.
void FreeTextArray(int32_t count, char*** array) {
  if (array == nullptr || *array == nullptr) return;
  for (int32_t i = 0; i < count; ++i) free((*array)[i]);
  free(*array);
  *array = nullptr;
}

// --- Self-test ------------------------------------------------------------------------

namespace {

bool JoinsTo(CSZList& list, const char* expected) {
  // Join appends, so each check starts with a fresh text.
  CStr joined;
  list.Join(joined, ",", false, false);
  return strcmp(joined.GetTextOrEmpty(), expected) == 0;
}

}  // namespace

int TestStringLists() {
  CSZList list(0);
  for (int i = 0; i < 8; ++i) list.Add("Test");
  list.SortUnique(false);
  if (list.GetCount() != 1 || !JoinsTo(list, "Test")) return 0;

  for (int i = 0; i < 4; ++i) {
    list.Add("Test2");
    list.Add("Test3");
  }
  // Nine entries go in, the remaining "Test" and eight new ones, and three distinct texts stay.
  list.SortUnique(false);
  if (list.GetCount() != 3 || !JoinsTo(list, "Test,Test2,Test3")) return 0;

  for (int i = 0; i < 2; ++i) {
    for (const char* text : {"test2", "test3", "Test2", "Test3"}) list.Add(text);
  }
  // Exact order puts 'T' before 't', so the eleven entries shrink to three capitalised texts
  // followed by two in lower case.
  list.SortUnique(true);
  if (list.GetCount() != 5 || !JoinsTo(list, "Test,Test2,Test3,test2,test3")) return 0;
  return 1;
}
