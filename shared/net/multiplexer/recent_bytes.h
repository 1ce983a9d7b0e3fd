// CRecentBytes: the bytes a connection received over its last seconds, one count per
// second of the clock, so that a client is judged by how it sends now, not by what a
// burst at the start of a long transfer earned it.
//
// Interface:
//   Add(now, count)        count bytes came at second now;
//   Within(now, seconds)   the bytes of the last `seconds` seconds, now included
//                          (at most kSeconds of them);
//   Clear()                a new session.
//
// Invariants: a count older than kSeconds is never added in; the clock going back
// (a second below the newest seen) counts as that newest second. Costs a few
// operations per receive and kSeconds counts per connection.
#ifndef SHARED_NET_MULTIPLEXER_RECENT_BYTES_H
#define SHARED_NET_MULTIPLEXER_RECENT_BYTES_H

#include <array>
#include <cstdint>

#include "shared/base/time/time_value.h"

class CRecentBytes {
 public:
  static constexpr TimeValue kSeconds = 16;

  void Add(TimeValue now, int64_t count);
  int64_t Within(TimeValue now, TimeValue seconds) const;
  void Clear();

 private:
  struct SSecond {
    TimeValue second = -1;
    int64_t bytes = 0;
  };
  std::array<SSecond, kSeconds> seconds{};
  TimeValue newest = 0;
};

#endif  // SHARED_NET_MULTIPLEXER_RECENT_BYTES_H
