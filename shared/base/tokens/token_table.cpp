// CTokenTable: the word table, its buckets and the tokenizer without option flags.
//
// The tokenizer's rules, in order:
//   1. the text is copied and the copy cut at its last delimiter (that byte and the rest
//      dropped: a final word that no delimiter ends is not counted);
//   2. tokens are the runs between delimiters;
//   3. in a token, runs of '_' become one '_' and runs of '-' one '-';
//   4. of the first maximum-length bytes, every byte from 0x80 up becomes 'A' + (byte mod
//      26); a longer token is cut after them;
//   5. a token of minimum-length bytes or fewer is dropped, and so is every token that
//      holds a digit (digits alone, or mixed with letters or other characters, are kept
//      only under tokenizer options this class does not offer);
//   6. a kept token is counted with AddCount.
#include "shared/base/tokens/token_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "shared/base/hash/hash_key.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"

namespace {

constexpr int32_t kBucketGrowthLimit = 2048;
constexpr int32_t kBucketReserve = 4;

// Membership as strchr sees it, so a zero byte delimits whatever the set.
bool IsDelimiter(char c, const char* delimiters) { return strchr(delimiters, c) != nullptr; }

// Runs of '_' and of '-' become one byte; the new length.
int32_t CollapseDashRuns(char* token) {
  int32_t write = 0;
  for (int32_t read = 0; token[read] != 0; ++read) {
    char c = token[read];
    if ((c == '_' || c == '-') && write > 0 && token[write - 1] == c) continue;
    token[write++] = c;
  }
  token[write] = 0;
  return write;
}

}  // namespace

// --- CTokenBucket ---------------------------------------------------------------------

CTokenBucket::~CTokenBucket() { free(entries); }

void CTokenBucket::GrowForAppend() {
  if (capacity - (count + 1) >= kBucketReserve) return;
  int32_t grown = capacity + std::max<int32_t>(1, std::min(capacity, kBucketGrowthLimit));
  void* block = realloc(entries, sizeof(CTokenEntry) * static_cast<size_t>(grown));
  if (block == nullptr) return;
  entries = static_cast<CTokenEntry*>(block);
  std::fill(entries + capacity, entries + grown, CTokenEntry());
  capacity = grown;
}

bool CTokenBucket::Append(const CTokenEntry& entry) {
  GrowForAppend();
  // A failed growth still leaves the reserve to append into.
  if (count >= capacity) return false;
  entries[count++] = entry;
  return true;
}

// --- CTokenTable ----------------------------------------------------------------------

CTokenTable::CTokenTable(int32_t requestedBuckets)
    : bucketCount(std::max<int32_t>(1, requestedBuckets)),
      buckets(new std::unique_ptr<CTokenBucket>[static_cast<size_t>(bucketCount)]) {}

CTokenTable::~CTokenTable() = default;

int32_t CTokenTable::Hash(const char* word) const {
  return HashKeyText(word, caseSensitive, bucketCount);
}

CTokenEntry* CTokenTable::FindEntry(const char* word, int32_t* bucket) {
  int32_t index = Hash(word);
  if (bucket != nullptr) *bucket = index;
  CTokenBucket* entries = buckets[index].get();
  if (entries == nullptr) return nullptr;
  for (int32_t i = entries->GetCount() - 1; i >= 0; --i) {
    CTokenEntry* entry = entries->GetAt(i);
    if (HashKeysMatch(GetWord(*entry), word, caseSensitive)) return entry;
  }
  return nullptr;
}

int32_t CTokenTable::GetCount(const char* word) const {
  const CTokenBucket* entries = buckets[Hash(word)].get();
  if (entries == nullptr) return 0;
  for (int32_t i = entries->GetCount() - 1; i >= 0; --i) {
    const CTokenEntry* entry = entries->GetAt(i);
    if (strcmp(GetWord(*entry), word) == 0) return static_cast<int32_t>(entry->GetCount());
  }
  return 0;
}

