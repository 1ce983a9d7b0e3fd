// The allow/deny decision over three address lists (see ip_access_list.h).
#include "shared/net/ip/ip_access_list.h"

#include <new>

#include "shared/base/lists/sz_list.h"

namespace {

// Replaces set by one built from *list (or by none), then deletes the list. False when
// the list existed and its set could not be built whole.
bool TakeList(std::unique_ptr<CIPRangeSet>& set, CSZList** list) {
  set.reset();
  if (list == nullptr || *list == nullptr) return true;
  set.reset(new (std::nothrow) CIPRangeSet(**list));
  delete *list;
  *list = nullptr;
  return set != nullptr && set->IsComplete();
}

bool Contains(const std::unique_ptr<CIPRangeSet>& set, const char* address) {
  return set != nullptr && set->Find(address) >= 0;
}

}  // namespace

void CIPAccessList::Clear() {
  allowOnly.reset();
  deny.reset();
  exceptions.reset();
  refuseAll = false;
}

bool CIPAccessList::Configure(CSZList** allowOnlyList, CSZList** denyList,
                              CSZList** exceptionsList) {
  bool whole = TakeList(allowOnly, allowOnlyList);
  whole = TakeList(deny, denyList) && whole;
  whole = TakeList(exceptions, exceptionsList) && whole;
  refuseAll = !whole;
  return whole;
}

bool CIPAccessList::IsAllowed(const char* address, bool* explicitMatch) const {
  bool named = false;
  bool allowed = true;
  if (refuseAll) {
    allowed = false;
  } else if (allowOnly != nullptr) {
    allowed = named = Contains(allowOnly, address);
  } else if (Contains(exceptions, address)) {
    named = true;
  } else if (Contains(deny, address)) {
    allowed = false;
  }
  if (explicitMatch != nullptr) *explicitMatch = named;
  return allowed;
}

int64_t CIPAccessList::GetMemoryUsage() const {
  int64_t bytes = 12;
  for (const std::unique_ptr<CIPRangeSet>* set : {&allowOnly, &deny, &exceptions}) {
    if (*set != nullptr) bytes += (*set)->GetMemoryUsage();
  }
  return bytes;
}
