// GetMonthNames and GetWeekdayNames (see date_name_lists.h).
#include "shared/base/time/date_name_lists.h"

#include <cstdint>

#include "shared/base/lists/xsz_list.h"
#include "shared/base/time/date_names.h"

namespace {

// Appends the fixed English month and weekday names to a caller's list, behind whatever it already
// holds.
constexpr int32_t kWeekdaysInWeek = 7;
// Seven entries, unlike the shared eight-entry weekday tables, so Sunday is appended only once.
constexpr const char* kEnglishWeekdayNames[kWeekdaysInWeek] = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

}  // namespace

void GetMonthNames(CXSZList& list) {
  for (const char* name : kEnglishMonthNames) list.AddCopy(name);
}

void GetWeekdayNames(CXSZList& list) {
  for (const char* name : kEnglishWeekdayNames) list.AddCopy(name);
}
