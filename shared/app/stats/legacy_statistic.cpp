// The legacy statistic objects: totals, sample rings and rates in the profile's section.
#include "shared/app/stats/legacy_statistic.h"

#include <algorithm>
#include <new>
#include <vector>

#include "shared/app/config/ini_file.h"
#include "shared/app/stats/legacy_rate_history.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/base/time/cached_clock.h"

namespace {

// Keeps a running value and, for the sampled kinds, a ring that records it over time. Add and Set
// change the value first and then offer Get() to the ring; because Get is virtual, a rate object
// records its rate there, not its running count. Additions wrap, while loaded samples and computed
// rates are clamped to 32 bits. An object without a ring saves and loads as a plain total.
int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

CStatistic::CStatistic(const char* statisticName, Clock clockSource)
    : name(statisticName), clock(clockSource != nullptr ? clockSource : &GetCachedTime) {}

int32_t CStatistic::Add(int32_t n) {
  value = StatWrapAdd(value, n);
  return value;
}

void CStatistic::SaveTo(CIniFile& profile) {
  profile.SetInt(kLegacyStatisticsWriteSection, GetName(), value);
}

void CStatistic::LoadFrom(CIniFile& profile) {
  profile.GetInt(kLegacyStatisticsReadSection, GetName(), value, 0);
}

CSampledStatistic::CSampledStatistic(const char* statisticName, int32_t sampleCount,
                                     int32_t minIntervalSeconds, Clock clockSource)
    : CStatistic(statisticName, clockSource), minInterval(minIntervalSeconds), count(0) {
  // count stays 0 when no ring is wanted or the allocation fails; the other methods then test
  // samples and fall back to the plain total.
  if (sampleCount > 0) {
    samples.reset(new (std::nothrow) int32_t[sampleCount]());
    if (samples) count = sampleCount;
  }
}

void CSampledStatistic::TakeSample() {
  if (!samples) return;
  const TimeValue now = Now();
  // The interval must be exceeded, not just reached: with 60 and a sample at 1000, a change at
  // 1060 is skipped and one at 1061 is recorded.
  if (minInterval != 0 && now - lastSampleTime <= minInterval) return;
  samples[position] = Get();
  // After the step, position is the slot to overwrite next, which in a full ring is the oldest
  // sample; SaveTo relies on this.
  position = position + 1 >= count ? 0 : position + 1;
  if (minInterval > 0) lastSampleTime = now;
}

int32_t CSampledStatistic::Add(int32_t n) {
  value = StatWrapAdd(value, n);
  TakeSample();
  return Get();
}

int32_t CSampledStatistic::Set(int32_t n) {
  value = n;
  TakeSample();
  return Get();
}

void CSampledStatistic::SaveTo(CIniFile& profile) {
  if (!samples) {
    CStatistic::SaveTo(profile);
    return;
  }
  CStr text;
  for (int32_t step = 0; step < count; step++) {
    // Starting at position writes oldest to newest: with count 4 and position 1 the order is 1, 2,
    // 3, 0.
    text.AppendFormat("%ld,", static_cast<long>(samples[(position + step) % count]));
  }
  profile.SetString(kLegacyStatisticsWriteSection, GetName(), text.GetTextOrEmpty());
}

void CSampledStatistic::LoadFrom(CIniFile& profile) {
  if (!samples) {
    CStatistic::LoadFrom(profile);
    return;
  }
  CStr text;
  profile.GetString(kLegacyStatisticsReadSection, GetName(), text, "");
  const std::vector<int64_t> numbers = ParseLegacyRateList(text.GetTextOrEmpty());
  const int32_t stored = static_cast<int32_t>(std::min<size_t>(numbers.size(), count));
  for (int32_t index = 0; index < stored; index++) samples[index] = ClampToInt32(numbers[index]);
  // A ring has at least one slot, so samples[0] exists even when the text held no numbers.
  value = stored > 0 ? samples[stored - 1] : samples[0];
  position = 0;
}

int32_t CSampledStatistic::GetSample(int32_t index) const {
  return samples && index >= 0 && index < count ? samples[index] : 0;
}

CRateStatistic::CRateStatistic(const char* statisticName, int32_t sampleCount,
                               int32_t minIntervalSeconds, int32_t rateIntervalSeconds,
                               int32_t rateMultiplier, Clock clockSource)
    : CSampledStatistic(statisticName, sampleCount, minIntervalSeconds, clockSource),
      rateStart(Now()),
      rateInterval(rateIntervalSeconds),
      multiplier(rateMultiplier) {}

int32_t CRateStatistic::Add(int32_t n) {
  // The sample is taken before the rate step, so it holds the rate of the last finished interval.
  CSampledStatistic::Add(n);
  const TimeValue now = Now();
  const int64_t elapsed = now - rateStart;
  if (elapsed > rateInterval) {
    // Widened before multiplying: 3600 x 1000000 would not fit in 32 bits. With multiplier 3600,
    // 10 events in 120 seconds give 36000 / 120 = 300.
    const int64_t scaled = int64_t{multiplier} * value;
    // A negative rateInterval lets an elapsed time of 0 through, hence the test before dividing.
    rate = ClampToInt32(elapsed > 0 ? scaled / elapsed : scaled);
    value = 0;
    rateStart = now;
  }
  return rate;
}
