// CSubstringIndex: every plain substring term of one matching expression, filed by first
// byte, so that a text is scanned once for all of them and at each position only the
// entries that begin with the byte there are compared.
//
// Interface: Add(text, caseSensitive), Find(text, &position, &key) (leftmost hit, then
// case-sensitive before case-insensitive, then insertion order), GetByKey, GetAt,
// GetCount, GetMemoryUsage; TestMatchSubstitution() (the self-test below).
//
// Keys name a hit: a case-sensitive entry is (position in its list << 16) | its first
// byte; a case-insensitive one is (position in its list << 16) | (the text's byte at the
// hit, as found, << 8). The low byte is nonzero exactly for case-sensitive entries.
// Case-insensitive entries are stored lower-cased (A-Z only). Entries are never removed.
//
// Each list also has an index by second byte, made at the first search after an add, so
// that a position of the text is compared only with the entries that begin with the two
// bytes found there: a list of thousands of phrases costs a few comparisons per byte.
// A table of the bytes that begin an entry and a bit set of the first two bytes of every
// entry (both cases of a case-insensitive one), made with the indexes, let the search
// step over every position where no entry can begin with one or two table reads.
// The index is built inside a const search, so an index is searched by one thread at a
// time (as the expression that owns it is).
#ifndef SHARED_BASE_MATCH_EXPR_SUBSTRING_INDEX_H
#define SHARED_BASE_MATCH_EXPR_SUBSTRING_INDEX_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/lists/sz_list.h"

class CSubstringIndex {
 public:
  static constexpr int kTableSize = 257;

  CSubstringIndex() = default;
  virtual ~CSubstringIndex() = default;
  CSubstringIndex(const CSubstringIndex&) = delete;
  CSubstringIndex& operator=(const CSubstringIndex&) = delete;

  // Nothing for a null or empty text.
  void Add(const char* text, bool caseSensitive);
  // The stored entry of the first hit in the zero-terminated text, or null; the hit's
  // offset and key go to the optional outputs.
  const char* Find(const char* text, int32_t* position, int32_t* key) const;
  const char* GetByKey(int32_t key) const;
  // The entry at an enumeration position: the case-sensitive lists in first-byte order,
  // then the case-insensitive lists, each in insertion order.
  const char* GetAt(int32_t position) const;
  int32_t GetCount() const { return entryCount; }
  int64_t GetMemoryUsage() const;

 private:
  // Positions of a list's entries ordered by second byte (0 for one-byte entries), then
  // by position; start[b] is the first of those with second byte b.
  struct SecondByteIndex {
    std::vector<int32_t> order;
    int32_t start[257] = {};
  };

  void BuildIndexes() const;
  void BuildStartFilter() const;
  // The list position of the first entry of `list` contained at `at`, or -1.
  static int32_t FirstEntryAt(const CSZList& list, const SecondByteIndex& index,
                              const char* at, bool caseSensitive);

  int32_t entryCount = 0;
  std::unique_ptr<CSZList> sensitive[kTableSize];
  std::unique_ptr<CSZList> insensitive[kTableSize];
  mutable std::unique_ptr<SecondByteIndex> sensitiveIndex[kTableSize];
  mutable std::unique_ptr<SecondByteIndex> insensitiveIndex[kTableSize];
  // Per byte: 0 no entry begins with it, 1 check the pair bit set, 2 always compare (an
  // entry of one byte begins with it).
  mutable unsigned char startKinds[256] = {};
  mutable std::vector<uint64_t> pairBits;  // 65536 bits: (first byte << 8) | second byte
  mutable bool indexed = true;
};

// The self-test of "-testmultisub" (substring_index_self_test.cpp): an index of 2000
// random entries "<letter> sub" searched in a fixed sentence, many times over, and the
// same entries searched one by one; 0 when both find the same leftmost hit, else 1.
int32_t TestMatchSubstitution();

#endif  // SHARED_BASE_MATCH_EXPR_SUBSTRING_INDEX_H
