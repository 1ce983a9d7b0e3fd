// The local domain list (see process_domain_list.h).
#include "mailserver/app/process_domain_list.h"

#include <cstring>

#include "shared/base/strings/str.h"

namespace {

// Splits a domain setting into exact names and "*" patterns, and answers lookups from both. The
// primary domain is kept as an index into the exact names, so SelectPrimaryLocalDomain has to be
// called again after the names are replaced.
constexpr char kDomainSeparators[] = "@, \r\n";

}  // namespace

CProcessDomainList::CProcessDomainList() : wildcardDomains(0, false) {}

CProcessDomainList::~CProcessDomainList() = default;

void CProcessDomainList::SetLocalDomainsFromText(const char* text) {
  // Both lists are emptied before the null check, so a null text leaves no local domains.
  plainDomains.DeleteAll();
  wildcardDomains.DeleteAll();
  if (text == nullptr) return;
  CStr(text).TokenizeInto(plainDomains, kDomainSeparators, nullptr, false, false, false);
  // Going backwards keeps the indexes still to be visited valid when RemoveAt closes a gap.
  for (int32_t index = plainDomains.GetCount() - 1; index >= 0; index--) {
    const char* name = plainDomains.GetAt(index);
    if (name == nullptr || std::strchr(name, '*') == nullptr) continue;
    char* moved = plainDomains.RemoveAt(index);
    wildcardDomains.AddOwned(&moved);
  }
}

int32_t CProcessDomainList::SelectPrimaryLocalDomain(const char* name) {
  const int32_t found = name != nullptr ? plainDomains.FindNoCase(name) : -1;
  primaryIndex = found >= 0 ? found : 0;
  return primaryIndex;
}

const char* CProcessDomainList::GetPrimaryLocalDomain() const {
  return plainDomains.GetAt(primaryIndex);
}

int32_t CProcessDomainList::IsLocalDomain(const char* domain) const {
  if (domain == nullptr || *domain == 0) return 0;
  if (plainDomains.FindNoCase(domain) >= 0) return 1;
  return wildcardDomains.FindText(domain) >= 0 ? 1 : 0;
}

int64_t EstimateListMemory(const CSZList& list) {
  // With 8-byte pointers, "a.com" and "b.org" count as 2 * 9 + 10 = 28.
  return static_cast<int64_t>(list.GetCount()) * static_cast<int64_t>(sizeof(char*) + 1) +
         list.TotalTextLength();
}

int64_t CProcessDomainList::MemoryUse() const {
  return EstimateListMemory(plainDomains) + EstimateListMemory(wildcardDomains) +
         int64_t{8} * wildcardDomains.GetCount() + 48;
}
