// CCalTimeZone, the UTC zone and the conversion between zones.
#include "shared/base/calendar/cal_time_zone.h"

#include "shared/base/calendar/cal_date_time.h"

CCalTimeZone::CCalTimeZone(const char* tzid) : CNamedItem(tzid, nullptr) {}

void CCalTimeZone::SetFixedOffset(double seconds, const char* locationText) {
  location.AssignCString(locationText);
  fixedOffset = static_cast<int32_t>(seconds);
}

int32_t CCalTimeZone::GetUtcOffset(const CCalDateTime& time, int32_t* daylight) const {
  (void)time;  // a fixed offset holds at every time
  if (daylight != nullptr) *daylight = 0;
  if (this == CalUTCZone()) return 0;
  return fixedOffset;
}

const CCalTimeZone* CalUTCZone() {
  static const CCalTimeZone utc("UTC");
  return &utc;
}

void CalConvertTime(CCalDateTime& time, const CCalTimeZone* from, const CCalTimeZone* to) {
  if (time.IsDateOnly() || from == to || from == nullptr) return;
  time.Adjust(0, 0, 0, -from->GetUtcOffset(time, nullptr));
  if (to != nullptr) {
    int32_t daylight = 0;
    const int32_t offset = to->GetUtcOffset(time, &daylight);
    if (daylight != 0) time.flags |= CCalDateTime::kDaylight;
    time.Adjust(0, 0, 0, offset);
  }
  if (to == CalUTCZone()) {
    time.flags |= CCalDateTime::kUtc;
    time.zone = nullptr;
  }
}
