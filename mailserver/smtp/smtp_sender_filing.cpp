// CSMTPSender: what becomes of an e-mail once its connection has finished with it
// (delivered to Sent or deleted, another attempt through Retry, or failed to Error with
// a non-delivery report), the sender's statistics and its admin commands that forward
// stored e-mails. See smtp_sender.h.
//
// Retries: an e-mail goes back for another attempt only while some envelope recipient
// has neither a delivered nor a permanently failed result. Once every recipient is
// settled nothing is left to try, so a partly delivered e-mail fails at once and its
// sender hears of the failed recipients now, not after the whole retry schedule.
#include "mailserver/smtp/smtp_sender.h"

#include <string.h>
#include <strings.h>

#include "mailserver/app/email_processor.h"
#include "mailserver/app/ndr/ndr_email.h"
#include "mailserver/smtp/smtp_path.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/queued_email.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"
#include "shared/web/http/http_request.h"

namespace {

// Failure actions (smtpsender:maxretryaction).
constexpr int32_t kActionNotifySender = 2;
constexpr int32_t kActionErrorStore = 4;
constexpr int32_t kActionNotifyAdministrators = 8;
constexpr int32_t kActionForward = 16;

// System e-mails get this many attempts whatever smtpsender:maxretry says.
constexpr int32_t kSystemEmailMaxRetry = 3;
// A forward address must be longer than this to be taken.
constexpr size_t kMinForwardAddressLength = 5;

// The counters, in the order they are registered.
enum Counter { kEmailSent, kEmailError, kEmailSentKBytes };
// Kind of counter the statistics set makes: composite (five-minute, hour and day series).
constexpr int32_t kCompositeCounter = 4;
constexpr const char* kCounterNames[] = {"EmailSent", "EmailError", "EmailSentKBytes"};

bool IsAction(const char* action, const char* name) {
  return AsciiStrEqualNoCaseN(action, name, static_cast<int32_t>(strlen(name)) + 1);
}

bool IsPresent(const char* text) { return text != nullptr && *text != 0; }

// Ordinary mail (system type 0) always; a system e-mail when its type's bit is set.
bool KeepsSystemType(const CEmail& email, int32_t typeBits) {
  const int32_t type = email.GetSystemType();
  return type == 0 || (type < 31 && (typeBits & (1 << type)) != 0);
}

// The recipient's result is settled: delivered or failed for good.
bool IsSettled(const CQueuedEmail& email, const char* recipient) {
  const CSmtpRcptStatus* result = email.FindResult(recipient);
  return result != nullptr &&
         (result->GetStatus() == kDeliveryDelivered || result->GetStatus() == kDeliveryFailed);
}

void AddRecipientOnce(CEmail& email, const char* address) {
  for (int32_t i = 0; i < email.GetRecipientCount(); ++i) {
    if (strcasecmp(email.GetRecipient(i), address) == 0) return;
  }
  email.AddRecipient(address);
}

}  // namespace

// --- Filing ---------------------------------------------------------------------------

void CSMTPSender::FileFinishedEmail(CQueuedEmail& email) {
  const int32_t recipients = email.GetRecipientCount();
  int32_t delivered = 0;
  int32_t open = 0;  // neither delivered nor failed for good: worth another attempt
  int32_t deferred = 0;
  for (int32_t i = 0; i < recipients; ++i) {
    const char* recipient = email.GetRecipient(i);
    const CSmtpRcptStatus* result = email.FindResult(recipient);
    if (result != nullptr && result->GetStatus() == kDeliveryDelivered) delivered++;
    if (result != nullptr && result->GetStatus() == kDeliveryDeferred) deferred++;
    if (!IsSettled(email, recipient)) open++;
  }
  if (email.IsAllDelivered() || (recipients > 0 && delivered == recipients)) {
    FileSent(email);
    return;
  }
  const char* systemType = email.GetProperty("systype");
  if (systemType != nullptr && *systemType == 0) systemType = nullptr;
  const int32_t limit = systemType != nullptr ? kSystemEmailMaxRetry : maxRetry;
  if (recipients > 0 && open > 0 && (mxFailRetry != 0 || deferred < recipients) &&
      email.GetRetryCount() < limit) {
    QueueRetry(email);
    return;
  }
  FileFailed(email, systemType);
}

