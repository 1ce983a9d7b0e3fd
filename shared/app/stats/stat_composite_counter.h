// CStatCompositeCounter: a named counter with a total and three rolling histories
// (kind 4): the total in "<name>.dat", the minute, hour and day histories in
// "<name>min.dat", "<name>hour.dat" and "<name>day.dat". Every production counter of both
// programs is of this kind.
//
// Interface: the CStatCounter operations (Add and Subtract reach the total and all three
// histories; Set, Get, WriteTo and ReadFrom the total only; Advance and SetLock reach
// the histories as well); GetMinute, GetHour, GetDay and GetHistory(index 0..2).
//
// Ownership: the three history blocks belong to the counter and are destroyed with it;
// the ring files they are bound to only borrow them.
#ifndef SHARED_APP_STATS_STAT_COMPOSITE_COUNTER_H
#define SHARED_APP_STATS_STAT_COMPOSITE_COUNTER_H

#include <cstdint>

#include "shared/app/stats/stat_history.h"
#include "shared/app/stats/stat_single_counter.h"

class CStatCompositeCounter : public CStatSingleCounter {
 public:
  explicit CStatCompositeCounter(const char* name) : CStatSingleCounter(name, kStatKindComposite) {}

  void Add(int32_t n) override;
  void Subtract(int32_t n) override;
  void Advance() override;
  void SetLock(CCriticalSection* setLock) override;

  CStatHistory& GetMinute() { return minute; }
  CStatHistory& GetHour() { return hour; }
  CStatHistory& GetDay() { return day; }
  const CStatHistory& GetMinute() const { return minute; }
  const CStatHistory& GetHour() const { return hour; }
  const CStatHistory& GetDay() const { return day; }
  // 0 minute, 1 hour, 2 day; null for any other index.
  CStatHistory* GetHistory(int32_t index);

 private:
  CStatHistory minute;
  CStatHistory hour;
  CStatHistory day;
};

#endif  // SHARED_APP_STATS_STAT_COMPOSITE_COUNTER_H
