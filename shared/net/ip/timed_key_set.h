// CTimedKeySet: a set of keys (client IP addresses) that are listed for a while after
// their last addition: the servers' temporarily blocked peers. 1024 buckets; keys are
// compared without case and stored lower-cased; memory only, for the owner's life.
//
// Interface:
//   CTimedKeySet(lifetimeSeconds = 3600)
//   IsListed(key[, now]) -> 1 when the key was added less than the lifetime ago (an empty
//       key never is); an expired entry met on the way is removed.
//   Touch(key[, now]): adds the key with the time now, or renews a present key's time,
//       then removes every expired entry of the whole set.
//   GetCount(), GetMemoryUsage() (the key lengths plus 17 bytes an entry).
// The forms without now read the system clock.
//
// Concurrency: none inside; each owner uses its set from one thread.
#ifndef SHARED_NET_IP_TIMED_KEY_SET_H
#define SHARED_NET_IP_TIMED_KEY_SET_H

#include <cstdint>
#include <string>
#include <vector>

#include "shared/base/time/time_value.h"

class CTimedKeySet {
 public:
  static constexpr int32_t kBuckets = 1024;
  static constexpr int32_t kDefaultLifetimeSeconds = 3600;

  explicit CTimedKeySet(int32_t lifetimeSeconds = kDefaultLifetimeSeconds);

  int32_t IsListed(const char* key);
  int32_t IsListed(const char* key, TimeValue now);
  void Touch(const char* key);
  void Touch(const char* key, TimeValue now);
  int32_t GetCount() const { return count; }
  int64_t GetMemoryUsage() const;

 private:
  struct CTimedKeyEntry {
    std::string key;  // lower case
    TimeValue added = 0;
  };
  bool IsExpired(const CTimedKeyEntry& entry, TimeValue now) const {
    return entry.added + lifetime < now;
  }
  static std::string Lower(const char* key);

  int32_t lifetime;
  int32_t count = 0;
  std::vector<std::vector<CTimedKeyEntry>> buckets;
};

#endif  // SHARED_NET_IP_TIMED_KEY_SET_H
