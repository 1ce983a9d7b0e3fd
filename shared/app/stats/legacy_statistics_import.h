// The one-time import of the legacy statistics file "<program>.stats" into a statistics
// set whose ring files are all empty (the first start after an upgrade, or a fresh
// installation).
//
// Interface:
//   ImportLegacyStatistics(set, now)  called by CStatisticsSet::Load under the set's lock.
//
// Steps: every ring restarts at the legacy file's modification time t (0 without a file);
// the file is read as a statistics profile; for every counter in registry order the key
// with its name in section "STATISTICS" becomes its total, and for a composite counter the
// rate list under the name + "PerHour" fills its hour, day and minute histories (see
// legacy_rate_history.h) with the newest value in the current slot; then the rings move
// on to now and the changed files are written (an unforced SaveMeta, waited for).
//
// Without a readable legacy file nothing is imported and the rings are brought to now at
// once, every slot zero, so that counts made before the first tick land in the right
// slot. The current file's time is the moment of loading either way. The legacy file is
// never changed.
#ifndef SHARED_APP_STATS_LEGACY_STATISTICS_IMPORT_H
#define SHARED_APP_STATS_LEGACY_STATISTICS_IMPORT_H

#include "shared/base/time/time_value.h"

class CStatisticsSet;

// The section and the suffix of the rate keys in the legacy file.
inline constexpr const char* kLegacyStatisticsSection = "STATISTICS";
inline constexpr const char* kLegacyRateSuffix = "PerHour";

void ImportLegacyStatistics(CStatisticsSet& set, TimeValue now);

#endif  // SHARED_APP_STATS_LEGACY_STATISTICS_IMPORT_H
