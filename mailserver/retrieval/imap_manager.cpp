// CIMAPManager (see imap_manager.h): accounts from the settings, queueing e-mails into
// push stores, push jobs (APPEND, SELECT, IDLE, DONE) and their confirmations.
#include "mailserver/retrieval/imap_manager.h"

#include <strings.h>

#include <cstring>
#include <set>
#include <string>

#include "mailserver/app/email_processor.h"
#include "mailserver/retrieval/alert_email.h"
#include "mailserver/retrieval/imap_client.h"
#include "mailserver/retrieval/imap_connection.h"
#include "mailserver/retrieval/imap_job.h"
#include "mailserver/retrieval/imap_text.h"
#include "shared/app/config/config.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/email.h"
#include "shared/net/host/dotted_address.h"
#include "shared/platform/file_system.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"

namespace {

constexpr int32_t kSecondsPerMinute = 60;
constexpr int32_t kStandardImapPort = 143;
constexpr int32_t kStandardImapsPort = 993;
constexpr int32_t kLogKindMaskEndpoints = 2;
constexpr int32_t kLogKindMaskPushes = 8;
// Uploads a push connection keeps unanswered (pipelined APPENDs), and the most uploads
// and message bytes a job holds that are not yet answered (sent, or built and waiting
// for room in the window). Twice the window: each confirmation lets the next e-mail be
// read from the store while the server still works on a full window, so the window
// never waits for the store.
constexpr int32_t kPushAppendWindow = 64;
constexpr size_t kPushJobUploads = 2 * kPushAppendWindow;
constexpr int64_t kPushJobBytes = 16 * 1048576;
// Confirmed removals from a push store between two syncs of its folder.
constexpr int32_t kPushRemovalsPerSync = 64;

// The SEARCH criteria that find a Message-ID; false for an id that cannot be searched
// for as a plain quoted string (empty, or holding control or 8-bit bytes).
bool MessageIdSearch(const char* messageId, CStr& criteria) {
  CStr value(messageId != nullptr ? messageId : "");
  value.Trim();
  if (value.GetLength() == 0) return false;
  for (int32_t index = 0; index < value.GetLength(); index++) {
    const auto c = static_cast<unsigned char>(value.GetData()[index]);
    if (c < 0x20 || c >= 0x7F) return false;
  }
  Quote(value);
  criteria.AssignCString("HEADER Message-ID ");
  criteria.AppendCStr(value);
  return true;
}

void PopWaiting(CIMAPPushRule& account) {
  account.waitingIds.pop_front();
  if (account.givenBack > 0) account.givenBack--;
}

}  // namespace

// A push job: it owns the message streams its APPEND ops send and knows which stored
// e-mail each one carries, so that an upload is confirmed or given back exactly once.
class CIMAPPushJob : public CIMAPJob {
 public:
  struct Upload {
    CEmlOp* op;  // the APPEND op; owned by the job's op list
    CEmlOp* check;  // the search before it for an e-mail that may be up already, or null
    std::string emailId;
    int64_t size;
    std::unique_ptr<CMemoryStream> stream;
    bool alone = false;  // refused once in a command joining several: goes by itself
  };

  CIMAPPushJob(CIMAPManager* owner, const char* account) : CIMAPJob(owner, account, nullptr), pushManager(owner) {
    appendWindow = kPushAppendWindow;
    dropsFinishedOps = true;
  }
  ~CIMAPPushJob() override = default;

  // A job that ends (done, failed, or its connection lost) gives back every upload it
  // did not confirm: those e-mails stay in the store for the next attempt.
  void Complete(bool failed) override {
    pushManager->EndJob(*this);
    CIMAPJob::Complete(failed);
  }

  int64_t UnansweredBytes() const {
    int64_t bytes = 0;
    for (const Upload& upload : uploads) bytes += upload.size;
    return bytes;
  }

  bool AddUploadsAhead() override { return pushManager->TopUpUploads(*this); }

  bool MayShareAppend(const CEmlOp* op) const override {
    const int32_t index = FindUpload(op);
    return index < 0 || !uploads[static_cast<size_t>(index)].alone;
  }

  // The upload whose APPEND or search op this is; -1 when none.
  int32_t FindUpload(const CEmlOp* op) const {
    for (size_t index = 0; index < uploads.size(); index++) {
      if (uploads[index].op == op || uploads[index].check == op) return static_cast<int32_t>(index);
    }
    return -1;
  }

