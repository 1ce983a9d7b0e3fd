// CRecentBytes: one count per second in a ring of kSeconds.
#include "shared/net/multiplexer/recent_bytes.h"

#include <algorithm>

void CRecentBytes::Add(TimeValue now, int64_t count) {
  newest = std::max(newest, now);
  SSecond& slot = seconds[static_cast<size_t>(newest % kSeconds)];
  // A slot is reused every kSeconds: second 20 lands in slot 4 and discards what second 4 left
  // there.
  if (slot.second != newest) slot = {newest, 0};
  slot.bytes += count;
}

int64_t CRecentBytes::Within(TimeValue now, TimeValue last) const {
  const TimeValue span = std::min(last, kSeconds);
  int64_t total = 0;
  for (const SSecond& slot : seconds) {
    // Slots are not emptied as they age, so the window is checked here: now 20, span 3 takes 18 to
    // 20.
    if (slot.second <= now && slot.second > now - span) total += slot.bytes;
  }
  return total;
}

void CRecentBytes::Clear() {
  seconds.fill(SSecond{});
  newest = 0;
}
