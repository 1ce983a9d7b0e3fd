// CPostingList: a posting list handed out by a term store to a reader (a hit list's
// cursor), as an owning pointer. The list object is usually one of the link table's
// read cache, shared with the cache: it is pinned while a reader holds it, so the cache
// never drops it under the reader, and giving it back unpins it and returns it to its
// link table's pool once no cache holds it (a cache that was emptied after a flush lets
// go of pinned lists, which then belong to their readers alone).
//
// Interface: CPostingList (std::unique_ptr with CPostingListRelease); HoldPostingList(list)
// pins a list and wraps it.
//
// Lifetime: a reader gives its lists back before the store that made them closes.
#ifndef ARCHIVEINDEX_FULLTEXT_POSTING_LIST_H
#define ARCHIVEINDEX_FULLTEXT_POSTING_LIST_H

#include <memory>

#include "shared/storage/records/link_list.h"

struct CPostingListRelease {
  void operator()(CLinkList* list) const;
};

using CPostingList = std::unique_ptr<CLinkList, CPostingListRelease>;

inline CPostingList HoldPostingList(CLinkList* list) {
  if (list != nullptr) list->pinCount++;
  return CPostingList(list);
}

#endif  // ARCHIVEINDEX_FULLTEXT_POSTING_LIST_H
