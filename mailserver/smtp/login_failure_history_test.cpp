// The failed logins of an address and the pauses they earn: the pause before an answer
// grows with the failures of the last hour up to the cap, per address; the hour forgets
// them; the count goes as far as the limit needs.
#include "mailserver/smtp/login_failure_history.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LoginFailureHistory, AnswersWaitAsTheAddresssFailuresOfTheHourSay) {
  CLoginFailureHistory history;
  const TimeValue start = 1800000000;
  const TimeValue expected[] = {0, 1, 2, 4, 8, 10, 10, 10};
  TimeValue now = start;
  int32_t failures = 0;
  for (TimeValue pause : expected) {
    EXPECT_EQ(history.PauseBeforeAnswer("10.0.0.7", now), pause);
    EXPECT_EQ(history.RecordFailure("10.0.0.7", now), ++failures < 6 ? failures : 6);
    now += pause;
  }
  // Another address starts on its own.
  EXPECT_EQ(history.PauseBeforeAnswer("192.168.1.9", now), 0);
  EXPECT_EQ(history.GetFailures("192.168.1.9", now), 0);
  // Twenty wrong passwords in a row take at least a minute to be told so.
  TimeValue total = 0;
  for (int32_t count = 1; count <= 20; ++count) total += CLoginFailureHistory::PauseFor(count);
  EXPECT_GE(total, 60);

  // An hour after the failures they are forgotten, one by one.
  CLoginFailureHistory later;
  later.RecordFailure("10.0.0.7", start);
  later.RecordFailure("10.0.0.7", start + 1800);
  EXPECT_EQ(later.GetFailures("10.0.0.7", start + 3599), 2);
  EXPECT_EQ(later.GetFailures("10.0.0.7", start + 3600), 1);
  EXPECT_EQ(later.PauseBeforeAnswer("10.0.0.7", start + 3600), 1);
  EXPECT_EQ(later.GetFailures("10.0.0.7", start + 5400), 0);
}

TEST(LoginFailureHistory, CountsAsFarAsTheLimitNeeds) {
  const struct {
    int32_t limit;
    int32_t counted;
  } cases[] = {{3, 6}, {20, 20}, {1000, CLoginFailureHistory::kMaxCountedFailures}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    CLoginFailureHistory history;
    history.SetLimit(c.limit);
    int32_t last = 0;
    for (int32_t failure = 0; failure < 200; ++failure) last = history.RecordFailure("203.0.113.6", 1800000000);
    EXPECT_EQ(last, c.counted);
  }
}

// A guesser's count outlasts any number of other addresses failing: the table keeps
// every address still counting, and a wrong password of an address it has no room for is
// answered after the longest pause until one of them has been quiet for its hour, while
// its right password waits for nothing. A counted address's right password waits as
// its wrong one.
TEST(LoginFailureHistory, AFullTableKeepsEveryCountAndPausesOnlyWrongPasswordsBeyondIt) {
  CLoginFailureHistory history;
  history.SetLimit(3);
  const TimeValue start = 1800000000;
  history.RecordFailure("10.0.0.7", start);
  history.RecordFailure("10.0.0.7", start);
  for (int32_t other = 1; other < CLoginFailureHistory::kMaxAddresses; ++other) {
    history.RecordFailure(("10.1." + std::to_string(other / 256) + "." + std::to_string(other % 256)).c_str(),
                          start + 60);
  }
  EXPECT_EQ(history.GetCount(), CLoginFailureHistory::kMaxAddresses);
  for (const char* beyond : {"192.0.2.1", "192.0.2.2"}) {
    EXPECT_EQ(history.PauseBeforeAnswer(beyond, start + 61), CLoginFailureHistory::kMaxPauseSeconds);
    EXPECT_EQ(history.PauseBeforeAccepting(beyond, start + 61), 0);
    EXPECT_EQ(history.RecordFailure(beyond, start + 61), 0);
  }
  EXPECT_EQ(history.PauseBeforeAccepting("10.0.0.7", start + 61), 2);
  EXPECT_EQ(history.PauseBeforeAnswer("10.0.0.7", start + 61), 2);
  EXPECT_EQ(history.RecordFailure("10.0.0.7", start + 61), 3);
  // The others' hour ends after the guesser's first two failures', but its third keeps
  // it: the room comes from the others.
  EXPECT_EQ(history.PauseBeforeAnswer("192.0.2.1", start + 3659), CLoginFailureHistory::kMaxPauseSeconds);
  EXPECT_EQ(history.PauseBeforeAnswer("192.0.2.1", start + 3660), 0);
  EXPECT_EQ(history.GetFailures("10.0.0.7", start + 3660), 1);
  EXPECT_EQ(history.RecordFailure("192.0.2.1", start + 3660), 1);
}

}  // namespace