  std::vector<Upload> uploads;

 protected:
  // An upload's APPEND stays while the upload lasts; a search that has run is done with.
  int32_t KeepHeldOps(int32_t limit) override {
    for (int32_t index = 0; index < limit; index++) {
      for (const Upload& upload : uploads) {
        if (upload.op == GetOp(index)) return index;
      }
    }
    return limit;
  }
  void ForgetOps(int32_t count) override {
    for (int32_t index = 0; index < count; index++) {
      for (Upload& upload : uploads) {
        if (upload.check == GetOp(index)) upload.check = nullptr;
      }
    }
  }

 private:
  CIMAPManager* pushManager;
};

CIMAPManager::CIMAPManager() : client(std::make_unique<CIMAPClient>(this, nullptr)) {}

CIMAPManager::~CIMAPManager() {
  // The client's jobs call back into the accounts: they go first.
  client.reset();
  accounts.clear();
}

void CIMAPManager::SetLog(CLogFile* componentLog) {
  log = componentLog;
  client->SetLog(componentLog);
}

void CIMAPManager::SetCounters(CStatCounter* pushed, CStatCounter* kilobytes) {
  pushedCounter = pushed;
  kilobyteCounter = kilobytes;
}

void CIMAPManager::SetContext(CEmailProcessor* emailProcessor, CEmailStore* process) {
  processor = emailProcessor;
  processStore = process;
}

void CIMAPManager::SetWriterPool(CStoreWriterPool* pool) {
  writerPool = pool;
  for (const auto& account : accounts) PrepareStore(*account);
}

// A push store keeps the e-mails handed over to it for the upload that takes them.
void CIMAPManager::PrepareStore(CIMAPPushRule& account) {
  if (account.pushStore == nullptr) return;
  account.pushStore->SetWriterPool(writerPool);
  account.pushStore->SetKeepsHandedEmails(true);
}

// --- Settings ----------------------------------------------------------------------------

int32_t CIMAPManager::Configure(CConfig& config, CXMLNode* schema) {
  // Accounts of the previous run: one a job is using is marked and goes once unused (or
  // is taken over below); the others go now.
  for (size_t index = accounts.size(); index-- > 0;) {
    if (accounts[index]->inUse) {
      accounts[index]->removeMark = true;
    } else {
      accounts.erase(accounts.begin() + static_cast<std::ptrdiff_t>(index));
    }
  }
  rotatingIndex = 0;
  CIMAPPushDefaults defaults;
  defaults.server.AssignCString("localhost");
  defaults.storeRoot.AssignCString("./emailimappush/");
  config.GetString(schema, "imappush:imapserver", defaults.server, nullptr, -1, -1);
  config.GetInt(schema, "imappush:imapport", defaults.port, nullptr, -1, -1);
  config.GetInt(schema, "imappush:imapsslport", defaults.sslPort, nullptr, -1, -1);
  config.GetString(schema, "imappush:imappushstore", defaults.storeRoot, nullptr, -1, -1);
  long timeout = 60, duration = 6000, jobDuration = 0;
  config.GetLong(schema, "imappush:timeout", timeout, nullptr, -1, -1);
  config.GetLong(schema, "imappush:duration", duration, nullptr, -1, -1);
  config.GetLong(schema, "imappush:imapjobduration", jobDuration, nullptr, -1, -1);
  jobTimeLimit = static_cast<int32_t>(jobDuration * kSecondsPerMinute);
  if (timeout != 0 && duration != 0) client->SetConnectionTimeout(static_cast<int32_t>(timeout));
  int32_t flag = 0;
  config.GetBool(schema, "imappush:imapdiaglog", flag, nullptr, -1, -1);
  client->trafficLog = flag;
  client->SetLog(log);
  flag = 0;
  config.GetBool(schema, "imappush:imaperroradmin", flag, nullptr, -1, -1);
  alertAdmin = flag != 0;
  if (alertAdmin) {
    config.GetString(schema, "imappush:imaperrorsbj", alertSubject, nullptr, -1, -1);
    config.GetString(schema, "imappush:imaperrorcnt", alertBody, nullptr, -1, -1);
    config.GetString(schema, "imappush:imaperrorfrm", alertFrom, nullptr, -1, -1);
  }
  ReadAccounts(config, schema, defaults);
  for (const auto& account : accounts) PrepareStore(*account);
  int32_t connections = 8;
  long receiveLimit = 1048576, sendLimit = 1048576;
  config.GetInt(schema, "imappush:connections", connections, nullptr, -1, -1);
  config.GetLong(schema, "imappush:maxrecvbps", receiveLimit, nullptr, -1, -1);
  config.GetLong(schema, "imappush:maxsendbps", sendLimit, nullptr, -1, -1);
  client->SetConnectionCount(connections);
  client->SetRateLimits(static_cast<int32_t>(receiveLimit), static_cast<int32_t>(sendLimit));
  client->AdjustConnectionPool();
  return 1;
}

