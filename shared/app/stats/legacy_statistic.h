// The statistic objects of the legacy statistics profile: a plain total (CStatistic), a
// total with a ring of samples (CSampledStatistic) and a rate over an interval
// (CRateStatistic). They define what the legacy "<program>.stats" file holds; the
// statistics set only reads such files (legacy_statistics_import.h).
//
// Interface (virtual): destructor, Get, Add(n) -> the new Get, SaveTo(profile),
// LoadFrom(profile); CSampledStatistic adds Set(n) and GetSample(i), GetPosition; every
// object takes the clock it samples by at construction (GetCachedTime by default).
//
// File form: section "STATISTICS"; a plain statistic is the key name = total in decimal;
// a sampled one (when it has samples) the key name = every sample from the current
// position round the ring, each as "%ld," (so the text ends with a comma). Reading takes
// at most `count` numbers into samples[0..] and the last one read as the value; the
// position starts at 0 again.
//
// Arithmetic wraps modulo 2^32 like the 32-bit values it keeps; a rate is computed in 64
// bits and kept within the 32-bit range.
#ifndef SHARED_APP_STATS_LEGACY_STATISTIC_H
#define SHARED_APP_STATS_LEGACY_STATISTIC_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CIniFile;

// The section the objects write; reading finds it under any case ("Statistics").
inline constexpr const char* kLegacyStatisticsWriteSection = "STATISTICS";
inline constexpr const char* kLegacyStatisticsReadSection = "Statistics";

class CStatistic {
 public:
  using Clock = TimeValue (*)();

  // clockSource null: GetCachedTime.
  explicit CStatistic(const char* name, Clock clockSource = nullptr);
  virtual ~CStatistic() = default;
  CStatistic(const CStatistic&) = delete;
  CStatistic& operator=(const CStatistic&) = delete;

  virtual int32_t Get() const { return value; }
  // value += n; answers the value.
  virtual int32_t Add(int32_t n);
  virtual void SaveTo(CIniFile& profile);
  // The integer key name of the section into value (0 when absent).
  virtual void LoadFrom(CIniFile& profile);

  const char* GetName() const { return name.GetTextOrEmpty(); }

 protected:
  TimeValue Now() const { return clock(); }

  int32_t value = 0;
  CStr name;
  Clock clock;
};

class CSampledStatistic : public CStatistic {
 public:
  // count samples (none for a count below 1), a new sample at most every
  // minIntervalSeconds (0: on every change).
  CSampledStatistic(const char* name, int32_t count, int32_t minIntervalSeconds,
                    Clock clockSource = nullptr);

  // value += n, then the sampling step; answers Get().
  int32_t Add(int32_t n) override;
  // value = n, then the sampling step; answers Get().
  virtual int32_t Set(int32_t n);
  void SaveTo(CIniFile& profile) override;
  void LoadFrom(CIniFile& profile) override;

  int32_t GetPosition() const { return position; }
  int32_t GetSampleCount() const { return count; }
  // Sample i (0 outside the ring).
  int32_t GetSample(int32_t index) const;

 protected:
  // When there are samples and the interval is 0 or more than it has passed since the
  // last sample: samples[position] = Get(), position moves on (round the ring), and for a
  // positive interval the sample time becomes now.
  void TakeSample();

  std::unique_ptr<int32_t[]> samples;
  int32_t position = 0;
  TimeValue lastSampleTime = 0;
  int32_t minInterval;
  int32_t count;
};

class CRateStatistic : public CSampledStatistic {
 public:
  // The rate is multiplier x value / elapsed seconds, worked out once more than
  // rateIntervalSeconds have passed since the last rate start (the start is now).
  CRateStatistic(const char* name, int32_t count, int32_t minIntervalSeconds,
                 int32_t rateIntervalSeconds, int32_t multiplier, Clock clockSource = nullptr);

  int32_t Get() const override { return rate; }
  // As CSampledStatistic (the sample taken is the rate), then the rate step; answers the
  // rate.
  int32_t Add(int32_t n) override;

 private:
  TimeValue rateStart;
  int32_t rateInterval;
  int32_t multiplier;
  int32_t rate = 0;
};

#endif  // SHARED_APP_STATS_LEGACY_STATISTIC_H
