// The admin endpoint's count of failed logins per peer (see admin_login_guard.h).
#include "shared/web/admin/admin_login_guard.h"

bool CAdminLoginGuard::IsBlocked(const char* peer, TimeValue now) {
  return blocked.IsListed(peer, now) != 0;
}

bool CAdminLoginGuard::RecordFailure(const char* peer, TimeValue now) {
  if (peer == nullptr) peer = "";
  if (failures.size() >= kMaxTrackedPeers && failures.find(peer) == failures.end()) Forget(now);
  std::deque<TimeValue>& times = failures[peer];
  times.push_back(now);
  while (!times.empty() && times.front() + kWindowSeconds <= now) times.pop_front();
  if (static_cast<int32_t>(times.size()) < kMaxFailures) return false;
  failures.erase(peer);
  blocked.Touch(peer, now);
  return true;
}

void CAdminLoginGuard::Forget(TimeValue now) {
  for (auto entry = failures.begin(); entry != failures.end();) {
    if (entry->second.empty() || entry->second.back() + kWindowSeconds <= now) {
      entry = failures.erase(entry);
    } else {
      ++entry;
    }
  }
  if (failures.size() < kMaxTrackedPeers) return;
  auto oldest = failures.begin();
  for (auto entry = failures.begin(); entry != failures.end(); ++entry) {
    if (entry->second.back() < oldest->second.back()) oldest = entry;
  }
  failures.erase(oldest);
}
