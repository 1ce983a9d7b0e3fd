// CSearchResultList: what a folder search found, in the order found: pairs of a folder
// index (a position in the mailbox's folder list, or -1 for the folder the caller
// searched on its own) and a message number or UID of that folder.
//
// Interface: Append(folderIndex, value), Clear, GetCount, GetAt, GetCapacity.
//
// Growth: when fewer than four free places remain, the capacity grows by the current
// capacity (at most 2048) plus 8, so a large search grows in steps of 2056 places and
// never doubles a large list at once.
#ifndef SHARED_STORES_SEARCH_SEARCH_RESULT_LIST_H
#define SHARED_STORES_SEARCH_SEARCH_RESULT_LIST_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The folder index of a result in the folder the caller searched.
inline constexpr int32_t kSearchedFolder = -1;

struct CSearchResult {
  int32_t folderIndex = kSearchedFolder;
  uint32_t value = 0;  // the message number, or the UID when UIDs were asked for
};

class CSearchResultList {
 public:
  // Free places below which the list grows, and the growth's cap before the last 8.
  static constexpr int32_t kGrowthReserve = 4;
  static constexpr int32_t kGrowthCap = 2048;
  static constexpr int32_t kGrowthExtra = 8;

  void Append(int32_t folderIndex, uint32_t value);
  void Clear() { results.clear(); }
  int32_t GetCount() const { return static_cast<int32_t>(results.size()); }
  // index from 0 to GetCount() - 1.
  const CSearchResult& GetAt(int32_t index) const { return results[static_cast<size_t>(index)]; }
  int32_t GetCapacity() const { return capacity; }

 private:
  std::vector<CSearchResult> results;
  int32_t capacity = 0;
};

#endif  // SHARED_STORES_SEARCH_SEARCH_RESULT_LIST_H
