// The condition texts of archive queries: "name=value" terms joined by " and ", with the
// date and size ranges the query port reads as "low-high".
//
// Interface:
//   AppendQueryCondition(nameLength, name, value, out)        nothing for an empty value;
//   AppendRangeCondition(nameLength, name, low, high, out)     name=low-high;
//   AppendSizeRangeCondition(nameLength, name, minKB, maxKB, out)  sizes given in KB as
//     texts, sent in bytes;
//   AppendDateRangeCondition(nameLength, name, low, high, out) times in seconds since
//     1970; an open upper bound becomes kArchiveOpenDateBound.
#ifndef MAILSERVER_APP_ARCHIVE_CLIENT_ARCHIVE_QUERY_CONDITIONS_H
#define MAILSERVER_APP_ARCHIVE_CLIENT_ARCHIVE_QUERY_CONDITIONS_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

// The upper bound of a date range that the user left open: 2100-01-01. Both the mail
// server and the archive index service read times as 64-bit values, so the bound stays
// far beyond any stored mail.
inline constexpr int64_t kArchiveOpenDateBound = 4102444800;
// The upper bound of a size range that the user left open (1.5 GB).
inline constexpr int64_t kArchiveOpenSizeBound = 1610612736;

void AppendQueryCondition(int32_t nameLength, const char* name, const char* value, CStr& out);
void AppendRangeCondition(int32_t nameLength, const char* name, int64_t low, int64_t high,
                          CStr& out);
void AppendSizeRangeCondition(int32_t nameLength, const char* name, const char* minimumKB,
                              const char* maximumKB, CStr& out);
void AppendDateRangeCondition(int32_t nameLength, const char* name, TimeValue low,
                              TimeValue high, CStr& out);

#endif  // MAILSERVER_APP_ARCHIVE_CLIENT_ARCHIVE_QUERY_CONDITIONS_H
