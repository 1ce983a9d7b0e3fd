// The allowed-sender decision and the routes it records for the automatic whitelist.
#include <cstring>

#include "mailserver/app/process_domain_list.h"
#include "mailserver/spam/spam_blocker.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/email.h"
#include "shared/users/user_database.h"

namespace {

// Route flags of the route statistics: an allowed correspondent, and its sender being
// local.
constexpr int32_t kRouteAllowedSender = 256;
constexpr int32_t kRouteLocalSender = 1;

// A null entry counts as having no wildcard, so the caller can pass a list lookup straight in.
bool HasWildcard(const char* entry) { return entry != nullptr && std::strchr(entry, '*') != nullptr; }

// The first local domain (plain or wildcard entry) whose "*@<domain>" matches the address,
// or null.
const char* MatchingLocalDomain(const CProcessDomainList* domains, const char* address) {
  // The returned pointer belongs to the domain list, so it is usable only as long as that list
  // keeps the entry.
  if (domains == nullptr) return nullptr;
  CStr pattern;
  const CSZList* lists[] = {&domains->GetPlainDomains(), &domains->GetWildcardDomains()};
  for (const CSZList* list : lists) {
    for (int32_t i = 0; i < list->GetCount(); i++) {
      const char* domain = list->GetAt(i);
      if (domain == nullptr || *domain == 0) continue;
      // An entry "site.example" becomes "*@site.example", and a wildcard entry "*.site.example"
      // becomes "*@*.site.example", so one match call serves both lists.
      pattern.AssignCString("*@");
      pattern.Append(domain);
      if (WildcardMatch(pattern.GetTextOrEmpty(), address, false)) return domain;
    }
  }
  return nullptr;
}

}  // namespace

// Decides in three steps: an allowed entry, then a known route if no entry counted, then the
// blocked list, which can overrule both. The outputs are reset before the address check, so an
// empty address still leaves them at 0 and -1.
int32_t CSpamBlocker::IsAllowedSender(CUserDatabase* users, CEmail* email, const char* address,
                                      int32_t* autoAllowed, int32_t* index) {
  int32_t automatic = 0;
  int32_t entry = -1;
  if (autoAllowed != nullptr) *autoAllowed = 0;
  if (index != nullptr) *index = -1;
  if (address == nullptr || *address == 0) return 0;
  const char* sender = UnwrapBatvSrs(address);
  bool allowed = false;
  if (allowedSenders != nullptr) {
    entry = allowedSenders->FindText(sender);
    if (entry >= 0 && settings.purgeAllowedSenders != 0) {
      // A local sender is easily forged: an allowed entry does not whitelist it.
      if (const char* domain = MatchingLocalDomain(GetLocalDomains(), sender)) {
        if (CLogFile* log = GetLog()) {
          log->Printf(kLogKindWarning, kLogLevelFull,
                      "Not whitelisting '%s' with allowed sender entry '%s' as sender is on internal "
                      "domain '%s'. Sender may be spoofed",
                      sender, allowedSenders->GetAt(entry), domain);
        }
        // Dropping the entry also makes index report -1 and removes the exact-entry exemption from
        // the blocked list below. The route check can still allow the sender.
        entry = -1;
      }
    }
    if (entry >= 0) {
      allowed = true;
      RecordAllowedRoutes(users, email);
    }
  }
  if (!allowed && settings.autoAllowedFrom != 0 && users != nullptr && users->HasRoute(nullptr, sender)) {
    allowed = true;
    automatic = 1;
    RecordAllowedRoutes(users, email);
  }
  if (blockedSenders != nullptr) {
    const int32_t blocked = blockedSenders->FindText(sender);
    if (blocked >= 0) {
      const bool blockedWildcard = HasWildcard(blockedSenders->GetAt(blocked));
      const bool exactAllowEntry = entry >= 0 && !HasWildcard(allowedSenders->GetAt(entry));
      if (!(blockedWildcard && exactAllowEntry)) allowed = false;
    }
  }
  // The outputs tell what matched, not the verdict: a blocked sender can return 0 with a valid
  // index or autoAllowed set to 1.
  if (autoAllowed != nullptr) *autoAllowed = automatic;
  if (index != nullptr) *index = entry;
  return allowed ? 1 : 0;
}

void CSpamBlocker::RecordAllowedRoutes(CUserDatabase* users, CEmail* email) {
  if (users == nullptr || email == nullptr) return;
  users->BeginTransaction();
  const CProcessDomainList* domains = GetLocalDomains();
  if (domains == nullptr) return;
  const char* sender = email->GetSenderAddress(true);
  CEmailAddress* from = nullptr;
  // The From address stands in only when the e-mail has no sender address; with neither, no route
  // is recorded.
  if (sender == nullptr || *sender == 0) {
    from = email->GetFrom();
    sender = from != nullptr ? from->GetAddress(true) : nullptr;
  }
  if (sender == nullptr || *sender == 0) return;
  const char* at = std::strrchr(sender, '@');
  int32_t flags = kRouteAllowedSender;
  // A local sender gives 256 | 1 = 257, any other 256.
  if (at != nullptr && domains->IsLocalDomain(at + 1) != 0) flags |= kRouteLocalSender;
  const CStr senderText(sender);
  for (int32_t i = 0; i < email->GetToCcCount(); i++) {
    CEmailAddress* recipient = email->GetToCcAddress(i);
    if (recipient == nullptr) continue;
    const char* domain = recipient->GetDomain();
    // Local recipients get no route; one without a domain goes on to the address check.
    if (domain != nullptr && domains->IsLocalDomain(domain) != 0) continue;
    const char* text = recipient->GetAddress(true);
    if (text == nullptr || *text == 0) continue;
    users->UpdateRoute(true, senderText.GetTextOrEmpty(), text, 0, flags);
  }
}