void CIMAPManager::ReadAccounts(CConfig& config, CXMLNode* schema, const CIMAPPushDefaults& defaults) {
  for (int32_t index = 0;; index++) {
    int32_t enabled = 0;
    if (config.GetBool(schema, "imappush:account:imapenable", enabled, nullptr, index, -1) != 0) break;
    if (enabled == 0) continue;
    auto account = std::make_unique<CIMAPPushRule>(this);
    if (account->Configure(index, config, schema, defaults, log) == 0) continue;
    WarnAboutEndpoint(*account);
    // The same server, port and user: the existing account (with its store and jobs)
    // takes the new settings.
    bool matched = false;
    for (const auto& existing : accounts) {
      if (strcasecmp(existing->endpoint.host.GetTextOrEmpty(), account->endpoint.host.GetTextOrEmpty()) != 0 ||
          existing->endpoint.port != account->endpoint.port ||
          std::strcmp(existing->login.userName.GetTextOrEmpty(), account->login.userName.GetTextOrEmpty()) != 0) {
        continue;
      }
      existing->removeMark = false;
      existing->Configure(index, config, schema, defaults, log);
      // Files may have been put into its folder meanwhile: the next ask walks it.
      existing->storeUnwalked = true;
      matched = true;
    }
    if (!matched) accounts.push_back(std::move(account));
  }
}

void CIMAPManager::WarnAboutEndpoint(CIMAPPushRule& account) {
  if (log == nullptr || log->level <= kLogLevelCritical || (log->kindMask & kLogKindMaskEndpoints) == 0) return;
  const long port = account.endpoint.port;
  const char* name = account.name.GetTextOrEmpty();
  if (account.endpoint.ssl != 0) {
    if (port != kStandardImapsPort) {
      log->Printf(kLogKindWarning, kLogLevelGeneral,
                  "IMAP Rule '%s' has port configured to '%ld', normally IMAP uses port 993", name, port);
    }
    if (IsDottedAddress(account.endpoint.host.GetTextOrEmpty(), nullptr) != 0) {
      log->Printf(kLogKindError, kLogLevelGeneral,
                  "IMAP Rule '%s' has SSL configured and an IP address of '%s', SSL IMAP REQUIRES a host NAME", name,
                  account.endpoint.host.GetTextOrEmpty());
    }
  } else if (port != kStandardImapPort) {
    log->Printf(kLogKindWarning, kLogLevelGeneral,
                "IMAP Rule '%s' has port configured to '%ld', normally IMAP uses port 143", name, port);
  }
}

CIMAPPushRule* CIMAPManager::FindAccount(const char* name) {
  if (name == nullptr) return nullptr;
  for (const auto& account : accounts) {
    if (std::strcmp(account->name.GetTextOrEmpty(), name) == 0) return account.get();
  }
  return nullptr;
}

int32_t CIMAPManager::GetJobTimeLimit(int32_t protocol) {
  (void)protocol;
  return jobTimeLimit;
}

// --- Queueing ------------------------------------------------------------------------------

