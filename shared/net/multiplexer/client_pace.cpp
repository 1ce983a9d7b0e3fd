// CClientPace: the allowance of a transfer and how far a client is behind it.
#include "shared/net/multiplexer/client_pace.h"

#include <algorithm>
#include <limits>

void CClientPace::Start(TimeValue now, int64_t receivedSoFar) {
  running = true;
  start = now;
  startBytes = receivedSoFar;
}

int64_t CClientPace::Lag(TimeValue now, int64_t receivedNow, TimeValue grace,
                         int32_t secondsPerPace) const {
  if (!running) return std::numeric_limits<int64_t>::min();
  const int64_t bytes = std::max<int64_t>(0, receivedNow - startBytes);
  const int64_t perPace = std::max<int32_t>(0, secondsPerPace);
  // Whole 64 KB units and the rest apart, so that no product can overflow; a transfer
  // that earned more than any clock can reach is simply never behind.
  const int64_t units = bytes / kPaceBytes;
  if (perPace > 0 && units > std::numeric_limits<int32_t>::max() / perPace) {
    return std::numeric_limits<int64_t>::min();
  }
  const int64_t earned = units * perPace + (bytes % kPaceBytes) * perPace / kPaceBytes;
  return (now - start) - grace - earned;
}

int64_t CClientPace::Bytes(int64_t countNow) const {
  if (!running) return 0;
  return std::max<int64_t>(0, countNow - startBytes);
}
