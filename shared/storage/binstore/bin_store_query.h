// CBinStoreQuery: a search of the binary store's contents and instances by name, ".meta"
// path, size, modification time, XML fragment and flags, with paging over the matching
// contents. Callers set the fields, then Run; the results are CBinStoreSearchFiles, each
// a content with the numbers of its instances that matched.
//
// Interface:
//   CBinStoreQuery(store), Run() -> 0 or -1 (no criteria), HasCriteria(), AddResult(file).
//
// Patterns are wildcard patterns matched whole and ignoring case. Flags alone are no
// criterion: a query must narrow by a pattern, a size or a time.
#ifndef SHARED_STORAGE_BINSTORE_BIN_STORE_QUERY_H
#define SHARED_STORAGE_BINSTORE_BIN_STORE_QUERY_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/lists/fixed_array.h"
#include "shared/base/time/time_value.h"
#include "shared/storage/binstore/bin_store_file.h"

class CBinStore;

class CBinStoreSearchFile : public CBinStoreFile {
 public:
  CBinStoreSearchFile() : selected(2) {}
  CIntArray selected;  // numbers of the instances that matched
};

class CBinStoreQuery {
 public:
  explicit CBinStoreQuery(CBinStore* searchedStore) : store(searchedStore) {}
  virtual ~CBinStoreQuery() = default;
  CBinStoreQuery(const CBinStoreQuery&) = delete;
  CBinStoreQuery& operator=(const CBinStoreQuery&) = delete;

  int32_t Run();
  bool HasCriteria() const;
  void AddResult(std::unique_ptr<CBinStoreSearchFile> file);

  CStr namePattern;
  CStr metaPattern;
  int64_t minSize = 0;  // 0: no limit
  int64_t maxSize = 0;
  TimeValue fromTime = 0;
  TimeValue toTime = 0;
  CStr xmlPattern;
  int32_t requiredFlags = 0;  // at least one of them
  int32_t excludedFlags = 0;  // none of them
  int32_t start = 0;          // matching contents passed over before results are kept
  int32_t count = 0;          // matching contents wanted
  int32_t matched = 0;
  std::vector<std::unique_ptr<CBinStoreSearchFile>> results;
  CBinStore* store;
};

#endif  // SHARED_STORAGE_BINSTORE_BIN_STORE_QUERY_H