CEmail* CIMAPManager::ProcessEmail(CEmailStore* store, CEmail* email) {
  if (email == nullptr || accounts.empty()) return email;
  // Without pending targets the envelope recipients are the targets, and the served ones
  // leave the envelope.
  std::unique_ptr<CSZList> targets = email->TakePendingTargets();
  const bool fromEnvelope = targets == nullptr;
  if (fromEnvelope) {
    targets = std::make_unique<CSZList>();
    for (int32_t index = 0; index < email->GetRecipientCount(); index++) targets->Add(email->GetRecipient(index));
  }
  if (targets->GetCount() == 0) {
    if (!fromEnvelope) email->SetPendingTargets(std::move(targets));
    return email;
  }
  if (CIMAPPushRule* sole = SoleMovingAccount(*targets); sole != nullptr && store != nullptr) {
    std::unique_ptr<CEmail> owned(email);
    if (HandOverForUpload(*sole, *store, owned)) return nullptr;
    email = owned.release();
  }
  for (int32_t index = targets->GetCount() - 1; index >= 0; index--) {
    for (const auto& account : accounts) {
      if (index >= targets->GetCount()) break;
      const char* target = targets->GetAt(index);
      if (!account->Matches(target)) continue;
      if (!QueueForUpload(*account, *email)) {
        if (fromEnvelope) email->RemoveRecipient(target);
        targets->DeleteAt(index);
      }
    }
  }
  if (targets->GetCount() == 0) {
    if (store != nullptr) store->Delete(email);
    delete email;
    return nullptr;
  }
  if (!fromEnvelope) email->SetPendingTargets(std::move(targets));
  return email;
}

CIMAPPushRule* CIMAPManager::SoleMovingAccount(const CSZList& targets) {
  CIMAPPushRule* sole = nullptr;
  for (int32_t index = 0; index < targets.GetCount(); index++) {
    bool served = false;
    for (const auto& account : accounts) {
      if (!account->Matches(targets.GetAt(index))) continue;
      if (sole != nullptr && sole != account.get()) return nullptr;
      sole = account.get();
      served = true;
    }
    if (!served) return nullptr;
  }
  if (sole == nullptr || sole->copy || sole->pushStore == nullptr) return nullptr;
  return sole;
}

bool CIMAPManager::HandOverForUpload(CIMAPPushRule& account, CEmailStore& store, std::unique_ptr<CEmail>& email) {
  // One the push store holds already was left there by a run that stopped halfway: the
  // copy path keeps that file, which is checked for on the server before its upload.
  CXStr path;
  if (!account.pushStore->GetQueue().BuildFileName(path, email->GetId(), true) ||
      FileExists(path.GetTextOrEmpty())) {
    return false;
  }
  const std::string id(email->GetId());
  if (store.HandOver(email, account.pushStore.get(), 0) != kQueueOk) return false;
  NoteQueued(account, id.c_str());
  StartPush(account);
  return true;
}

void CIMAPManager::NoteQueued(CIMAPPushRule& account, const char* id) {
  if (account.leftByEarlierRun.count(id) == 0) account.queuedHere.insert(id);
  account.waitingIds.emplace_back(id);
  if (log != nullptr) {
    log->Printf(kLogKindMessage, kLogLevelDebug, "%s Queued email <%s> for upload", account.name.GetTextOrEmpty(), id);
  }
}

bool CIMAPManager::QueueForUpload(CIMAPPushRule& account, CEmail& email) {
  if (account.pushStore == nullptr) return true;
  // Queued once per account, however many of its recipients the e-mail has.
  if (account.pushStore->FindEmail(email.GetId()) == nullptr) {
    if (account.pushStore->AddEmail(&email) != 0) {
      if (log != nullptr) {
        log->Printf(kLogKindError, kLogLevelCritical, "%s could not queue email <%s> for upload",
                    account.name.GetTextOrEmpty(), email.GetId());
      }
      // Nothing was stored: the recipient stays on the e-mail.
      return true;
    }
    NoteQueued(account, email.GetId());
  }
  StartPush(account);
  return account.copy;
}

