// CDuration's conversions and comparisons (see duration.h).
#include "shared/base/calendar/duration.h"

namespace {

constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kDaysPerYear = 365;
constexpr int64_t kDaysPerMonth = 30;

}  // namespace

// The 64-bit constants widen each product: 100 years are 3153600000 seconds, more than an int32_t
// holds.
int64_t CDuration::ToSeconds() const {
  return seconds + hours * kSecondsPerHour + days * kSecondsPerDay +
         years * kDaysPerYear * kSecondsPerDay + months * kDaysPerMonth * kSecondsPerDay +
         minutes * kSecondsPerMinute;
}

// Fields are divided one by one and their remainders dropped, so 59 minutes and 3599 seconds give
// 0 hours. Only days needs a cast, as its factor 24 is a plain int.
int64_t CDuration::ToHours() const {
  return hours + seconds / kSecondsPerHour + int64_t{days} * 24 + years * kDaysPerYear * 24 +
         months * kDaysPerMonth * 24 + minutes / 60;
}

// Remainders are not joined here either: 12 hours and 720 minutes give 0 days.
int64_t CDuration::ToDays() const {
  return seconds / kSecondsPerDay + minutes / 1440 + years * kDaysPerYear + hours / 24 +
         months * kDaysPerMonth + days;
}

// Nothing is carried between fields, so 60 minutes and 1 hour are unequal.
int32_t CDuration::Compare(const CDuration& other) const {
  const int32_t mine[] = {years, months, days, hours, minutes, seconds};
  const int32_t theirs[] = {other.years, other.months, other.days,
                            other.hours, other.minutes, other.seconds};
  for (int i = 0; i < 6; ++i) {
    if (mine[i] != theirs[i]) return mine[i] < theirs[i] ? -1 : 1;
  }
  return 0;
}
