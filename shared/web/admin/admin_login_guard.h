// CAdminLoginGuard: the admin endpoint's defence against password guessing. Each failed
// login is counted per peer; a peer with kMaxFailures failures within kWindowSeconds is
// blocked (answered 429) for kBlockSeconds. The blocked peers are a CTimedKeySet, as the
// SMTP server keeps its blocked clients.
//
// Interface:
//   IsBlocked(peer, now) -> whether the peer is blocked now.
//   RecordFailure(peer, now) -> true when this failure blocked the peer (its count then
//       starts again).
//
// Memory: failures are kept for at most kMaxTrackedPeers peers (CRecentFailures).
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
  static constexpr size_t kMaxTrackedPeers = 4096;

  CAdminLoginGuard() : blocked(kBlockSeconds), failures(kWindowSeconds, kMaxTrackedPeers, kMaxFailures) {}

  bool IsBlocked(const char* peer, TimeValue now);
  bool RecordFailure(const char* peer, TimeValue now);

 private:
  CTimedKeySet blocked;
  CRecentFailures failures;
};

#endif  // SHARED_WEB_ADMIN_ADMIN_LOGIN_GUARD_H
