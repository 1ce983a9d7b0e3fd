// The admin endpoint's count of failed logins per peer (see admin_login_guard.h).
#include "shared/web/admin/admin_login_guard.h"

bool CAdminLoginGuard::IsBlocked(const char* peer, TimeValue now) {
  return blocked.IsListed(peer, now) != 0;
}

bool CAdminLoginGuard::RecordFailure(const char* peer, TimeValue now) {
  if (peer == nullptr) peer = "";
  if (failures.Record(peer, now) < kMaxFailures) return false;
  failures.Forget(peer);
  blocked.Touch(peer, now);
  return true;
}
