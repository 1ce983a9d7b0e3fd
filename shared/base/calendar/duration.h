// CDuration: a calendar duration in years, months, days, hours, minutes and seconds, as
// CCalendarDate adds, subtracts and measures it.
//
// Interface:
//   CDuration(years, months, days, hours, minutes, seconds)  (all default 0);
//   ToSeconds()  with 365-day years and 30-day months;
//   ToHours(), ToDays()  the same units, each smaller field divided down (integer
//     division, so 59 minutes count no hour);
//   LessOrEqual, Equal, Greater  compare field by field, years first: the first unequal
//     field decides (so 1 month counts more than 40 days).
#ifndef SHARED_BASE_CALENDAR_DURATION_H
#define SHARED_BASE_CALENDAR_DURATION_H

#include <cstdint>

class CDuration {
 public:
  CDuration() = default;
  CDuration(int32_t years, int32_t months, int32_t days, int32_t hours = 0,
            int32_t minutes = 0, int32_t seconds = 0)
      : days(days), months(months), years(years), hours(hours), minutes(minutes),
        seconds(seconds) {}

  int64_t ToSeconds() const;
  int64_t ToHours() const;
  int64_t ToDays() const;

  bool LessOrEqual(const CDuration& other) const { return Compare(other) <= 0; }
  bool Equal(const CDuration& other) const { return Compare(other) == 0; }
  bool Greater(const CDuration& other) const { return Compare(other) > 0; }

  int32_t days = 0;
  int32_t months = 0;
  int32_t years = 0;
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;

 private:
  // -1, 0 or 1 by the first unequal field, years first.
  int32_t Compare(const CDuration& other) const;
};

#endif  // SHARED_BASE_CALENDAR_DURATION_H
