// The results of a folder search (see search_result_list.h).
#include "shared/stores/search/search_result_list.h"

#include <algorithm>

void CSearchResultList::Append(int32_t folderIndex, uint32_t value) {
  if (capacity - GetCount() < kGrowthReserve) {
    capacity += std::min(capacity, kGrowthCap) + kGrowthExtra;
    results.reserve(static_cast<size_t>(capacity));
  }
  results.push_back({folderIndex, value});
}
