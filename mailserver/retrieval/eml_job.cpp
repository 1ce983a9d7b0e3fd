// The e-mail job: op walking with the manager's say, the UID list, delivery of fetched
// messages, error collection, completion and the dumps.
#include "mailserver/retrieval/eml_job.h"

#include "mailserver/retrieval/email_prot_client_manager.h"
#include "mailserver/retrieval/eml_uid_cache.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/streams/byte_stream.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/storage/objects/object_file_writer.h"

// Carries a mail job through its ops while its manager is told of, and may redirect, the steps.
// The server's UID lines become the job's own list, which is walked entry by entry; each fetched
// message is handed to the manager, and the outcome decides whether its UID enters the seen cache.
// Completion then saves that cache. Without a manager most of these calls do nothing or answer
// with a fixed default.
CEmlJob::CEmlJob(CEmailProtClientManager* jobManager, const char* account, const char* job)
    : accountUid(account), jobUid(job), lastActivity(GetCachedTime()), manager(jobManager) {}

CEmlOp* CEmlJob::SetCurrentOp(int32_t index) {
  CEmlOp* op = GetCurrentOp();
  if (manager != nullptr && op != nullptr) {
    if (op->notifyKind == kNotifyAskLeave) {
      // A refusal replaces the requested index with a step relative to the op being left: at op 4
      // with a refusal step of -1, the job goes to op 3 whatever the caller asked for.
      if (!manager->OnLeaveOp(AccountUid(), JobUid(), this)) index = currentOp + op->refusalStep;
    } else if (op->notifyKind == kNotifyAccountChecked) {
      manager->MarkAccountChecked(AccountUid(), JobUid(), this);
    }
  }
  return CNetJob::SetCurrentOp(index);
}

void CEmlJob::SetErrorOnCurrentOp(int32_t newError, const char* text, int32_t newStatus) {
  // The error is recorded before the report, so the manager finds it on the job it is given.
  CNetJob::SetErrorOnCurrentOp(newError, text, newStatus);
  if (manager != nullptr) manager->ReportJobError(AccountUid(), JobUid(), this);
}

CEmlOp* CEmlJob::Advance(int32_t steps) {
  // Both branches go through SetCurrentOp, so the manager's say also covers relative steps and the
  // jump to the end. A job without ops gets index 0.
  if (steps == kToLastOp) return SetCurrentOp(GetOpCount() > 0 ? GetOpCount() - 1 : 0);
  return SetCurrentOp(currentOp + steps);
}

void CEmlJob::DumpText(CStr* out, bool withOps) {
  if (out == nullptr) return;
  out->AppendFormat("Acc:%s Job:%s ", accountUid.GetTextOrEmpty(), jobUid.GetTextOrEmpty());
  CNetJob::DumpText(out, withOps);
}

void CEmlJob::DumpXmlAttrs(CStr* out) {
  if (out == nullptr) return;
  AppendJobAttribute(*out, "accuid", accountUid.GetTextOrEmpty());
  out->AppendChar(' ');
  AppendJobAttribute(*out, "jobuid", jobUid.GetTextOrEmpty());
  out->AppendChar(' ');
  CNetJob::DumpXmlAttrs(out);
}

void CEmlJob::DumpXml(CStr* out, bool withOps) { DumpXmlElement(out, withOps, "<job type=\"eml\" "); }

int32_t CEmlJob::LoadUidList(std::unique_ptr<CSZList>& serverList) {
  uidList.Clear();
  if (serverList != nullptr) {
    std::unique_ptr<CEmlUIDMsg> spare;
    for (int32_t index = 0; index < serverList->GetCount(); ++index) {
      // An entry that AddUid refuses or the list does not take is used again for the next line. It
      // is released only after a successful append, when the list owns it; one left over at the
      // end is freed with the pointer.
      if (spare == nullptr) spare = std::make_unique<CEmlUIDMsg>(GetFolderName());
      if (AddUid(serverList->GetAt(index), spare.get()) && uidList.SetAt(-1, spare.get()) >= 0) {
        spare.release();
      }
    }
  }
  uidList.current = 0;
  // The server's list is consumed: the caller's pointer is null afterwards.
  serverList.reset();
  return 0;
}

bool CEmlJob::AddUid(const char* line, CEmlUIDMsg* entry) {
  if (entry == nullptr) return false;
  entry->SetUid(line);
  return true;
}

int32_t CEmlJob::ReconcileUidList(TimeValue now, std::unique_ptr<CSZList>& serverList,
                                  CEmlUIDList* outList) {
  LoadUidList(serverList);
  // Restarts the time that AdvanceUidEntry measures, so the limit counts from the moment the list
  // was loaded.
  lastActivity = GetCachedTime();
  if (manager == nullptr) return 0;
  const CEmlOp* op = GetCurrentOp();
  const bool expire = op != nullptr && op->action == kActionExpire;
  return manager->ReconcileUidList(AccountUid(), JobUid(), GetFolderName(), now, &uidList, expire, outList);
}

