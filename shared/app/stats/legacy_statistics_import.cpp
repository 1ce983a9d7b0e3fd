// The legacy statistics import: totals and per-hour rates into an empty statistics set.
#include "shared/app/stats/legacy_statistics_import.h"

#include <vector>

#include "shared/app/stats/legacy_rate_history.h"
#include "shared/app/stats/stat_composite_counter.h"
#include "shared/app/stats/statistics_profile.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/threads/single_lock.h"

namespace {

// How many legacy samples one history slot sums, and what the sum is divided by.
constexpr int32_t kHourGroup = 6;
constexpr int32_t kDayGroup = 144;
// One divisor serves both groups because a per-hour rate sampled six times an hour adds up to six
// times the events. At a steady 60 per hour, an hour gives 360 / 6 = 60 and a day 8640 / 6 = 1440.
constexpr int32_t kGroupDivisor = 6;

void FillHistory(CStatHistory& history, const std::vector<int32_t>& values) {
  // The fill functions put the newest value in the last slot, so that slot has to become the
  // current position.
  history.SetAll(values.data(), history.GetSlotCount() - 1);
}

void ImportRates(CStatisticsSet& set, CStatCompositeCounter& counter,
                 const std::vector<int64_t>& rates) {
  CStatHistory& hour = counter.GetHour();
  CStatHistory& day = counter.GetDay();
  CStatHistory& minute = counter.GetMinute();
  // A history without slots is skipped; its last index would be -1.
  if (hour.GetSlotCount() > 0) {
    std::vector<int32_t> values(static_cast<size_t>(hour.GetSlotCount()));
    FillSlotsFromRateGroups(rates, kHourGroup, kGroupDivisor, values.data(), hour.GetSlotCount());
    FillHistory(hour, values);
  }
  if (day.GetSlotCount() > 0) {
    std::vector<int32_t> values(static_cast<size_t>(day.GetSlotCount()));
    FillSlotsFromRateGroups(rates, kDayGroup, kGroupDivisor, values.data(), day.GetSlotCount());
    FillHistory(day, values);
  }
  if (minute.GetSlotCount() > 0) {
    std::vector<int32_t> values(static_cast<size_t>(minute.GetSlotCount()));
    // The slot length comes from the ring file, and the fill leaves all slots 0 if it does not
    // divide 600 evenly.
    FillMinuteSlotsFromRates(rates, set.GetRingFile(kStatRingMinute).GetPeriod(), values.data(),
                             minute.GetSlotCount());
    FillHistory(minute, values);
  }
}

void ImportCounter(CStatisticsSet& set, CStatisticsProfile& profile, CStatCounter& counter) {
  int32_t total = 0;
  // Only a result of 0 sets the total, so a counter whose lookup fails keeps the total it had.
  if (profile.GetInt(kLegacyStatisticsSection, counter.GetName(), total, 0) == 0) {
    counter.Set(total);
  }
  // The cast to CStatCompositeCounter further down depends on this check.
  if (counter.GetKind() != kStatKindComposite) return;
  CStr rateKey(counter.GetName());
  rateKey.Append(kLegacyRateSuffix);
  CStr rateText;
  profile.GetString(kLegacyStatisticsSection, rateKey.GetTextOrEmpty(), rateText, "");
  const std::vector<int64_t> rates = ParseLegacyRateList(rateText.GetTextOrEmpty());
  // With no rates the histories are left as they are, not overwritten with zeros.
  if (!rates.empty()) ImportRates(set, static_cast<CStatCompositeCounter&>(counter), rates);
}

}  // namespace

void ImportLegacyStatistics(CStatisticsSet& set, TimeValue now) {
  CSingleLock guard(set.GetLock(), 1);
  const char* legacyPath = set.GetLegacyFilePath();
  const TimeValue fileTime = *legacyPath != 0 ? GetFileModifiedTime(legacyPath) : 0;
  // The rings must stand at the file's time before the rates go in, since the newest rate belongs
  // to that moment and not to now.
  for (int32_t ring = 0; ring < kStatRingCount; ring++) set.GetRingFile(ring).StartAt(fileTime);

  CStatisticsProfile profile;
  const bool readable = *legacyPath != 0 && profile.Load(legacyPath) == 0;
  if (readable) {
    const CHashIndex<CStatCounter>& registry = set.GetRegistry();
    for (int32_t bucketIndex = 0; bucketIndex < registry.GetBucketCount(); bucketIndex++) {
      const CHashIndex<CStatCounter>::Bucket* bucket = registry.GetBucket(bucketIndex);
      for (int32_t slot = 0; bucket != nullptr && slot < bucket->count; slot++) {
        // Bucket entries may hold no counter.
        if (CStatCounter* counter = bucket->items[slot].item) ImportCounter(set, profile, *counter);
      }
    }
  }
  // The current file's time is the moment the set was loaded, whatever the legacy file's.
  set.GetRingFile(kStatRingCurrent).Advance(now);
  // Moves the filled slots back by the file's age: for a file two hours old, hour position 167
  // becomes (167 + 2) % 168 = 1, and the newest imported hour stays in slot 167.
  set.Tick(now);
  // Written before the load returns: the import is made once, at the start.
  if (readable) {
    set.SaveMeta(false);
    set.WaitForSaves();
  }
}