std::unique_ptr<CEmail> CIMAPManager::NextWaitingEmail(CIMAPPushRule& account) {
  account.awaitingCommit = false;
  if (account.pushStore == nullptr) return nullptr;
  while (!account.waitingIds.empty()) {
    const std::string id = account.waitingIds.front();
    if (account.uploading.count(id) == 0) {
      // A handed-over e-mail comes as the object its store keeps; one whose commit is not
      // done waits, and the later ones with it, so that they go up in their order.
      bool arriving = false;
      std::unique_ptr<CEmail> email = account.pushStore->TakeKept(id.c_str(), arriving);
      if (arriving) {
        account.awaitingCommit = true;
        return nullptr;
      }
      PopWaiting(account);
      if (email == nullptr) email = account.pushStore->FindEmail(id.c_str());
      if (email != nullptr) return email;
      continue;
    }
    PopWaiting(account);
  }
  // E-mails no list names: the folder is walked once after the account was set up, on as
  // jobs ask. The store serves an e-mail passed over again (it counts as let go): one
  // served twice means the walk came round, and it ends.
  if (!account.walkingStore && !account.storeUnwalked) return nullptr;
  std::unique_ptr<CEmail> email;
  if (!account.walkingStore) {
    account.storeUnwalked = false;
    account.walkingStore = true;
    account.walkServed.clear();
    email = account.pushStore->GetFirstEmail();
  } else {
    email = account.pushStore->GetNextEmail();
  }
  for (; email != nullptr && account.walkServed.insert(email->GetId()).second;
       email = account.pushStore->GetNextEmail()) {
    if (account.uploading.count(email->GetId()) == 0) {
      if (account.queuedHere.count(email->GetId()) == 0) account.leftByEarlierRun.insert(email->GetId());
      return email;
    }
  }
  account.walkingStore = false;
  account.walkServed.clear();
  return nullptr;
}

CIMAPJob* CIMAPManager::StartPush(CIMAPPushRule& account) {
  if (!account.enabled || account.removeMark) return nullptr;
  // A connection of the account idling on its folder takes the upload at once. An
  // account uploads over one connection at a time: a running job takes the e-mails
  // waiting before it idles, several to a command where the server allows, while jobs
  // of their own would log in apiece and wait on one another for the folder's lock on
  // the server. The connections serve several accounts side by side.
  auto* idling = dynamic_cast<CIMAPPushJob*>(client->FindIdlingJob(account.name.GetTextOrEmpty()));
  if (idling == nullptr && account.jobs > 0) return nullptr;
  std::unique_ptr<CEmail> email = NextWaitingEmail(account);
  if (email == nullptr) return nullptr;
  if (idling != nullptr) {
    idling->ReplaceIdleOps();
    AddPushOps(account, std::move(email), *idling);
    return idling;
  }
  auto job = std::make_unique<CIMAPPushJob>(this, account.name.GetTextOrEmpty());
  job->endpoint.CopyFrom(account.endpoint);
  job->login.CopyFrom(account.login);
  job->allowPlainLogin = account.allowPlainLogin ? 1 : 0;
  if (!AddPushOps(account, std::move(email), *job)) return nullptr;
  CIMAPPushJob* started = job.get();
  account.jobs++;
  account.inUse = true;
  CEmlJob* queued = job.release();
  client->QueueJobSorted(&queued);
  return started;
}

bool CIMAPManager::AddPushOps(CIMAPPushRule& account, std::unique_ptr<CEmail> email, CIMAPPushJob& job) {
  // The builders note in selectedFolder what each SELECT they add will select. For a job
  // at the point of idling that field is the connection's, which would then skip the
  // new SELECT as done and run a Message-ID search in the wrong folder: it is given
  // back. (A job not yet running has it emptied when its connection takes it.)
  const CStr selected(job.selectedFolder);
  // The e-mail, then as many waiting ones as the job may hold, then the wait on the folder.
  const bool added = AddUploadOps(account, std::move(email), job);
  if (added) {
    AddWaitingUploads(account, job);
    job.AddIdleOps(nullptr, kNotifyNone);
  }
  job.selectedFolder = selected;
  return added;
}

void CIMAPManager::AddWaitingUploads(CIMAPPushRule& account, CIMAPPushJob& job) {
  while (job.uploads.size() < kPushJobUploads && job.UnansweredBytes() < kPushJobBytes) {
    std::unique_ptr<CEmail> email = NextWaitingEmail(account);
    if (email == nullptr || !AddUploadOps(account, std::move(email), job)) return;
  }
}

// The next waiting e-mails join the running job ahead of its wait on the folder, so
// that the job idles only once the store has nothing left for it.
bool CIMAPManager::TopUpUploads(CIMAPPushJob& job) {
  const size_t held = job.uploads.size();
  if (held >= kPushJobUploads) return false;
  CIMAPPushRule* account = FindAccount(job.AccountUid());
  if (account == nullptr || !account->enabled || account->removeMark) return false;
  job.AddOpsBeforeIdle([&] { AddWaitingUploads(*account, job); });
  return job.uploads.size() > held;
}

