// CProcessDomainList: the mail server's local domains (the setting "smtpserver:domains")
// with one of them chosen as the primary domain. It answers the e-mail model's question
// whether a domain is local (CLocalDomains).
//
// Interface:
//   SetLocalDomainsFromText(text)      replaces the domains by the names of the text,
//                                      split at "@", ",", blank, CR and LF (so a whole
//                                      address yields its local part and its domain);
//                                      names holding "*" become wildcard domains;
//   SelectPrimaryLocalDomain(name)     the primary index becomes the position of the
//                                      first plain domain equal to the name (ignoring
//                                      case), else 0; answers it;
//   GetPrimaryLocalDomain()            the plain domain at the primary index, or null;
//   IsLocalDomain(domain)              1 when a plain domain equals it (ignoring case) or
//                                      a wildcard domain matches it, else 0;
//   GetPlainDomains, GetWildcardDomains, GetPrimaryIndex, MemoryUse;
//   EstimateListMemory(list), the bytes a text list holds.
//
// A list is built anew at each configuration of its owner and read on the main-loop
// thread only.
#ifndef MAILSERVER_APP_PROCESS_DOMAIN_LIST_H
#define MAILSERVER_APP_PROCESS_DOMAIN_LIST_H

#include <cstdint>

#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/email/message/local_domains.h"

class CProcessDomainList : public CLocalDomains {
 public:
  CProcessDomainList();
  ~CProcessDomainList() override;
  CProcessDomainList(const CProcessDomainList&) = delete;
  CProcessDomainList& operator=(const CProcessDomainList&) = delete;

  void SetLocalDomainsFromText(const char* text);
  int32_t SelectPrimaryLocalDomain(const char* name);
  const char* GetPrimaryLocalDomain() const;
  int32_t IsLocalDomain(const char* domain) const override;

  const CSZList& GetPlainDomains() const { return plainDomains; }
  const CPatternList& GetWildcardDomains() const { return wildcardDomains; }
  int32_t GetPrimaryIndex() const { return primaryIndex; }
  // Bytes held: both lists' slots and texts, 8 per wildcard domain and 48.
  int64_t MemoryUse() const;

 private:
  int32_t primaryIndex = 0;
  CSZList plainDomains;
  // Matching updates the list's side tables, hence mutable behind the const question.
  mutable CPatternList wildcardDomains;
};

// Bytes a text list holds: a slot and a terminator per text, and the texts.
int64_t EstimateListMemory(const CSZList& list);

#endif  // MAILSERVER_APP_PROCESS_DOMAIN_LIST_H
