// The web servers' count of failed logins per peer (see admin_login_guard.h).
#include "shared/web/admin/admin_login_guard.h"

#include "shared/web/admin/loopback_peer.h"

// Failures are counted per peer in one table; the failure that reaches the limit clears that count
// and lists the peer in the other, which IsBlocked asks. A null peer shares the empty key.
bool CAdminLoginGuard::IsBlocked(const char* peer, TimeValue now) {
  if (peer == nullptr) peer = "";
  return blocked.IsListed(peer, now) != 0;
}

bool CAdminLoginGuard::RecordFailure(const char* peer, TimeValue now) {
  if (peer == nullptr) peer = "";
  const int32_t count = failures.Record(peer, now);
  if (count == CRecentFailures::kNotHeld && IsLoopbackPeer(peer)) return false;
  if (count != CRecentFailures::kNotHeld && count < kMaxFailures) return false;
  failures.Forget(peer);
  blocked.Touch(peer, now);
  return true;
}
