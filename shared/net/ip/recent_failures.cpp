// CRecentFailures: failures per key within a window (see recent_failures.h).
#include "shared/net/ip/recent_failures.h"

#include <algorithm>

int32_t CRecentFailures::Record(const char* key, TimeValue now) {
  if (key == nullptr) key = "";
  // Must come before failures[key], which inserts a missing key and would let the table grow past
  // maxKeys.
  if (!Admits(key, now)) return kNotHeld;
  std::vector<TimeValue>& times = failures[key];
  times.push_back(now);
  // The times that left the window, and the oldest beyond the count kept.
  size_t stale = 0;
  while (stale < times.size() && times[stale] + window <= now) ++stale;
  // With a limit of 3 and the times 1300, 1600, 1601 and 1602 all in the window, stale goes from 0
  // to 1 and the oldest is dropped.
  if (times.size() - stale > maxTimes) stale = times.size() - maxTimes;
  times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(stale));
  return static_cast<int32_t>(times.size());
}

int32_t CRecentFailures::Count(const char* key, TimeValue now) const {
  // Uses find so that asking about an unknown key adds no entry.
  const auto found = failures.find(key != nullptr ? key : "");
  if (found == failures.end()) return 0;
  // Times that have left the window stay stored until the next Record of the key, so they are
  // filtered out here.
  return static_cast<int32_t>(
      std::count_if(found->second.begin(), found->second.end(), [&](TimeValue time) { return time + window > now; }));
}

bool CRecentFailures::Admits(const char* key, TimeValue now) {
  if (failures.size() < maxKeys || failures.count(key != nullptr ? key : "") != 0) return true;
  DropExpired(now);
  return failures.size() < maxKeys;
}

void CRecentFailures::DropExpired(TimeValue now) {
  if (now == lastDrop) return;
  lastDrop = now;
  for (auto entry = failures.begin(); entry != failures.end();) {
    // The newest time is last, so once it has expired all have. With a window of 600, a key last
    // recorded at 1700 stays at 2299 and goes at 2300.
    if (entry->second.empty() || entry->second.back() + window <= now) {
      entry = failures.erase(entry);
    } else {
      ++entry;
    }
  }
}

int64_t CRecentFailures::GetMemoryUsage() const {
  int64_t bytes = 0;
  for (const auto& [key, times] : failures) {
    // Counts the capacity reserved for the times, not just those in use; the map's own nodes and
    // buckets are not included.
    bytes += static_cast<int64_t>(key.size() + sizeof(times) + times.capacity() * sizeof(TimeValue));
  }
  return bytes;
}
