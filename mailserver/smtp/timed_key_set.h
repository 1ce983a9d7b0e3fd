// CTimedKeySet: the SMTP server's set of temporarily blocked client addresses. A key
// stays listed for kLifetimeSeconds after it was last added; keys compare without regard
// to ASCII case. The set lives in memory for the server's lifetime (a reconfiguration
// keeps it).
//
// Interface: Touch(key) adds the key or renews its time, then drops every expired key;
// IsListed(key) -> 1 while the key's time is less than kLifetimeSeconds old (an expired
// key found on the way is dropped); GetCount; GetMemoryUsage (key lengths + 17 each).
// The clock is injectable for tests.
#ifndef MAILSERVER_SMTP_TIMED_KEY_SET_H
#define MAILSERVER_SMTP_TIMED_KEY_SET_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include "shared/base/time/time_value.h"

class CTimedKeySet {
 public:
  using Clock = TimeValue (*)();
  static constexpr TimeValue kLifetimeSeconds = 3600;

  explicit CTimedKeySet(Clock clock = nullptr) : clock(clock) {}

  void Touch(const char* key);
  int32_t IsListed(const char* key);
  int32_t GetCount() const { return static_cast<int32_t>(entries.size()); }
  int64_t GetMemoryUsage() const;

 private:
  TimeValue Now() const;
  static std::string Folded(const char* key);

  Clock clock;
  std::unordered_map<std::string, TimeValue> entries;  // lower-cased key -> last addition
};

#endif  // MAILSERVER_SMTP_TIMED_KEY_SET_H
