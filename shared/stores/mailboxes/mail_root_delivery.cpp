// Delivery into users' mailboxes, with the registry's delivery order and the memory rule.
// See mail_root.h.
#include "shared/stores/mailboxes/mail_root.h"

int32_t CMailRoot::DeliverEmail(const char* domain, const char* localPart, CEmail& email) {
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  CMailbox* mailbox = FindUnlocked(domain, localPart);
  if (mailbox == nullptr) {
    if (!createOnDelivery) return kMailboxNotFound;
    const int32_t created = CreateMailbox(domain, localPart);
    if (created == kMailboxBadArgument) return created;
    mailbox = FindUnlocked(domain, localPart);
    if (mailbox == nullptr) return kMailboxNotFound;
  }
  deliveries++;
  const int32_t result = mailbox->DeliverToInbox(email);
  MoveTowardHead(mailbox);
  if (deliveries % kMailRootDeliveriesPerMemoryCheck == 0) ApplyMemoryRule();
  return result;
}

void CMailRoot::MoveTowardHead(CMailbox* mailbox) {
  while (mailbox->previous != nullptr && mailbox->previous->GetDeliveryCount() < mailbox->GetDeliveryCount()) {
    registry->MoveUp(mailbox);
  }
}

void CMailRoot::ApplyMemoryRule() {
  int64_t total = 0;
  for (CMailbox* mailbox = registry->GetHead(); mailbox != nullptr; mailbox = mailbox->next) {
    total += mailbox->GetMemoryUsage();
  }
  // From the least delivered-to: saved while the whole stays within the limit, closed
  // (when no client holds it) once it does not.
  for (CMailbox* mailbox = registry->GetTail(); mailbox != nullptr; mailbox = mailbox->previous) {
    if (total <= kMailRootMemoryLimit) {
      mailbox->SaveFolders();
    } else if (mailbox->IsUnused()) {
      const int64_t held = mailbox->GetMemoryUsage();
      mailbox->Close();
      total -= held - mailbox->GetMemoryUsage();
    }
  }
}