// Confirmations come in bursts (a server answers pipelined APPENDs together): the
// uploads built ahead go out first, and the job reads the next ones after sending
// (AddUploadsAhead). Only a job left with less than a window reads them here, as one
// on a server without pipelining does.
void CIMAPManager::TopUpAfterConfirmation(CIMAPPushJob& job) {
  if (job.uploads.size() < static_cast<size_t>(kPushAppendWindow)) TopUpUploads(job);
}

bool CIMAPManager::AddUploadOps(CIMAPPushRule& account, std::unique_ptr<CEmail> email, CIMAPPushJob& job) {
  CStr folder;
  account.TargetFolder(*email, folder);
  const char* flagsValue = email->FindHeaderValue(sizeof kPushFlagsHeader - 1, kPushFlagsHeader);
  CStr flags(flagsValue != nullptr ? flagsValue : "");
  flags.Trim();
  const char* dateValue = email->FindHeaderValue(sizeof kPushDateHeader - 1, kPushDateHeader);
  CStr date(dateValue != nullptr ? dateValue : "");
  date.Trim();
  if (date.GetLength() == 0) FormatPushDate(email->GetFileTime(), date);

  if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelDebug) && (log->kindMask & kLogKindMaskPushes) != 0) {
    log->Printf(kLogKindMessage, kLogLevelDebug,
                account.endpoint.ssl != 0 ? "Rule '%s' pushing email '%s' <%s> to account %s@%s:%ld/%s (SSL)"
                                          : "Rule '%s' pushing email '%s' <%s> to account %s@%s:%ld/%s",
                account.name.GetTextOrEmpty(), email->GetSubject(), email->GetId(),
                account.login.userName.GetTextOrEmpty(), account.endpoint.host.GetTextOrEmpty(),
                static_cast<long>(account.endpoint.port), folder.GetTextOrEmpty());
  } else if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelVerbose) &&
             (log->kindMask & kLogKindMaskPushes) != 0) {
    log->Printf(kLogKindMessage, kLogLevelVerbose, "Rule '%s' pushing email <%s> to account %s@%s/%s",
                account.name.GetTextOrEmpty(), email->GetId(), account.login.userName.GetTextOrEmpty(),
                account.endpoint.host.GetTextOrEmpty(), folder.GetTextOrEmpty());
  }

  auto stream = std::make_unique<CMemoryStream>();
  stream->Open(3);
  email->RewindOutput();
  while (std::unique_ptr<CStr> chunk = email->GetNextOutputChunk()) {
    if (stream->Write(chunk->GetLength(), chunk->GetData()) != kStreamOk) return false;
  }
  stream->Rewind();
  const int64_t size = stream->GetLength();
  job.trafficLog = account.trafficLog || client->trafficLog != 0 ? 1 : 0;
  // An e-mail this run did not queue, or whose upload broke off, may be in the folder
  // already: the server can store it before its OK to the APPEND is read. Its
  // Message-ID is looked for first, so that it does not go up twice.
  // The folder is selected first: a server keeps the open folder's index across the
  // uploads, where one not selected is opened again for every APPEND (Dovecot then
  // rewrites its whole UID list every other upload). A refused SELECT (a folder one may
  // append to but not read) moves on to the APPEND, whose answer decides.
  job.AddSelectOp(folder.GetTextOrEmpty(), kNotifyNone, 1, 1, 0, 0);
  CEmlOp* check = nullptr;
  CStr criteria;
  if (account.queuedHere.count(email->GetId()) == 0 && MessageIdSearch(email->GetMessageId(), criteria)) {
    job.AddSearchOp(folder.GetTextOrEmpty(), criteria.GetTextOrEmpty(), 2, kNotifyAskLeave);
    check = job.LastOp();
  }
  job.AddAppendOp(folder.GetTextOrEmpty(), flags.GetTextOrEmpty(), date.GetTextOrEmpty(), size, stream.get(),
                  kNotifyAskLeave);
  CIMAPPushJob::Upload upload;
  upload.op = job.LastOp();
  upload.check = check;
  upload.emailId = email->GetId();
  upload.size = size;
  upload.stream = std::move(stream);
  upload.alone = account.uploadAlone.count(upload.emailId) != 0;
  job.uploads.push_back(std::move(upload));
  account.uploading.insert(email->GetId());
  return true;
}

// --- Jobs ----------------------------------------------------------------------------------

