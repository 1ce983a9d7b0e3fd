// CFirewallManager: registering the running program with the system's firewall so that
// its listeners can accept connections, in place of the Windows Firewall's authorised
// applications.
//
// Interface (0 success, -1 failure with a text in errorText where one is taken):
//   Open(errorText)                  reaches the firewall's current profile;
//   IsFirewallOn(&on), IsAppEnabled(path, &enabled, errorText),
//   AddApplication(displayName, path, errorText), AddCurrentApplication(errorText),
//   IsCurrentApplicationEnabled(&enabled, errorText)  need an opened profile;
//   GetApplicationExePath(out)       the running program: its folder and exe name;
//   TestFirewall()                   the self-test: Open, then IsFirewallOn and
//                                    AddCurrentApplication, then IsCurrentApplicationEnabled.
//
// Linux has no firewall with a list of authorised programs (nftables and the like filter
// ports, not programs), so there is no profile to open: Open answers -1 with
// kNoFirewallText, and every other operation -1. The caller logs the text and what it
// would have registered; the administrator opens the ports in the system's firewall.
#ifndef SHARED_BASE_OS_FIREWALL_MANAGER_H
#define SHARED_BASE_OS_FIREWALL_MANAGER_H

#include <cstdint>

class CStr;
class CXStr;

inline constexpr char kNoFirewallText[] =
    "there is no firewall with a list of authorised programs on this system";

class CFirewallManager {
 public:
  CFirewallManager() = default;
  virtual ~CFirewallManager() = default;
  CFirewallManager(const CFirewallManager&) = delete;
  CFirewallManager& operator=(const CFirewallManager&) = delete;

  int32_t Open(CStr& errorText);
  int32_t IsFirewallOn(int32_t& on);
  int32_t IsAppEnabled(const char* path, int32_t& enabled, CStr& errorText);
  int32_t AddApplication(const char* displayName, const char* path, CStr& errorText);
  void GetApplicationExePath(CXStr& out);
  int32_t AddCurrentApplication(CStr& errorText);
  int32_t IsCurrentApplicationEnabled(int32_t& enabled, CStr& errorText);
  void TestFirewall();
};

#endif  // SHARED_BASE_OS_FIREWALL_MANAGER_H
