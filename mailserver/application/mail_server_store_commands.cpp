// The admin action EMAILSTORE: list, read, delete, restore, purge, resend, forward and
// return the e-mails of every store a component exposes (GetStoreCount / GetStore),
// addressed by the store's key name ("error", "sent", "blocked", "spam", ...).
//
// Interface (CMailServerApp members; the admin action reaches them through
// HandleUserCommand, mail_server_user_commands.cpp):
//   FindStore(name, &component) -> the first store with that key name, in registration
//     order of the components and index order of their stores; null when none.
//   HandleStoreCommand(request, reply) -> 0, 7 (no ids posted), 9 (no such store), 10
//     (getfile, or no such e-mail), 15 (the listing did not change), 17 (the listing
//     failed), 20 (return without report texts).
// The verbs that act on e-mails read the posted lines "<group>@#<id>" (group 0..31); each
// group's ids lie in one store, which the index names for the group's first id.
//
// Security: ids reach file names only through the stores' own sanitising; the forward
// address becomes an envelope recipient only when it is one well-formed address without
// control characters, so a posted value cannot add SMTP commands or header fields.
//
// The spam store's own bookkeeping (quarantine count, reporting, release) is reached
// through CSpamQuarantine when the component that keeps the store implements it; without
// it the spam store is handled as any other store.
#include <cstring>
#include <memory>

#include "mailserver/app/email_processor.h"
#include "mailserver/app/ndr/ndr_email.h"
#include "mailserver/app/ndr/ndr_settings.h"
#include "mailserver/app/spam_quarantine.h"
#include "mailserver/application/mail_server_app.h"
#include "shared/app/components/service_app_component.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/addresses/email_address_list.h"
#include "shared/email/message/email.h"
#include "shared/email/message/queued_email.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"
#include "shared/stores/email_store_search.h"
#include "shared/web/admin/service_reply.h"
#include "shared/web/http/http_request.h"

namespace {

constexpr char kSpamStoreKey[] = "spam";
constexpr char kErrorStoreKey[] = "error";
constexpr char kSentStoreKey[] = "sent";
constexpr int32_t kGroupCount = 32;
constexpr char kGroupIdMark[] = "@#";
// Result codes of the store verbs that the shared list does not name.
constexpr int32_t kResultStoreNotFound = 9;
constexpr int32_t kResultListFailure = 17;
constexpr int32_t kDefaultListCount = 1000;
// Listing flags beyond the state selector.
constexpr int32_t kListAllSpamStores = 0x20;
constexpr int32_t kListNormalised = 0x200;
// Shorter "address" values are no address (the admin pages post placeholders).
constexpr size_t kMinForwardAddressLength = 5;
constexpr char kForwardMark[] = "StoreForward";

const char* Query(CHTTPRequest* request, const char* name) {
  if (request == nullptr) return nullptr;
  return request->GetQueryVar(static_cast<int32_t>(std::strlen(name)), name, true);
}

bool Given(const char* text) { return text != nullptr && *text != 0; }

bool Equals(const char* text, const char* word) {
  return text != nullptr && AsciiStrEqualNoCaseN(text, word, static_cast<int32_t>(std::strlen(word)) + 1);
}

bool ContainsAll(const char* text) {
  return text != nullptr && CStr(text).FindTextNoCase("all") != nullptr;
}

int32_t QueryNumber(CHTTPRequest* request, const char* name, int32_t fallback) {
  const char* text = Query(request, name);
  return Given(text) ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : fallback;
}

// The posted lines "<n>@#<id>" sorted into their groups; lines without the mark, with an
// empty id or a group outside 0..31 are ignored.
void SplitGroups(const char* body, int32_t length, std::unique_ptr<CSZList> (&groups)[kGroupCount]) {
  const CStr text(length, body);
  std::unique_ptr<CSZList> lines = text.Tokenize("\n", 0, nullptr, false, false, false);
  if (lines == nullptr) return;
  for (int32_t i = 0; i < lines->GetCount(); ++i) {
    CStr line(lines->GetAt(i));
    line.Trim();
    const char* start = line.GetTextOrEmpty();
    const char* mark = std::strstr(start, kGroupIdMark);
    if (mark == nullptr || mark == start || mark[std::strlen(kGroupIdMark)] == 0) continue;
    char* end = nullptr;
    const long group = std::strtol(start, &end, 10);
    if (end != mark || group < 0 || group >= kGroupCount) continue;
    if (groups[group] == nullptr) groups[group] = std::make_unique<CSZList>();
    groups[group]->Add(mark + std::strlen(kGroupIdMark));
  }
}

}  // namespace

