// CLoginFailureHistory: the failed logins per address and the pauses they earn (see
// login_failure_history.h).
#include "mailserver/smtp/login_failure_history.h"

#include <algorithm>

void CLoginFailureHistory::SetLimit(int32_t maxFailures) {
  failures.SetMaxTimesPerKey(static_cast<size_t>(std::clamp(maxFailures, kFailuresToMaxPause, kMaxCountedFailures)));
}

TimeValue CLoginFailureHistory::PauseFor(int32_t failures) {
  if (failures < 2) return 0;
  TimeValue pause = 1;
  for (int32_t more = 2; more < failures && pause < kMaxPauseSeconds; ++more) pause *= 2;
  return pause < kMaxPauseSeconds ? pause : kMaxPauseSeconds;
}
