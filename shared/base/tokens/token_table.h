// CTokenTable: a word frequency table (a hash table of words with a 28-bit count each,
// the word texts kept in one shared pool) and the system's word tokenizer. It is the
// statistics store of the spam filter (training and scoring on word counts), of the
// e-mail token collection and of the compression dictionary trainer.
//
// Interface:
//   CTokenTable(bucketCount)                 empty table; minimum token length 2, maximum
//                                            15, count separator ':', item separator ";"
//   Set.../Get... settings                   what the tokenizer and the text form read
//   Tokenize(text, n, delimiters, stopSet, exclusionSet, stripMarkup, count, options,
//            fixedLength)                    cuts n bytes into tokens and counts them
//   Tokenize(text, n, delimiters, count)     the same without sets, markup or options
//   AddCount, AddCountLower, AddWord         counting (AddWord inserts unconditionally)
//   Find, Contains, GetCount, GetCountOrMinus, Remove      lookup and removal
//   Clear, MergeFrom(other), MoveFrom(other) whole-table operations
//   LoadFromText(text, merge, low, high), WriteText(out, minimumCount, writeAll)
//                                            the text form "word:count;"
//   GetEntryCount, GetEntryByIndex, ForEachEntry, GetWord, GetMemoryUsage
//
// Tokenizer options (bits of `options`): see the kTokenize... constants below; the
// rules themselves are described at the top of token_table.cpp.
//
// Invariants: an entry refers to its word by offset into the pool, so the pool may move
// when it grows; a word enters the pool lower-cased unless the table is case-sensitive;
// the entry count equals the number of entries in all buckets; the pool only grows
// until Clear (removed words leave their text behind). A table belongs to one thread at
// a time.
//
// Memory: when a bucket or the pool cannot grow, the word is not added (counts of words
// already present still change); nothing else fails.
//
// Security: the tokenizer and LoadFromText read text from mail and from data files; both
// work on their own copy (or the taken-over buffer), bounded by its length, and never
// write outside it.
#ifndef SHARED_BASE_TOKENS_TOKEN_TABLE_H
#define SHARED_BASE_TOKENS_TOKEN_TABLE_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "shared/base/hash/bucket_modulo.h"
#include "shared/base/strings/str.h"
#include "shared/base/tokens/word_lookup.h"

// One counted word: its offset in the table's pool, its count word (bits 0-27 the count,
// bit 30 set when the entry was created or changed since it was last written) and the
// word's full hash, compared before the word itself.
struct CTokenEntry {
  static constexpr uint32_t kCountMask = 0x0FFFFFFF;
  static constexpr uint32_t kChangedBit = 0x40000000;

  int32_t wordOffset = 0;
  uint32_t countWord = 0;
  uint32_t hash = 0;

  uint32_t GetCount() const { return countWord & kCountMask; }
  bool IsChanged() const { return (countWord & kChangedBit) != 0; }
  // The shared counted-entry operations: add to the count modulo 2^28, or replace it;
  // both keep the other high bits and set the changed bit.
  void AddCount(uint32_t n) {
    countWord = (countWord & ~kCountMask) | ((countWord + n) & kCountMask) | kChangedBit;
  }
  void SetCount(uint32_t n) {
    countWord = (countWord & ~kCountMask) | (n & kCountMask) | kChangedBit;
  }
};

// The entries of one hash bucket, in insertion order. The table manages the storage: a
// bucket's first two entries take slots that the table hands out from shared blocks
// (most buckets of a table hold no more); a third entry moves the bucket to a heap array
// of its own.
class CTokenBucket {
 public:
  // Removes the entry at index; the later entries move down.
  void RemoveAt(int32_t index);
  // Forgets every entry; the storage stays for the entries to come.
  void RemoveAll() { count = 0; }
  bool IsInUse() const { return capacity != 0; }
  int32_t GetCount() const { return count; }
  CTokenEntry* GetAt(int32_t index) { return &entries[index]; }
  const CTokenEntry* GetAt(int32_t index) const { return &entries[index]; }

 private:
  friend class CTokenTable;

  CTokenEntry* entries = nullptr;  // shared slots or a malloc'ed array; null until used
  int32_t count = 0;
  int32_t capacity = 0;
};

class CTokenTable {
 public:
  // Tokenizer options.
  static constexpr uint32_t kTokenizeWordPairs = 0x001;       // also count word pairs
  static constexpr uint32_t kTokenizeLettersWithDigits = 0x002;  // up to 8 bytes
  static constexpr uint32_t kTokenizeCutAfterBang = 0x004;    // cut after the first '!'
  static constexpr uint32_t kTokenizeAmounts = 0x008;         // "50%", "$100" ...
  static constexpr uint32_t kTokenizeAmountsToo = 0x010;      // ... either bit does it
  static constexpr uint32_t kTokenizeCapitals = 0x020;        // "BUY" counts as "_CBUY"
  static constexpr uint32_t kTokenizeCamelCase = 0x040;       // "HelloWorld": two tokens
  static constexpr uint32_t kTokenizeLowerCase = 0x200;       // add as AddCountLower does
                                                              // (the same table as AddCount)
  // The fixed length that means "none".
  static constexpr int32_t kNoFixedLength = -1;

