// CStatSingleCounter: a named counter that keeps a total only (kind 0): one int32 block
// in the set's current file "<name>.dat".
//
// Interface: the CStatCounter operations; construction with the counter's name.
// WriteTo always stores the total; ReadFrom always loads it.
#ifndef SHARED_APP_STATS_STAT_SINGLE_COUNTER_H
#define SHARED_APP_STATS_STAT_SINGLE_COUNTER_H

#include <cstdint>

#include "shared/app/stats/stat_counter.h"

class CStatSingleCounter : public CStatCounter {
 public:
  explicit CStatSingleCounter(const char* name) : CStatCounter(name, kStatKindSingle) {}

  void Add(int32_t n) override;
  void Subtract(int32_t n) override;
  void WriteTo(CStr& image) override;
  void ReadFrom(const CStr& image) override;
  int32_t GetBlockSize() const override { return 4; }
  void Set(int32_t n) override;
  int32_t Get() const override { return value; }

 protected:
  CStatSingleCounter(const char* name, int32_t counterKind) : CStatCounter(name, counterKind) {}
};

#endif  // SHARED_APP_STATS_STAT_SINGLE_COUNTER_H
