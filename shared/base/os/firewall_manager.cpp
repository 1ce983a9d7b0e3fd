// CFirewallManager without a firewall of authorised programs (see firewall_manager.h).
#include "shared/base/os/firewall_manager.h"

#include "shared/base/os/program_identity.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"

// Answers every firewall request with failure while still working out which program would have
// been registered. AddCurrentApplication and IsCurrentApplicationEnabled build the program's path
// through GetApplicationExePath and hand it to AddApplication and IsAppEnabled. Open alone writes
// an error text; the other operations leave errorText as it was. The class keeps no state between
// calls.
int32_t CFirewallManager::Open(CStr& errorText) {
  errorText.AssignCString(kNoFirewallText);
  return -1;
}

int32_t CFirewallManager::IsFirewallOn(int32_t& on) {
  (void)on;
  return -1;
}

int32_t CFirewallManager::IsAppEnabled(const char* path, int32_t& enabled, CStr& errorText) {
  (void)path;
  (void)errorText;
  // Cleared although the call fails, so the caller does not read a stale value.
  enabled = 0;
  return -1;
}

int32_t CFirewallManager::AddApplication(const char* displayName, const char* path,
                                         CStr& errorText) {
  (void)displayName;
  (void)path;
  (void)errorText;
  return -1;
}

void CFirewallManager::GetApplicationExePath(CXStr& out) {
  // No separator is added between the two parts, so the folder has to end in a slash.
  out.SetText(GetRunningProgramFolder());
  out.Append(GetRunningExeName());
}

int32_t CFirewallManager::AddCurrentApplication(CStr& errorText) {
  CXStr path;
  GetApplicationExePath(path);
  return AddApplication(GetRunningProductName(), path.GetTextOrEmpty(), errorText);
}

int32_t CFirewallManager::IsCurrentApplicationEnabled(int32_t& enabled, CStr& errorText) {
  CXStr path;
  GetApplicationExePath(path);
  return IsAppEnabled(path.GetTextOrEmpty(), enabled, errorText);
}

void CFirewallManager::TestFirewall() {
  CStr errorText;
  // Open answers -1, so the self-test ends here.
  if (Open(errorText) != 0) return;
  int32_t on = 0;
  IsFirewallOn(on);
  if (AddCurrentApplication(errorText) != 0) return;
  int32_t enabled = 0;
  IsCurrentApplicationEnabled(enabled, errorText);
}
