// CSubstringIndex: the substring terms of a matching expression (see substring_index.h).
#include "shared/base/match_expr/substring_index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "shared/base/strings/ascii_case.h"

namespace {

// Finds which of many stored substrings occurs first in a text, in one pass from left to right.
// Add files a copy of each entry by its first byte, in one table per case mode, and marks the
// indexes as stale. The next Find rebuilds them all, then rejects most positions through the start
// filter and hands the rest to FirstEntryAt, which compares the few entries sharing the first two
// bytes. A hit is reported as entry, offset and key, and GetByKey turns the key back into the
// entry.
constexpr int32_t kPositionShift = 16;

// The entry lies at `at` (compared exactly, or with the text's A-Z folded).
bool EntryAt(const char* entry, const char* at, bool caseSensitive) {
  // The text's terminator differs from every nonzero entry byte, so both loops stop there at the
  // latest. The entry itself is not folded and must already be lower-cased for the second loop.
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
    // Folding comes before the slot is chosen: "Spam" is filed under 's', the slot Find looks up
    // after folding the text's byte.
    for (char* c = copy; *c != 0; ++c) *c = static_cast<char>(AsciiToLower(*c));
  }
  auto& list = (caseSensitive ? sensitive : insensitive)[static_cast<unsigned char>(copy[0])];
  if (list == nullptr) list = std::make_unique<CSZList>(1);
  if (list->AddOwned(&copy) >= 0) ++entryCount;
  // Makes the next Find rebuild the indexes, since the new entry is in neither the second-byte
  // order nor the start filter.
  indexed = false;
}

void CSubstringIndex::BuildStartFilter() const {
  std::fill(startKinds, startKinds + 256, 0);
  pairBits.assign(65536 / 64, 0);
  // The text bytes that a stored byte stands for: itself, and its upper case when the
  // entry is case-insensitive (stored lower-cased, A-Z only).
  auto forms = [](unsigned char stored, bool caseSensitive, unsigned char out[2]) {
    out[0] = stored;
    if (!caseSensitive && stored >= 'a' && stored <= 'z') {
      // A stored 'a' stands for 'a' and 'A', so a case-insensitive "ab" sets four pair bits: ab,
      // aB, Ab and AB.
      out[1] = static_cast<unsigned char>(stored - 'a' + 'A');
      return 2;
    }
    return 1;
  };
  for (int table = 0; table < 2; ++table) {
    const bool caseSensitive = table == 0;
    const auto* lists = caseSensitive ? sensitive : insensitive;
    for (int slot = 0; slot < kTableSize; ++slot) {
      const CSZList* list = lists[slot].get();
      if (list == nullptr) continue;
      for (int32_t i = 0; i < list->GetCount(); ++i) {
        const char* entry = list->GetAt(i);
        unsigned char firsts[2];
        unsigned char seconds[2];
        const int firstCount = forms(static_cast<unsigned char>(entry[0]), caseSensitive, firsts);
        const unsigned char second = static_cast<unsigned char>(entry[1]);
        const int secondCount = second != 0 ? forms(second, caseSensitive, seconds) : 0;
        for (int f = 0; f < firstCount; ++f) {
          if (second == 0) {
            // A one-byte entry matches whatever follows it, so its first byte must bypass the pair
            // check.
            startKinds[firsts[f]] = 2;
            continue;
          }
          // Raises only 0 to 1. Lowering an earlier 2 would hide the one-byte entry wherever the
          // following byte forms no stored pair.
          if (startKinds[firsts[f]] == 0) startKinds[firsts[f]] = 1;
          for (int s = 0; s < secondCount; ++s) {
            // For "ab" the pair is 97 * 256 + 98 = 24930, which is bit 34 of word 389.
            const uint32_t pair = (static_cast<uint32_t>(firsts[f]) << 8) | seconds[s];
            pairBits[pair >> 6] |= uint64_t{1} << (pair & 63);
          }
        }
      }
    }
  }
}