void CIMAPManager::OnPollPass() {
  for (const auto& account : accounts) {
    if (account->awaitingCommit) StartPush(*account);
  }
}

void CIMAPManager::QueueDueAccounts() {
  if (rotatingIndex >= accounts.size()) {
    rotatingIndex = 0;
    return;
  }
  while (rotatingIndex < accounts.size()) {
    CIMAPPushRule& account = *accounts[rotatingIndex];
    if (account.removeMark) {
      if (!account.inUse) {
        accounts.erase(accounts.begin() + static_cast<std::ptrdiff_t>(rotatingIndex));
      } else {
        rotatingIndex++;
      }
      continue;
    }
    rotatingIndex++;
    StartPush(account);
    return;
  }
}

bool CIMAPManager::OnLeaveOp(const char* accountUid, const char* jobUid, CEmlJob* job) {
  (void)accountUid, (void)jobUid;
  auto* pushJob = dynamic_cast<CIMAPPushJob*>(job);
  const CEmlOp* op = job != nullptr ? job->GetCurrentOp() : nullptr;
  if (pushJob == nullptr || op == nullptr) return true;
  if (op->verb == kImapUid && op->parameter == kImapSearch) {
    const int32_t index = pushJob->FindUpload(op);
    if (index < 0 || op->resultText.GetLength() == 0) return true;
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelVerbose, "%s email <%s> is in the folder already, not uploaded again",
                  pushJob->AccountUid(), pushJob->uploads[static_cast<size_t>(index)].emailId.c_str());
    }
    // Found: the upload counts as done, and its APPEND is skipped.
    EndUpload(*pushJob, static_cast<size_t>(index), true);
    TopUpAfterConfirmation(*pushJob);
    return false;
  }
  if (op->verb != kImapAppend) return true;
  const int32_t index = pushJob->FindUpload(op);
  if (index < 0) return true;
  // Left without an error: the server answered the APPEND with a tagged OK.
  const bool confirmed = op->error == 0;
  // Refused with others in one command: the server stored none of them, and each goes
  // again by itself, in this job.
  const bool joinedRefusal = op->error == kImapErrorAppendJoined;
  if (joinedRefusal) {
    if (CIMAPPushRule* account = FindAccount(pushJob->AccountUid())) {
      account->uploadAlone.insert(pushJob->uploads[static_cast<size_t>(index)].emailId);
    }
  }
  EndUpload(*pushJob, static_cast<size_t>(index), confirmed);
  if (confirmed || joinedRefusal) TopUpAfterConfirmation(*pushJob);
  return true;
}

void CIMAPManager::EndJob(CIMAPPushJob& job) {
  // In their order: each goes back behind the ones given back before it.
  while (!job.uploads.empty()) EndUpload(job, 0, false);
  if (CIMAPPushRule* account = FindAccount(job.AccountUid())) {
    SyncRemovals(*account);
    account->jobs--;
    account->inUse = account->jobs > 0;
  }
}

// Uploaded e-mails leave the store file by file as their OKs come; the folder is synced
// after every kPushRemovalsPerSync removals and when a job idles or ends. A crash can
// thus bring back at most that many uploaded e-mails, and never twice into the folder:
// after a restart no e-mail carries the queuedHere mark, so each is first looked for by
// its Message-ID and, when found, counts as uploaded.
void CIMAPManager::SyncRemovals(CIMAPPushRule& account) {
  if (account.unsyncedRemovals == 0) return;
  account.unsyncedRemovals = 0;
  if (!FsSyncDirectory(account.storeFolder.GetTextOrEmpty()) && log != nullptr) {
    log->Printf(kLogKindWarning, kLogLevelGeneral, "%s push store folder '%s' could not be synced",
                account.name.GetTextOrEmpty(), account.storeFolder.GetTextOrEmpty());
  }
}

