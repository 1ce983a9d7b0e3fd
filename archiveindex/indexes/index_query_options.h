// The paging, threshold, de-duplication and sort options that a query-port request hands
// to an index, read from the request's query variables. Both index families read them
// the same way; only their defaults and extra sort keys differ.
//
// Interface:
//   QueryBatchStart(request)            "batchstart", else "startfrom": the first that
//                                       reads as 1 or more; else 0;
//   QueryBatchLength(request, default)  "batchlength", else "count", the same way; else
//                                       the default;
//   QueryThreshold(request, default)    "thresh" when it reads as more than 0; else the
//                                       default;
//   QueryDedup(request)                 "dedup" as a boolean word; true when absent or
//                                       empty;
//   ParseBaseSortKey(text)              the sort code of the text's prefix: "weight" 1,
//                                       "date" 2, "length" and "size" 3, each negative
//                                       with a leading "-" (smallest first); else 0.
//
// Every value is client input: numbers are read without overflow and anything that does
// not read falls back to the default.
#ifndef ARCHIVEINDEX_INDEXES_INDEX_QUERY_OPTIONS_H
#define ARCHIVEINDEX_INDEXES_INDEX_QUERY_OPTIONS_H

#include <cstdint>

class CHTTPRequest;

inline constexpr int32_t kDefaultBatchLength = 25;
inline constexpr int32_t kSortNone = 0;
inline constexpr int32_t kSortWeight = 1;
inline constexpr int32_t kSortDate = 2;
inline constexpr int32_t kSortLength = 3;

int32_t QueryBatchStart(CHTTPRequest& request);
int32_t QueryBatchLength(CHTTPRequest& request, int32_t defaultLength);
int32_t QueryThreshold(CHTTPRequest& request, int32_t defaultThreshold);
bool QueryDedup(CHTTPRequest& request);
int32_t ParseBaseSortKey(const char* text);

#endif  // ARCHIVEINDEX_INDEXES_INDEX_QUERY_OPTIONS_H
