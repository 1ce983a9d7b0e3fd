// CBinStoreQuery: running a search of the binary store and collecting its page of results.
#include "shared/storage/binstore/bin_store_query.h"

#include "shared/storage/binstore/bin_store.h"

int32_t CBinStoreQuery::Run() {
  matched = 0;
  results.clear();
  return store != nullptr ? store->Search(this) : -1;
}

bool CBinStoreQuery::HasCriteria() const {
  return namePattern.IsNotEmpty() || metaPattern.IsNotEmpty() || xmlPattern.IsNotEmpty() ||
         minSize != 0 || maxSize != 0 || fromTime != 0 || toTime != 0;
}

void CBinStoreQuery::AddResult(std::unique_ptr<CBinStoreSearchFile> file) {
  if (matched >= start) results.push_back(std::move(file));
  ++matched;
}
