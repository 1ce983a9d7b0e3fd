// CLoginFailureHistory: the failed logins of the SMTP server's clients, kept per address
// for an hour across connections, for every address alike: the count decides when the
// address reaches the failed-login limit (and is blocked), and how long each answer to
// a login of that address waits. A guesser that reconnects after each wrong password
// starts no count afresh, and a success does not reset it either (a guesser with one
// account of its own could otherwise reset the count between guesses).
//
// Interface:
//   SetLimit(maxFailures): counting needs to go as far as the limit (bounded by
//       kMaxCountedFailures) and the longest pause.
//   RecordFailure(address, now) -> the address's failures within the hour, this one
//       included.
//   GetFailures(address, now) -> the same without recording one.
//   PauseBeforeAnswer(address, now) -> the seconds the answer to a login of the address
//       waits, the right password's as the wrong one's: the pause its next failure
//       earns. Taken before a failure is recorded, so that both answers wait alike and
//       how soon an answer comes tells a guesser nothing.
//   PauseFor(failures) -> none for the first failure within an hour, then 1, 2, 4 and
//       8 seconds, and kMaxPauseSeconds from the sixth failure on.
//   GetCount() (addresses held), GetMemoryUsage().
//
// Memory: a failure older than an hour is forgotten, an address keeps only as many times
// as the limit and the longest pause need, and at most kMaxAddresses are held: a new one
// beyond them drops the addresses whose failures have all expired, then the one whose
// last failure is the oldest (CRecentFailures).
//
// Concurrency: none inside; the server uses it from the main-loop thread.
#ifndef MAILSERVER_SMTP_LOGIN_FAILURE_HISTORY_H
#define MAILSERVER_SMTP_LOGIN_FAILURE_HISTORY_H

#include <cstdint>

#include "shared/base/time/time_value.h"
#include "shared/net/ip/recent_failures.h"

class CLoginFailureHistory {
 public:
  static constexpr TimeValue kWindowSeconds = 3600;
  static constexpr TimeValue kMaxPauseSeconds = 10;
  // The failures at which the pause reaches its maximum.
  static constexpr int32_t kFailuresToMaxPause = 6;
  // A limit set higher is still enforced per connection, but not counted further here.
  static constexpr int32_t kMaxCountedFailures = 100;
  static constexpr int32_t kMaxAddresses = 4096;

  void SetLimit(int32_t maxFailures);
  int32_t RecordFailure(const char* address, TimeValue now) { return failures.Record(address, now); }
  int32_t GetFailures(const char* address, TimeValue now) const { return failures.Count(address, now); }
  TimeValue PauseBeforeAnswer(const char* address, TimeValue now) const {
    return PauseFor(GetFailures(address, now) + 1);
  }
  static TimeValue PauseFor(int32_t failures);
  int32_t GetCount() const { return failures.GetCount(); }
  int64_t GetMemoryUsage() const { return failures.GetMemoryUsage(); }

 private:
  CRecentFailures failures{kWindowSeconds, kMaxAddresses, kFailuresToMaxPause};
};

#endif  // MAILSERVER_SMTP_LOGIN_FAILURE_HISTORY_H