CEmailStore* CMailServerApp::FindStore(const char* name, CServiceAppComponent** owner) {
  if (owner != nullptr) *owner = nullptr;
  if (!Given(name)) return nullptr;
  for (int32_t index = 0; index < GetComponentCount(); ++index) {
    auto* component = dynamic_cast<CServiceAppComponent*>(GetComponent(index));
    if (component == nullptr) continue;
    for (int32_t slot = 0; slot < component->GetStoreCount(); ++slot) {
      CEmailStore* store = component->GetStore(slot);
      if (store == nullptr || *store->GetKeyName() == 0) continue;
      if (std::strcmp(store->GetKeyName(), name) != 0) continue;
      if (owner != nullptr) *owner = component;
      return store;
    }
  }
  return nullptr;
}

int32_t CMailServerApp::HandleStoreCommand(CHTTPRequest* request, CServiceReply& reply) {
  const char* name = Query(request, "store");
  CServiceAppComponent* owner = nullptr;
  CEmailStore* store = FindStore(name, &owner);
  if (store == nullptr) return kResultStoreNotFound;
  const char* verb = Query(request, "verb");
  const bool spam = std::strcmp(name, kSpamStoreKey) == 0;
  auto* quarantine = spam ? dynamic_cast<CSpamQuarantine*>(owner) : nullptr;

  if (Equals(verb, "empty")) {
    if (quarantine != nullptr) {
      int64_t count = 0;
      if (store->CountByState(-1, nullptr, count) == 0) quarantine->AddQuarantineCount(count);
    }
    store->Empty(-1);
    return kServiceResultSuccess;
  }
  if (Equals(verb, "purgeall")) {
    if (!ContainsAll(Query(request, "filterstore"))) {
      store->MarkAllDeleted();
      return kServiceResultSuccess;
    }
    for (int32_t index = 0; index < GetComponentCount(); ++index) {
      auto* component = dynamic_cast<CServiceAppComponent*>(GetComponent(index));
      if (component == nullptr) continue;
      for (int32_t slot = 0; slot < component->GetStoreCount(); ++slot) {
        if (CEmailStore* each = component->GetStore(slot)) each->MarkAllDeleted();
      }
    }
    return kServiceResultSuccess;
  }
  if (Equals(verb, "list")) return ListStore(*store, spam, request, reply.text);
  if (Equals(verb, "getfile")) return kServiceResultFileNotFound;
  if (Equals(verb, "vacuum")) {
    store->VacuumIndex();
    return kServiceResultSuccess;
  }
  if (Equals(verb, "get")) return GetStoredEmail(*store, request, reply.text);
  return ActOnListedEmails(verb, request);
}

int32_t CMailServerApp::ListStore(CEmailStore& store, bool spam, CHTTPRequest* request, CStr& out) {
  const char* since = Query(request, "ifmodifiedsince");
  if (Given(since) && !store.HasChangedSince(ReadSystemClock() + std::strtoll(since, nullptr, 10))) {
    return kServiceResultNotModified;
  }
  const char* status = Query(request, "filterstatus");
  int32_t flags = kEmailRowActive;
  if (Equals(status, "all")) flags = kIndexActiveOrDeleted;
  if (Equals(status, "deleted")) flags = kEmailRowDeleted;
  flags |= spam && ContainsAll(Query(request, "filterstore")) ? kListAllSpamStores : kStatusThisStore;
  if (ParseBool(Query(request, "norm"))) flags |= kListNormalised;
  const char* filter = Query(request, "filter");
  const int32_t result = store.GetStatusXml(flags, out, nullptr, QueryNumber(request, "startfrom", 0),
                                            QueryNumber(request, "count", kDefaultListCount), filter,
                                            Given(filter) ? kSearchAllFields : 0, Query(request, "order"));
  return result == 0 ? kServiceResultSuccess : kResultListFailure;
}

int32_t CMailServerApp::GetStoredEmail(CEmailStore& store, CHTTPRequest* request, CStr& out) {
  const char* uid = Query(request, "uid");
  if (!Given(uid)) return kServiceResultFileNotFound;
  CStr key;
  CStr id;
  CEmailStore* holder = &store;
  if (CEmailStore::LookupStoreOfId(uid, key, id) == 0) {
    if (CEmailStore* named = FindStore(key.GetTextOrEmpty(), nullptr)) holder = named;
  }
  if (id.GetLength() == 0) return kServiceResultFileNotFound;
  // The message as it would be sent (edits applied), not the store's record around it.
  std::unique_ptr<CEmail> email = holder->FindEmail(id.GetTextOrEmpty());
  if (email == nullptr) return kServiceResultFileNotFound;
  out.Empty();
  email->RewindOutput();
  while (std::unique_ptr<CStr> chunk = email->GetNextOutputChunk()) out.AppendCStr(*chunk);
  return kServiceResultSuccess;
}