void CSMTPSender::FileSent(CQueuedEmail& email) {
  CLogFile* log = GetLog();
  if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelVerbose, "Sent email <%s>", email.GetId());
  AddToCounter(kEmailSent, 1);
  AddToCounter(kEmailSentKBytes, email.GetSize() / 1024);
  if (GetStoreSent() != 0 && KeepsSystemType(email, storeSentSystemTypes)) {
    KeepOrDelete(email, sentStore, "Sent");
  } else if (outStore != nullptr) {
    outStore->Delete(&email);
  }
}

void CSMTPSender::QueueRetry(CQueuedEmail& email) {
  CLogFile* log = GetLog();
  if (log != nullptr) {
    log->Printf(kLogKindMessage, kLogLevelVerbose, "Queuing email <%s> for retry", email.GetId());
  }
  email.SetRetryCount(email.GetRetryCount() + 1);
  // Only delivered and failed results are kept in the store file, so whoever has none of
  // them is tried again; the in-memory results are made to say the same.
  email.RemovePendingResults(mxFailRetry != 0);
  email.SetLastRetry(ReadSystemClock());
  email.SetModified(1);
  if (outStore == nullptr || retryStore == nullptr) return;
  const int32_t code = outStore->MoveTo(&email, retryStore, 0);
  if (code == 0) return;
  // The e-mail stays in Out, whose recovery gives it back to Queue while the program runs,
  // as the next start would.
  outStore->NoteStranded(email.GetId());
  if (log != nullptr) {
    log->Printf(kLogKindError, kLogLevelCritical, "Could not move email <%s> to the Retry store (%ld)",
                email.GetId(), static_cast<long>(code));
  }
}

void CSMTPSender::FileFailed(CQueuedEmail& email, const char* systemType) {
  AppendFailureReport(email);
  SendFailureNDR(email, systemType);
}

void CSMTPSender::AppendFailureReport(CQueuedEmail& email) {
  const char* current = email.GetProperty(kErrorProperty);
  CStr text(IsPresent(current) ? current : "Error: delivery failed");
  for (int32_t i = 0; i < email.GetResultCount(); ++i) {
    const CSmtpRcptStatus* result = email.GetResultAt(i);
    if (result == nullptr) continue;
    const char* format = nullptr;
    switch (result->GetStatus()) {
      case kDeliveryDeferred:
        format = "\r\n  \t%s - Failed (comms): %s";
        break;
      case kDeliveryTemporary:
        format = "\r\n  \t%s - Failed: %s";
        break;
      case kDeliveryFailed:
        format = "\r\n  \t%s - Permanent Failure: %s";
        break;
      default:
        continue;
    }
    const char* error = result->GetError();
    text.AppendFormat(format, result->GetRecipient(), error != nullptr ? error : "");
  }
  email.SetProperty(kErrorProperty, text.GetTextOrEmpty());
  email.SetModified(1);
}

