// CRecentFailures: failures per key within a window (see recent_failures.h).
#include "shared/net/ip/recent_failures.h"

int32_t CRecentFailures::Record(const char* key, TimeValue now) {
  if (key == nullptr) key = "";
  if (failures.size() >= maxKeys && failures.find(key) == failures.end()) DropStale(now);
  std::deque<TimeValue>& times = failures[key];
  times.push_back(now);
  while (!times.empty() && (times.front() + window <= now || times.size() > maxTimes)) times.pop_front();
  return static_cast<int32_t>(times.size());
}

int32_t CRecentFailures::Count(const char* key, TimeValue now) const {
  const auto found = failures.find(key != nullptr ? key : "");
  if (found == failures.end()) return 0;
  int32_t count = 0;
  for (TimeValue time : found->second) count += time + window > now ? 1 : 0;
  return count;
}

void CRecentFailures::DropStale(TimeValue now) {
  for (auto entry = failures.begin(); entry != failures.end();) {
    if (entry->second.empty() || entry->second.back() + window <= now) {
      entry = failures.erase(entry);
    } else {
      ++entry;
    }
  }
  if (failures.size() < maxKeys) return;
  auto oldest = failures.begin();
  for (auto entry = failures.begin(); entry != failures.end(); ++entry) {
    if (entry->second.back() < oldest->second.back()) oldest = entry;
  }
  failures.erase(oldest);
}

int64_t CRecentFailures::GetMemoryUsage() const {
  int64_t bytes = 0;
  for (const auto& [key, times] : failures) {
    bytes += static_cast<int64_t>(key.size() + sizeof(times) + times.size() * sizeof(TimeValue));
  }
  return bytes;
}
