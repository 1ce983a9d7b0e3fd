// Giving a handed-out posting list back.
#include "archiveindex/fulltext/posting_list.h"

#include "shared/storage/records/link_table.h"

void CPostingListRelease::operator()(CLinkList* list) const {
  if (list == nullptr) return;
  if (list->pinCount > 0) list->pinCount--;
  if (list->cached || list->pinCount > 0) return;  // the cache, or another reader, keeps it
  if (list->table != nullptr) {
    list->table->ReleaseSharedEntry(list);
  } else {
    delete list;
  }
}