int32_t CMailServerApp::ActOnListedEmails(const char* verb, CHTTPRequest* request) {
  int32_t length = 0;
  const char* body = request != nullptr ? request->GetBody(&length) : nullptr;
  if (body == nullptr || length <= 0) return kServiceResultBadParameter;
  std::unique_ptr<CSZList> groups[kGroupCount];
  SplitGroups(body, length, groups);
  int32_t result = kServiceResultSuccess;
  for (std::unique_ptr<CSZList>& ids : groups) {
    if (ids == nullptr || ids->GetCount() == 0) continue;
    CStr key;
    CStr id;
    if (CEmailStore::LookupStoreOfId(ids->GetAt(0), key, id) != 0) continue;
    CServiceAppComponent* owner = nullptr;
    CEmailStore* store = FindStore(key.GetTextOrEmpty(), &owner);
    if (store == nullptr) continue;
    const bool spam = std::strcmp(key.GetTextOrEmpty(), kSpamStoreKey) == 0;
    auto* quarantine = spam ? dynamic_cast<CSpamQuarantine*>(owner) : nullptr;
    if (Equals(verb, "delete")) {
      if (quarantine != nullptr) {
        quarantine->ReportSpamList(ids.get());
      } else {
        store->MarkDeletedList(ids.get());
      }
    } else if (Equals(verb, "undelete")) {
      if (quarantine != nullptr) quarantine->AddQuarantineCount(-ids->GetCount());
      store->UndeleteList(ids.get());
    } else if (Equals(verb, "purge")) {
      store->MarkPurgeList(ids.get());
    } else if (Equals(verb, "send") && quarantine != nullptr) {
      const bool mark = Given(Query(request, "mark")) || Equals(Query(request, "option"), "mark");
      quarantine->ReleaseQuarantinedList(ids.get(), mark);
    } else if (Equals(verb, "send")) {
      for (int32_t i = 0; i < ids->GetCount(); ++i) ResendStoredEmail(*store, *owner, key, ids->GetAt(i), request);
    } else if (Equals(verb, "return")) {
      for (int32_t i = 0; i < ids->GetCount(); ++i) {
        if (ReturnStoredEmail(*store, *owner, ids->GetAt(i), request) != kServiceResultSuccess) {
          result = kServiceResultInternal;
        }
      }
    } else if (Equals(verb, "fwd")) {
      for (int32_t i = 0; i < ids->GetCount(); ++i) ForwardStoredEmail(*store, ids->GetAt(i), request);
    }
  }
  return result;
}

void CMailServerApp::ResendStoredEmail(CEmailStore& store, CServiceAppComponent& owner, const CStr& storeName,
                                       const char* id, CHTTPRequest* request) {
  std::unique_ptr<CEmail> email = store.FindEmail(id);
  if (email == nullptr) return;
  const char* mark = Query(request, "mark");
  if (Given(mark)) email->AddSubjectPrefix(mark);
  CEmailStore& queue = GetMailStore(kQueueStore);
  auto* queued = dynamic_cast<CQueuedEmail*>(email.get());
  if (std::strcmp(storeName.GetTextOrEmpty(), kErrorStoreKey) == 0) {
    const bool force = Given(Query(request, "force"));
    if (queued != nullptr) {
      if (force) queued->RemoveFailedResults();
      queued->RemovePendingResults(true);
    }
    email->SetProperty("resent", force ? "admin" : "forced");
    email->SetModified(1);
    const int32_t settled = queued != nullptr ? queued->CountFailed() + queued->CountDelivered() : 0;
    // With every recipient settled nothing is left to deliver: the e-mail stays.
    if (settled < email->GetRecipientCount()) {
      if (queued != nullptr) queued->SetRetryCount(0);
      store.MoveTo(email.get(), &queue, 0);
    }
    return;
  }
  if (std::strcmp(storeName.GetTextOrEmpty(), kSentStoreKey) == 0) {
    if (queued != nullptr) queued->ClearResults();
    store.MoveTo(email.get(), &queue, 0);
    return;
  }
  if (emailProcessor == nullptr) return;
  const char* held = email->GetProperty(owner.GetKeyName());
  const int32_t runProcesses = held != nullptr && std::strcmp(held, "blocked") == 0 ? 1 : 0;
  CEmail* handed = email.release();
  emailProcessor->ProcessDirect(&store, handed, 0, runProcesses);
  delete handed;
}

