// The byte ranges a client asked for in a "Range:" request header (RFC 9110 section
// 14.1), as (first, last) pairs kept by the body source that serves them.
//
// Interface:
//   SByteRange               one pair: first >= 0 with last >= first ("100-199") or
//                            last -1 (open end, "500-"); or first < 0 and last -1, a
//                            suffix of -first bytes ("-300" is (-300, -1));
//   CByteRangeList           the pairs in header order (GetCount, GetAt, Append) and the
//                            multipart boundary that a response of several ranges uses
//                            (a random text made with the list; SetBoundary for tests);
//   ParseRangeHeader(value, list)  parses the header value and appends its pairs to the
//                            list, creating it on first use; answers the list (the
//                            existing one, possibly null, when the value is null, empty
//                            or not a valid byte-range set).
//
// Grammar: "bytes" (any case) "=" then a comma-separated list of int-range or
// suffix-range, blanks and tabs allowed around the commas, empty elements ignored.
// Everything else makes the whole header invalid, and an invalid header is ignored (the
// client gets the whole entity): another unit, a missing "=", signs, blanks inside a
// range, a last position below the first, no range at all, or more than kMaxRanges.
//
// Security: the value comes straight from a request. Positions of any length saturate at
// INT64_MAX, which keeps their meaning (a first position past every entity, a last
// position or suffix covering the whole entity); a suffix length of 0, which selects
// nothing, is stored as (INT64_MAX, -1) so that no pair can ever be negative zero. The
// range count is bounded, so a header cannot make a response of thousands of parts.
#ifndef SHARED_WEB_HTTP_BYTE_RANGE_LIST_H
#define SHARED_WEB_HTTP_BYTE_RANGE_LIST_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"

struct SByteRange {
  int64_t first = 0;
  int64_t last = -1;
};

class CByteRangeList {
 public:
  // More ranges than this in one header mark a broken or hostile client.
  static constexpr int32_t kMaxRanges = 64;
  static constexpr int32_t kBoundaryLength = 24;

  CByteRangeList();

  int32_t GetCount() const { return static_cast<int32_t>(ranges.size()); }
  const SByteRange& GetAt(int32_t index) const { return ranges[static_cast<size_t>(index)]; }
  // False when the list is full.
  bool Append(int64_t first, int64_t last);

  const CStr& GetBoundary() const { return boundary; }
  void SetBoundary(const char* text) { boundary.AssignCString(text); }

 private:
  std::vector<SByteRange> ranges;
  CStr boundary;
};

CByteRangeList* ParseRangeHeader(const char* value, std::unique_ptr<CByteRangeList>& list);

#endif  // SHARED_WEB_HTTP_BYTE_RANGE_LIST_H
