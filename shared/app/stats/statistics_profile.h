// CStatisticsProfile: the legacy statistics file "<program>.stats": an INI file plus the
// ordered statistic objects that define its content (legacy_statistic.h).
//
// Interface: construction with or without a path; Load(path) -> 0 or the INI file's load
// error (then no object reads anything); SaveAll() -> the INI file's save result;
// Clear(); AddStatistic(index, object) -> the object (owned from then on; -1 appends);
// AddToStatistic(index, n) -> the object's Add, 0 for an index without object;
// GetStatistic(index), GetStatisticCount().
//
// Loading reads the file, then lets every object read itself; SaveAll lets every object
// write itself, then writes the file (in one step, as every INI file is written). The
// statistics set's import uses a profile with no objects and reads only its INI content.
#ifndef SHARED_APP_STATS_STATISTICS_PROFILE_H
#define SHARED_APP_STATS_STATISTICS_PROFILE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/app/config/ini_file.h"
#include "shared/app/stats/legacy_statistic.h"

class CStatisticsProfile : public CIniFile {
 public:
  CStatisticsProfile() = default;
  // Only stores the path; nothing is read until Load.
  explicit CStatisticsProfile(const char* path);
  ~CStatisticsProfile() override = default;

  int32_t Load(const char* path) override;
  int32_t SaveAll();
  // Deletes every object and every section.
  void Clear();
  // Inserts the object before `index` (-1, or an index past the end, appends); answers it.
  CStatistic* AddStatistic(int32_t index, std::unique_ptr<CStatistic> statistic);
  int32_t AddToStatistic(int32_t index, int32_t n);
  CStatistic* GetStatistic(int32_t index) const;
  int32_t GetStatisticCount() const { return static_cast<int32_t>(statistics.size()); }

 private:
  std::vector<std::unique_ptr<CStatistic>> statistics;
};

#endif  // SHARED_APP_STATS_STATISTICS_PROFILE_H
