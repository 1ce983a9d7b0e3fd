// CLoginFailureHistory: the failed logins of the SMTP server's clients that are never
// blocked (private and local addresses), kept per address for an hour, and the pause
// each further failure is answered after. Such a client may sit behind a NAT, a proxy or
// a container bridge that many people share, so it is not shut out; but a pause that
// grows with its failures of the last hour keeps password guessing through it slow.
//
// Interface:
//   RecordFailure(address, now) -> the pause in seconds before this failure is answered:
//       none for the first failure within an hour, then 1, 2, 4 and 8 seconds, and
//       kMaxPauseSeconds from the sixth failure on.
//   PauseFor(failures) -> that pause for the given number of failures in the hour.
//   GetCount() (addresses held), GetMemoryUsage().
//
// Memory: a failure older than an hour is forgotten (each record sweeps the whole
// history), and an address keeps only as many times as the longest pause needs.
//
// Concurrency: none inside; the server uses it from the main-loop thread.
#ifndef MAILSERVER_SMTP_LOGIN_FAILURE_HISTORY_H
#define MAILSERVER_SMTP_LOGIN_FAILURE_HISTORY_H

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "shared/base/time/time_value.h"

class CLoginFailureHistory {
 public:
  static constexpr TimeValue kWindowSeconds = 3600;
  static constexpr TimeValue kMaxPauseSeconds = 10;

  TimeValue RecordFailure(const char* address, TimeValue now);
  static TimeValue PauseFor(int32_t failures);
  int32_t GetCount() const { return static_cast<int32_t>(failures.size()); }
  int64_t GetMemoryUsage() const;

 private:
  // The times of each address's failures within the window, oldest first.
  std::unordered_map<std::string, std::deque<TimeValue>> failures;
};

#endif  // MAILSERVER_SMTP_LOGIN_FAILURE_HISTORY_H
