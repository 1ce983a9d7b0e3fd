// CRecentFailures: the times of recent failures (failed logins) per key, usually a peer's
// address, within a sliding window: how many a key had lately decides what the servers
// do about it (block the peer, or answer it later).
//
// Interface:
//   CRecentFailures(windowSeconds, maxKeys, maxTimesPerKey)
//   Record(key, now) -> the key's failures within the window, this one included (never
//       more than maxTimesPerKey: older ones beyond it are dropped, as the callers only
//       ask whether a count was reached); kNotHeld when the key is not held and the
//       table is full (nothing recorded);
//   Count(key, now) -> the key's failures within the window, nothing recorded;
//   Admits(key, now) -> whether the key is held or a failure of it would be: false only
//       while maxKeys other keys have failures within the window. The owner then treats
//       the key as strictly as it can (pauses or blocks it), since its failures cannot
//       be counted;
//   SetMaxTimesPerKey(count): how many are kept from now on;
//   Forget(key): the key starts again;
//   GetCount() (keys held), GetMemoryUsage().
//
// Memory: at most maxKeys keys of at most maxTimesPerKey times each. A key with a failure
// within the window is never dropped to make room for another: were it, a guesser could
// have its count forgotten by failing from enough other addresses. Room comes only from
// keys whose failures have all left the window.
//
// Concurrency: none inside; each owner uses it from one thread.
#ifndef SHARED_NET_IP_RECENT_FAILURES_H
#define SHARED_NET_IP_RECENT_FAILURES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "shared/base/time/time_value.h"

class CRecentFailures {
 public:
  static constexpr int32_t kNotHeld = -1;

  CRecentFailures(TimeValue windowSeconds, size_t maxKeys, size_t maxTimesPerKey)
      : window(windowSeconds), maxKeys(maxKeys), maxTimes(maxTimesPerKey) {}

  int32_t Record(const char* key, TimeValue now);
  int32_t Count(const char* key, TimeValue now) const;
  bool Admits(const char* key, TimeValue now);
  void SetMaxTimesPerKey(size_t count) { maxTimes = count; }
  void Forget(const char* key) { failures.erase(key != nullptr ? key : ""); }
  int32_t GetCount() const { return static_cast<int32_t>(failures.size()); }
  int64_t GetMemoryUsage() const;

 private:
  // Lets go of the keys whose failures have all left the window; at most once a second,
  // as nothing more leaves it within the same second.
  void DropExpired(TimeValue now);

  TimeValue window;
  size_t maxKeys;
  size_t maxTimes;
  TimeValue lastDrop = -1;
  // The times of each key's failures within the window, oldest first.
  std::unordered_map<std::string, std::vector<TimeValue>> failures;
};

#endif  // SHARED_NET_IP_RECENT_FAILURES_H
