// Test helper: whether the program's main loop kept answering while some work ran beside
// it, told by how long SMTP clients waited for their greeting, beside the work and in a
// control of the same length while the program does nothing else (so that the machine's
// load of the moment shows in both and no bare time bound decides).
//
// Interface: GreetingWaitsBeside(port, work) -> the waits while work() runs in a thread;
//   IdleGreetingWaits(port, span) -> the control; ExpectGreetingsLike(beside, control,
//   floorMs, spanShare) and ExpectGreetingsUnheld(port, beside, floorMs, spanShare) -> a
//   test failure when the work held the greetings; ExpectWorkHoldsNoGreeting(port, work,
//   floorMs, attempts, spanShare) -> the same for work that can be repeated, judged over
//   up to `attempts` attempts; ExpectAnAttemptWithoutHeldGreetings(measure, floorMs,
//   attempts, spanShare) -> the same for
//   attempts that measure work and control their own way; WaitMs(duration).
#ifndef MAILSERVER_APPLICATION_TESTING_GREETING_WAITS_H
#define MAILSERVER_APPLICATION_TESTING_GREETING_WAITS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "mailserver/smtp/testing/smtp_test_client.h"
#include "shared/base/testing/sanitizer_slowdown.h"

using GreetingClock = std::chrono::steady_clock;

inline long WaitMs(GreetingClock::duration wait) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
}

// How long SMTP clients of the program waited for their greeting: the longest wait, the
// number of clients and how long they were asked.
struct GreetingWaits {
  GreetingClock::duration longest{};
  int probes = 0;
  GreetingClock::duration span{};
};

// How long a probe waits for its greeting before it counts as never greeted.
constexpr int kLongestGreetingWaitMs = 120000;

// One client after the other, each waiting for its greeting, until `done`.
template <typename Done>
GreetingWaits ProbeGreetingsUntil(int port, Done done) {
  GreetingWaits waits;
  const auto began = GreetingClock::now();
  do {
    SMTPClient probe;
    const auto asked = GreetingClock::now();
    // A held greeting is measured, not cut: the verdict compares the waits with the
    // control's, and a busy machine stretches a moment of work to seconds.
    const std::string greeting = probe.Connect(port, nullptr, kLongestGreetingWaitMs);
    waits.longest = std::max(waits.longest, GreetingClock::now() - asked);
    // One client at a time, each gone before the next: none may be turned away ("421"),
    // which would answer quickly while serving no one.
    EXPECT_EQ(greeting.rfind("220 ", 0), 0u) << greeting;
    ++waits.probes;
  } while (!done());
  waits.span = GreetingClock::now() - began;
  return waits;
}

// The greetings while work (requests of other clients) runs beside them in a thread.
template <typename Work>
GreetingWaits GreetingWaitsBeside(int port, Work work) {
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    work();
    finished = true;
  });
  const GreetingWaits waits = ProbeGreetingsUntil(port, [&finished] { return finished.load(); });
  worker.join();
  return waits;
}

// The control: the greetings for as long again while the program does nothing else, so
// that the machine's load of the moment shows in both.
inline GreetingWaits IdleGreetingWaits(int port, GreetingClock::duration span) {
  const auto until = GreetingClock::now() + span;
  return ProbeGreetingsUntil(port, [until] { return GreetingClock::now() >= until; });
}

// A greeting beside the work may wait four times the control's longest wait, and at least
// floorMs (a quarter second as a rule, so that the scheduler's moods on a quiet machine do
// not count; more where the work is known to take the loop for a moment, such as parsing
// one large upload); a main loop held by the whole work makes it wait seconds.
//
// Work that keeps the main loop busy in short slices for a long time (a page of 100,000
// entries written a few at a time, an upload read before its work goes to a thread) makes
// a greeting wait for a few slices, and a busy machine stretches each slice as it
// stretches the whole work; a loop held by the whole work makes the greeting wait for
// most of it. Such a test passes spanShare n: a greeting may also wait 1/n of the work's
// span, which the same load stretched alike.
inline GreetingClock::duration AllowedGreetingWait(const GreetingWaits& beside, const GreetingWaits& control,
                                                   int floorMs, int spanShare = 0) {
  GreetingClock::duration allowed =
      std::max<GreetingClock::duration>(4 * control.longest, std::chrono::milliseconds(SanitizerScaledMs(floorMs)));
  if (spanShare > 0) allowed = std::max(allowed, beside.span / spanShare);
  return allowed;
}

inline std::string DescribeGreetingWaits(const GreetingWaits& beside, const GreetingWaits& control) {
  return std::to_string(WaitMs(beside.longest)) + " ms over " + std::to_string(beside.probes) + " probes in " +
         std::to_string(WaitMs(beside.span)) + " ms; control " +
         std::to_string(WaitMs(control.longest)) + " ms over " + std::to_string(control.probes) + " probes";
}

inline void RecordGreetingWaits(const GreetingWaits& beside, const GreetingWaits& control) {
  ::testing::Test::RecordProperty("controlGreetingMs", std::to_string(WaitMs(control.longest)));
  ::testing::Test::RecordProperty("besideGreetingMs", std::to_string(WaitMs(beside.longest)));
  ::testing::Test::RecordProperty("besideSpanMs", std::to_string(WaitMs(beside.span)));
}

inline void ExpectGreetingsLike(const GreetingWaits& beside, const GreetingWaits& control, int floorMs = 250,
                                int spanShare = 0) {
  EXPECT_LT(beside.longest, AllowedGreetingWait(beside, control, floorMs, spanShare))
      << DescribeGreetingWaits(beside, control);
  RecordGreetingWaits(beside, control);
}

// The control: the greetings while the program does nothing else.
inline void ExpectGreetingsUnheld(int port, const GreetingWaits& beside, int floorMs = 250, int spanShare = 0) {
  ExpectGreetingsLike(beside, IdleGreetingWaits(port, beside.span), floorMs, spanShare);
}

// For work that can be done again alike (requests that are refused, pages read): the
// work beside the greetings and the control after it, up to `attempts` times. A main loop
// that the work holds shows in every attempt; a moment in which a loaded machine (many
// tests and builds beside this one) leaves the program unscheduled stalls a single probe
// and seldom comes back in the next attempt.
// measure(attempt) -> {beside, control}: the waits of one attempt; a failure when the
// greetings waited beside the work in every attempt.
template <typename Measure>
void ExpectAnAttemptWithoutHeldGreetings(Measure measure, int floorMs = 250, int attempts = 3, int spanShare = 0) {
  std::string attemptsSeen;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const std::pair<GreetingWaits, GreetingWaits> waits = measure(attempt);
    if (waits.first.longest < AllowedGreetingWait(waits.first, waits.second, floorMs, spanShare)) {
      RecordGreetingWaits(waits.first, waits.second);
      return;
    }
    attemptsSeen += "\n  " + DescribeGreetingWaits(waits.first, waits.second);
  }
  ADD_FAILURE() << "the greetings waited beside the work in every attempt:" << attemptsSeen;
}

template <typename Work>
void ExpectWorkHoldsNoGreeting(int port, Work work, int floorMs = 250, int attempts = 3, int spanShare = 0) {
  ExpectAnAttemptWithoutHeldGreetings(
      [&](int) {
        const GreetingWaits beside = GreetingWaitsBeside(port, work);
        return std::make_pair(beside, IdleGreetingWaits(port, beside.span));
      },
      floorMs, attempts, spanShare);
}

#endif  // MAILSERVER_APPLICATION_TESTING_GREETING_WAITS_H
