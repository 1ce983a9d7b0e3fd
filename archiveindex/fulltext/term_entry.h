// CTermEntry: one term of a term store (the keyword index's inverted index), a
// CKeyValueTextEntry of the record engine whose fields mean:
//   key    the position of the next term entry with the same 32-bit key (the hash
//          collision chain); 0 ends the chain
//   value  the term's only posting while its count is 1, else the position of the first
//          block of its posting list in the link table (0 until the list is first stored)
//   word   the posting count
//   text   the term text (empty in a store used by key alone)
// In memory an entry also has its cache priority (CEntry::priority) and, between two
// flushes, the list of the postings added since the last flush (`attached`), which the
// flush moves into the link table.
//
// Interface: GetNewPostings, Footprint (the new postings included, so that the cache's
// byte budget sees them).
//
// Invariant: an entry with new postings is pinned (pin count 1) and therefore never
// dropped from the cache before the flush has stored them.
#ifndef ARCHIVEINDEX_FULLTEXT_TERM_ENTRY_H
#define ARCHIVEINDEX_FULLTEXT_TERM_ENTRY_H

#include <cstdint>

#include "shared/storage/records/entry.h"
#include "shared/storage/records/link_list.h"

class CTermEntry : public CKeyValueTextEntry {
 public:
  CLinkList* GetNewPostings() const { return static_cast<CLinkList*>(attached); }
  uint32_t Footprint() const override {
    return CKeyValueTextEntry::Footprint() + (attached != nullptr ? attached->Footprint() : 0);
  }
};

#endif  // ARCHIVEINDEX_FULLTEXT_TERM_ENTRY_H
