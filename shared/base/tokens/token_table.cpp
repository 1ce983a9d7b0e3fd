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
//   9. a kept token is added: "_C" + token when all-capital under kTokenizeCapitals,
//      else the token itself;
//  10. with kTokenizeWordPairs, when the previous token was added and a blank, TAB, CR or
//      LF ended it, the pair "<first four bytes of it>-<first four of this one>" is
//      added, read as a zero-terminated text (a previous token of three bytes ends the
//      pair before the '-');
//  11. a dropped token clears the previous one. The scan goes on after the byte that
//      ended the token, or at it when that byte is no delimiter (a camel-case or
//      fixed-length end), so that no byte of the text is skipped.
// In a table that ignores case, tokens are lower-cased as they are shaped, and every add
// (tokens, "_c" tokens, pairs) finds or stores exactly that stored form: the table ends
// up as AddCount and AddCountLower would leave it, so kTokenizeLowerCase changes nothing
// visible. Rules 3 to 5 run in one pass over each token's bytes, which also builds the
// token's hash.
#include "shared/base/tokens/token_table.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "shared/base/hash/hash_key.h"
#include "shared/base/strings/str_edit.h"

namespace {

// Bucket storage: two shared slots, then a heap array of 8, grown by its capacity (at
// most 2048 slots at a time).
constexpr int32_t kSharedSlots = 2;
constexpr int32_t kSharedSlotsPerBlock = 256;
constexpr int32_t kBucketFirstCapacity = 8;
constexpr int32_t kBucketGrowthLimit = 2048;
constexpr int32_t kPairPartLength = 4;
constexpr uint32_t kHashFactor = 131;
constexpr int32_t kMaximumLettersWithDigits = 8;
constexpr int32_t kPercentWithin = 4;
constexpr char kCapitalPrefix[] = "_C";
constexpr char kCapitalPrefixFolded[] = "_c";

// A set of byte values, looked up by value.
class ByteSet {
 public:
  ByteSet() = default;
  // The bytes of a zero-terminated set, and the zero byte (as strchr sees a set).
  explicit ByteSet(const char* set) {
    member[0] = true;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(set); *c != 0; ++c) {
      member[*c] = true;
    }
  }
  void Set(unsigned char c) { member[c] = true; }
  bool Has(char c) const { return member[static_cast<unsigned char>(c)]; }

 private:
  bool member[256] = {};
};

// The byte classes of the tokenizer's word rules, one table lookup a byte. Bytes from
// 0x80 up count as capital letters: the rules read them as 'A' + (byte mod 26).
enum : uint8_t {
  kUpper = 1,         // 'A'-'Z' and 0x80-0xFF
  kLower = 2,         // 'a'-'z'
  kDigit = 4,         // '0'-'9'
  kOther = 8,         // everything else
  kRunByte = 16,      // '_' and '-': runs of them collapse
  kBang = 32,         // '!'
  kNotCapital = 64,   // a byte that makes a token not all-capital
};
constexpr uint8_t kLetter = kUpper | kLower;

constexpr std::array<uint8_t, 256> MakeByteClasses() {
  std::array<uint8_t, 256> classes{};
  for (int b = 0; b < 256; ++b) {
    if ((b >= 'A' && b <= 'Z') || b >= 0x80) {
      classes[b] = kUpper;
    } else if (b >= 'a' && b <= 'z') {
      classes[b] = kLower | kNotCapital;
    } else if (b >= '0' && b <= '9') {
      classes[b] = kDigit | kNotCapital;
    } else {
      classes[b] = kOther | kNotCapital;
    }
  }
  classes['_'] |= kRunByte;
  classes['-'] |= kRunByte;
  classes['!'] = kOther | kBang;
  return classes;
}
constexpr std::array<uint8_t, 256> kByteClasses = MakeByteClasses();

