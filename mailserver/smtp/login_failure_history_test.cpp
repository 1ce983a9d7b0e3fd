// The pauses after failed logins of clients that are never blocked: they grow with the
// failures of the last hour up to the cap, per address, and the hour forgets them.
#include "mailserver/smtp/login_failure_history.h"

#include <gtest/gtest.h>

namespace {

TEST(LoginFailureHistory, PausesGrowWithTheHoursFailuresUpToTheCap) {
  CLoginFailureHistory history;
  const TimeValue start = 1800000000;
  const TimeValue expected[] = {0, 1, 2, 4, 8, 10, 10, 10};
  TimeValue now = start;
  for (TimeValue pause : expected) {
    EXPECT_EQ(history.RecordFailure("10.0.0.7", now), pause);
    now += pause;
  }
  // Another address starts on its own.
  EXPECT_EQ(history.RecordFailure("192.168.1.9", now), 0);
  // Twenty wrong passwords in a row take at least a minute to be told so.
  TimeValue total = 0;
  for (int32_t failures = 1; failures <= 20; ++failures) total += CLoginFailureHistory::PauseFor(failures);
  EXPECT_GE(total, 60);

  // An hour after the failures they are forgotten, one by one.
  EXPECT_EQ(history.RecordFailure("10.0.0.7", now + 3600 - 50), 10);
  CLoginFailureHistory later;
  EXPECT_EQ(later.RecordFailure("10.0.0.7", start), 0);
  EXPECT_EQ(later.RecordFailure("10.0.0.7", start + 1800), 1);
  EXPECT_EQ(later.RecordFailure("10.0.0.7", start + 3600), 1);  // the first has gone
}

}  // namespace
