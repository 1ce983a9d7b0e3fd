// CWildcardNameTable: named entries (a pattern and its targets) looked up by a name: an
// entry whose pattern equals the name wins (the newest of equal ones), else the first
// wildcard entry ('*' or '?') whose pattern matches, in the order they were added. Names
// and patterns compare without regard to case. The downloader's recipient, subject and
// sender routes are tables of this kind.
//
// Interface: CWildcardNameTable(buckets); Add(pattern, targets) (takes the targets; a
// null or empty pattern adds nothing); Find(name) -> entry or null; GetCount().
//
// Invariant: every entry sits in the hash index (which owns it); a wildcard entry is
// also in `wildcards` at the position of its pattern in `wildcardPatterns`.
#ifndef MAILSERVER_RETRIEVAL_WILDCARD_NAME_TABLE_H
#define MAILSERVER_RETRIEVAL_WILDCARD_NAME_TABLE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/hash/hash_index.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"

struct CWildcardNameEntry {
  virtual ~CWildcardNameEntry();
  char* key = nullptr;  // the pattern, lower case (owned)
  std::unique_ptr<CSZList> targets;
};

class CWildcardNameTable {
 public:
  explicit CWildcardNameTable(int32_t buckets);
  CWildcardNameTable(const CWildcardNameTable&) = delete;
  CWildcardNameTable& operator=(const CWildcardNameTable&) = delete;

  void Add(const char* pattern, std::unique_ptr<CSZList> targets);
  CWildcardNameEntry* Find(const char* name);
  int32_t GetCount() const { return count; }

 private:
  CHashIndex<CWildcardNameEntry> exact;
  CPatternList wildcardPatterns{8, false};
  std::vector<CWildcardNameEntry*> wildcards;  // owned by exact
  int32_t count = 0;
};

#endif  // MAILSERVER_RETRIEVAL_WILDCARD_NAME_TABLE_H