// What a token byte becomes: bytes from 0x80 up 'A' + (byte mod 26), then, for a table
// that ignores case, capitals lower case.
constexpr std::array<char, 256> MakeShapedBytes(bool fold) {
  std::array<char, 256> shaped{};
  for (int b = 0; b < 256; ++b) {
    int c = b >= 0x80 ? 'A' + b % 26 : b;
    if (fold && c >= 'A' && c <= 'Z') c += 'a' - 'A';
    shaped[b] = static_cast<char>(c);
  }
  return shaped;
}
constexpr std::array<char, 256> kShapedBytes = MakeShapedBytes(false);
constexpr std::array<char, 256> kShapedBytesFolded = MakeShapedBytes(true);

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

// --- Buckets and their storage ---------------------------------------------------------

void CTokenBucket::RemoveAt(int32_t index) {
  if (index < 0 || index >= count) return;
  std::copy(entries + index + 1, entries + count, entries + index);
  --count;
}

CTokenTable::CTokenTable(int32_t requestedBuckets) {
  int32_t count = std::max<int32_t>(1, requestedBuckets);
  SetBucketArray(count,
                 std::unique_ptr<CTokenBucket[]>(new CTokenBucket[static_cast<size_t>(count)]));
}

CTokenTable::~CTokenTable() { FreeBucketArrays(); }

void CTokenTable::SetBucketArray(int32_t count, std::unique_ptr<CTokenBucket[]> array) {
  bucketCount = count;
  bucketOfHash = CBucketModulo(count);
  buckets = std::move(array);
}

void CTokenTable::FreeBucketArrays() {
  for (int32_t b : bucketsWithArrays) free(buckets[b].entries);
  bucketsWithArrays.clear();
}

CTokenEntry* CTokenTable::TakeSharedSlots() {
  if (freeSharedSlotCount < kSharedSlots) {
    std::unique_ptr<CTokenEntry, FreeDeleter> block(
        static_cast<CTokenEntry*>(malloc(sizeof(CTokenEntry) * kSharedSlotsPerBlock)));
    if (block == nullptr) return nullptr;
    freeSharedSlots = block.get();
    freeSharedSlotCount = kSharedSlotsPerBlock;
    sharedSlotBlocks.push_back(std::move(block));
  }
  CTokenEntry* slots = freeSharedSlots;
  freeSharedSlots += kSharedSlots;
  freeSharedSlotCount -= kSharedSlots;
  return slots;
}

bool CTokenTable::AppendToBucket(CTokenBucket& bucket, const CTokenEntry& entry) {
  if (bucket.count == bucket.capacity) {
    if (bucket.capacity == 0) {
      CTokenEntry* slots = TakeSharedSlots();
      if (slots == nullptr) return false;
      bucket.entries = slots;
      bucket.capacity = kSharedSlots;
    } else {
      const bool shared = bucket.capacity == kSharedSlots;
      const int32_t grown =
          shared ? kBucketFirstCapacity
                 : bucket.capacity + std::min(bucket.capacity, kBucketGrowthLimit);
      const size_t bytes = sizeof(CTokenEntry) * static_cast<size_t>(grown);
      if (shared) {
        // Room in the list of arrays to free first, so that no array can be lost.
        bucketsWithArrays.reserve(bucketsWithArrays.size() + 1);
      }
      void* block = shared ? malloc(bytes) : realloc(bucket.entries, bytes);
      if (block == nullptr) return false;
      if (shared) {
        memcpy(block, bucket.entries, sizeof(CTokenEntry) * kSharedSlots);
        bucketsWithArrays.push_back(static_cast<int32_t>(&bucket - buckets.get()));
      }
      bucket.entries = static_cast<CTokenEntry*>(block);
      bucket.capacity = grown;
    }
  }
  bucket.entries[bucket.count++] = entry;
  return true;
}

// --- CTokenTable: lookup and counting ----------------------------------------------------

uint32_t CTokenTable::WordHash(const char* word) const { return HashKeyValue(word, caseSensitive); }

uint32_t CTokenTable::WordHash(const char* word, int32_t length) const {
  return HashKeyValueN(word, static_cast<size_t>(length), caseSensitive);
}

int32_t CTokenTable::Hash(const char* word) const { return BucketOf(WordHash(word)); }