  explicit CTokenTable(int32_t bucketCount);
  virtual ~CTokenTable();
  CTokenTable(const CTokenTable&) = delete;
  CTokenTable& operator=(const CTokenTable&) = delete;

  // --- Settings -------------------------------------------------------------------
  // Tokens of minimumLength bytes or fewer are dropped; longer ones are cut after
  // maximumLength bytes.
  void SetMinimumLength(int32_t value) { minimumLength = value; }
  void SetMaximumLength(int32_t value) { maximumLength = value; }
  // Before the first word is added: words are stored and hashed by it.
  void SetCaseSensitive(bool value) { caseSensitive = value; }
  void SetCountSeparator(char value) { countSeparator = value; }
  // The characters that end an item of the text form.
  void SetItemSeparator(const char* value) { itemSeparator.AssignCString(value); }
  // Characters stripped from both ends of each word when the text form is read or
  // written; null or "" for none.
  void SetTrimChars(const char* value) { trimChars.AssignCString(value); }
  int32_t GetMinimumLength() const { return minimumLength; }
  int32_t GetMaximumLength() const { return maximumLength; }
  bool IsCaseSensitive() const { return caseSensitive; }
  char GetCountSeparator() const { return countSeparator; }
  const CStr& GetItemSeparator() const { return itemSeparator; }
  const CStr& GetTrimChars() const { return trimChars; }
  int32_t GetBucketCount() const { return bucketCount; }
  bool IsModified() const { return modified; }

  // --- Lookup and counting (in the order of the table's virtual operations) --------
  // The entry of the word, compared ignoring case unless the table is case-sensitive,
  // or null.
  virtual CTokenEntry* Find(const char* word);
  virtual bool Contains(const char* word);
  // Adds n to the word's count and returns the new count; a new word is added with
  // count n.
  virtual int32_t AddCount(const char* word, int32_t n);
  // The same after lower-casing the caller's word in place (unless the table is
  // case-sensitive); the lookup then compares exactly.
  virtual int32_t AddCountLower(char* word, int32_t n);
  // AddCount for every entry of the other table with its count.
  virtual void MergeFrom(const CTokenTable& other);
  // Inserts the word with count n whether or not it is present already. The word must
  // not point into this table's pool.
  virtual void AddWord(const char* word, int32_t n);
  // Removes the newest entry of the word (compared exactly after lower-casing a copy,
  // unless case-sensitive); 1 when one was removed, else 0.
  virtual int32_t Remove(const char* word);
  // Clears the table and reads the text form, taking the text's buffer over as the pool
  // (the words stay where they are; nothing is copied). Items end at any character of
  // the item separator; an item is a word, the count separator and a decimal count (0
  // without a separator); trim characters are stripped from the word; empty words are
  // skipped. With merge a word already present takes the later count; otherwise every
  // item is added when low is -1, its count is below low, high is -1 or its count is
  // above high (with both -1, every item). The modified flag is cleared. Returns 1.
  virtual int32_t LoadFromText(std::unique_ptr<CStr> text, bool merge, int32_t low,
                               int32_t high);
  // Appends word, count separator, decimal count and item separator for every entry
  // whose count is not 0 and at least minimumCount (-1: any), and that is new or
  // changed since the last write unless writeAll; words lose their trim characters at
  // both ends; the written entries lose their changed bit. Returns 1.
  virtual int32_t WriteText(CStr& out, int32_t minimumCount, bool writeAll);
  // The entry of the word (the bucket scanned from its last entry to its first), or
  // null; *bucket (when given) receives the word's bucket number.
  virtual CTokenEntry* FindEntry(const char* word, int32_t* bucket);

  // The count of the word in its stored form (compared exactly), 0 when absent.
  int32_t GetCount(const char* word) const;
  // The count of the word (compared like Find), -1 when absent.
  int32_t GetCountOrMinus(const char* word);
  // The bucket of a word: h = h * 131 + c over its bytes (signed, folded unless
  // case-sensitive), then (h + 1) modulo the bucket count.
  int32_t Hash(const char* word) const;

  // --- Tokenizer --------------------------------------------------------------------
  // Cuts n bytes of text into tokens at any byte of delimiters (a zero byte always
  // delimits) and adds each kept token with count. Tokens that stopSet or exclusionSet
  // (either may be null) holds are dropped; stripMarkup removes comments, empty bold
  // elements, "</n>" and input tags first; options are kTokenize... bits; a fixed length
  // other than kNoFixedLength also ends a token after that many bytes.
  void Tokenize(const char* text, int32_t n, const char* delimiters, const CWordLookup* stopSet,
                const CWordLookup* exclusionSet, bool stripMarkup, int32_t count,
                uint32_t options, int32_t fixedLength);
  void Tokenize(const char* text, int32_t n, const char* delimiters, int32_t count) {
    Tokenize(text, n, delimiters, nullptr, nullptr, false, count, 0, kNoFixedLength);
  }