void CSMTPSender::SendFailureNDR(CQueuedEmail& email, const char* systemType) {
  CEmailStore* processStore = processor != nullptr ? processor->GetProcessStore() : nullptr;
  // Without a processor the report is made straight in the Queue store.
  CEmailStore* createIn = processor != nullptr ? processStore : queueStore;
  const char* domain = processor != nullptr ? processor->GetPrimaryDomain() : nullptr;
  if (domain == nullptr) domain = primaryDomain.GetTextOrEmpty();
  const CSZList* admins = processor != nullptr ? processor->GetAdminAddresses() : administrators.get();
  std::unique_ptr<CNDREmail> report =
      createIn != nullptr ? ndrSettings.CreateNDR(domain, "deliveryndr", &createIn->GetQueue(), admins) : nullptr;
  AddToCounter(kEmailError, 1);
  if (report != nullptr) {
    report->SetProperty("systype", "sendalert");
    // A failed system e-mail (an alert, a report ...) is never reported on, so that
    // reports cannot go back and forth.
    if (systemType == nullptr) {
      if ((maxRetryAction & kActionNotifySender) != 0) {
        const char* returnPath = email.GetReturnPath();
        const char* sender = IsPresent(returnPath) ? returnPath : email.GetSenderAddress(true);
        // Any sender MAIL FROM takes, an IPv6 address literal's too, is told; one that
        // cannot be (but the null sender) is named in the log, so that the failure is
        // never silent.
        if (IsValidSenderAddress(sender)) {
          AddRecipientOnce(*report, sender);
        } else if (!IsValidAddressText(sender, true) && GetLog() != nullptr) {
          GetLog()->Printf(kLogKindWarning, kLogLevelGeneral,
                           "Email <%s>: its sender <%s> is no address a delivery failure report can go to",
                           email.GetId(), sender);
        }
      }
      if ((maxRetryAction & kActionNotifyAdministrators) != 0 && administrators != nullptr) {
        for (int32_t i = 0; i < administrators->GetCount(); ++i) {
          const char* admin = administrators->GetAt(i);
          if (IsPresent(admin)) AddRecipientOnce(*report, admin);
        }
      }
      if ((maxRetryAction & kActionForward) != 0 && maxRetryForward.GetLength() > 0) {
        AddRecipientOnce(*report, maxRetryForward.GetTextOrEmpty());
      }
    }
    if (systemType == nullptr && report->GetRecipientCount() > 0 && queueStore != nullptr) {
      report->ExpandForFailure(primaryDomain.GetTextOrEmpty(), email);
      std::unique_ptr<CEmail> stored = report->WriteToStore();
      CLogFile* log = GetLog();
      if (stored == nullptr) {
        if (log != nullptr) {
          log->Printf(kLogKindError, kLogLevelCritical, "Could not store the delivery failure report of email <%s>",
                      email.GetId());
        }
      } else if (processor != nullptr) {
        // Moved from the Process store into Queue; when that fails it stays in Process,
        // which the next start hands to the pipeline again.
        CEmail* handed = stored.release();
        if (processor->ProcessDirect(processStore, handed, 0, 0) == 0 && log != nullptr) {
          log->Printf(kLogKindError, kLogLevelCritical, "Could not queue the delivery failure report of email <%s>",
                      email.GetId());
        }
        delete handed;
      }
    }
  }
  report.reset();
  FileError(email, systemType);
}

void CSMTPSender::FileError(CQueuedEmail& email, const char* systemType) {
  (void)systemType;
  CLogFile* log = GetLog();
  if (log != nullptr) {
    log->Printf(kLogKindWarning, kLogLevelGeneral, "Email <%s> Delivery Failed: Check error store for details",
                email.GetId());
  }
  if ((maxRetryAction & kActionErrorStore) != 0 && storeErrors != 0 && errorStore != nullptr &&
      KeepsSystemType(email, storeErrorSystemTypes)) {
    KeepOrDelete(email, errorStore, "Error");
  } else if (outStore != nullptr) {
    outStore->Delete(&email);
  }
}

void CSMTPSender::KeepOrDelete(CQueuedEmail& email, CEmailStore* store, const char* storeName) {
  if (outStore == nullptr) return;
  const int32_t code = outStore->MoveTo(&email, store, 0);
  if (code == 0) return;
  outStore->Delete(&email);
  CLogFile* log = GetLog();
  if (log == nullptr) return;
  if (code == kQueueFull) {
    log->Printf(kLogKindWarning, kLogLevelCritical,
                "The %s store is too full (%ld of %ld allowed). You need to delete or empty some emails before any "
                "more emails can be stored. The email will not be stored in the %s Store",
                storeName, static_cast<long>(store->GetQueue().GetCount()),
                static_cast<long>(store->GetQueue().GetLimit()), storeName);
  } else if (store == sentStore) {
    log->Write(kLogKindWarning, kLogLevelCritical,
               "There was an error adding an email to the Sent store. Check your disk space. The email will not be "
               "stored in the Sent Store");
  } else {
    log->Write(kLogKindWarning, kLogLevelCritical,
               "The was an error adding an email to the Error store. Check your disk space. The email will not be "
               "stored in the Error Store");
  }
}

