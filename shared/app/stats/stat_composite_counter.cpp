// CStatCompositeCounter: a total plus its minute, hour and day histories.
#include "shared/app/stats/stat_composite_counter.h"

// Passes each change to the base class total and then, with the same n, to the three histories, so
// that one call is counted alike in all four. No method here takes the lock.
void CStatCompositeCounter::Add(int32_t n) {
  CStatSingleCounter::Add(n);
  minute.Add(n);
  hour.Add(n);
  day.Add(n);
}

void CStatCompositeCounter::Subtract(int32_t n) {
  CStatSingleCounter::Subtract(n);
  minute.Subtract(n);
  hour.Subtract(n);
  day.Subtract(n);
}

void CStatCompositeCounter::Advance() {
  minute.Advance();
  hour.Advance();
  day.Advance();
}

void CStatCompositeCounter::SetLock(CCriticalSection* setLock) {
  CStatSingleCounter::SetLock(setLock);
  minute.SetLock(setLock);
  hour.SetLock(setLock);
  day.SetLock(setLock);
}

// The pointer refers to a member, so it is valid only while the counter lives.
CStatHistory* CStatCompositeCounter::GetHistory(int32_t index) {
  switch (index) {
    case 0:
      return &minute;
    case 1:
      return &hour;
    case 2:
      return &day;
    default:
      return nullptr;
  }
}
