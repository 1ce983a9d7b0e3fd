// CTextSlotList: the slot array shared by CSZList and CXSZList (see text_slot_list.h for
// the interface and the invariants).
//
// The slot array grows with realloc (the allocation-failure seam of the tests reaches it);
// a failed growth leaves the list exactly as it was.
#include "shared/base/lists/text_slot_list.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_search.h"

namespace {

// Growth never adds more than this many slots beyond what the index itself asks for.
constexpr int32_t kGrowthStepCap = 64;

char** AllocateSlots(int32_t slotCount) {
  if (slotCount <= 0) return nullptr;
  return static_cast<char**>(calloc(static_cast<size_t>(slotCount), sizeof(char*)));
}

bool SlotTextsEqualNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return CompareTextNoCase(a, b) == 0;
}

}  // namespace

// --- Construction -------------------------------------------------------------------------

CTextSlotList::CTextSlotList(int32_t initialCapacity) {
  texts = AllocateSlots(initialCapacity);
  if (texts != nullptr) capacity = initialCapacity;
}

CTextSlotList::~CTextSlotList() {
  FreeTexts();
  free(texts);
}

int32_t CTextSlotList::TextLength(const char* text) {
  if (text == nullptr) return 0;
  size_t length = strlen(text);
  return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

bool CTextSlotList::CopyText(const char* text, char** copy) {
  *copy = text ? strdup(text) : nullptr;
  return text == nullptr || *copy != nullptr;
}

// --- Slots --------------------------------------------------------------------------------

char* CTextSlotList::GetAt(int32_t index) const {
  if (index < 0 || index >= count) return nullptr;
  return texts[index];
}

int32_t CTextSlotList::StoreOwned(int32_t index, char** text) {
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

bool CTextSlotList::GrowToHold(int32_t index) {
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

char* CTextSlotList::DetachSlot(int32_t index) {
  if (index < 0 || index >= count) return nullptr;
  char* text = texts[index];
  texts[index] = nullptr;
  return text;
}

char* CTextSlotList::RemoveSlot(int32_t index) {
  if (index < 0 || index >= count) return nullptr;
  char* text = texts[index];
  memmove(texts + index, texts + index + 1,
          static_cast<size_t>(count - index - 1) * sizeof(char*));
  texts[--count] = nullptr;
  return text;
}

bool CTextSlotList::ReplaceSlotText(int32_t index, const char* text) {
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

void CTextSlotList::SortSlots(SZSlotCompare compare) {
  if (count > 1 && compare != nullptr) qsort(texts, count, sizeof(char*), compare);
}

void CTextSlotList::KeepFirstOfEqualNeighbours() {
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

bool CTextSlotList::SlotsEqualNoCase(const CTextSlotList& other) const {
  if (other.count != count) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (!SlotTextsEqualNoCase(texts[i], other.texts[i])) return false;
  }
  return true;
}

void CTextSlotList::FreeTexts() {
  for (int32_t i = 0; i < count; ++i) {
    free(texts[i]);
    texts[i] = nullptr;
  }
  count = 0;
}

void CTextSlotList::ResetSlots(int32_t newCapacity) {
  DeleteAll();
  texts = AllocateSlots(newCapacity);
  if (texts != nullptr) capacity = newCapacity;
}

void CTextSlotList::DeleteAll() {
  FreeTexts();
  free(texts);
  texts = nullptr;
  capacity = 0;
}

void CTextSlotList::AttachArray(int32_t newCount, int32_t arrayCapacity, char*** array) {
  DeleteAll();
  if (array == nullptr || *array == nullptr) return;
  texts = *array;
  *array = nullptr;
  count = std::max(newCount, 0);
  capacity = std::max(arrayCapacity, count);
  // Slots past the texts may hold anything the caller left there.
  for (int32_t i = count; i < capacity; ++i) texts[i] = nullptr;
}

// --- Searches -----------------------------------------------------------------------------

int32_t CTextSlotList::FindSlot(const char* text, SZCompare compare) const {
  if (text == nullptr) return -1;
  for (int32_t i = 0; i < count; ++i) {
    if (texts[i] != nullptr && compare(text, texts[i]) == 0) return i;
  }
  return -1;
}

int32_t CTextSlotList::FindPrefixWith(const char* text, SZCompareN compareN) const {
  if (text == nullptr) return -1;
  return FindPrefixWithN(TextLength(text), text, compareN);
}

int32_t CTextSlotList::FindPrefixWithN(int32_t prefixLength, const char* text,
                                       SZCompareN compareN) const {
  if (text == nullptr || *text == 0 || prefixLength < 0) return -1;
  for (int32_t i = 0; i < count; ++i) {
    if (texts[i] != nullptr && compareN(text, texts[i], prefixLength) == 0) return i;
  }
  return -1;
}

int32_t CTextSlotList::FindKeyValue(int32_t keyLength, const char* key, char** value,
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

// --- Unique names -------------------------------------------------------------------------

char* CTextSlotList::MakeUniqueNameFrom(const char* name, bool underscoreForm,
                                        bool keepExtension, const char* counterChars,
                                        bool keepCounterOnlyBase) const {
  if (FindSlot(name, CompareTextExact) < 0) return nullptr;

  char* extension = keepExtension ? StrDupExtension(name) : nullptr;
  CStr base(name);
  base.CutAtLastAnyOf(".");
  int32_t baseLength = base.GetLength();
  while (baseLength > 0 && strchr(counterChars, base.GetData()[baseLength - 1]) != nullptr) {
    --baseLength;
  }
  if (baseLength == 0 && keepCounterOnlyBase) baseLength = base.GetLength();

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
    if (FindSlot(candidate.GetData(), CompareTextExact) < 0) {
      result = candidate.MallocCopy();
      break;
    }
  }
  free(extension);
  return result;
}

// --- Whole-list figures -------------------------------------------------------------------

int32_t* CTextSlotList::ToIntArray() const {
  // At least one element, so that an empty list still gets an array and null always
  // means failure.
  size_t elements = static_cast<size_t>(std::max(count, 1));
  int32_t* values = static_cast<int32_t*>(malloc(elements * sizeof(int32_t)));
  if (values == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) values[i] = texts[i] ? atoi(texts[i]) : 0;
  return values;
}

int32_t CTextSlotList::MinTextLength() const {
  if (count == 0 || texts == nullptr) return -1;
  int32_t shortest = INT32_MAX;
  for (int32_t i = 0; i < count; ++i) shortest = std::min(shortest, TextLength(texts[i]));
  return shortest;
}

int32_t CTextSlotList::MaxTextLength() const {
  int32_t longest = 0;
  for (int32_t i = 0; i < count; ++i) longest = std::max(longest, TextLength(texts[i]));
  return longest;
}

int64_t CTextSlotList::TotalTextLength() const {
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) total += texts[i] ? strlen(texts[i]) : 0;
  return total;
}
