// CRecentFailures: the times of recent failures (failed logins) per key, usually a peer's
// address, within a sliding window: how many a key had lately decides what the servers
// do about it (block the peer, or answer it later).
//
// Interface:
//   CRecentFailures(windowSeconds, maxKeys, maxTimesPerKey)
//   Record(key, now) -> the key's failures within the window, this one included (never
//       more than maxTimesPerKey: older ones beyond it are dropped, as the callers only
//       ask whether a count was reached);
//   Count(key, now) -> the key's failures within the window, nothing recorded;
//   SetMaxTimesPerKey(count): how many are kept from now on;
//   Forget(key): the key starts again;
//   GetCount() (keys held), GetMemoryUsage().
//
// Memory: at most maxKeys keys; a new key past that drops the keys whose failures have
// all left the window, then the one with the oldest last failure.
//
// Concurrency: none inside; each owner uses it from one thread.
#ifndef SHARED_NET_IP_RECENT_FAILURES_H
#define SHARED_NET_IP_RECENT_FAILURES_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "shared/base/time/time_value.h"

class CRecentFailures {
 public:
  CRecentFailures(TimeValue windowSeconds, size_t maxKeys, size_t maxTimesPerKey)
      : window(windowSeconds), maxKeys(maxKeys), maxTimes(maxTimesPerKey) {}

  int32_t Record(const char* key, TimeValue now);
  int32_t Count(const char* key, TimeValue now) const;
  void SetMaxTimesPerKey(size_t count) { maxTimes = count; }
  void Forget(const char* key) { failures.erase(key != nullptr ? key : ""); }
  int32_t GetCount() const { return static_cast<int32_t>(failures.size()); }
  int64_t GetMemoryUsage() const;

 private:
  // Makes room for a new key.
  void DropStale(TimeValue now);

  TimeValue window;
  size_t maxKeys;
  size_t maxTimes;
  // The times of each key's failures within the window, oldest first.
  std::unordered_map<std::string, std::deque<TimeValue>> failures;
};

#endif  // SHARED_NET_IP_RECENT_FAILURES_H