inline CTokenEntry* CTokenTable::Lookup(uint32_t hash, const char* word, bool exact) const {
  CTokenBucket& entries = buckets[BucketOf(hash)];
  for (int32_t i = entries.GetCount() - 1; i >= 0; --i) {
    CTokenEntry* entry = entries.GetAt(i);
    if (entry->hash == hash && HashKeysMatch(GetWord(*entry), word, exact)) return entry;
  }
  return nullptr;
}

CTokenEntry* CTokenTable::Find(const char* word) { return FindEntry(word, nullptr); }

bool CTokenTable::Contains(const char* word) { return FindEntry(word, nullptr) != nullptr; }

CTokenEntry* CTokenTable::FindEntry(const char* word, int32_t* bucket) {
  uint32_t hash = WordHash(word);
  if (bucket != nullptr) *bucket = BucketOf(hash);
  return Lookup(hash, word, caseSensitive);
}

int32_t CTokenTable::GetCount(const char* word) const {
  const CTokenEntry* entry = Lookup(WordHash(word), word, true);
  return entry == nullptr ? 0 : static_cast<int32_t>(entry->GetCount());
}

int32_t CTokenTable::GetCountOrMinus(const char* word) {
  const CTokenEntry* entry = FindEntry(word, nullptr);
  return entry == nullptr ? -1 : static_cast<int32_t>(entry->GetCount());
}

int32_t CTokenTable::AddCount(const char* word, int32_t n) {
  return CountWord(word, static_cast<int32_t>(strlen(word)), n, caseSensitive);
}

int32_t CTokenTable::AddCountLower(char* word, int32_t n) {
  int32_t length = static_cast<int32_t>(strlen(word));
  if (!caseSensitive) MemToLower(length, word);
  return CountWord(word, length, n, true);
}

int32_t CTokenTable::CountWord(const char* word, int32_t length, int32_t n, bool exact) {
  return CountHashedWord(word, length, WordHash(word, length), n, exact);
}

int32_t CTokenTable::CountHashedWord(const char* word, int32_t length, uint32_t hash, int32_t n,
                                     bool exact) {
  if (CTokenEntry* entry = Lookup(hash, word, exact)) {
    entry->AddCount(static_cast<uint32_t>(n));
    return static_cast<int32_t>(entry->GetCount());
  }
  // A word compared exactly is in its stored form already.
  int32_t offset = PoolCopy(word, length, !exact && !caseSensitive);
  if (offset >= 0) AppendEntry(BucketOf(hash), hash, offset, n);
  return n;
}

void CTokenTable::MergeFrom(const CTokenTable& other) {
  for (int32_t b = 0; b < other.bucketCount; ++b) {
    const CTokenBucket& entries = other.buckets[b];
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
      const CTokenEntry* entry = entries.GetAt(i);
      AddCount(other.GetWord(*entry), static_cast<int32_t>(entry->GetCount()));
    }
  }
}

void CTokenTable::AddWord(const char* word, int32_t n) {
  // The pool keeps a zero byte before such a word.
  pool.AppendChar(0);
  AddPooledWordAt(Hash(word), word, n);
}

int32_t CTokenTable::PoolCopy(const char* word, int32_t length, bool lower) {
  int32_t offset = pool.GetLength();
  // The word and its zero byte; a pool that cannot grow keeps its old length.
  if (pool.AppendBytes(length + 1, word) != offset + length + 1) return -1;
  if (lower) MemToLower(length, pool.GetData() + offset);
  return offset;
}

void CTokenTable::AddPooledWordAt(int32_t bucket, const char* word, int32_t n) {
  int32_t length = static_cast<int32_t>(strlen(word));
  int32_t offset = PoolCopy(word, length, !caseSensitive);
  if (offset >= 0) AppendEntry(bucket, WordHash(pool.GetData() + offset, length), offset, n);
}

void CTokenTable::AddPooledWord(char* word, int32_t n) {
  if (!caseSensitive) StrToLower(word);
  uint32_t hash = WordHash(word);
  AppendEntry(BucketOf(hash), hash, static_cast<int32_t>(word - pool.GetData()), n);
}