int32_t CTokenTable::AddCount(const char* word, int32_t n) {
  int32_t bucket = 0;
  CTokenEntry* entry = FindEntry(word, &bucket);
  if (entry != nullptr) {
    entry->AddCount(static_cast<uint32_t>(n));
    return static_cast<int32_t>(entry->GetCount());
  }
  AddPooledWordAt(bucket, word, n);
  return n;
}

void CTokenTable::AddPooledWordAt(int32_t bucket, const char* word, int32_t n) {
  int32_t offset = pool.GetLength();
  int32_t wordLength = static_cast<int32_t>(strlen(word));
  // The word and its zero byte; a pool that cannot grow keeps its old length.
  if (pool.AppendBytes(wordLength + 1, word) != offset + wordLength + 1) return;
  if (!caseSensitive) {
    char* pooled = pool.GetData() + offset;
    for (int32_t i = 0; i < wordLength; ++i) {
      pooled[i] = static_cast<char>(AsciiToLower(static_cast<unsigned char>(pooled[i])));
    }
  }
  InsertEntry(bucket, offset, n);
}

void CTokenTable::InsertEntry(int32_t bucket, int32_t wordOffset, int32_t n) {
  if (buckets[bucket] == nullptr) buckets[bucket] = std::make_unique<CTokenBucket>();
  CTokenEntry entry;
  entry.wordOffset = wordOffset;
  entry.SetCount(static_cast<uint32_t>(n));
  if (!buckets[bucket]->Append(entry)) return;
  ++entryCount;
  modified = true;
}

const CTokenEntry* CTokenTable::GetEntryByIndex(int32_t index) const {
  if (index < 0) return nullptr;
  for (int32_t b = 0; b < bucketCount; ++b) {
    const CTokenBucket* entries = buckets[b].get();
    if (entries == nullptr) continue;
    if (index < entries->GetCount()) return entries->GetAt(index);
    index -= entries->GetCount();
  }
  return nullptr;
}

int32_t CTokenTable::WriteText(CStr& out, int32_t minimumCount, bool writeAll) {
  for (int32_t b = 0; b < bucketCount; ++b) {
    CTokenBucket* entries = buckets[b].get();
    if (entries == nullptr) continue;
    for (int32_t i = 0; i < entries->GetCount(); ++i) {
      CTokenEntry* entry = entries->GetAt(i);
      int64_t count = entry->GetCount();
      if (count == 0 || (minimumCount != -1 && count < minimumCount)) continue;
      if (!writeAll && !entry->IsChanged()) continue;
      out.Append(GetWord(*entry));
      out.AppendChar(countSeparator);
      out.AppendInt(static_cast<int32_t>(count));
      out.AppendCStr(itemSeparator);
      entry->countWord &= ~CTokenEntry::kChangedBit;
    }
  }
  return 1;
}

void CTokenTable::Tokenize(const char* text, int32_t n, const char* delimiters,
                           int32_t count) {
  if (text == nullptr || n <= 0 || delimiters == nullptr) return;
  CStr copy(n, text);
  if (copy.GetData() == nullptr) return;
  copy.CutAtLastAnyOf(delimiters);
  char* data = copy.GetData();
  int32_t end = copy.GetLength();
  int32_t position = 0;
  while (position < end) {
    while (position < end && IsDelimiter(data[position], delimiters)) ++position;
    if (position >= end) break;
    int32_t tokenEnd = position;
    while (tokenEnd < end && !IsDelimiter(data[tokenEnd], delimiters)) ++tokenEnd;
    data[tokenEnd] = 0;  // data[end] is the copy's terminator already
    CountToken(data + position, count);
    position = tokenEnd + 1;
  }
}

void CTokenTable::CountToken(char* token, int32_t count) {
  int32_t length = CollapseDashRuns(token);
  int32_t examined = std::min(length, std::max<int32_t>(0, maximumLength));
  for (int32_t i = 0; i < examined; ++i) {
    unsigned char c = static_cast<unsigned char>(token[i]);
    if (c >= 0x80) token[i] = static_cast<char>('A' + c % 26);
  }
  if (length > examined) {
    token[examined] = 0;
    length = examined;
  }
  if (length <= minimumLength || StrHasDigit(token)) return;
  AddCount(token, count);
}
