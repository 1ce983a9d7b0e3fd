// CWildcardNameTable (see wildcard_name_table.h).
#include "mailserver/retrieval/wildcard_name_table.h"

#include <cstdlib>
#include <cstring>

// Each pattern is hashed for exact lookup, and one holding '*' or '?' also goes into a pattern
// list that runs parallel to a vector of entries. A lookup asks the hash first and scans the list
// only when that gives nothing.
CWildcardNameEntry::~CWildcardNameEntry() { std::free(key); }

CWildcardNameTable::CWildcardNameTable(int32_t buckets) : exact(buckets) {}

void CWildcardNameTable::Add(const char* pattern, std::unique_ptr<CSZList> targets) {
  if (pattern == nullptr || *pattern == 0) return;
  auto entry = std::make_unique<CWildcardNameEntry>();
  entry->key = strdup(pattern);
  if (entry->key == nullptr) return;
  entry->targets = std::move(targets);
  CWildcardNameEntry* added = entry.release();
  // From here the index owns the entry; the vector below only borrows the pointer.
  exact.AddToBucket(added);  // lower-cases the key
  count++;
  if (std::strpbrk(added->key, "*?") == nullptr) return;
  // Only wildcard patterns go into the list, so a plain one never matches by prefix.
  if (wildcardPatterns.Add(added->key) >= 0) wildcards.push_back(added);
}

CWildcardNameEntry* CWildcardNameTable::Find(const char* name) {
  if (name == nullptr || *name == 0) return nullptr;
  if (CWildcardNameEntry* found = exact.Find(name)) return found;
  // Plain patterns take no position: after adding "a" and then "b*", "b*" is at 0 in wildcards.
  const int32_t index = wildcardPatterns.FindText(name);
  return index >= 0 && index < static_cast<int32_t>(wildcards.size()) ? wildcards[index] : nullptr;
}
