// CEmail: the direction of a message (inbound, outbound, relayed, internal) from the
// domains of its From address and its recipients, as the mail server's local domains
// judge them. See email.h.
#include <cstring>

#include "shared/email/message/email.h"
#include "shared/email/message/local_domains.h"

namespace {

// A recipient without a domain is a local mailbox name.
bool IsLocalRecipient(const CLocalDomains& domains, const char* recipient) {
  const char* at = std::strchr(recipient, '@');
  return at == nullptr || domains.IsLocalDomain(at + 1) != 0;
}

}  // namespace

int32_t ClassifyAddressPair(const CLocalDomains* domains, const char* senderDomain,
                            const char* recipientDomain) {
  if (domains == nullptr) return 1;
  const bool recipientLocal = domains->IsLocalDomain(recipientDomain) != 0;
  if (domains->IsLocalDomain(senderDomain) != 0) return recipientLocal ? 4 : 2;
  return recipientLocal ? 1 : 3;
}

void CEmail::AddDirectionType(int32_t pairClass) {
  static const int32_t kBits[] = {kEmailInbound, kEmailOutbound, kEmailRelayed, kEmailInternal};
  if (pairClass >= 1 && pairClass <= 4) direction |= kBits[pairClass - 1];
}

int32_t CEmail::ClassifyDirection(const CLocalDomains* domains, bool force) {
  if ((direction != 0 && !force) || domains == nullptr) return direction;
  const int32_t previous = direction;
  direction = 0;
  CEmailAddress* author = GetFrom();
  if (author != nullptr && domains->IsLocalDomain(author->GetDomain()) != 0) {
    for (const CStr& recipient : recipients) {
      direction |= IsLocalRecipient(*domains, recipient.GetTextOrEmpty()) ? kEmailInternal
                                                                           : kEmailOutbound;
      if (direction == (kEmailInternal | kEmailOutbound)) break;
    }
  } else if (recipients.empty()) {
    direction = kEmailInbound;
  } else {
    for (const CStr& recipient : recipients) {
      direction |= IsLocalRecipient(*domains, recipient.GetTextOrEmpty()) ? kEmailInbound
                                                                           : kEmailRelayed;
      if (direction == (kEmailInbound | kEmailRelayed)) break;
    }
  }
  if (direction != previous) SetModified(1);
  return direction;
}
