// CTokenTable: a word frequency table (a hash table of words with a 28-bit count each,
// the word texts kept in one shared pool) and the tokenizer that cuts a text into words
// and counts them.
//
// Interface:
//   CTokenTable(bucketCount)                 empty table; minimum token length 2, maximum
//                                            15, count separator ':', item separator ";"
//   SetMinimumLength, SetMaximumLength, SetCaseSensitive, SetCountSeparator,
//   SetItemSeparator                         the settings the tokenizer and text form read
//   Tokenize(text, n, delimiters, count)     cuts n bytes into tokens and counts them
//   AddCount(word, n)                        adds n (inserting the word) -> the new count
//   Find(word), GetCount(word)               lookup
//   WriteText(out, minimumCount, writeAll)   appends "word:count;" items of new or
//                                            changed entries (all with writeAll)
//   GetEntryCount(), GetEntryByIndex(i), GetWord(entry)   walking the entries
//
// This is the part of the table that the foundation library needs (the compression
// dictionary trainer). The tokenizer applies the system's word rules without option
// flags: no stop or exclusion word sets, no markup stripping, no fixed token length, no
// word pairs; the e-mail text processing builds its further options on this class.
//
// Invariants: an entry refers to its word by offset into the pool, so the pool may move
// when it grows; words are stored lower-cased unless the table is case-sensitive; the
// entry count equals the number of entries in all buckets. A table belongs to one
// thread at a time.
//
// Memory: when a bucket or the pool cannot grow, the word is not added (counts of words
// already present still change); nothing else fails.
#ifndef SHARED_BASE_TOKENS_TOKEN_TABLE_H
#define SHARED_BASE_TOKENS_TOKEN_TABLE_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"

// One counted word: its offset in the table's pool and its count word (bits 0-27 the
// count, bit 30 set when the entry was created or changed since it was last written).
struct CTokenEntry {
  static constexpr uint32_t kCountMask = 0x0FFFFFFF;
  static constexpr uint32_t kChangedBit = 0x40000000;

  int32_t wordOffset = 0;
  uint32_t countWord = 0;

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

// The entries of one hash bucket, in insertion order.
class CTokenBucket {
 public:
  CTokenBucket() = default;
  ~CTokenBucket();
  CTokenBucket(const CTokenBucket&) = delete;
  CTokenBucket& operator=(const CTokenBucket&) = delete;

  // Appends a copy of entry; false when the array cannot grow.
  bool Append(const CTokenEntry& entry);
  int32_t GetCount() const { return count; }
  CTokenEntry* GetAt(int32_t index) { return &entries[index]; }
  const CTokenEntry* GetAt(int32_t index) const { return &entries[index]; }

 private:
  // Grows by the current capacity (at most 2048 slots) when fewer than four would stay
  // free; the new slots are zeroed.
  void GrowForAppend();

  CTokenEntry* entries = nullptr;  // malloc'ed, capacity slots
  int32_t count = 0;
  int32_t capacity = 0;
};

class CTokenTable {
 public:
  explicit CTokenTable(int32_t bucketCount);
  virtual ~CTokenTable();
  CTokenTable(const CTokenTable&) = delete;
  CTokenTable& operator=(const CTokenTable&) = delete;

  // --- Settings -------------------------------------------------------------------
  // Tokens of minimumLength bytes or fewer are dropped; longer ones are cut after
  // maximumLength bytes.
  void SetMinimumLength(int32_t value) { minimumLength = value; }
  void SetMaximumLength(int32_t value) { maximumLength = value; }
  void SetCaseSensitive(bool value) { caseSensitive = value; }
  void SetCountSeparator(char value) { countSeparator = value; }
  void SetItemSeparator(const char* value) { itemSeparator.AssignCString(value); }
  int32_t GetMinimumLength() const { return minimumLength; }
  int32_t GetMaximumLength() const { return maximumLength; }
  bool IsCaseSensitive() const { return caseSensitive; }
  bool IsModified() const { return modified; }

  // --- Counting -------------------------------------------------------------------
  // Cuts n bytes of text into tokens at any byte of delimiters (a zero byte always
  // delimits) and adds each kept token with count; see token_table.cpp for the rules.
  void Tokenize(const char* text, int32_t n, const char* delimiters, int32_t count);
  // Adds n to the word's count and returns the new count; a new word is added with
  // count n. The lookup ignores case unless the table is case-sensitive.
  virtual int32_t AddCount(const char* word, int32_t n);

  // --- Lookup ---------------------------------------------------------------------
  // The entry of the word (the bucket scanned from its last entry to its first), or
  // null; *bucket (when given) receives the word's bucket number.
  virtual CTokenEntry* FindEntry(const char* word, int32_t* bucket);
  CTokenEntry* Find(const char* word) { return FindEntry(word, nullptr); }
  // The count of the word in its stored form (compared exactly), 0 when absent.
  int32_t GetCount(const char* word) const;
  // The bucket of a word: HashKeyText over the word, folded unless case-sensitive.
  int32_t Hash(const char* word) const;

  // --- Walking and writing ----------------------------------------------------------
  int32_t GetEntryCount() const { return entryCount; }
  // The i-th entry counting through the buckets in order, or null.
  const CTokenEntry* GetEntryByIndex(int32_t index) const;
  // The word of an entry of this table.
  const char* GetWord(const CTokenEntry& entry) const { return pool.GetData() + entry.wordOffset; }
  // Appends word, count separator, decimal count and item separator for every entry
  // whose count is not 0 and at least minimumCount (-1: any), and that is new or
  // changed since the last write unless writeAll; the written entries lose their
  // changed bit. Returns 1.
  virtual int32_t WriteText(CStr& out, int32_t minimumCount, bool writeAll);

 protected:
  // Copies the word into the pool (lower-cased unless case-sensitive) and inserts an
  // entry for it in the bucket.
  virtual void AddPooledWordAt(int32_t bucket, const char* word, int32_t n);
  // Appends an entry (pool offset, count n with the changed bit) to the bucket, which is
  // created when missing. No check for an existing entry is made here.
  virtual void InsertEntry(int32_t bucket, int32_t wordOffset, int32_t n);

 private:
  // Counts one token the tokenizer has cut out (zero-terminated, writable): the byte
  // rules and the character-class rules, then AddCount.
  void CountToken(char* token, int32_t count);

  bool modified = false;
  int32_t entryCount = 0;
  int32_t minimumLength = 2;
  int32_t maximumLength = 15;
  char countSeparator = ':';
  CStr itemSeparator{";"};
  bool caseSensitive = false;
  int32_t bucketCount;
  std::unique_ptr<std::unique_ptr<CTokenBucket>[]> buckets;  // each made on first use
  CStr pool;  // the words, each zero-terminated
};

#endif  // SHARED_BASE_TOKENS_TOKEN_TABLE_H
