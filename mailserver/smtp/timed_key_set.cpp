// CTimedKeySet: expiring keys of the blocked-client set (see timed_key_set.h).
#include "mailserver/smtp/timed_key_set.h"

#include <iterator>

#include "shared/base/time/cached_clock.h"

// Keeps a map from folded key to the time of its last addition and treats entries older than
// kLifetimeSeconds as gone. Touch writes one entry and sweeps the whole map, while IsListed erases
// only the stale entry it meets, so even a lookup can change the map.
TimeValue CTimedKeySet::Now() const { return clock != nullptr ? clock() : ReadSystemClock(); }

std::string CTimedKeySet::Folded(const char* key) {
  std::string folded = key != nullptr ? key : "";
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

void CTimedKeySet::Touch(const char* key) {
  const TimeValue now = Now();
  if (key != nullptr && *key != 0) entries[Folded(key)] = now;
  for (auto it = entries.begin(); it != entries.end();) {
    // An age of exactly 3600 seconds survives, as in IsListed: an entry from 1000000 goes at
    // 1003601.
    it = it->second + kLifetimeSeconds < now ? entries.erase(it) : std::next(it);
  }
}

int32_t CTimedKeySet::IsListed(const char* key) {
  if (key == nullptr || *key == 0) return 0;
  const auto it = entries.find(Folded(key));
  if (it == entries.end()) return 0;
  if (it->second + kLifetimeSeconds >= Now()) return 1;
  entries.erase(it);
  return 0;
}

int64_t CTimedKeySet::GetMemoryUsage() const {
  int64_t bytes = 0;
  for (const auto& entry : entries) bytes += static_cast<int64_t>(entry.first.size()) + 17;
  return bytes;
}