// Every slot of both tables is rebuilt, so it is cheapest to add all entries before the first
// search; alternating Add and Find repeats the whole work.
void CSubstringIndex::BuildIndexes() const {
  for (int table = 0; table < 2; ++table) {
    const auto* lists = table == 0 ? sensitive : insensitive;
    auto* indexes = table == 0 ? sensitiveIndex : insensitiveIndex;
    for (int slot = 0; slot < kTableSize; ++slot) {
      indexes[slot].reset();
      const CSZList* list = lists[slot].get();
      if (list == nullptr) continue;
      auto index = std::make_unique<SecondByteIndex>();
      const int32_t count = list->GetCount();
      int32_t counts[257] = {};
      for (int32_t i = 0; i < count; ++i) {
        // Counting one place higher makes the running sum give, for each byte, the number of
        // entries with a smaller second byte. For "ab", "a", "abc" the second bytes are 98, 0, 98,
        // so start[98] is 1, start[99] is 3 and the order becomes 1, 0, 2.
        ++counts[static_cast<unsigned char>(list->GetAt(i)[1]) + 1];
      }
      for (int b = 1; b < 257; ++b) counts[b] += counts[b - 1];
      // The start values are saved before the sort, which advances counts as it places entries.
      std::copy(counts, counts + 257, index->start);
      index->order.resize(static_cast<size_t>(count));
      // Counting sort: stable, so each second byte keeps its entries in list order.
      for (int32_t i = 0; i < count; ++i) {
        const unsigned char second = static_cast<unsigned char>(list->GetAt(i)[1]);
        index->order[static_cast<size_t>(counts[second]++)] = i;
      }
      indexes[slot] = std::move(index);
    }
  }
  BuildStartFilter();
  indexed = true;
}

int32_t CSubstringIndex::FirstEntryAt(const CSZList& list, const SecondByteIndex& index,
                                      const char* at, bool caseSensitive) {
  // A one-byte entry is contained as soon as its list is the one of this byte.
  const int32_t single = index.start[1] > 0 ? index.order[0] : -1;
  const unsigned char second =
      caseSensitive ? static_cast<unsigned char>(at[1]) : AsciiToLower(at[1]);
  // The text ends after this byte, so only a one-byte entry fits, and at + 2 must not be read.
  if (second == 0) return single;
  const int32_t end = second < 255 ? index.start[second + 1]
                                   : static_cast<int32_t>(index.order.size());
  for (int32_t k = index.start[second]; k < end; ++k) {
    const int32_t position = index.order[static_cast<size_t>(k)];
    // Keeps insertion order between the two sorts of entry. With "abc", "a", "abd" the text "abd"
    // gives position 1: "abc" fails, and "a" precedes "abd". The text "abc" gives 0.
    if (single >= 0 && single < position) return single;
    // The first two bytes are known to agree from the slot and the index run, so the compare
    // starts at the third.
    if (EntryAt(list.GetAt(position) + 2, at + 2, caseSensitive)) return position;
  }
  return single;
}

const char* CSubstringIndex::Find(const char* text, int32_t* position, int32_t* key) const {
  if (position != nullptr) *position = -1;
  if (key != nullptr) *key = 0;
  if (text == nullptr || entryCount == 0) return nullptr;
  if (!indexed) BuildIndexes();
  const uint64_t* pairs = pairBits.data();
  for (const char* at = text; *at != 0; ++at) {
    const unsigned char byte = static_cast<unsigned char>(*at);
    const unsigned char startKind = startKinds[byte];
    if (startKind == 0) continue;
    if (startKind == 1) {
      // At the last byte of the text the second byte is 0; no such pair is ever set, so the
      // position is skipped.
      const uint32_t pair = (static_cast<uint32_t>(byte) << 8) | static_cast<unsigned char>(at[1]);
      if ((pairs[pair >> 6] & (uint64_t{1} << (pair & 63))) == 0) continue;
    }
    // The filter covers both tables together, so passing it does not tell which one holds a
    // candidate, or that any entry matches in full.
    if (sensitive[byte] != nullptr) {
      const int32_t i = FirstEntryAt(*sensitive[byte], *sensitiveIndex[byte], at, true);
      if (i >= 0) {
        if (position != nullptr) *position = static_cast<int32_t>(at - text);
        // Position 3 in the list of 'a' gives 3 * 65536 + 97 = 196705.
        if (key != nullptr) *key = (i << kPositionShift) | byte;
        return sensitive[byte]->GetAt(i);
      }
    }
    const unsigned char folded = AsciiToLower(byte);
    if (insensitive[folded] != nullptr) {
      const int32_t i = FirstEntryAt(*insensitive[folded], *insensitiveIndex[folded], at, false);
      if (i >= 0) {
        if (position != nullptr) *position = static_cast<int32_t>(at - text);
        // The byte is kept as found, not folded: position 3 hit at 'A' gives 3 * 65536 + 65 * 256
        // = 213248.
        if (key != nullptr) *key = (i << kPositionShift) | (byte << 8);
        return insensitive[folded]->GetAt(i);
      }
    }
  }
  return nullptr;
}

const char* CSubstringIndex::GetByKey(int32_t key) const {
  if (key < 0) return nullptr;
  const int32_t low = key & 0xFF;
  // The byte of a case-insensitive key is folded again to reach its slot. Key 0, which Find sets
  // when nothing is hit, leads to slot 0, which stays empty because Add refuses empty texts, and
  // so gives null.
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
      // Turns the position into one relative to the next list: with lists of 2 and 4 entries,
      // position 3 becomes 1 in the second.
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
