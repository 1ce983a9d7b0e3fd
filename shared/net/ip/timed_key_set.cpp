// CTimedKeySet: keys listed for a while after their last addition (see timed_key_set.h).
#include "shared/net/ip/timed_key_set.h"

#include "shared/base/hash/hash_key.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/time/cached_clock.h"

// Keeps each key, lower-cased, in one of a fixed number of hash buckets, together with the time of
// its last touch. Lookups and additions lower-case and hash a key in the same way, or a lookup
// would search the wrong bucket. Expired entries leave by two routes: a lookup drops only the
// entry it was asked about, while an addition sweeps all buckets. Both keep count in step with
// what they insert or erase.
CTimedKeySet::CTimedKeySet(int32_t lifetimeSeconds)
    : lifetime(lifetimeSeconds), buckets(kBuckets) {}

std::string CTimedKeySet::Lower(const char* key) {
  std::string lower(key);
  for (char& c : lower) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  return lower;
}

int32_t CTimedKeySet::IsListed(const char* key) { return IsListed(key, ReadSystemClock()); }

int32_t CTimedKeySet::IsListed(const char* key, TimeValue now) {
  if (key == nullptr || *key == 0) return 0;
  const std::string lower = Lower(key);
  auto& bucket = buckets[static_cast<size_t>(HashKeyText(lower.c_str(), false, kBuckets))];
  // The newest entries are at the end.
  for (size_t index = bucket.size(); index-- > 0;) {
    if (bucket[index].key != lower) continue;
    // An entry exactly lifetime seconds old is still listed: touched at 3000 with a lifetime of
    // 3600, it answers 1 at 6600 and is erased at 6601.
    if (!IsExpired(bucket[index], now)) return 1;
    bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(index));
    --count;
    return 0;
  }
  return 0;
}

void CTimedKeySet::Touch(const char* key) { Touch(key, ReadSystemClock()); }

void CTimedKeySet::Touch(const char* key, TimeValue now) {
  if (key != nullptr && *key != 0) {
    const std::string lower = Lower(key);
    auto& bucket = buckets[static_cast<size_t>(HashKeyText(lower.c_str(), false, kBuckets))];
    bool found = false;
    for (CTimedKeyEntry& entry : bucket) {
      if (entry.key == lower) {
        entry.added = now;
        found = true;
        break;
      }
    }
    if (!found) {
      bucket.push_back(CTimedKeyEntry{lower, now});
      ++count;
    }
  }
  // The sweep runs even when the key was null or empty. Counting down means an erase shifts only
  // entries already checked.
  for (auto& each : buckets) {
    for (size_t index = each.size(); index-- > 0;) {
      if (IsExpired(each[index], now)) {
        each.erase(each.begin() + static_cast<std::ptrdiff_t>(index));
        --count;
      }
    }
  }
}

int64_t CTimedKeySet::GetMemoryUsage() const {
  int64_t bytes = 0;
  for (const auto& bucket : buckets) {
    for (const CTimedKeyEntry& entry : bucket) bytes += static_cast<int64_t>(entry.key.size()) + 17;
  }
  return bytes;
}
