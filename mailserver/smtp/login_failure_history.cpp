// CLoginFailureHistory: the pauses failed logins earn (see login_failure_history.h).
#include "mailserver/smtp/login_failure_history.h"

TimeValue CLoginFailureHistory::PauseFor(int32_t failures) {
  if (failures < 2) return 0;
  TimeValue pause = 1;
  for (int32_t more = 2; more < failures && pause < kMaxPauseSeconds; ++more) pause *= 2;
  return pause < kMaxPauseSeconds ? pause : kMaxPauseSeconds;
}
