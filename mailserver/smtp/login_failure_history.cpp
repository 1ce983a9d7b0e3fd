// CLoginFailureHistory: failed logins per address and the pauses they earn (see
// login_failure_history.h).
#include "mailserver/smtp/login_failure_history.h"

#include <iterator>

namespace {

// The failures at which the pause reaches its maximum: more need not be kept.
constexpr size_t kTimesKept = 6;

}  // namespace

TimeValue CLoginFailureHistory::PauseFor(int32_t failures) {
  if (failures < 2) return 0;
  TimeValue pause = 1;
  for (int32_t more = 2; more < failures && pause < kMaxPauseSeconds; ++more) pause *= 2;
  return pause < kMaxPauseSeconds ? pause : kMaxPauseSeconds;
}

TimeValue CLoginFailureHistory::RecordFailure(const char* address, TimeValue now) {
  for (auto entry = failures.begin(); entry != failures.end();) {
    std::deque<TimeValue>& times = entry->second;
    while (!times.empty() && times.front() + kWindowSeconds <= now) times.pop_front();
    entry = times.empty() ? failures.erase(entry) : std::next(entry);
  }
  std::deque<TimeValue>& times = failures[address != nullptr ? address : ""];
  times.push_back(now);
  if (times.size() > kTimesKept) times.pop_front();
  return PauseFor(static_cast<int32_t>(times.size()));
}

int64_t CLoginFailureHistory::GetMemoryUsage() const {
  int64_t bytes = 0;
  for (const auto& [address, times] : failures) {
    bytes += static_cast<int64_t>(address.size() + sizeof(times) + times.size() * sizeof(TimeValue));
  }
  return bytes;
}