void CTokenTable::InsertEntry(int32_t bucket, int32_t wordOffset, int32_t n) {
  AppendEntry(bucket, WordHash(pool.GetData() + wordOffset), wordOffset, n);
}

void CTokenTable::AppendEntry(int32_t bucket, uint32_t hash, int32_t wordOffset, int32_t n) {
  CTokenEntry entry;
  entry.wordOffset = wordOffset;
  entry.hash = hash;
  entry.SetCount(static_cast<uint32_t>(n));
  if (!AppendToBucket(buckets[bucket], entry)) return;
  ++entryCount;
  modified = true;
}

int32_t CTokenTable::Remove(const char* word) {
  CStr folded(word);
  if (folded.GetData() == nullptr) return 0;
  if (!caseSensitive) StrToLower(folded.GetData());
  uint32_t hash = WordHash(folded.GetData());
  CTokenBucket& entries = buckets[BucketOf(hash)];
  for (int32_t i = entries.GetCount() - 1; i >= 0; --i) {
    const CTokenEntry* entry = entries.GetAt(i);
    if (entry->hash == hash && strcmp(GetWord(*entry), folded.GetData()) == 0) {
      entries.RemoveAt(i);
      --entryCount;
      return 1;
    }
  }
  return 0;
}

// --- Whole table ------------------------------------------------------------------------

void CTokenTable::Clear() {
  for (int32_t b = 0; b < bucketCount; ++b) buckets[b].RemoveAll();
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
  // chose for that many. The storage goes along: shared slots and heap arrays.
  FreeBucketArrays();
  SetBucketArray(other.bucketCount, std::move(other.buckets));
  bucketsWithArrays = std::move(other.bucketsWithArrays);
  other.bucketsWithArrays.clear();
  sharedSlotBlocks = std::move(other.sharedSlotBlocks);
  freeSharedSlots = other.freeSharedSlots;
  freeSharedSlotCount = other.freeSharedSlotCount;
  other.SetBucketArray(bucketCount, std::unique_ptr<CTokenBucket[]>(
                                        new CTokenBucket[static_cast<size_t>(bucketCount)]));
  other.sharedSlotBlocks.clear();
  other.freeSharedSlots = nullptr;
  other.freeSharedSlotCount = 0;
  other.entryCount = 0;
}

int64_t CTokenTable::GetMemoryUsage() const {
  int64_t bytes = 80 + int64_t{itemSeparator.GetLength()} + trimChars.GetLength() +
                  pool.GetCapacity() + int64_t{12} * entryCount;
  for (int32_t b = 0; b < bucketCount; ++b) {
    if (buckets[b].IsInUse()) bytes += 24;
  }
  return bytes;
}

const CTokenEntry* CTokenTable::GetEntryByIndex(int32_t index) const {
  if (index < 0) return nullptr;
  for (int32_t b = 0; b < bucketCount; ++b) {
    const CTokenBucket& entries = buckets[b];
    if (index < entries.GetCount()) return entries.GetAt(index);
    index -= entries.GetCount();
  }
  return nullptr;
}

// --- Text form --------------------------------------------------------------------------

