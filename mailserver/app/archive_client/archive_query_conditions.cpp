// The condition texts of archive queries.
#include "mailserver/app/archive_client/archive_query_conditions.h"

#include <cstdlib>

namespace {

// Builds the filter of a query by appending terms to the caller's string, so the order of the
// calls is the order of the terms. The functions for values, sizes and dates first decide whether
// there is anything to restrict, and the last two settle open bounds before AppendRangeCondition
// writes the pair.
void AppendName(int32_t nameLength, const char* name, CStr& out) {
  if (out.IsNotEmpty()) out.Append(" and ");
  out.AppendBytes(nameLength, name);
  out.AppendChar('=');
}

bool IsEmptyText(const char* text) { return text == nullptr || *text == '\0'; }

// Text without a leading number reads as 0, the same as no bound.
int64_t ReadKB(const char* text) { return IsEmptyText(text) ? 0 : std::strtoll(text, nullptr, 10); }

}  // namespace

void AppendQueryCondition(int32_t nameLength, const char* name, const char* value, CStr& out) {
  if (IsEmptyText(value)) return;
  AppendName(nameLength, name, out);
  out.Append(value);
}

void AppendRangeCondition(int32_t nameLength, const char* name, int64_t low, int64_t high,
                          CStr& out) {
  AppendName(nameLength, name, out);
  out.AppendInt64(low);
  out.AppendChar('-');
  out.AppendInt64(high);
}

void AppendSizeRangeCondition(int32_t nameLength, const char* name, const char* minimumKB,
                              const char* maximumKB, CStr& out) {
  if (IsEmptyText(minimumKB) && IsEmptyText(maximumKB)) return;
  const int64_t minimum = ReadKB(minimumKB);
  const int64_t maximum = ReadKB(maximumKB);
  if (minimum == 0 && maximum == 0) return;
  const int64_t low = minimum * 1024;
  int64_t high = maximum * 1024 + 512;
  // A maximum below the minimum counts as open: 10 and 20 KB give 10240-20992, but 10 KB with no
  // maximum gives 512 < 10240, hence the open bound.
  if (high < low || high == 0) high = kArchiveOpenSizeBound;
  if (high == low) high += 512;
  AppendRangeCondition(nameLength, name, low, high, out);
}

void AppendDateRangeCondition(int32_t nameLength, const char* name, TimeValue low,
                              TimeValue high, CStr& out) {
  if (low == 0 && high == 0) return;
  if (high == 0) high = kArchiveOpenDateBound;
  // Equal times mean one day from low.
  if (high == low) high = low + 86400;
  AppendRangeCondition(nameLength, name, low, high, out);
}
