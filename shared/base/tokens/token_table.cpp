// CTokenTable: the word table, its buckets, its text form and the tokenizer.
//
// The tokenizer's rules, in order:
//   1. the text is copied and the copy cut at its last delimiter (that byte and the rest
//      dropped: a final word that no delimiter ends is not counted; a text without any
//      delimiter stays whole);
//   2. with stripMarkup, "<!--".."-->" sections, "<b></b>", "</n>" and "<input".."">"
//      sections go (markers in any case);
//   3. tokens are the runs between delimiters, also ended after the fixed length and,
//      with kTokenizeCamelCase, where an upper-case letter follows a token's leading run
//      of upper-case letters ("HelloWorld" is two tokens, "HTMLParser" one);
//   4. in a token, runs of '_' become one '_' and runs of '-' one '-';
//   5. of the first maximum-length bytes, every byte from 0x80 up becomes 'A' + (byte mod
//      26); the token is all-capital when every other byte is 'A'-'Z' or '!'; a longer
//      token is cut after them;
//   6. a token of minimum-length bytes or fewer is dropped; else its character classes
//      decide, read until letters and digits or digits and other bytes have been seen:
//      digits alone are dropped; digits and other bytes with no letter before them are
//      dropped unless kTokenizeAmounts keeps them as a percentage (a '%' among the first
//      four bytes, cut after it) or a dollar amount (from the last leading '$', cut at
//      the next '$', '!' or '%'); letters and digits are kept with
//      kTokenizeLettersWithDigits at 8 bytes or fewer; everything else is kept;
//   7. kTokenizeCutAfterBang cuts a token after its first '!';
//   8. a token that the stop set or the exclusion set holds is dropped;
//   9. a kept token is added: "_C" + token through AddCount when all-capital under
//      kTokenizeCapitals, else through AddCountLower under kTokenizeLowerCase, else
//      AddCount;
//  10. with kTokenizeWordPairs, when the previous token was added and a blank, TAB, CR or
//      LF ended it, the pair "<first four bytes of it>-<first four of this one>" is
//      added through AddCountLower, read as a zero-terminated text (a previous token of
//      three bytes ends the pair before the '-');
//  11. a dropped token clears the previous one. The scan goes on after the byte that
//      ended the token, or at it when that byte is no delimiter (a camel-case or
//      fixed-length end), so that no byte of the text is skipped.
#include "shared/base/tokens/token_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "shared/base/hash/hash_key.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_edit.h"

namespace {

constexpr int32_t kBucketGrowthLimit = 2048;
constexpr int32_t kBucketReserve = 4;
constexpr int32_t kPairPartLength = 4;
constexpr int32_t kMaximumLettersWithDigits = 8;
constexpr int32_t kPercentWithin = 4;
constexpr char kCapitalPrefix[] = "_C";

// Bytes of a character set, looked up by value; the zero byte always belongs to it
// (as strchr sees a set).
class ByteSet {
 public:
  explicit ByteSet(const char* set) {
    member[0] = true;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(set); *c != 0; ++c) {
      member[*c] = true;
    }
  }
  bool Has(char c) const { return member[static_cast<unsigned char>(c)]; }

 private:
  bool member[256] = {};
};

bool IsUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLetterAscii(char c) { return IsUpperAscii(c) || (c >= 'a' && c <= 'z'); }
bool IsDigitAscii(char c) { return c >= '0' && c <= '9'; }
bool IsLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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

