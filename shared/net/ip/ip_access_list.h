// CIPAccessList: the allow/deny decision on a peer's IPv4 address from three address
// lists: allowed-only addresses, denied addresses and exceptions to the denial.
//
// Interface: Configure (takes the three lists over), IsAllowed, Clear, GetMemoryUsage.
//
// Decision: with an allowed-only list, an address is allowed exactly when it is in that
// list (explicitly), and the other two lists are not consulted: an exception never
// widens an allowed-only list. Without it, an address in the exceptions is allowed
// (explicitly), else an address in the denied list is refused, else it is allowed
// (not explicitly). A list that is present but empty still counts: an empty allowed-only
// list refuses every address.
//
// Ownership: the three sets are owned; Configure takes the caller's CSZLists and deletes
// them, clearing the caller's pointers.
//
// Failure: when memory runs out while a list is built, the list is not whole; an access
// list that did not get its lists whole refuses every address (fails closed) until it is
// configured again or cleared, rather than letting peers past a list it lost.
//
// Security: this object decides who may reach a listener, the admin endpoint and the web
// interface; see ip_range_set.h for how addresses and entries are compared.
#ifndef SHARED_NET_IP_IP_ACCESS_LIST_H
#define SHARED_NET_IP_IP_ACCESS_LIST_H

#include <cstdint>
#include <memory>

#include "shared/net/ip/ip_range_set.h"

class CSZList;

class CIPAccessList {
 public:
  CIPAccessList() = default;
  CIPAccessList(const CIPAccessList&) = delete;
  CIPAccessList& operator=(const CIPAccessList&) = delete;

  // Deletes the three sets (and forgets a failed configuration).
  void Clear();

  // For each of the three: the old set is deleted; when *list exists (even empty) a new
  // set is built from its texts, the list is deleted and *list cleared. A null pointer
  // or a null *list leaves that set absent. False when a set could not be built whole
  // for want of memory (then every address is refused).
  bool Configure(CSZList** allowOnly, CSZList** deny, CSZList** exceptions);

  // True when the address may pass. *explicitMatch (when given) is true when a list
  // decided it by naming the address: the allowed-only list or the exceptions.
  bool IsAllowed(const char* address, bool* explicitMatch) const;

  // 12 + the usage of each set that exists.
  int64_t GetMemoryUsage() const;

 private:
  std::unique_ptr<CIPRangeSet> allowOnly;   // null when absent
  std::unique_ptr<CIPRangeSet> deny;        // null when absent
  std::unique_ptr<CIPRangeSet> exceptions;  // null when absent
  bool refuseAll = false;                   // the last Configure lost a list
};

#endif  // SHARED_NET_IP_IP_ACCESS_LIST_H