  // --- Whole table ------------------------------------------------------------------
  // Empties every bucket and the pool.
  void Clear();
  // Takes the other table's words over without copying: its settings (case, lengths,
  // separators), its pool and its buckets with their count. The other table is left
  // empty, with a new bucket array of the same size. Meant for a fresh table: what this
  // table held is dropped.
  void MoveFrom(CTokenTable& other);
  // Estimated bytes: 80 + the separator and trim texts + the pool's capacity + 24 for
  // every bucket in use + 12 for every entry.
  int64_t GetMemoryUsage() const;

  // --- Walking ------------------------------------------------------------------------
  int32_t GetEntryCount() const { return entryCount; }
  // The i-th entry counting through the buckets in order, or null.
  const CTokenEntry* GetEntryByIndex(int32_t index) const;
  // Calls visit(entry) for every entry in GetEntryByIndex's order, without its walk from
  // the first bucket for every index; a visit that answers false ends the walk. Answers
  // false when a visit ended it.
  template <typename Visit>
  bool ForEachEntry(Visit visit) const {
    for (int32_t b = 0; b < bucketCount; ++b) {
      const CTokenBucket& entries = buckets[b];
      for (int32_t i = 0; i < entries.GetCount(); ++i) {
        if (!visit(*entries.GetAt(i))) return false;
      }
    }
    return true;
  }
  // The word of an entry of this table.
  const char* GetWord(const CTokenEntry& entry) const { return pool.GetData() + entry.wordOffset; }

 protected:
  // Copies the word into the pool (lower-cased unless case-sensitive) and inserts an
  // entry for it in the bucket.
  virtual void AddPooledWordAt(int32_t bucket, const char* word, int32_t n);
  // Appends an entry (pool offset, count n with the changed bit) to the bucket, which is
  // created when missing. No check for an existing entry is made here.
  virtual void InsertEntry(int32_t bucket, int32_t wordOffset, int32_t n);
  // Inserts a word that lies in the pool already, lower-casing it there first (unless
  // case-sensitive).
  virtual void AddPooledWord(char* word, int32_t n);

 private:
  class Tokenizer;

  uint32_t WordHash(const char* word) const;
  uint32_t WordHash(const char* word, int32_t length) const;
  int32_t BucketOf(uint32_t hash) const { return static_cast<int32_t>(bucketOfHash.Of(hash)); }
  void SetBucketArray(int32_t count, std::unique_ptr<CTokenBucket[]> array);
  // Appends the entry to the bucket, making room as described at CTokenBucket; false
  // when memory runs out.
  bool AppendToBucket(CTokenBucket& bucket, const CTokenEntry& entry);
  // Two free shared slots, or null when no block can be made.
  CTokenEntry* TakeSharedSlots();
  // Frees the heap arrays of the buckets (the shared slots go with their blocks).
  void FreeBucketArrays();
  // The newest entry with the hash whose word equals word (byte for byte when exact, else
  // ignoring ASCII case), or null.
  CTokenEntry* Lookup(uint32_t hash, const char* word, bool exact) const;
  // AddCount's core for a word of known length (zero-terminated there): the lookup
  // compares exactly or ignoring case; a new word goes into the pool.
  int32_t CountWord(const char* word, int32_t length, int32_t n, bool exact);
  // The same for a word whose hash (WordHash) is known.
  int32_t CountHashedWord(const char* word, int32_t length, uint32_t hash, int32_t n, bool exact);
  // Appends the word (length bytes and its terminating zero) to the pool, lower-cased
  // when asked; its offset, or -1 when the pool cannot grow.
  int32_t PoolCopy(const char* word, int32_t length, bool lower);
  void AppendEntry(int32_t bucket, uint32_t hash, int32_t wordOffset, int32_t n);
  // Adds one item of the text form (writable and zero-terminated, inside the pool).
  void LoadItem(char* item, bool merge, int32_t low, int32_t high);

  bool modified = false;
  int32_t entryCount = 0;
  int32_t minimumLength = 2;
  int32_t maximumLength = 15;
  char countSeparator = ':';
  CStr itemSeparator{";"};
  CStr trimChars;  // empty: no trimming
  bool caseSensitive = false;
  int32_t bucketCount = 0;
  CBucketModulo bucketOfHash{1};           // hash -> bucket
  std::unique_ptr<CTokenBucket[]> buckets;  // bucketCount of them
  // Blocks of shared slots (malloc'ed; entries are written before they are read).
  struct FreeDeleter {
    void operator()(CTokenEntry* block) const { free(block); }
  };
  std::vector<std::unique_ptr<CTokenEntry, FreeDeleter>> sharedSlotBlocks;
  CTokenEntry* freeSharedSlots = nullptr;  // inside the last block
  int32_t freeSharedSlotCount = 0;
  std::vector<int32_t> bucketsWithArrays;  // the buckets that own a heap array
  CStr pool;  // the words, each zero-terminated
};

#endif  // SHARED_BASE_TOKENS_TOKEN_TABLE_H