// --- Statistics -----------------------------------------------------------------------

void CSMTPSender::RegisterStatistics() {
  CStatisticsSet* set = GetStatisticsSet();
  if (set == nullptr) return;
  for (int32_t index = 0; index < 3; index++) {
    set->GetCounter(kCompositeCounter, kCounterNames[index], &counters[index]);
  }
}

void CSMTPSender::AddToCounter(int32_t counter, int64_t amount) {
  if (counters[counter] != nullptr) counters[counter]->Add(static_cast<int32_t>(amount));
}

// --- Admin commands -------------------------------------------------------------------

int32_t CSMTPSender::HandleCommand(const char* action, int32_t authenticated, CHTTPRequest* request, CStr& reply) {
  (void)authenticated;
  if (action == nullptr) return kServiceResultMethodNotFound;
  if (IsAction(action, "EMAILSTORESENTFWD")) return ForwardStoreEmail(sentStore, request, reply);
  if (IsAction(action, "EMAILSTOREERRORFWD")) return ForwardStoreEmail(errorStore, request, reply);
  return kServiceResultMethodNotFound;
}

CEmailStore* CSMTPSender::GetListTypeParam(CHTTPRequest* request) {
  if (request == nullptr) return nullptr;
  static const char kListType[] = "listtype";
  const char* value = request->GetQueryVar(sizeof kListType - 1, kListType, true);
  if (value == nullptr) return nullptr;
  return AsciiStrEqualNoCaseN(value, "sent", 5) ? sentStore : errorStore;
}

int32_t CSMTPSender::ForwardStoreEmail(CEmailStore* store, CHTTPRequest* request, CStr& reply) {
  (void)reply;
  if (store == nullptr || request == nullptr || processor == nullptr) return kServiceResultSuccess;
  int32_t length = 0;
  const char* body = request->GetBody(&length);
  if (body == nullptr || length <= 0) return kServiceResultSuccess;

  const CSZList* admins = processor->GetAdminAddresses();
  const char* admin = admins != nullptr && admins->GetCount() > 0 ? admins->GetAt(0) : nullptr;
  if (!IsPresent(admin)) admin = nullptr;
  static const char kAddress[] = "address";
  const char* given = request->GetQueryVar(sizeof kAddress - 1, kAddress, true);
  CStr target;
  if (given != nullptr && strlen(given) > kMinForwardAddressLength) {
    target.AssignCString(given);
  } else if (!IsPresent(given) && admin != nullptr) {
    target.AssignCString(admin);
  }
  // The address becomes an envelope recipient, sent in RCPT TO: a line break or another
  // control character in it would add commands to the SMTP session.
  if (target.GetLength() == 0 || !IsValidAddressText(target.GetTextOrEmpty(), false)) return kServiceResultSuccess;

  const CStr ids(length, body);
  std::unique_ptr<CSZList> lines = ids.Tokenize("\n", 0, nullptr, false, false, false);
  if (lines == nullptr) return kServiceResultSuccess;
  for (int32_t i = 0; i < lines->GetCount(); ++i) {
    CStr id(lines->GetAt(i));
    id.Trim();
    if (id.GetLength() == 0) continue;
    std::unique_ptr<CEmail> email = store->FindEmail(id.GetTextOrEmpty());
    if (email == nullptr) continue;
    if (auto* queued = dynamic_cast<CQueuedEmail*>(email.get())) queued->ClearResults();
    email->ClearRecipients();
    CStr subject("Fwd: ");
    subject.Append(email->GetSubject() != nullptr ? email->GetSubject() : "");
    email->SetSubject(subject.GetTextOrEmpty());
    if (admin != nullptr) {
      email->SetSender(admin);
      email->SetFrom(admin);
    }
    email->AddRecipient(target.GetTextOrEmpty());
    // A copy goes into Queue; the stored e-mail stays as it is.
    CEmail* handed = email.release();
    processor->ProcessDirect(processor->GetProcessStore(), handed, 1, 0);
    delete handed;
  }
  return kServiceResultSuccess;
}
