// CStatisticsProfile: an INI file whose statistic objects read and write themselves.
#include "shared/app/stats/statistics_profile.h"

// Joins an INI file to an ordered list of statistic objects that it owns. Loading fills the INI
// content and then lets the objects read from it; saving runs the other way round.
CStatisticsProfile::CStatisticsProfile(const char* path) { SetPath(path); }

int32_t CStatisticsProfile::Load(const char* path) {
  const int32_t result = CIniFile::Load(path);
  if (result != 0) return result;
  for (const std::unique_ptr<CStatistic>& statistic : statistics) statistic->LoadFrom(*this);
  return 0;
}

// The objects must write first, because Save puts out the INI content as it stands at that moment.
int32_t CStatisticsProfile::SaveAll() {
  for (const std::unique_ptr<CStatistic>& statistic : statistics) statistic->SaveTo(*this);
  return Save(nullptr);
}

void CStatisticsProfile::Clear() {
  // Pointers handed out by AddStatistic and GetStatistic dangle from here on.
  statistics.clear();
  DeleteAll();
}

CStatistic* CStatisticsProfile::AddStatistic(int32_t index, std::unique_ptr<CStatistic> statistic) {
  CStatistic* added = statistic.get();
  if (added == nullptr) return nullptr;
  // With three objects, index 1 inserts before the second and shifts the later indexes up by one;
  // -1 and 3 append.
  if (index < 0 || index >= GetStatisticCount()) {
    statistics.push_back(std::move(statistic));
  } else {
    statistics.insert(statistics.begin() + index, std::move(statistic));
  }
  return added;
}

int32_t CStatisticsProfile::AddToStatistic(int32_t index, int32_t n) {
  CStatistic* statistic = GetStatistic(index);
  return statistic != nullptr ? statistic->Add(n) : 0;
}

CStatistic* CStatisticsProfile::GetStatistic(int32_t index) const {
  return index >= 0 && index < GetStatisticCount() ? statistics[static_cast<size_t>(index)].get()
                                                   : nullptr;
}
