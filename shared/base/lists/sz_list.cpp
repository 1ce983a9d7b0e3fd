// CSZList: a growable list of owned heap texts (see sz_list.h for the interface and the
// invariants).
//
// The slot array grows with realloc (the allocation-failure seam of the tests reaches it);
// a failed growth leaves the list exactly as it was.
#include "shared/base/lists/sz_list.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_search.h"

namespace {

// Growth never adds more than this many slots beyond what the index itself asks for.
constexpr int32_t kGrowthStepCap = 64;

// What an earlier counter left at the end of a name ("copy(3)", "report_12"): stripped
// from the base so that counters do not pile up (the underscore is not in the set).
constexpr char kCounterChars[] = "()0123456789";

char** AllocateSlots(int32_t slotCount) {
  if (slotCount <= 0) return nullptr;
  return static_cast<char**>(calloc(static_cast<size_t>(slotCount), sizeof(char*)));
}

// Orders two slots by `compare`, with an empty slot before any text.
int CompareSlotTexts(const void* slotA, const void* slotB, SZCompare compare) {
  const char* a = *static_cast<char* const*>(slotA);
  const char* b = *static_cast<char* const*>(slotB);
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  return compare(a, b);
}

// A heap copy of text, or null for a null text; false when the copy cannot be made.
bool CopyText(const char* text, char** copy) {
  *copy = text ? strdup(text) : nullptr;
  return text == nullptr || *copy != nullptr;
}

int32_t TextLength(const char* text) {
  if (text == nullptr) return 0;
  size_t length = strlen(text);
  return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

}  // namespace

// --- Comparisons ----------------------------------------------------------------------

int CompareTextExact(const char* text, const char* entry) { return strcmp(text, entry); }

int CompareTextNoCase(const char* text, const char* entry) {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(entry);
  for (;; ++a, ++b) {
    int difference = AsciiToLower(*a) - AsciiToLower(*b);
    if (difference != 0 || *a == 0) return difference;
  }
}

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

CSZList::CSZList(int32_t initialCapacity) {
  texts = AllocateSlots(initialCapacity);
  if (texts != nullptr) capacity = initialCapacity;
}

CSZList::CSZList(int32_t initialCount, const char* const* initialTexts) {
  if (initialTexts == nullptr) return;
  for (int32_t i = 0; i < initialCount; ++i) {
    char* copy = nullptr;
    if (CopyText(initialTexts[i], &copy)) SetOwnedAt(-1, &copy);
  }
}

CSZList::CSZList(int32_t initialCount, char*** array) {
  if (array == nullptr || *array == nullptr) return;
  for (int32_t i = 0; i < initialCount; ++i) SetOwnedAt(-1, &(*array)[i]);
  free(*array);
  *array = nullptr;
}

CSZList::~CSZList() {
  FreeTexts();
  free(texts);
}

void CSZList::FreeTexts() {
  for (int32_t i = 0; i < count; ++i) {
    free(texts[i]);
    texts[i] = nullptr;
  }
  count = 0;
}

// --- Virtual operations ---------------------------------------------------------------

char* CSZList::Detach(int32_t index) {
  if (index < 0 || index >= count) return nullptr;
  char* text = texts[index];
  texts[index] = nullptr;
  return text;
}

char* CSZList::RemoveAt(int32_t index) {
  if (index < 0 || index >= count) return nullptr;
  char* text = texts[index];
  memmove(texts + index, texts + index + 1,
          static_cast<size_t>(count - index - 1) * sizeof(char*));
  texts[--count] = nullptr;
  return text;
}

int32_t CSZList::Remove(const char* text) {
  int32_t index = Find(text, CompareTextExact);
  if (index < 0) return 0;
  DeleteAt(index);
  return 1;
}

void CSZList::DeleteAt(int32_t index) {
  if (index < 0 || index >= count) return;
  free(RemoveAt(index));
}

void CSZList::RemoveAll(const CSZList* otherList) {
  if (otherList == nullptr) return;
  if (otherList == this) {
    // Every text removes itself: the list ends up empty.
    while (count > 0) DeleteAt(count - 1);
    return;
  }
  for (int32_t i = 0; i < otherList->count && count > 0; ++i) Remove(otherList->texts[i]);
}

bool CSZList::AddUnique(const char* text, SZCompare compare) {
  if (Find(text, compare) >= 0) return false;
  return Add(text) >= 0;
}

bool CSZList::AddUniqueOwned(char** text, SZCompare compare) {
  if (text == nullptr) return false;
  if (Find(*text, compare) >= 0) {
    free(*text);
    *text = nullptr;
    return false;
  }
  return SetOwnedAt(-1, text) >= 0;
}

int32_t CSZList::SetAt(int32_t index, const char* text) {
  char* copy = nullptr;
  if (!CopyText(text, &copy)) return -1;
  return SetOwnedAt(index, &copy);
}

int32_t CSZList::Add(const char* text) {
  char* copy = nullptr;
  if (!CopyText(text, &copy)) return -1;
  return SetOwnedAt(-1, &copy);
}

int32_t CSZList::SetOwnedAt(int32_t index, char** text) {
  char* owned = nullptr;
  if (text != nullptr) {
    owned = *text;
    *text = nullptr;
  }
  if (index == -1) index = count;
  if (index < 0 || (index >= capacity && !GrowToHold(index))) {
    free(owned);
    return -1;
  }
  if (index < count) {
    free(texts[index]);
  } else {
    // Slots from count up are empty already; the gap up to index stays so.
    count = index + 1;
  }
  texts[index] = owned;
  return index;
}

bool CSZList::GrowToHold(int32_t index) {
  // The increment is in effect the index (at least 2): appending to a full list doubles
  // it, a store far past the end grows by the index.
  int64_t increment = std::max<int64_t>(index, std::min(std::max(capacity, 2), kGrowthStepCap));
  int64_t newCapacity = std::max<int64_t>(capacity + increment, static_cast<int64_t>(index) + 1);
  if (newCapacity > INT32_MAX) return false;
  void* block = realloc(texts, static_cast<size_t>(newCapacity) * sizeof(char*));
  if (block == nullptr) return false;
  texts = static_cast<char**>(block);
  memset(texts + capacity, 0, static_cast<size_t>(newCapacity - capacity) * sizeof(char*));
  capacity = static_cast<int32_t>(newCapacity);
  return true;
}

int32_t CSZList::AddOwned(char** text) { return SetOwnedAt(-1, text); }

bool CSZList::ReplaceTextAt(int32_t index, const char* text) {
  if (index < 0 || index >= count) return false;
  if (text == nullptr) {
    free(texts[index]);
    texts[index] = nullptr;
    return true;
  }
  size_t newLength = strlen(text);
  char* block = texts[index];
  if (block == nullptr || strlen(block) < newLength) {
    // Allocated before the old block goes, so that a failure keeps the old text and a
    // text taken from the slot itself is still readable.
    char* larger = static_cast<char*>(malloc(newLength + 1));
    if (larger == nullptr) return false;
    memcpy(larger, text, newLength + 1);
    free(block);
    texts[index] = larger;
    return true;
  }
  memmove(block, text, newLength + 1);
  return true;
}

int32_t CSZList::SetOwnedAtForwarder(int32_t index, char** text) {
  return SetOwnedAt(index, text);
}

void CSZList::Sort(bool caseSensitive) {
  SortWith(caseSensitive ? CompareSlotsExact : CompareSlotsNoCase);
}

void CSZList::SortWith(SZSlotCompare compare) {
  if (count > 1 && compare != nullptr) qsort(texts, count, sizeof(char*), compare);
}

void CSZList::OnChanged() {}

void CSZList::TakeAll(CSZList** otherList) {
  if (otherList == nullptr || *otherList == nullptr || *otherList == this) return;
  CSZList* other = *otherList;
  *otherList = nullptr;
  for (int32_t i = 0; i < other->count; ++i) {
    char* text = other->texts[i];
    other->texts[i] = nullptr;
    AddOwned(&text);
  }
  other->count = 0;
  free(other->texts);
  other->texts = nullptr;
  other->capacity = 0;
  delete other;
}

void CSZList::AddAll(const CSZList* otherList) {
  if (otherList == nullptr) return;
  // Fixed up front so that adding a list to itself copies each text once.
  int32_t otherCount = otherList->count;
  for (int32_t i = 0; i < otherCount; ++i) Add(otherList->texts[i]);
}

int32_t CSZList::Join(CStr& out, const char* separator, bool leading, bool trailing) {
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

// --- Searches -------------------------------------------------------------------------

int32_t CSZList::Find(const char* text, SZCompare compare) const {
  if (text == nullptr) return -1;
  for (int32_t i = 0; i < count; ++i) {
    if (texts[i] != nullptr && compare(text, texts[i]) == 0) return i;
  }
  return -1;
}

int32_t CSZList::FindWith(const char* text, SZCompare compare) const {
  if (text == nullptr || *text == 0) return -1;
  return Find(text, compare);
}

int32_t CSZList::FindPrefixWith(const char* text, SZCompareN compareN) const {
  if (text == nullptr) return -1;
  return FindPrefixWithN(TextLength(text), text, compareN);
}

int32_t CSZList::FindPrefixWithN(int32_t prefixLength, const char* text,
                                 SZCompareN compareN) const {
  if (text == nullptr || *text == 0 || prefixLength < 0) return -1;
  for (int32_t i = 0; i < count; ++i) {
    if (texts[i] != nullptr && compareN(text, texts[i], prefixLength) == 0) return i;
  }
  return -1;
}

int32_t CSZList::FindKeyValue(int32_t keyLength, const char* key, char** value,
                              char separator) const {
  if (value != nullptr) *value = nullptr;
  if (key == nullptr || *key == 0 || keyLength <= 0) return -1;
  for (int32_t i = 0; i < count; ++i) {
    const char* entry = texts[i];
    // The entry must hold keyLength bytes before its end, or its separator byte would
    // lie past the terminator.
    if (entry == nullptr || memchr(entry, 0, keyLength) != nullptr) continue;
    if (entry[keyLength] != separator) continue;
    if (CompareTextNoCaseN(key, entry, keyLength) != 0) continue;
    if (value != nullptr) *value = texts[i] + keyLength + 1;
    return i;
  }
  return -1;
}

char* CSZList::GetValueAfter(const char* text, SZCompare compare) const {
  int32_t index = Find(text, compare);
  if (index < 0 || index + 1 >= count) return nullptr;
  return texts[index + 1];
}

int32_t CSZList::FindNoCase(const char* text) const { return FindWith(text, CompareTextNoCase); }

bool CSZList::ContainsNoCase(const char* text) const { return FindNoCase(text) >= 0; }

// --- Ordering and comparing -----------------------------------------------------------

void CSZList::SortUnique(bool caseSensitive) {
  Sort(caseSensitive);
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    char* text = texts[i];
    texts[i] = nullptr;
    if (kept > 0) {
      const char* previous = texts[kept - 1];
      bool duplicate = (previous == nullptr || text == nullptr)
                           ? previous == text
                           : strcmp(previous, text) == 0;
      if (duplicate) {
        free(text);
        continue;
      }
    }
    texts[kept++] = text;
  }
  count = kept;
}

int32_t CSZList::Differs(CSZList* otherList) {
  if (otherList == nullptr || otherList->count != count) return 1;
  Sort(false);
  otherList->Sort(false);
  for (int32_t i = 0; i < count; ++i) {
    const char* mine = texts[i];
    const char* theirs = otherList->texts[i];
    if (mine == nullptr || theirs == nullptr) {
      if (mine != theirs) return 1;
    } else if (CompareTextNoCase(mine, theirs) != 0) {
      return 1;
    }
  }
  return 0;
}

char* CSZList::MakeUniqueName(const char* name, bool underscoreForm, bool keepExtension) const {
  if (Find(name, CompareTextExact) < 0) return nullptr;

  char* extension = keepExtension ? StrDupExtension(name) : nullptr;
  CStr base(name);
  base.CutAtLastAnyOf(".");
  int32_t baseLength = base.GetLength();
  while (baseLength > 0 && strchr(kCounterChars, base.GetData()[baseLength - 1]) != nullptr) {
    --baseLength;
  }

  // Room for the base, a counter of up to 20 digits with its marks, the extension and the
  // string's own reserve, so that no append below can be dropped.
  int64_t room = static_cast<int64_t>(baseLength) + TextLength(extension) + 32;
  char* result = nullptr;
  for (long n = 0; room <= INT32_MAX; ++n) {
    CStr candidate(static_cast<int32_t>(room));
    if (candidate.GetData() == nullptr) break;
    candidate.AppendBytes(baseLength, base.GetData());
    candidate.AppendChar(underscoreForm ? '_' : '(');
    candidate.AppendLong(n);
    if (!underscoreForm) candidate.AppendChar(')');
    if (extension != nullptr) {
      candidate.AppendChar('.');
      candidate.Append(extension);
    }
    if (Find(candidate.GetData(), CompareTextExact) < 0) {
      result = candidate.MallocCopy();
      break;
    }
  }
  free(extension);
  return result;
}

// --- Whole-list operations ------------------------------------------------------------

void CSZList::AttachArray(int32_t newCount, int32_t arrayCapacity, char*** array) {
  DeleteAll();
  if (array == nullptr || *array == nullptr) return;
  texts = *array;
  *array = nullptr;
  count = std::max(newCount, 0);
  capacity = std::max(arrayCapacity, count);
  // Slots past the texts may hold anything the caller left there.
  for (int32_t i = count; i < capacity; ++i) texts[i] = nullptr;
}

void CSZList::Reset() {
  int32_t oldCount = count;
  DeleteAll();
  texts = AllocateSlots(oldCount);
  if (texts != nullptr) capacity = oldCount;
}

void CSZList::DeleteAll() {
  FreeTexts();
  free(texts);
  texts = nullptr;
  capacity = 0;
}

char* CSZList::GetAt(int32_t index) const {
  if (index < 0 || index >= count) return nullptr;
  return texts[index];
}

int32_t* CSZList::ToIntArray() const {
  // At least one element, so that an empty list still gets an array and null always
  // means failure.
  size_t elements = static_cast<size_t>(std::max(count, 1));
  int32_t* values = static_cast<int32_t*>(malloc(elements * sizeof(int32_t)));
  if (values == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) values[i] = texts[i] ? atoi(texts[i]) : 0;
  return values;
}

int32_t CSZList::MinTextLength() const {
  if (count == 0 || texts == nullptr) return -1;
  int32_t shortest = INT32_MAX;
  for (int32_t i = 0; i < count; ++i) shortest = std::min(shortest, TextLength(texts[i]));
  return shortest;
}

int32_t CSZList::MaxTextLength() const {
  int32_t longest = 0;
  for (int32_t i = 0; i < count; ++i) longest = std::max(longest, TextLength(texts[i]));
  return longest;
}

int64_t CSZList::TotalTextLength() const {
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) total += texts[i] ? strlen(texts[i]) : 0;
  return total;
}

// --- Free functions -------------------------------------------------------------------

int32_t ArrayFindWith(int32_t count, const char* const* values, const char* key,
                      SZCompare compare) {
  if (values == nullptr || key == nullptr) return -1;
  for (int32_t i = 0; i < count; ++i) {
    if (values[i] != nullptr && compare(values[i], key) == 0) return i;
  }
  return -1;
}

void FreeTextArray(int32_t count, char*** array) {
  if (array == nullptr || *array == nullptr) return;
  for (int32_t i = 0; i < count; ++i) free((*array)[i]);
  free(*array);
  *array = nullptr;
}

// --- Self-test ------------------------------------------------------------------------

namespace {

bool JoinsTo(CSZList& list, const char* expected) {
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
  list.SortUnique(false);
  if (list.GetCount() != 3 || !JoinsTo(list, "Test,Test2,Test3")) return 0;

  for (int i = 0; i < 2; ++i) {
    for (const char* text : {"test2", "test3", "Test2", "Test3"}) list.Add(text);
  }
  list.SortUnique(true);
  if (list.GetCount() != 5 || !JoinsTo(list, "Test,Test2,Test3,test2,test3")) return 0;
  return 1;
}