// A token of digits and other bytes (no letter before them) as a percentage or a dollar
// amount: the kept part, cut in place, or null.
char* AmountToken(char* token) {
  for (int32_t i = 0; i < kPercentWithin && token[i] != 0; ++i) {
    if (token[i] == '%') {
      token[i + 1] = 0;
      return token;
    }
  }
  if (token[0] != '$') return nullptr;
  while (token[1] == '$') ++token;
  if (char* cut = strpbrk(token + 1, "$!%")) *cut = 0;
  return token;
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

void CTokenBucket::RemoveAt(int32_t index) {
  if (index < 0 || index >= count) return;
  std::copy(entries + index + 1, entries + count, entries + index);
  --count;
  entries[count] = CTokenEntry();
}

// --- CTokenTable: lookup and counting ----------------------------------------------------

CTokenTable::CTokenTable(int32_t requestedBuckets)
    : bucketCount(std::max<int32_t>(1, requestedBuckets)),
      buckets(new std::unique_ptr<CTokenBucket>[static_cast<size_t>(bucketCount)]) {}

CTokenTable::~CTokenTable() = default;

int32_t CTokenTable::Hash(const char* word) const {
  return HashKeyText(word, caseSensitive, bucketCount);
}

CTokenEntry* CTokenTable::Find(const char* word) { return FindEntry(word, nullptr); }

bool CTokenTable::Contains(const char* word) { return FindEntry(word, nullptr) != nullptr; }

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

CTokenEntry* CTokenTable::FindExact(int32_t bucket, const char* word) const {
  CTokenBucket* entries = buckets[bucket].get();
  if (entries == nullptr) return nullptr;
  for (int32_t i = entries->GetCount() - 1; i >= 0; --i) {
    CTokenEntry* entry = entries->GetAt(i);
    if (strcmp(GetWord(*entry), word) == 0) return entry;
  }
  return nullptr;
}

int32_t CTokenTable::GetCount(const char* word) const {
  const CTokenEntry* entry = FindExact(Hash(word), word);
  return entry == nullptr ? 0 : static_cast<int32_t>(entry->GetCount());
}

int32_t CTokenTable::GetCountOrMinus(const char* word) {
  const CTokenEntry* entry = FindEntry(word, nullptr);
  return entry == nullptr ? -1 : static_cast<int32_t>(entry->GetCount());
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

int32_t CTokenTable::AddCountLower(char* word, int32_t n) {
  if (!caseSensitive) StrToLower(word);
  int32_t bucket = Hash(word);
  CTokenEntry* entry = FindExact(bucket, word);
  if (entry != nullptr) {
    entry->AddCount(static_cast<uint32_t>(n));
    return static_cast<int32_t>(entry->GetCount());
  }
  AddPooledWordAt(bucket, word, n);
  return n;
}

void CTokenTable::MergeFrom(const CTokenTable& other) {
  for (int32_t b = 0; b < other.bucketCount; ++b) {
    const CTokenBucket* entries = other.buckets[b].get();
    for (int32_t i = 0; entries != nullptr && i < entries->GetCount(); ++i) {
      const CTokenEntry* entry = entries->GetAt(i);
      AddCount(other.GetWord(*entry), static_cast<int32_t>(entry->GetCount()));
    }
  }
}

void CTokenTable::AddWord(const char* word, int32_t n) {
  // The pool keeps a zero byte before such a word.
  pool.AppendChar(0);
  AddPooledWordAt(Hash(word), word, n);
}

void CTokenTable::AddPooledWordAt(int32_t bucket, const char* word, int32_t n) {
  int32_t offset = pool.GetLength();
  int32_t wordLength = static_cast<int32_t>(strlen(word));
  // The word and its zero byte; a pool that cannot grow keeps its old length.
  if (pool.AppendBytes(wordLength + 1, word) != offset + wordLength + 1) return;
  if (!caseSensitive) MemToLower(wordLength, pool.GetData() + offset);
  InsertEntry(bucket, offset, n);
}

void CTokenTable::AddPooledWord(char* word, int32_t n) {
  if (!caseSensitive) StrToLower(word);
  InsertEntry(Hash(word), static_cast<int32_t>(word - pool.GetData()), n);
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

int32_t CTokenTable::Remove(const char* word) {
  CStr folded(word);
  if (folded.GetData() == nullptr) return 0;
  if (!caseSensitive) StrToLower(folded.GetData());
  int32_t bucket = Hash(folded.GetData());
  CTokenBucket* entries = buckets[bucket].get();
  for (int32_t i = entries == nullptr ? -1 : entries->GetCount() - 1; i >= 0; --i) {
    if (strcmp(GetWord(*entries->GetAt(i)), folded.GetData()) == 0) {
      entries->RemoveAt(i);
      --entryCount;
      return 1;
    }
  }
  return 0;
}

// --- Whole table ------------------------------------------------------------------------

void CTokenTable::Clear() {
  for (int32_t b = 0; b < bucketCount; ++b) {
    if (buckets[b] != nullptr) buckets[b]->RemoveAll();
  }
  entryCount = 0;
  pool.Empty();
}

void CTokenTable::MoveFrom(CTokenTable& other) {
  if (&other == this) return;
  caseSensitive = other.caseSensitive;
  entryCount = other.entryCount;
  minimumLength = other.minimumLength;
  maximumLength = other.maximumLength;
  countSeparator = other.countSeparator;
  itemSeparator.Assign(other.itemSeparator);
  pool.TakeBuffer(other.pool);
  // The bucket count goes with the array: the words sit in the buckets their hashes
  // chose for that many.
  bucketCount = other.bucketCount;
  buckets = std::move(other.buckets);
  other.buckets.reset(new std::unique_ptr<CTokenBucket>[static_cast<size_t>(bucketCount)]);
  other.entryCount = 0;
}

int64_t CTokenTable::GetMemoryUsage() const {
  int64_t bytes = 80 + int64_t{itemSeparator.GetLength()} + trimChars.GetLength() +
                  pool.GetCapacity() + int64_t{12} * entryCount;
  for (int32_t b = 0; b < bucketCount; ++b) {
    if (buckets[b] != nullptr) bytes += 24;
  }
  return bytes;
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

// --- Text form --------------------------------------------------------------------------

int32_t CTokenTable::WriteText(CStr& out, int32_t minimumCount, bool writeAll) {
  CStr trimmed;
  for (int32_t b = 0; b < bucketCount; ++b) {
    CTokenBucket* entries = buckets[b].get();
    if (entries == nullptr) continue;
    for (int32_t i = 0; i < entries->GetCount(); ++i) {
      CTokenEntry* entry = entries->GetAt(i);
      int64_t count = entry->GetCount();
      if (count == 0 || (minimumCount != -1 && count < minimumCount)) continue;
      if (!writeAll && !entry->IsChanged()) continue;
      const char* word = GetWord(*entry);
      if (trimChars.IsNotEmpty()) {
        trimmed.AssignCString(word);
        trimmed.KeepMid(0, MemTrimChars(trimmed.GetLength(), trimmed.GetData(),
                                        trimChars.GetData()));
        out.AppendCStr(trimmed);
      } else {
        out.Append(word);
      }
      out.AppendChar(countSeparator);
      out.AppendInt(static_cast<int32_t>(count));
      out.AppendCStr(itemSeparator);
      entry->countWord &= ~CTokenEntry::kChangedBit;
    }
  }
  return 1;
}

int32_t CTokenTable::LoadFromText(std::unique_ptr<CStr> text, bool merge, int32_t low,
                                  int32_t high) {
  Clear();
  if (text != nullptr) pool.TakeBuffer(*text);
  text.reset();
  char* cursor = pool.GetData();
  if (cursor != nullptr) {
    const ByteSet separators(itemSeparator.GetTextOrEmpty());
    char* end = cursor + pool.GetLength();  // *end is the buffer's terminating zero
    while (cursor < end) {
      char* itemEnd = cursor;
      while (itemEnd < end && !separators.Has(*itemEnd)) ++itemEnd;
      *itemEnd = 0;
      LoadItem(cursor, merge, low, high);
      cursor = itemEnd + 1;
    }
  }
  modified = false;
  return 1;
}

void CTokenTable::LoadItem(char* item, bool merge, int32_t low, int32_t high) {
  int64_t count = 0;
  char* separator = countSeparator != 0 ? strchr(item, countSeparator) : nullptr;
  if (separator != nullptr) {
    *separator = 0;
    count = strtoll(separator + 1, nullptr, 10);
  }
  if (trimChars.IsNotEmpty()) {
    MemTrimChars(static_cast<int32_t>(strlen(item)), item, trimChars.GetData());
  }
  if (*item == 0) return;
  int32_t n = static_cast<int32_t>(static_cast<uint32_t>(count) & CTokenEntry::kCountMask);
  if (merge) {
    if (CTokenEntry* present = FindEntry(item, nullptr)) {
      present->SetCount(static_cast<uint32_t>(n));
      return;
    }
  } else {
    bool kept = low == -1 || n < low || high == -1 || n > high;
    if (!kept) return;
  }
  AddPooledWord(item, n);
}

// --- Tokenizer --------------------------------------------------------------------------

// One run of the tokenizer over its own copy of the text.
class CTokenTable::Tokenizer {
 public:
  Tokenizer(CTokenTable& owner, const char* delimiters, const CWordLookup* stopSet,
            const CWordLookup* exclusionSet, int32_t count, uint32_t options,
            int32_t fixedLength)
      : table(owner),
        delimiterSet(delimiters),
        stops(stopSet),
        exclusions(exclusionSet),
        tokenCount(count),
        flags(options),
        fixed(fixedLength > 0 ? fixedLength : kNoFixedLength) {}

  void Run(CStr& copy) {
    char* data = copy.GetData();
    int32_t end = copy.GetLength();
    int32_t position = 0;
    while (position < end) {
      while (position < end && delimiterSet.Has(data[position])) ++position;
      if (position >= end) break;
      int32_t tokenEnd = FindTokenEnd(data, position, end);
      char ending = data[tokenEnd];  // data[end] is the copy's terminator
      data[tokenEnd] = 0;
      CountToken(data + position, IsLineBlank(ending));
      if (!delimiterSet.Has(ending)) {
        data[tokenEnd] = ending;  // it begins the next token
        position = tokenEnd;
      } else {
        position = tokenEnd + 1;
      }
    }
  }

  // Step 1: cuts the copy at its last delimiter, when it has one.
  void CutAtLastDelimiter(CStr& copy) const {
    const char* data = copy.GetData();
    for (int32_t i = copy.GetLength() - 1; i >= 0; --i) {
      if (delimiterSet.Has(data[i])) {
        copy.KeepMid(0, i);
        return;
      }
    }
  }

 private:
  int32_t FindTokenEnd(const char* data, int32_t position, int32_t end) const {
    int32_t limit = fixed == kNoFixedLength ? end : std::min(end, position + fixed);
    int32_t i = position;
    bool camel = (flags & kTokenizeCamelCase) != 0;
    if (camel) {
      while (i < limit && !delimiterSet.Has(data[i]) && IsUpperAscii(data[i])) ++i;
    }
    while (i < limit && !delimiterSet.Has(data[i]) && !(camel && IsUpperAscii(data[i]))) ++i;
    return i;
  }

  // Steps 4-11 for one token (zero-terminated, writable, inside the copy).
  void CountToken(char* token, bool endedByBlank) {
    bool allCapital = false;
    char* kept = ShapeToken(token, &allCapital);
    if (kept != nullptr && IsListed(kept)) kept = nullptr;
    if (kept == nullptr) {
      previous = nullptr;
      return;
    }
    if (allCapital && (flags & kTokenizeCapitals) != 0) {
      capitalWord.AssignCString(kCapitalPrefix);
      capitalWord.Append(kept);
      table.AddCount(capitalWord.GetData(), tokenCount);
    } else if ((flags & kTokenizeLowerCase) != 0) {
      table.AddCountLower(kept, tokenCount);
    } else {
      table.AddCount(kept, tokenCount);
    }
    if ((flags & kTokenizeWordPairs) != 0 && previous != nullptr && previousEndedByBlank) {
      AddPair(kept);
    }
    previous = kept;
    previousEndedByBlank = endedByBlank;
  }

  // Steps 4-7: the kept part of the token (cut in place), or null when it is dropped.
  char* ShapeToken(char* token, bool* allCapital) const {
    int32_t length = CollapseDashRuns(token);
    int32_t examined = std::min(length, std::max<int32_t>(0, table.maximumLength));
    bool capital = true;
    for (int32_t i = 0; i < examined; ++i) {
      unsigned char c = static_cast<unsigned char>(token[i]);
      if (c >= 0x80) {
        token[i] = static_cast<char>('A' + c % 26);
      } else if (!IsUpperAscii(static_cast<char>(c)) && c != '!') {
        capital = false;
      }
    }
    if (length > examined) {
      token[examined] = 0;
      length = examined;
    }
    *allCapital = capital;
    if (length <= table.minimumLength) return nullptr;
    token = ApplyClassRules(token, length);
    if (token != nullptr && (flags & kTokenizeCutAfterBang) != 0) {
      if (char* bang = strchr(token, '!')) bang[1] = 0;
    }
    return token;
  }

  char* ApplyClassRules(char* token, int32_t length) const {
    bool letter = false;
    bool digit = false;
    bool other = false;
    for (const char* c = token; *c != 0 && !(digit && (letter || other)); ++c) {
      if (IsLetterAscii(*c)) {
        letter = true;
      } else if (IsDigitAscii(*c)) {
        digit = true;
      } else {
        other = true;
      }
    }
    if (!digit) return token;
    if (letter) {
      bool allowed = (flags & kTokenizeLettersWithDigits) != 0 &&
                     length <= kMaximumLettersWithDigits;
      return allowed ? token : nullptr;
    }
    if (!other || (flags & (kTokenizeAmounts | kTokenizeAmountsToo)) == 0) return nullptr;
    return AmountToken(token);
  }

  bool IsListed(const char* token) const {
    return (stops != nullptr && stops->Contains(token)) ||
           (exclusions != nullptr && exclusions->Contains(token));
  }

  // Step 10: both tokens still lie in the copy, each zero-terminated.
  void AddPair(const char* token) {
    char pair[2 * kPairPartLength + 2];
    int32_t first = static_cast<int32_t>(strnlen(previous, kPairPartLength));
    memcpy(pair, previous, static_cast<size_t>(first));
    int32_t length = first;
    if (first == kPairPartLength) {
      pair[length++] = '-';
      int32_t second = static_cast<int32_t>(strnlen(token, kPairPartLength));
      memcpy(pair + length, token, static_cast<size_t>(second));
      length += second;
    }
    pair[length] = 0;
    table.AddCountLower(pair, tokenCount);
  }

  CTokenTable& table;
  const ByteSet delimiterSet;
  const CWordLookup* stops;
  const CWordLookup* exclusions;
  const int32_t tokenCount;
  const uint32_t flags;
  const int32_t fixed;
  char* previous = nullptr;  // the last token added, while the one after it may pair
  bool previousEndedByBlank = false;
  CStr capitalWord;
};

void CTokenTable::Tokenize(const char* text, int32_t n, const char* delimiters,
                           const CWordLookup* stopSet, const CWordLookup* exclusionSet,
                           bool stripMarkup, int32_t count, uint32_t options,
                           int32_t fixedLength) {
  if (text == nullptr || n <= 0 || delimiters == nullptr) return;
  CStr copy(n, text);
  if (copy.GetData() == nullptr) return;
  Tokenizer tokenizer(*this, delimiters, stopSet, exclusionSet, count, options, fixedLength);
  tokenizer.CutAtLastDelimiter(copy);
  if (stripMarkup) {
    copy.RemoveSections(4, "<!--", 3, "-->", 0, false);
    copy.RemoveAllNoCase(7, "<b></b>");
    copy.RemoveAllNoCase(4, "</n>");
    copy.RemoveSections(6, "<input", 1, ">", 0, false);
  }
  tokenizer.Run(copy);
}