void CIMAPManager::EndUpload(CIMAPPushJob& job, size_t index, bool confirmed) {
  CIMAPPushJob::Upload upload = std::move(job.uploads[index]);
  job.uploads.erase(job.uploads.begin() + static_cast<std::ptrdiff_t>(index));
  // The op is done with its stream, which goes with the upload.
  if (upload.op != nullptr) upload.op->attachment = nullptr;
  CIMAPPushRule* account = FindAccount(job.AccountUid());
  if (account == nullptr) return;
  account->uploading.erase(upload.emailId);
  // Whether a broken-off upload reached the server is unknown: the next one checks.
  account->queuedHere.erase(upload.emailId);
  if (account->pushStore == nullptr) return;
  if (!confirmed) {
    // Given back: it waits ahead of the e-mails queued since, behind those given back
    // before it.
    account->leftByEarlierRun.insert(upload.emailId);
    account->waitingIds.insert(account->waitingIds.begin() + static_cast<std::ptrdiff_t>(account->givenBack),
                               upload.emailId);
    account->givenBack++;
    return;
  }
  account->uploadAlone.erase(upload.emailId);
  if (account->pushStore->RemoveByName(upload.emailId.c_str()) == 0 &&
      ++account->unsyncedRemovals >= kPushRemovalsPerSync) {
    SyncRemovals(*account);
  }
  CountPushed(upload.size);
}

void CIMAPManager::CountPushed(int64_t size) {
  if (pushedCounter != nullptr) pushedCounter->Add(1);
  if (kilobyteCounter != nullptr) kilobyteCounter->Add(static_cast<int32_t>(size / 1024));
}

void CIMAPManager::ReportJobError(const char* accountUid, const char* jobUid, CEmlJob* job) {
  (void)jobUid;
  CIMAPPushRule* account = FindAccount(accountUid);
  if (account == nullptr || job == nullptr || !account->enabled) return;
  // A refused SELECT before an upload is no error of the account (see AddUploadOps).
  const CEmlOp* op = job->GetCurrentOp();
  const bool uploadSelect = op != nullptr && op->verb == kImapSelect && op->failureStep == 1;
  if (uploadSelect && dynamic_cast<CIMAPPushJob*>(job) != nullptr) return;
  const char* errorText = job->errorText.GetTextOrEmpty();
  if (log != nullptr) {
    log->Printf(kLogKindError, kLogLevelCritical, "%s IMAP Error '%s', disabling push account",
                account->name.GetTextOrEmpty(), errorText);
  }
  account->enabled = false;
  SendAlert(*account, errorText);
}

bool CIMAPManager::OnIdleReached(const char* accountUid, const char* jobUid, CEmlJob* job) {
  (void)jobUid;
  auto* pushJob = dynamic_cast<CIMAPPushJob*>(job);
  if (pushJob == nullptr) return true;
  CIMAPPushRule* account = FindAccount(accountUid);
  // An account disabled by an error or gone with the settings keeps no connection idling:
  // without its IDLE the job ends.
  if (account == nullptr || !account->enabled || account->removeMark) {
    pushJob->ReplaceIdleOps();
    return false;
  }
  SyncRemovals(*account);
  std::unique_ptr<CEmail> email = NextWaitingEmail(*account);
  if (email == nullptr) return true;
  pushJob->ReplaceIdleOps();
  return !AddPushOps(*account, std::move(email), *pushJob);
}

// The alert goes through the processor's direct path like the application's own alerts.
void CIMAPManager::SendAlert(CIMAPPushRule& account, const char* errorText) {
  if (!alertAdmin || account.alertSent || processor == nullptr || processStore == nullptr) return;
  const CSZList* admins = processor->GetAdminAddresses();
  const char* admin = admins != nullptr && admins->GetCount() > 0 ? admins->GetAt(0) : nullptr;
  if (admin == nullptr) {
    if (log != nullptr) {
      log->Write(kLogKindWarning, kLogLevelCritical, "Admin error alerts selected but no admin email addresses configured");
    }
    return;
  }
  account.alertSent = true;
  CStr from(alertFrom), subject(alertSubject), body(alertBody);
  from.ReplaceAll("<adminemail>", admin);
  for (CStr* text : {&subject, &body}) {
    text->ReplaceAll("<account>", account.name.GetTextOrEmpty());
    text->ReplaceAll("<error>", errorText);
    text->ReplaceAll("<product>", productName.GetTextOrEmpty());
  }
  CStr headers;
  if (from.GetLength() > 0) headers.AppendFormat("From: %s\r\n", from.GetTextOrEmpty());
  headers.AppendFormat("To: %s\r\n", admin);
  CSZList recipients;
  recipients.Add(admin);
  SendProcessedAlert(processor, processStore, headers, subject.GetTextOrEmpty(), body.GetTextOrEmpty(), "imappush",
                     admin, recipients);
}
