// CLocalMailboxDelivery: delivery into this server's mailboxes before the relay (see
// local_mailbox_delivery.h).
#include "mailserver/smtp/local_mailbox_delivery.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/app/local_destination_index.h"
#include "shared/base/strings/str.h"
#include "shared/email/message/message_id.h"
#include "shared/email/message/queued_email.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/mailboxes/mail_root.h"

namespace {

constexpr char kDeliveredToHeader[] = "Delivered-To:";

// One recipient of a note: its place in the envelope and where its INBOX stood.
struct PendingDelivery {
  int32_t recipient = -1;
  uint32_t uidValidity = 0;
  uint32_t nextUID = 0;
};

// The note (stored_formats.h): numbers only, whatever the addresses hold.
CStr WriteNote(const std::vector<PendingDelivery>& pending) {
  CStr note;
  for (const PendingDelivery& entry : pending) {
    if (note.GetLength() > 0) note.AppendChar(',');
    note.AppendFormat("%" PRId32 ":%" PRIu32 ":%" PRIu32, entry.recipient, entry.uidValidity, entry.nextUID);
  }
  return note;
}

std::vector<PendingDelivery> ReadNote(const char* note) {
  std::vector<PendingDelivery> pending;
  for (const char* entry = note; entry != nullptr && *entry != 0;) {
    PendingDelivery parsed;
    if (std::sscanf(entry, "%" SCNd32 ":%" SCNu32 ":%" SCNu32, &parsed.recipient, &parsed.uidValidity,
                    &parsed.nextUID) == 3) {
      pending.push_back(parsed);
    }
    entry = std::strchr(entry, ',');
    if (entry != nullptr) entry++;
  }
  return pending;
}

const PendingDelivery* FindNoted(const std::vector<PendingDelivery>& noted, int32_t recipient) {
  for (const PendingDelivery& entry : noted) {
    if (entry.recipient == recipient) return &entry;
  }
  return nullptr;
}

// Keeps the e-mail's own "Delivered-To:" (or its absence) across a mailbox's use of it.
class CDeliveredToGuard {
 public:
  explicit CDeliveredToGuard(CQueuedEmail& email) : email(email) {
    const char* value = email.GetAddedHeader(kDeliveredToHeader);
    had = value != nullptr;
    if (had) saved.AssignCString(value);
  }
  ~CDeliveredToGuard() {
    if (had) {
      email.SetHeader(kDeliveredToHeader, saved.GetTextOrEmpty());
    } else {
      email.RemoveAddedHeader(kDeliveredToHeader);
    }
  }
  CDeliveredToGuard(const CDeliveredToGuard&) = delete;
  CDeliveredToGuard& operator=(const CDeliveredToGuard&) = delete;

 private:
  CQueuedEmail& email;
  bool had = false;
  CStr saved;
};

}  // namespace

int32_t CLocalMailboxDelivery::DeliverOne(const char* recipient, CQueuedEmail& email) {
  CDeliveredToGuard guard(email);
  return root->DeliverEmailFor(recipient, email);
}

std::vector<int32_t> CLocalMailboxDelivery::ChooseRecipients(CQueuedEmail& email) const {
  std::vector<int32_t> chosen;
  if (root == nullptr || destinations == nullptr || !root->IsOpened()) return chosen;
  for (int32_t index = 0; index < email.GetRecipientCount(); index++) {
    const char* recipient = email.GetRecipient(index);
    if (recipient == nullptr || email.HasRecipientResult(recipient)) continue;
    const CLocalDestination* destination = destinations->Find(recipient);
    if (destination == nullptr || destination->kind != kDestinationUser) continue;
    if (root->FindMailbox(recipient) == nullptr && !root->IsCreatingOnDelivery()) continue;
    chosen.push_back(index);
  }
  return chosen;
}

bool CLocalMailboxDelivery::HasWork(CQueuedEmail& email, const std::vector<int32_t>& chosen) {
  const char* note = email.GetProperty(kMailboxPendingProperty);
  return !chosen.empty() || (note != nullptr && *note != 0);
}

int32_t CLocalMailboxDelivery::Deliver(CQueuedEmail& email) { return File(email, ChooseRecipients(email)); }

