// CAdminLoginGuard: the web servers' defence against password guessing, at the admin
// endpoint and at the login forms of the web interface alike. Each failed login is
// counted per peer; a peer with kMaxFailures failures within kWindowSeconds is blocked
// (answered 429, or the form's blocked answer) for kBlockSeconds. The blocked peers are a
// CTimedKeySet, as the SMTP server keeps its blocked clients.
//
// Interface:
//   IsBlocked(peer, now) -> whether the peer is blocked now by its failures (or by one
//       the full table could not count, below). Asked before the password is judged, so
//       only the peer's own failures can refuse it.
//   RecordFailure(peer, now) -> true when this failure blocked the peer (its count then
//       starts again).
//
// Memory: failures are kept for at most kMaxTrackedPeers peers (CRecentFailures), some
// 250 bytes each, 4 MB in all. A peer still counting is never dropped for another, so no
// number of other peers failing empties a guesser's count. While the table is full of
// peers that failed within the window, a further peer's right password is let in as
// ever, and its wrong one blocks it at once: blocking is the one strict answer a web
// login has, and its failures could not be counted. A loopback peer (the administrator
// on the machine itself) is never blocked for the table being full, only by its own
// counted failures.
#ifndef SHARED_WEB_ADMIN_ADMIN_LOGIN_GUARD_H
#define SHARED_WEB_ADMIN_ADMIN_LOGIN_GUARD_H

#include <cstddef>
#include <cstdint>

#include "shared/base/time/time_value.h"
#include "shared/net/ip/recent_failures.h"
#include "shared/net/ip/timed_key_set.h"

class CAdminLoginGuard {
 public:
  static constexpr int32_t kMaxFailures = 10;
  static constexpr int32_t kWindowSeconds = 600;
  static constexpr int32_t kBlockSeconds = 600;
  static constexpr size_t kMaxTrackedPeers = 16384;

  CAdminLoginGuard() : blocked(kBlockSeconds), failures(kWindowSeconds, kMaxTrackedPeers, kMaxFailures) {}

  bool IsBlocked(const char* peer, TimeValue now);
  bool RecordFailure(const char* peer, TimeValue now);

 private:
  CTimedKeySet blocked;
  CRecentFailures failures;
};

#endif  // SHARED_WEB_ADMIN_ADMIN_LOGIN_GUARD_H