int32_t CTokenTable::WriteText(CStr& out, int32_t minimumCount, bool writeAll) {
  CStr trimmed;
  for (int32_t b = 0; b < bucketCount; ++b) {
    CTokenBucket& entries = buckets[b];
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
      CTokenEntry* entry = entries.GetAt(i);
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
        fixed(fixedLength > 0 ? fixedLength : kNoFixedLength),
        fold(!owner.caseSensitive),
        shapedBytes(fold ? kShapedBytesFolded.data() : kShapedBytes.data()),
        tokenEnds(delimiters) {
    for (unsigned char c : {' ', '\t', '\r', '\n'}) lineBlanks.Set(c);
    // With camel case, a token also ends at a capital after its leading capitals.
    if ((flags & kTokenizeCamelCase) != 0) {
      for (unsigned char c = 'A'; c <= 'Z'; ++c) {
        tokenEnds.Set(c);
        if (!delimiterSet.Has(static_cast<char>(c))) leadingCapitals.Set(c);
      }
    }
  }

  void Run(CStr& copy) {
    char* data = copy.GetData();
    const int32_t end = copy.GetLength();
    const int32_t maximumLength = std::max<int32_t>(0, table.maximumLength);
    int32_t position = 0;
    while (position < end) {
      while (position < end && delimiterSet.Has(data[position])) ++position;
      if (position >= end) break;
      // Rules 3 to 5 in one pass: the token's end is found while its bytes are shaped in
      // place (the shaped token never runs ahead of the bytes read).
      const int32_t limit = fixed == kNoFixedLength ? end : std::min(end, position + fixed);
      Shaped token{data + position, 0, 0, 0};
      int32_t i = position;
      while (i < limit && leadingCapitals.Has(data[i])) Shape(token, data[i++], maximumLength);
      while (i < limit && !tokenEnds.Has(data[i])) Shape(token, data[i++], maximumLength);
      const char ending = data[i];  // data[end] is the copy's terminator
      token.text[token.length] = 0;
      CountToken(token, (flags & kTokenizeWordPairs) != 0 && lineBlanks.Has(ending));
      if (!delimiterSet.Has(ending)) {
        data[i] = ending;  // it begins the next token
        position = i;
      } else {
        position = i + 1;
      }
    }
  }

  // Rule 1: cuts the copy at its last delimiter, when it has one.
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
  // A token as it is shaped: its bytes in their stored form, the classes of them, and
  // the table's hash of them, built up byte by byte (h = h * 131 + byte, the byte read
  // as a signed char; the stored form needs no folding).
  struct Shaped {
    char* text;
    int32_t length;
    uint8_t classes;
    uint32_t hash;
  };

  // Rules 4 and 5 for the next byte of a token: runs of '_' and '-' collapse; bytes from
  // 0x80 up become letters, and in a table that ignores case capitals become lower case
  // (every add of a token or pair then finds or stores exactly what the table keeps, as
  // AddCount and AddCountLower would; the word sets compare ignoring case anyway); bytes
  // past the maximum length are dropped.
  void Shape(Shaped& token, char c, int32_t maximumLength) const {
    const unsigned char byte = static_cast<unsigned char>(c);
    const uint8_t byteClass = kByteClasses[byte];
    if (token.length >= maximumLength) return;
    // A run byte is stored as itself, so the byte before it tells a run.
    if ((byteClass & kRunByte) != 0 && token.length > 0 && token.text[token.length - 1] == c) {
      return;
    }
    const char stored = shapedBytes[byte];
    token.text[token.length++] = stored;
    token.classes |= byteClass;
    const auto value = static_cast<int32_t>(static_cast<signed char>(stored));
    token.hash = token.hash * kHashFactor + static_cast<uint32_t>(value);
  }

  // Rules 6 to 11 for a shaped token (zero-terminated inside the copy), which is in the
  // table's stored form, so every add compares exactly.
  void CountToken(Shaped token, bool endedByBlank) {
    if (!ApplyWordRules(token) || IsListed(token.text)) {
      previous = nullptr;
      return;
    }
    if ((token.classes & kNotCapital) == 0 && (flags & kTokenizeCapitals) != 0) {
      CountCapitalToken(token);
    } else {
      table.CountHashedWord(token.text, token.length, token.hash, tokenCount, true);
    }
    if ((flags & kTokenizeWordPairs) != 0 && previous != nullptr && previousEndedByBlank) {
      AddPair(token.text);
    }
    previous = token.text;
    previousEndedByBlank = endedByBlank;
  }

  // Adds "_C" + token (in the table's stored form).
  void CountCapitalToken(const Shaped& kept) {
    constexpr size_t kPrefixLength = sizeof kCapitalPrefix - 1;
    char shortWord[64];
    char* word = shortWord;
    if (kPrefixLength + static_cast<size_t>(kept.length) + 1 > sizeof shortWord) {
      capitalWord.Reserve(static_cast<int32_t>(kPrefixLength) + kept.length + 1, false);
      if (capitalWord.GetCapacity() <= static_cast<int32_t>(kPrefixLength) + kept.length) return;
      word = capitalWord.GetData();
    }
    memcpy(word, fold ? kCapitalPrefixFolded : kCapitalPrefix, kPrefixLength);
    memcpy(word + kPrefixLength, kept.text, static_cast<size_t>(kept.length) + 1);
    table.CountWord(word, static_cast<int32_t>(kPrefixLength) + kept.length, tokenCount, true);
  }

  // Rules 6 and 7: false when the token is dropped, else its kept part (cut in place),
  // with the hash in its final form (WordHash).
  bool ApplyWordRules(Shaped& token) const {
    if (token.length <= table.minimumLength) return false;
    const int32_t shapedLength = token.length;
    const char* const text0 = token.text;
    // Only a token with digits needs the finer class rules.
    if ((token.classes & kDigit) != 0) {
      char* text = ApplyDigitRules(token.text, token.length);
      if (text == nullptr) return false;
      // The amount rules may move the start or cut the token.
      token.text = text;
      token.length = static_cast<int32_t>(strlen(text));
    }
    if ((token.classes & kBang) != 0 && (flags & kTokenizeCutAfterBang) != 0) {
      void* mark = memchr(token.text, '!', static_cast<size_t>(token.length));
      if (mark != nullptr) {
        static_cast<char*>(mark)[1] = 0;
        token.length = static_cast<int32_t>(static_cast<char*>(mark) + 1 - token.text);
      }
    }
    // A token that the rules cut is hashed again; a whole one has the hash of its bytes,
    // which WordHash offsets by one.
    token.hash = token.text == text0 && token.length == shapedLength
                     ? token.hash + 1
                     : table.WordHash(token.text, token.length);
    return true;
  }

  // The class rules for a token with digits: its classes are read until letters and
  // digits, or digits and other bytes, have turned up.
  char* ApplyDigitRules(char* token, int32_t length) const {
    uint8_t seen = 0;
    for (const char* c = token; *c != 0; ++c) {
      seen |= kByteClasses[static_cast<unsigned char>(*c)];
      if ((seen & kDigit) != 0 && (seen & (kLetter | kOther)) != 0) break;
    }
    if ((seen & kLetter) != 0) {
      bool allowed = (flags & kTokenizeLettersWithDigits) != 0 &&
                     length <= kMaximumLettersWithDigits;
      return allowed ? token : nullptr;
    }
    if ((seen & kOther) == 0 || (flags & (kTokenizeAmounts | kTokenizeAmountsToo)) == 0) {
      return nullptr;
    }
    return AmountToken(token);
  }

  bool IsListed(const char* token) const {
    return (stops != nullptr && stops->Contains(token)) ||
           (exclusions != nullptr && exclusions->Contains(token));
  }

  // Rule 10: both tokens still lie in the copy, each zero-terminated.
  void AddPair(const char* token) {
    char pair[2 * kPairPartLength + 2];
    int32_t length = 0;
    while (length < kPairPartLength && previous[length] != 0) {
      pair[length] = previous[length];
      ++length;
    }
    if (length == kPairPartLength) {
      pair[length++] = '-';
      for (int32_t i = 0; i < kPairPartLength && token[i] != 0; ++i) pair[length++] = token[i];
    }
    pair[length] = 0;
    table.CountWord(pair, length, tokenCount, true);
  }

  CTokenTable& table;
  const ByteSet delimiterSet;
  const CWordLookup* stops;
  const CWordLookup* exclusions;
  const int32_t tokenCount;
  const uint32_t flags;
  const int32_t fixed;
  const bool fold;  // the table ignores case: tokens are lower-cased as they are shaped
  const char* const shapedBytes;
  ByteSet tokenEnds;        // delimiters, and with camel case the capitals
  ByteSet lineBlanks;       // blank, TAB, CR and LF: what lets a token pair with the next
  ByteSet leadingCapitals;  // with camel case: capitals that are no delimiter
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