int32_t CLocalMailboxDelivery::File(CQueuedEmail& email, const std::vector<int32_t>& chosen) {
  if (root == nullptr || !root->IsOpened()) return 0;
  const char* noteText = email.GetProperty(kMailboxPendingProperty);
  const std::vector<PendingDelivery> noted = ReadNote(noteText);
  const bool hadNote = noteText != nullptr && *noteText != 0;
  int32_t settled = 0;
  std::vector<PendingDelivery> pending;
  for (const int32_t index : chosen) {
    const char* recipient = email.GetRecipient(index);
    if (recipient == nullptr || email.HasRecipientResult(recipient)) continue;
    // Each mailbox is looked at under the root lock: on the filing thread the main loop
    // may remove one meanwhile, which the lock holds off while its pointer is used.
    const std::unique_ptr<CMailRootLock> rootLock = root->CreateLock();
    CMailbox* mailbox = root->FindMailbox(recipient);
    const PendingDelivery* earlier = FindNoted(noted, index);
    if (mailbox != nullptr && earlier != nullptr) {
      CDeliveredToGuard guard(email);
      if (mailbox->HasDeliveredCopy(email, earlier->uidValidity, earlier->nextUID)) {
        // Filed before the program ended, but not recorded.
        email.SetResult(recipient, kDeliveryDelivered, nullptr);
        settled++;
        continue;
      }
    }
    PendingDelivery entry;
    entry.recipient = index;
    if (CMailFolder* inbox = mailbox != nullptr ? mailbox->GetInbox() : nullptr) {
      entry.uidValidity = inbox->GetUIDValidity();
      entry.nextUID = inbox->GetNextUID();
    }
    pending.push_back(entry);
  }
  if (pending.empty()) {
    if (hadNote || settled > 0) {
      email.SetProperty(kMailboxPendingProperty, "");
      email.WriteStoreFile();
    }
    return settled;
  }

  // A message without a Message-ID gets a new one at every output: the one made now is
  // kept with the note, so that every mailbox, and a later look for a copy, see the same.
  const char* messageId = email.GetMessageId();
  if (messageId == nullptr || *messageId == 0) {
    const int64_t date = email.GetDate(false);
    email.SetMessageId(GenerateMessageId(email.GetSenderDomain(), date > 0 ? date : 0).GetTextOrEmpty());
  }
  email.SetProperty(kMailboxPendingProperty, WriteNote(pending).GetTextOrEmpty());
  if (email.WriteStoreFile() != 0) {
    // Unrecorded deliveries could be made twice: none is made, all are tried again later.
    email.SetProperty(kMailboxPendingProperty, noteText != nullptr ? noteText : "");
    for (const PendingDelivery& entry : pending) {
      email.SetResult(email.GetRecipient(entry.recipient), kDeliveryTemporary,
                      "The delivery into the mailbox could not be recorded");
    }
    if (log != nullptr) {
      log->Printf(kLogKindError, kLogLevelGeneral, "Could not record the mailbox delivery of email <%s>",
                  email.GetId());
    }
    return settled;
  }
  for (const PendingDelivery& entry : pending) {
    const char* recipient = email.GetRecipient(entry.recipient);
    const int32_t result = DeliverOne(recipient, email);
    if (result == kMailboxOk) {
      email.SetResult(recipient, kDeliveryDelivered, nullptr);
      settled++;
      if (log != nullptr) {
        log->Printf(kLogKindMessage, kLogLevelVerbose, "Delivered email <%s> to the mailbox of %s", email.GetId(),
                    recipient);
      }
    } else if (result != kMailboxNotFound) {
      CStr reason;
      reason.Format("Delivery into the mailbox failed (%" PRId32 ")", result);
      email.SetResult(recipient, kDeliveryTemporary, reason.GetTextOrEmpty());
      if (log != nullptr) {
        log->Printf(kLogKindError, kLogLevelGeneral, "Could not deliver email <%s> to the mailbox of %s (%" PRId32 ")",
                    email.GetId(), recipient, result);
      }
    }
  }
  email.SetProperty(kMailboxPendingProperty, "");
  // A failed write leaves the note, by which the next attempt finds what was filed.
  if (email.WriteStoreFile() != 0 && log != nullptr) {
    log->Printf(kLogKindError, kLogLevelGeneral, "Could not record the mailbox delivery of email <%s>", email.GetId());
  }
  return settled;
}
