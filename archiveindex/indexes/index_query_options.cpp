// Query options of the indexes (see index_query_options.h).
#include "archiveindex/indexes/index_query_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "shared/base/strings/str_search.h"
#include "shared/web/http/http_request.h"

namespace {

// The leading number of a variable's value, as atoi reads it, clamped to 32 bits; 0 when
// the variable is absent or does not start with a number.
int32_t QueryNumber(CHTTPRequest& request, const char* name) {
  const char* value = request.GetQueryVar(static_cast<int32_t>(std::strlen(name)), name, true);
  if (value == nullptr) return 0;
  errno = 0;
  const long number = std::strtol(value, nullptr, 10);
  if (number > INT32_MAX) return INT32_MAX;
  if (number < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(number);
}

// The first of the two variables whose value reads as 1 or more; 0 when neither does.
int32_t FirstPositive(CHTTPRequest& request, const char* first, const char* second) {
  const int32_t value = QueryNumber(request, first);
  if (value >= 1) return value;
  const int32_t fallback = QueryNumber(request, second);
  return fallback >= 1 ? fallback : 0;
}

struct SortPrefix {
  const char* prefix;
  int32_t code;
};
// Checked in this order: the first prefix the text starts with decides.
constexpr SortPrefix kSortPrefixes[] = {
    {"weight", kSortWeight}, {"-weight", -kSortWeight}, {"date", kSortDate},
    {"-date", -kSortDate},   {"length", kSortLength},   {"-length", -kSortLength},
    {"size", kSortLength},   {"-size", -kSortLength},
};

}  // namespace

int32_t QueryBatchStart(CHTTPRequest& request) {
  return FirstPositive(request, "batchstart", "startfrom");
}

int32_t QueryBatchLength(CHTTPRequest& request, int32_t defaultLength) {
  const int32_t length = FirstPositive(request, "batchlength", "count");
  return length >= 1 ? length : defaultLength;
}

int32_t QueryThreshold(CHTTPRequest& request, int32_t defaultThreshold) {
  const int32_t threshold = QueryNumber(request, "thresh");
  return threshold > 0 ? threshold : defaultThreshold;
}

bool QueryDedup(CHTTPRequest& request) {
  const char* value = request.GetQueryVar(5, "dedup", true);
  if (value == nullptr || *value == 0) return true;
  return ParseBool(value);
}

int32_t ParseBaseSortKey(const char* text) {
  if (text == nullptr) return kSortNone;
  for (const SortPrefix& entry : kSortPrefixes) {
    if (std::strncmp(text, entry.prefix, std::strlen(entry.prefix)) == 0) return entry.code;
  }
  return kSortNone;
}
