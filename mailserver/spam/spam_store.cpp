// The spam store side of the spam blocker: moving blocked spam into the spam store,
// forwarding copies to the collecting address, the subject mark and the administrators'
// alerts about the store.
//
// Durability: a blocked e-mail that the spam store refuses (full, or a disk error) is
// never dropped: it moves to the Error store with the reason, or stays in the store that
// held it when there is no Error store or that move fails too, and the administrators
// are told once per run of refusals.
#include <cstring>
#include <memory>

#include "mailserver/app/email_processor.h"
#include "mailserver/app/processes/store_alert.h"
#include "mailserver/spam/spam_blocker.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/objects/object_queue.h"
#include "shared/stores/email_store.h"

namespace {

constexpr char kAlertSystemType[] = "junkalert";

}  // namespace

void CSpamBlocker::SetSpamStore(std::unique_ptr<CEmailStore> store) { spamStore = std::move(store); }

int32_t CSpamBlocker::AddToSpamStore(CEmailStore* store, CEmail* email, bool markDeleted) {
  int32_t code = -1;
  if (spamStore != nullptr) {
    if (testMode) {
      code = spamStore->AddEmail(email);
    } else {
      code = store != nullptr ? store->MoveTo(email, spamStore.get(), 1) : spamStore->AddEmail(email);
      if (code == 0) OnSpamStored(store, email);
    }
  }
  if (code == 0) {
    spamStoreRefusing = false;
    if (markDeleted) spamStore->MarkDeleted(email);
    return 0;
  }
  LogSpamStoreFailure(code);
  if (testMode || store == nullptr) return code;
  if (markDeleted) {
    // It was to be deleted anyway; the spam store only kept a record of it.
    store->Delete(email);
  } else {
    SetAsideRefused(store, email, code);
  }
  return code;
}

void CSpamBlocker::LogSpamStoreFailure(int32_t code) {
  CLogFile* log = GetLog();
  if (log == nullptr) return;
  if (code == kQueueFull && spamStore != nullptr) {
    log->Printf(kLogKindWarning, kLogLevelCritical,
                "The spam store is too full (%ld of %ld allowed). You need to delete or empty some emails before any "
                "more emails can be stored. The email will not be stored in the spam Store",
                static_cast<long>(spamStore->GetQueue().GetCount()), static_cast<long>(spamStore->GetStoreMax()));
  } else {
    log->Write(kLogKindWarning, kLogLevelCritical,
               "There was an error adding an email to the spam store. Check your disk space. The email will not be "
               "stored in the spam Store");
  }
}

void CSpamBlocker::SetAsideRefused(CEmailStore* store, CEmail* email, int32_t code) {
  auto* processor = dynamic_cast<CEmailProcessor*>(GetProcessor());
  CEmailStore* errorStore = processor != nullptr ? processor->GetErrorStore() : nullptr;
  CStr reason;
  reason.Format("%s: the spam store did not take the blocked email (%ld)", GetDisplayName(), static_cast<long>(code));
  bool setAside = false;
  if (errorStore != nullptr) {
    email->SetProperty(kErrorProperty, reason.GetTextOrEmpty());
    email->SetModified(1);
    setAside = store->MoveTo(email, errorStore, 1) == 0;
  }
  if (CLogFile* log = GetLog()) {
    log->Printf(kLogKindError, kLogLevelCritical, "Blocked email '%s' was %s", email->GetId(),
                setAside ? "moved to the Error store" : "left where it was");
  }
  if (spamStoreRefusing) return;
  spamStoreRefusing = true;
  const int32_t count = spamStore != nullptr ? spamStore->GetQueue().GetCount() : 0;
  SendStoreAlert(*this, GetProcessStore() != nullptr ? GetProcessStore() : store,
                 "spam store refused a blocked email (it holds %ld emails).",
                 "The spam store could not take a blocked email; it holds %ld emails. Blocked emails are kept in "
                 "the Error store until the spam store takes them again.",
                 count, GetKeyName(), kAlertSystemType);
}

void CSpamBlocker::SendSpamStoreAlertWhenDue(CEmailStore* store) {
  if (settings.alert == 0 || spamStore == nullptr || spamStore->GetQueue().GetCount() != settings.alertAfter) return;
  SendStoreAlert(*this, GetProcessStore() != nullptr ? GetProcessStore() : store,
                 "spam store contains more than %ld suspect emails.",
                 "The spam store contains more than %ld suspect emails.", settings.alertAfter, GetKeyName(),
                 kAlertSystemType);
}

void CSpamBlocker::ForwardSpam(CEmailStore* store, CEmail* email) {
  if (settings.forwardTo.GetLength() == 0 || email == nullptr) return;
  auto* processor = dynamic_cast<CEmailProcessor*>(GetProcessor());
  const char* to = settings.forwardTo.GetTextOrEmpty();
  if (CLogFile* log = GetLog()) {
    if (log->Passes(kLogKindMessage, kLogLevelDebug)) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Forwarding spam email '%s' (%s) to recipient <%s>",
                  email->GetSubject() != nullptr ? email->GetSubject() : "", email->GetId(), to);
    } else {
      log->Printf(kLogKindMessage, kLogLevelFull, "Forwarding spam email '%s'",
                  email->GetSubject() != nullptr ? email->GetSubject() : "");
    }
  }
  if (processor == nullptr || store == nullptr) return;
  // A copy goes to the forward address; the e-mail keeps its own envelope.
  std::unique_ptr<CSZList> recipients = email->TakeRecipientList();
  const CStr sender(email->GetSenderAddress() != nullptr ? email->GetSenderAddress() : "");
  email->ClearRecipients();
  email->AddRecipient(to);
  const CSZList* admins = GetAdminAddresses();
  if (admins != nullptr && admins->GetCount() > 0) email->SetSender(admins->GetAt(0));
  CEmail* handed = email;
  processor->ProcessDirect(store, handed, 1, 0);
  email->ClearRecipients();
  if (recipients != nullptr) email->SetRecipientList(std::move(recipients));
  email->SetSender(sender.GetTextOrEmpty());
}

void CSpamBlocker::MarkSubject(CEmail* email, const char* reason, const char* weight) {
  if (email == nullptr) return;
  CStr mark(settings.markString);
  mark.ReplaceAll("<reason>", reason != nullptr && *reason != 0 ? reason : " ");
  mark.ReplaceAll("<weight>", weight != nullptr && *weight != 0 ? weight : " ");
  // The mark stands apart from the subject: glued to it, the two read as one word, and an
  // encoded word must be set off by white space (RFC 2047 section 5).
  const char* subject = email->GetSubject();
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (mark.GetLength() > 0 && !blank(mark.GetTextOrEmpty()[mark.GetLength() - 1]) && subject != nullptr &&
      *subject != 0 && !blank(*subject)) {
    mark.Append(" ");
  }
  email->AddSubjectPrefix(mark.GetTextOrEmpty());
}