int32_t CMailServerApp::ReturnStoredEmail(CEmailStore& store, CServiceAppComponent& owner, const char* id,
                                          CHTTPRequest* request) {
  CNDRSettings* texts = owner.GetNDRSettings();
  if (texts == nullptr || emailProcessor == nullptr) return kServiceResultInternal;
  std::unique_ptr<CEmail> email = store.FindEmail(id);
  if (email == nullptr) return kServiceResultSuccess;
  CEmailStore* processStore = emailProcessor->GetProcessStore();
  const char* domain = emailProcessor->GetPrimaryDomain();
  std::unique_ptr<CNDREmail> report =
      processStore != nullptr
          ? texts->CreateNDR(domain, Query(request, "systype"), &processStore->GetQueue(),
                             emailProcessor->GetAdminAddresses())
          : nullptr;
  if (report == nullptr) return kServiceResultSuccess;
  const char* recipient = email->GetReturnPath();
  if (!Given(recipient)) recipient = email->GetFromAddressText();
  if (!Given(recipient)) recipient = email->GetSenderAddress(true);
  if (Given(recipient) && IsValidAddressText(recipient, false)) report->AddRecipient(recipient);
  if (CLogFile* log = GetLog(); log != nullptr) {
    if ((log->kindMask & 8) != 0) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Admin returned email '%s' <%s> to sender '%s'",
                  email->GetDecodedSubject(), email->GetId(), Given(recipient) ? recipient : "");
    } else {
      log->Printf(kLogKindMessage, kLogLevelVerbose, "Admin returned email '%s' to sender",
                  email->GetDecodedSubject());
    }
  }
  const char* reason = Query(request, "reason");
  report->ReplaceTag("<reason>", reason != nullptr ? reason : "");
  CEmailAddressList listed;
  for (int32_t i = 0; i < email->GetToCount(); ++i) {
    if (CEmailAddress* address = email->GetToAddress(i)) listed.AddCopy(*address);
  }
  for (int32_t i = 0; i < email->GetCcCount(); ++i) {
    if (CEmailAddress* address = email->GetCcAddress(i)) listed.AddCopy(*address);
  }
  // A report without a recipient is dropped with its unfinished record; the e-mail stays.
  if (report->GetRecipientCount() == 0) return kServiceResultSuccess;
  report->ExpandWithAddresses(domain, *email, listed, report->GetAttachFlag());
  std::unique_ptr<CEmail> stored = report->WriteToStore();
  if (stored == nullptr) return kServiceResultSuccess;
  CEmail* handed = stored.release();
  emailProcessor->ProcessDirect(processStore, handed, 0, 0);
  delete handed;
  store.Delete(email.get());
  return kServiceResultSuccess;
}

void CMailServerApp::ForwardStoredEmail(CEmailStore& store, const char* id, CHTTPRequest* request) {
  if (emailProcessor == nullptr) return;
  const CSZList* admins = emailProcessor->GetAdminAddresses();
  const char* sender = admins != nullptr && admins->GetCount() > 0 ? admins->GetAt(0) : nullptr;
  const char* address = Query(request, "address");
  const char* target = nullptr;
  if (address != nullptr && std::strlen(address) > kMinForwardAddressLength) {
    target = address;
  } else if (!Given(address) && Given(sender)) {
    target = sender;
  }
  if (target == nullptr || !IsValidAddressText(target, false)) return;
  std::unique_ptr<CEmail> email = store.FindEmail(id);
  if (email == nullptr) return;
  email->ClearRecipients();
  CStr subject("Fwd: ");
  subject.Append(email->GetSubject() != nullptr ? email->GetSubject() : "");
  email->SetSubject(subject.GetTextOrEmpty());
  if (Given(sender)) {
    email->SetSender(sender);
    email->SetFrom(sender);
  }
  email->AddRecipient(target);
  if (auto* queued = dynamic_cast<CQueuedEmail*>(email.get())) queued->ClearResults();
  email->SetHeader("X-QZV-AutoGenerated:", kForwardMark);
  // A copy goes on; the store keeps the e-mail as it was.
  CEmail* handed = email.release();
  emailProcessor->ProcessDirect(&store, handed, 1, 0);
  delete handed;
}
