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
// Memory: a failure older than an hour is forgotten, an address keeps only as many times
// as the longest pause needs, and at most kMaxAddresses are held (CRecentFailures).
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
  // The failures at which the pause reaches its maximum: more need not be kept.
  static constexpr int32_t kFailuresToMaxPause = 6;
  static constexpr int32_t kMaxAddresses = 4096;

  TimeValue RecordFailure(const char* address, TimeValue now) { return PauseFor(failures.Record(address, now)); }
  static TimeValue PauseFor(int32_t failures);
  int32_t GetCount() const { return failures.GetCount(); }
  int64_t GetMemoryUsage() const { return failures.GetMemoryUsage(); }

 private:
  CRecentFailures failures{kWindowSeconds, kMaxAddresses, kFailuresToMaxPause};
};

#endif  // MAILSERVER_SMTP_LOGIN_FAILURE_HISTORY_H
