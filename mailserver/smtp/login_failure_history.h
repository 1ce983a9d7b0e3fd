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
//       included; 0 for an address the full table could not take in: its failures
//       cannot be counted, so the caller treats the failure as the limit's.
//   GetFailures(address, now) -> the same without recording one.
//   PauseBeforeAnswer(address, now) -> the seconds the answer to a wrong password of the
//       address waits: the pause its failure earns, and kMaxPauseSeconds for an address
//       the full table cannot take in. Taken before the failure is recorded.
//   PauseBeforeAccepting(address, now) -> the seconds a right password's answer waits:
//       for an address with counted failures the same as a wrong one's, so that how soon
//       an answer comes tells a guesser nothing; none for an address without any, also
//       while the table is full, so that a table holding others never costs a right
//       password anything.
//   PauseFor(failures) -> none for the first failure within an hour, then 1, 2, 4 and
//       8 seconds, and kMaxPauseSeconds from the sixth failure on.
//   GetCount() (addresses held), GetMemoryUsage().
//
// Memory: a failure older than an hour is forgotten, an address keeps only as many times
// as the limit and the longest pause need (at most kMaxCountedFailures), and at most
// kMaxAddresses are held: some 200 bytes an address with the shipped limit, 1.2 KB at
// most, so 3 MB and 20 MB for the whole table. An address with a failure within its hour
// is never dropped to make room (CRecentFailures), so that no number of other addresses
// failing empties a guesser's count. While all kMaxAddresses have failed within the
// hour, a further address's right password is still answered at once (it was judged
// before the table is asked), while its wrong one counts as reaching the limit: the
// answer comes after kMaxPauseSeconds, the connection closes and, as the limit does,
// the address may be blocked, so that a guesser beyond the table has one guess per
// address and hour, as it has within it.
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
  static constexpr int32_t kMaxAddresses = 16384;

  void SetLimit(int32_t maxFailures);
  int32_t RecordFailure(const char* address, TimeValue now) {
    const int32_t count = failures.Record(address, now);
    return count == CRecentFailures::kNotHeld ? 0 : count;
  }
  int32_t GetFailures(const char* address, TimeValue now) const { return failures.Count(address, now); }
  TimeValue PauseBeforeAnswer(const char* address, TimeValue now) {
    return failures.Admits(address, now) ? PauseBeforeAccepting(address, now) : kMaxPauseSeconds;
  }
  TimeValue PauseBeforeAccepting(const char* address, TimeValue now) const {
    return PauseFor(GetFailures(address, now) + 1);
  }
  static TimeValue PauseFor(int32_t failures);
  int32_t GetCount() const { return failures.GetCount(); }
  int64_t GetMemoryUsage() const { return failures.GetMemoryUsage(); }

 private:
  CRecentFailures failures{kWindowSeconds, kMaxAddresses, kFailuresToMaxPause};
};

#endif  // MAILSERVER_SMTP_LOGIN_FAILURE_HISTORY_H
