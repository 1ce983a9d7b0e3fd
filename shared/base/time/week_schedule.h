// CWeekSchedule: a value for every hour of the week, Sunday 00:00 first; the greylist
// keeps its weekly schedule in this form.
//
// Interface:
//   CWeekSchedule()           all 168 slots 0;
//   Set(list, value)          clears every slot, then sets to value the slot of every
//                             text "<day><hour>" of the list ("Mon9", "sat23": an English
//                             weekday abbreviation in any case, then an hour 0..23);
//                             other texts are ignored. Takes the list and deletes it.
//                             Always answers 1;
//   IsActive(value, time)     1 when the slot of the local weekday and hour of `time`
//                             (now when time <= 0) holds value.
//
// Slot index = weekday x 24 + hour, weekday 0 = Sunday.
#ifndef SHARED_BASE_TIME_WEEK_SCHEDULE_H
#define SHARED_BASE_TIME_WEEK_SCHEDULE_H

#include <cstdint>
#include <memory>

#include "shared/base/time/time_value.h"

class CSZList;

class CWeekSchedule {
 public:
  static constexpr int32_t kSlotCount = 7 * 24;

  CWeekSchedule() = default;
  virtual ~CWeekSchedule() = default;

  int32_t Set(std::unique_ptr<CSZList> list, int32_t value);
  int IsActive(int32_t value, TimeValue time) const;

  int32_t slots[kSlotCount] = {};
};

#endif  // SHARED_BASE_TIME_WEEK_SCHEDULE_H
