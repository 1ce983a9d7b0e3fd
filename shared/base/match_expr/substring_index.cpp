// CSubstringIndex: the substring terms of a matching expression (see substring_index.h).
#include "shared/base/match_expr/substring_index.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/strings/ascii_case.h"

namespace {

constexpr int32_t kPositionShift = 16;

// The entry lies at `at` (compared exactly, or with the text's A-Z folded).
bool EntryAt(const char* entry, const char* at, bool caseSensitive) {
  if (caseSensitive) {
    while (*entry != 0 && *entry == *at) ++entry, ++at;
  } else {
    while (*entry != 0 && static_cast<unsigned char>(*entry) ==
                              AsciiToLower(static_cast<unsigned char>(*at))) {
      ++entry, ++at;
    }
  }
  return *entry == 0;
}

}  // namespace

void CSubstringIndex::Add(const char* text, bool caseSensitive) {
  if (text == nullptr || *text == 0) return;
  char* copy = strdup(text);
  if (copy == nullptr) return;
  if (!caseSensitive) {
    for (char* c = copy; *c != 0; ++c) *c = static_cast<char>(AsciiToLower(*c));
  }
  auto& list = (caseSensitive ? sensitive : insensitive)[static_cast<unsigned char>(copy[0])];
  if (list == nullptr) list = std::make_unique<CSZList>(1);
  if (list->AddOwned(&copy) >= 0) ++entryCount;
}

const char* CSubstringIndex::Find(const char* text, int32_t* position, int32_t* key) const {
  if (position != nullptr) *position = -1;
  if (key != nullptr) *key = 0;
  if (text == nullptr || entryCount == 0) return nullptr;
  for (const char* at = text; *at != 0; ++at) {
    const unsigned char byte = static_cast<unsigned char>(*at);
    const CSZList* exact = sensitive[byte].get();
    for (int32_t i = 0; exact != nullptr && i < exact->GetCount(); ++i) {
      const char* entry = exact->GetAt(i);
      if (entry == nullptr || (entry[1] != 0 && entry[1] != at[1])) continue;
      if (!EntryAt(entry, at, true)) continue;
      if (position != nullptr) *position = static_cast<int32_t>(at - text);
      if (key != nullptr) *key = (i << kPositionShift) | byte;
      return entry;
    }
    const CSZList* folded = insensitive[AsciiToLower(byte)].get();
    for (int32_t i = 0; folded != nullptr && i < folded->GetCount(); ++i) {
      const char* entry = folded->GetAt(i);
      if (entry == nullptr || !EntryAt(entry, at, false)) continue;
      if (position != nullptr) *position = static_cast<int32_t>(at - text);
      if (key != nullptr) *key = (i << kPositionShift) | (byte << 8);
      return entry;
    }
  }
  return nullptr;
}

const char* CSubstringIndex::GetByKey(int32_t key) const {
  if (key < 0) return nullptr;
  const int32_t low = key & 0xFF;
  const CSZList* list = low != 0 ? sensitive[low].get()
                                 : insensitive[AsciiToLower((key >> 8) & 0xFF)].get();
  if (list == nullptr) return nullptr;
  return list->GetAt(key >> kPositionShift);
}

const char* CSubstringIndex::GetAt(int32_t position) const {
  if (position < 0) return nullptr;
  for (const auto* table : {sensitive, insensitive}) {
    for (int slot = 0; slot < kTableSize; ++slot) {
      if (table[slot] == nullptr) continue;
      if (position < table[slot]->GetCount()) return table[slot]->GetAt(position);
      position -= table[slot]->GetCount();
    }
  }
  return nullptr;
}

int64_t CSubstringIndex::GetMemoryUsage() const {
  int64_t bytes = 2064;
  for (const auto& list : sensitive) {
    if (list != nullptr) bytes += 16 + 4 * int64_t{list->GetCount()};
  }
  return bytes;
}