int32_t CEmlJob::AdvanceUidEntry() {
  const int32_t limit = GetTimeLimit();
  // The limit is tested before the move, so a job that runs out of time keeps its current entry.
  // With a limit of 30 and a start at 100, the call at 130 stops; a limit of 0 or the -1 of a job
  // without manager never does.
  if (limit > 0 && GetCachedTime() - lastActivity >= limit) return kEmlTimeLimitReached;
  ++uidList.current;
  // With 3 entries, the call made at index 2 moves to 3 and reports the list exhausted.
  return uidList.current < uidList.count ? 0 : kEmlUidListExhausted;
}

int32_t CEmlJob::DeliverMessage(const char* folder, CEmlUIDMsg* entry, const char* recordName,
                                std::unique_ptr<CByteStream>& stream, const char* flags,
                                const char* date) {
  if (manager == nullptr) return kEmlNoManager;
  auto email = std::make_unique<CEmail>();
  if (dynamic_cast<CObjectFileWriter*>(stream.get()) != nullptr) {
    // A store record (the manager's GetStoreRecord): the message follows its header.
    if (email->AttachWrittenStream(std::move(stream)) != 0) return kEmlStoreFailed;
  } else if (stream != nullptr) {
    // The message begins at the start of the stream, not at the position where writing ended.
    stream->Rewind();
    email->AttachMessage(std::move(stream));
  }
  email->SetId(recordName);
  const int32_t result =
      manager->DeliverMessage(AccountUid(), JobUid(), folder, entry, email, flags, date);
  // Only a message the manager took (or one that can never be delivered) counts as seen:
  // one that failed for a storage error is fetched again at the next check.
  if (result == 0 || result == kEmlNoLocalRecipient) {
    // Without an entry the null UID makes MakeCacheKey fall back on the list's current one.
    MarkUidSeen(GetCachedTime(), entry != nullptr ? entry->GetUid() : nullptr);
  }
  return result;
}

bool CEmlJob::MakeCacheKey(const char* uid, CStr& key) {
  if (uid == nullptr) uid = uidList.CurrentUid();
  if (uid == nullptr) return false;
  // Marking and forgetting both build their key here, from the job's folder name and the UID, so
  // that ForgetUid finds what MarkUidSeen stored.
  CEmlUIDMsg entry(GetFolderName());
  entry.SetUid(uid);
  entry.MakeKey(key);
  return true;
}

void CEmlJob::MarkUidSeen(TimeValue now, const char* uid) {
  if (manager == nullptr) return;
  CEmlUIDCache* cache = manager->GetUidCache(AccountUid(), JobUid(), "INBOX");
  CStr key;
  if (cache != nullptr && MakeCacheKey(uid, key)) cache->AddUid(key.GetTextOrEmpty(), now);
}

void CEmlJob::ForgetUid(const char* uid) {
  if (manager == nullptr) return;
  CEmlUIDCache* cache = manager->GetUidCache(AccountUid(), JobUid(), "INBOX");
  CStr key;
  if (cache != nullptr && MakeCacheKey(uid, key)) cache->ForgetUid(key.GetTextOrEmpty());
}

std::unique_ptr<CProtErrorList> CEmlJob::CollectErrors() {
  std::unique_ptr<CProtErrorList> errors;
  for (int32_t index = 0; index < GetOpCount(); ++index) {
    const CEmlOp* op = GetOp(index);
    if (op == nullptr || op->error == 0) continue;
    // The list is made at the first error, so a job whose ops all went well answers null rather
    // than an empty list.
    if (errors == nullptr) errors = std::make_unique<CProtErrorList>();
    errors->SetAt(-1, new CProtError(*op));
  }
  return errors;
}

void CEmlJob::Complete(bool failed) {
  if (manager == nullptr) {
    status = 3;
    return;
  }
  // A failed job is only reported: the cache is not saved here and the account is not marked as
  // checked.
  if (failed) {
    manager->ReportJobError(AccountUid(), JobUid(), this);
    return;
  }
  if (CEmlUIDCache* cache = manager->GetUidCache(AccountUid(), JobUid(), "INBOX")) cache->Save();
  manager->MarkAccountChecked(AccountUid(), JobUid(), this);
}

// The -1 stands for no manager and, like 0, sets no limit, since AdvanceUidEntry acts on positive
// values only.
int32_t CEmlJob::GetTimeLimit() { return manager != nullptr ? manager->GetJobTimeLimit(protocol) : -1; }

const char* CEmlJob::GetOpResult(int32_t opVerb) const {
  // Searching from the end finds the latest op of this verb with status 3. If its text is empty
  // the answer is null, and earlier ops with the same verb are not consulted.
  for (int32_t index = GetOpCount() - 1; index >= 0; --index) {
    const CEmlOp* op = GetOp(index);
    if (op != nullptr && op->verb == opVerb && op->status == 3) {
      return op->resultText.GetLength() > 0 ? op->resultText.GetTextOrEmpty() : nullptr;
    }
  }
  return nullptr;
}

bool CEmlJob::CheckTransfer(int64_t total, int64_t chunk) {
  // True lets the transfer go on, which turns the manager's answer round: its 0 means continue.
  return manager == nullptr || manager->CheckTransfer(AccountUid(), JobUid(), total, chunk) == 0;
}

bool CEmlJob::AskIdle() { return manager == nullptr || manager->OnIdleReached(AccountUid(), JobUid(), this); }

void CEmlJob::TellIdleStarted() {
  if (manager != nullptr) manager->OnIdleStarted(AccountUid(), JobUid(), this);
}
