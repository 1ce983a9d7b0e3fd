// CPOP3Manager (see pop3_manager.h): accounts, scheduling, UID lists, failures and
// alerts, user accounts and settings.
#include "mailserver/retrieval/pop3_manager.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "mailserver/app/email_processor.h"
#include "mailserver/retrieval/alert_email.h"
#include "mailserver/retrieval/imap_client.h"
#include "mailserver/retrieval/imap_job.h"
#include "mailserver/retrieval/pop3_client.h"
#include "mailserver/retrieval/pop3_job.h"
#include "mailserver/retrieval/pop3_settings_area.h"
#include "shared/app/config/config.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/stores/email_store.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/users/user_query.h"
#include "shared/web/webui/web_ui_server.h"

namespace {

// Decides which mail account is checked next, turns it into a POP3 or IMAP job and handles what
// the job reports back. Accounts come from the settings and from the user database; both kinds
// share one vector, walked by a cursor that QueueNextDueAccount moves. Jobs name their account by
// its e-mail address, so the callbacks look it up again with FindAccount. Accounts to be dropped
// are first marked and erased when no longer busy. A finished or failed check ends in MarkChecked,
// which the scheduler's interval test depends on.
constexpr int32_t kFolderPauseMs = 50;
constexpr int32_t kSecondsPerMinute = 60;

bool IsDottedAddress(const char* host) {
  if (host == nullptr || *host == 0) return false;
  for (const char* c = host; *c != 0; ++c) {
    if (*c != '.' && !std::isdigit(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

bool ListHasJobFor(CEmlJob* job, const char* address) {
  for (; job != nullptr; job = job->next) {
    if (std::strcmp(job->accountUid.GetTextOrEmpty(), address) == 0) return true;
  }
  return false;
}

// A job sits in the client's pending list until it is started and then in the active one, so both
// are searched. The address is compared with the job's accountUid, which CreatePop3Job and
// CreateImapJob set to the account's e-mail address.
bool ClientHasJobFor(CEmailProtocolClient& client, const char* address) {
  CJobList<CEmlJob>& jobs = client.GetJobList();
  return ListHasJobFor(jobs.pending.head, address) || ListHasJobFor(jobs.active.head, address);
}

}  // namespace

CPOP3Manager::CPOP3Manager()
    : pop3Client(std::make_unique<CPOP3Client>(this, nullptr)),
      imapClient(std::make_unique<CIMAPClient>(this, nullptr)) {
  // The pause follows only a folder created just now; an existing folder or a failed creation
  // costs no wait.
  if (!FileExists(kUidCacheFolder) && CreateDirectoryPath(kUidCacheFolder)) SleepMs(kFolderPauseMs);
}

CPOP3Manager::~CPOP3Manager() {
  // The clients' connections call back into the accounts: they go first.
  pop3Client.reset();
  imapClient.reset();
}

// The pointers are borrowed. Without a Recv store GetStoreRecord answers null, and without a
// processor or Process store SendAlertEmail returns without sending.
void CPOP3Manager::SetContext(CEmailProcessor* emailProcessor, CEmailStore* recv, CEmailStore* in,
                              CEmailStore* process) {
  processor = emailProcessor;
  recvStore = recv;
  inStore = in;
  processStore = process;
}

void CPOP3Manager::SetCounters(CStatCounter* downloaded, CStatCounter* kilobytes) {
  downloadedCounter = downloaded;
  kilobyteCounter = kilobytes;
}

void CPOP3Manager::SetLog(CLogFile* componentLog) {
  log = componentLog;
  pop3Client->SetLog(componentLog);
  imapClient->SetLog(componentLog);
}

void CPOP3Manager::SetProductNames(const char* product, const char* company) {
  productName.AssignCString(product);
  companyName.AssignCString(company);
}

// Compares case-sensitively and answers the first match, including an account already marked for
// removal; callers that care test removeMark themselves. The pointer stays good while the vector
// is sorted or grows, because the vector holds owning pointers, but not after the account is
// erased.
CPOP3Account* CPOP3Manager::FindAccount(const char* address) {
  if (address == nullptr) return nullptr;
  for (const auto& account : accounts) {
    if (std::strcmp(account->email.GetTextOrEmpty(), address) == 0) return account.get();
  }
  return nullptr;
}

bool CPOP3Manager::HasJobFor(const char* address) {
  return address != nullptr && (ClientHasJobFor(*pop3Client, address) || ClientHasJobFor(*imapClient, address));
}

// --- Scheduling ------------------------------------------------------------------------

void CPOP3Manager::QueueDueAccounts() {
  // The clients offer their free connections on every pass of the main loop, busy or
  // not, so the user accounts are kept in step here as well as from the idle calls,
  // which a loop that always has a socket ready never makes.
  const TimeValue now = GetCachedTime();
  UpdateUserAccounts(now);
  QueueNextDueAccount(now);
}

// Takes up the walk where the last call stopped and queues one job at most. An account is due when
// more than its interval has passed: with an interval of 300 and a last check at 1000, it is
// passed over at 1300 and taken at 1301.
bool CPOP3Manager::QueueNextDueAccount(TimeValue now) {
  // The end of a round has a call of its own: the cursor goes back to 0, nothing is queued, and
  // the next call starts the new round. Sorting waits for this point because reordering in
  // mid-round could skip some accounts and visit others twice. The longest unchecked come first,
  // and equal times keep their order.
  if (roundRobin >= accounts.size()) {
    roundRobin = 0;
    if (unsorted) {
      std::stable_sort(accounts.begin(), accounts.end(),
                       [](const auto& a, const auto& b) { return a->lastCheck < b->lastCheck; });
      unsorted = false;
    }
    return false;
  }
  CPOP3Account* due = nullptr;
  while (roundRobin < accounts.size()) {
    CPOP3Account& account = *accounts[roundRobin];
    // Erasing moves the next account into this index, so the cursor stays put; stepping on would
    // skip that account. A busy one is passed by and looked at again in a later round, since its
    // job still refers to it.
    if (account.removeMark) {
      if (!account.IsBusy()) {
        accounts.erase(accounts.begin() + static_cast<std::ptrdiff_t>(roundRobin));
        unsorted = true;
      } else {
        roundRobin++;
      }
      continue;
    }
    roundRobin++;
    if (account.IsBusy() || account.checkInterval >= now - account.lastCheck) continue;
    due = &account;
    break;
  }
  if (due == nullptr) return false;
  unsorted = true;
  // Marked before the job reaches a client, so that a later pass does not queue the same account
  // again while this check is under way.
  due->busy = true;
  if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelGeneral)) {
    const long port = static_cast<long>(due->endpoint.port);
    if (log->level >= kLogLevelDebug) {
      log->Printf(kLogKindMessage, kLogLevelVerbose, "%s queued to check email on server %s:%ld (%s)",
                  due->label.GetTextOrEmpty(), due->endpoint.host.GetTextOrEmpty(), port, due->ProtocolName());
    } else {
      log->Printf(kLogKindMessage, kLogLevelGeneral, "%s queued to check email on server %s:%ld",
                  due->label.GetTextOrEmpty(), due->endpoint.host.GetTextOrEmpty(), port);
    }
  }
  CEmlJob* job = nullptr;
  if (due->protocol == kImapProtocol) {
    // The unique pointer gives up the job here, as the client's queue takes it by raw pointer;
    // nothing in this method frees it afterwards.
    job = CreateImapJob(*due).release();
    imapClient->QueueJobSorted(&job);
  } else {
    job = CreatePop3Job(*due).release();
    pop3Client->QueueJobSorted(&job);
  }
  return true;
}

namespace {

void CopyAccountInto(CEmlJob& job, const CPOP3Account& account, const CEmailProtocolClient& client) {
  (void)client;
  // An account without a host leaves the job's own endpoint and traffic log setting untouched. The
  // login and the plain login permission are copied in either case.
  if (account.endpoint.host.GetLength() > 0) {
    job.endpoint.CopyFrom(account.endpoint);
    job.trafficLog = account.trafficLog ? 1 : 0;
  }
  job.login.CopyFrom(account.login);
  job.allowPlainLogin = account.allowPlainLogin ? 1 : 0;
}

}  // namespace

// The message ops must go in before the closing ones: ops run by relative steps, and the message
// loop falls through to whatever follows it when no message is left.
std::unique_ptr<CPOP3Job> CPOP3Manager::CreatePop3Job(CPOP3Account& account) {
  auto job = std::make_unique<CPOP3Job>(this, account.email.GetTextOrEmpty(), nullptr);
  CopyAccountInto(*job, account, *pop3Client);
  job->AddMessageOps(account.action);
  job->AddClosingOps();
  return job;
}

std::unique_ptr<CIMAPJob> CPOP3Manager::CreateImapJob(CPOP3Account& account) {
  auto job = std::make_unique<CIMAPJob>(this, account.email.GetTextOrEmpty(), nullptr);
  CopyAccountInto(*job, account, *imapClient);
  // Each configured folder gets its own group of fetch ops in the one job, followed by a single
  // closing op. A missing or empty folder list means INBOX alone, so the job always has something
  // to fetch.
  if (account.folders != nullptr && account.folders->GetCount() > 0) {
    for (int32_t index = 0; index < account.folders->GetCount(); index++) {
      job->AddFolderFetchOps(account.folders->GetAt(index), nullptr, account.action, true, true);
    }
  } else {
    job->AddFolderFetchOps("INBOX", nullptr, account.action, true, true);
  }
  job->AddClosingOp();
  return job;
}

// An account marked for removal already counts as inactive, although it stays in the vector until
// its job has ended.
bool CPOP3Manager::IsAccountActive(const char* accountUid, const char*) {
  CPOP3Account* account = FindAccount(accountUid);
  return account != nullptr && !account->removeMark;
}

// The false tells MarkChecked that the check succeeded; SendErrorAlerts passes true for a failed
// one. An account that has gone in the meantime is ignored.
void CPOP3Manager::MarkAccountChecked(const char* accountUid, const char*, CEmlJob*) {
  if (CPOP3Account* account = FindAccount(accountUid)) account->MarkChecked(GetCachedTime(), false);
}

// The limit applies only while another job waits in the same client's pending list. With nobody
// waiting the answer is 0, even when a limit is configured. Kinds other than IMAP are treated as
// POP3.
int32_t CPOP3Manager::GetJobTimeLimit(int32_t protocolKind) {
  CEmailProtocolClient& client = protocolKind == kImapProtocol ? static_cast<CEmailProtocolClient&>(*imapClient)
                                                               : static_cast<CEmailProtocolClient&>(*pop3Client);
  return client.GetJobList().pending.head != nullptr ? jobTimeLimit : 0;
}

// --- UID lists and records -------------------------------------------------------------

CEmlUIDCache* CPOP3Manager::GetUidCache(const char* accountUid, const char*, const char*) {
  // There is one cache per account, whatever the job or folder. The pointer leads into the account
  // itself, so it must not outlive it.
  CPOP3Account* account = FindAccount(accountUid);
  return account != nullptr ? &account->uidCache : nullptr;
}

// Compares the server's list with the account's cache. It answers 0 on success, -17 for an unknown
// account, kEmlStoreFailed when the cache answers -1, and -6 for its other errors.
int32_t CPOP3Manager::ReconcileUidList(const char* accountUid, const char*, const char* folder, TimeValue now,
                                       CEmlUIDList* jobList, bool expire, CEmlUIDList* outList) {
  // Counted before Reconcile, which cuts the same list down to the new messages. A list of 12 with
  // 3 new ones is logged as "12 messages (3 new)"; counting afterwards would give 3 for both.
  const long serverCount = jobList != nullptr ? static_cast<long>(jobList->count) : 0;
  CPOP3Account* account = FindAccount(accountUid);
  if (account == nullptr) {
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelCritical, "Account '%s': Failed to retrieve cache",
                  accountUid != nullptr ? accountUid : "");
    }
    return -17;
  }
  // A deleting POP3 account hands back every message it stored before (all of them
  // "expired"): one still on the server lost its deletion when a session ended early.
  const bool deleteKnown = account->action == kAccountDelete && account->protocol == kPop3Protocol;
  const int32_t result = account->uidCache.Reconcile(now, jobList, expire || deleteKnown, outList);
  if (result == -1) {
    if (log != nullptr) log->Write(kLogKindWarning, kLogLevelGeneral, "Couldn't load UID file");
    return kEmlStoreFailed;
  }
  if (result != 0) return -6;
  if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelVerbose)) {
    const long fresh = jobList != nullptr ? static_cast<long>(jobList->count) : 0;
    const char* shownFolder = account->protocol == kImapProtocol && folder != nullptr ? folder : "";
    if (fresh == 0) {
      log->Printf(kLogKindMessage, kLogLevelVerbose, "%s Account '%s': %ld messages (none new) on server %s:%ld %s",
                  account->LabelKind(), account->AccountName(), serverCount, account->endpoint.host.GetTextOrEmpty(),
                  static_cast<long>(account->endpoint.port), shownFolder);
    } else {
      log->Printf(kLogKindMessage, kLogLevelVerbose, "%s Account '%s': %ld messages (%ld new) on server %s:%ld %s",
                  account->LabelKind(), account->AccountName(), serverCount, fresh,
                  account->endpoint.host.GetTextOrEmpty(), static_cast<long>(account->endpoint.port), shownFolder);
    }
  }
  return 0;
}

// The connection writes the raw message behind the record's header; delivery completes
// the record into the In store. A record that is never completed leaves no file.
std::unique_ptr<CByteStream> CPOP3Manager::GetStoreRecord(const char* recordName) {
  // Null tells the caller that there is no record to write to: no Recv store is set or the name is
  // null or empty.
  if (recvStore == nullptr || recordName == nullptr || *recordName == 0) return nullptr;
  return recvStore->GetQueue().CreateItemFile(kQzmlEmailTypeWord, recordName);
}

void CPOP3Manager::DiscardRecord(const char* recordName) {
  if (recvStore != nullptr && recordName != nullptr) recvStore->RemoveByName(recordName);
}

// --- Failures --------------------------------------------------------------------------

void CPOP3Manager::ReportJobError(const char* accountUid, const char*, CEmlJob* job) {
  int32_t code = 0;
  CStr text("Unknown");
  // The first op with an error supplies both code and text; later ones are ignored. An op with a
  // code but no text gets the general network message. With no failed op, or no job, code 0 and
  // "Unknown" go on, which SendErrorAlerts classes as a connection failure.
  for (int32_t index = 0; job != nullptr && index < job->GetOpCount(); index++) {
    const CEmlOp* op = job->GetOp(index);
    if (op == nullptr || op->error == 0) continue;
    code = op->error;
    text.AssignCString(op->errorText.GetLength() > 0 ? op->errorText.GetTextOrEmpty()
                                                     : "Network communication error");
    break;
  }
  SendErrorAlerts(FindAccount(accountUid), code, text.GetTextOrEmpty());
}

// Replaces the tags in place, so callers pass a copy of the configured text. "<error>" cannot hit
// part of "<errornum>" because the closing bracket belongs to the tag. The code is written in
// decimal, while the log line in SendErrorAlerts shows it in hexadecimal.
void CPOP3Manager::ApplyAlertTags(CStr& text, CPOP3Account& account, int32_t code, const char* errorText) const {
  CStr number;
  number.Format("%ld", static_cast<long>(code));
  text.ReplaceAll("<email>", account.email.GetTextOrEmpty());
  text.ReplaceAll("<error>", errorText);
  text.ReplaceAll("<errornum>", number.GetTextOrEmpty());
  text.ReplaceAll("<product>", productName.GetTextOrEmpty());
  text.ReplaceAll("<company>", companyName.GetTextOrEmpty());
}

void CPOP3Manager::SendErrorAlerts(CPOP3Account* account, int32_t code, const char* text) {
  if (account == nullptr) return;
  if (text == nullptr) text = "";
  int32_t kind = 0;
  // The text is tested before the code, so a message containing "auth" in any case counts as an
  // authentication failure even with code 0 or -1. A code not listed here and an empty text leave
  // kind at 0: no user alert, though administrators can still be told.
  if (strcasestr(text, "Auth") != nullptr) {
    kind = kAlertAuthentication;
  } else if (code == 0 || code == -1) {
    kind = kAlertConnection;
  } else if (code == -27) {
    kind = kAlertAuthentication;
  } else if (*text != 0) {
    kind = kAlertOther;
  }
  // The kinds are single bits: a setting of 6 (2 + 4) alerts users to authentication and
  // connection failures but not to the others, whose bit is 8.
  const bool userAlert = kind != 0 && (userAlertKinds & kind) != 0;
  // alertSent holds back repeats while an account keeps failing; the log line below is still
  // written for each failure.
  if ((userAlert || adminAlerts) && !account->alertSent) {
    account->alertSent = true;
    SendAlertEmail(*account, code, text, userAlert);
  }
  if (log != nullptr) {
    log->Printf(kLogKindMessage, kLogLevelGeneral,
                "Error retrieving email, will collect next time. User '%s' on server '%s:%ld': %s (%x)",
                account->email.GetTextOrEmpty(), account->endpoint.host.GetTextOrEmpty(),
                static_cast<long>(account->endpoint.port), text, static_cast<unsigned>(code));
  }
  // A failure counts as a check as well. The time is moved on even when no alert was sent, so that
  // the account waits before it is tried again.
  account->MarkChecked(GetCachedTime(), true);
}

// The alert goes through the processor's direct path like the application's own alerts.
void CPOP3Manager::SendAlertEmail(CPOP3Account& account, int32_t code, const char* text, bool userAlert) {
  if (processor == nullptr || processStore == nullptr) return;
  const CSZList* admins = processor->GetAdminAddresses();
  const char* admin = admins != nullptr && admins->GetCount() > 0 ? admins->GetAt(0) : nullptr;
  // The tags are replaced in copies, because the configured texts serve as templates for later
  // alerts.
  CStr from(alertFrom), subject(alertSubject), body(alertBody);
  from.ReplaceAll("<adminemail>", admin != nullptr ? admin : "<>");
  ApplyAlertTags(subject, account, code, text);
  ApplyAlertTags(body, account, code, text);
  CStr message;
  if (admin != nullptr && from.GetLength() > 0) message.AppendFormat("From: %s\r\n", from.GetTextOrEmpty());
  std::unique_ptr<CSZList> recipients = std::make_unique<CSZList>();
  // The header lines and the recipient list grow together, as the list is what SendProcessedAlert
  // receives. The first administrator becomes To and the rest Cc. Without an address the alert
  // setting only produces a warning here.
  if (adminAlerts) {
    if (admin != nullptr) {
      message.AppendFormat("To: %s\r\n", admin);
      recipients->Add(admin);
      for (int32_t index = 1; index < admins->GetCount(); index++) {
        message.AppendFormat("Cc: %s\r\n", admins->GetAt(index));
        recipients->Add(admins->GetAt(index));
      }
      if (log != nullptr) log->Write(kLogKindMessage, kLogLevelDebug, "Sending Admin error notification email");
    } else if (log != nullptr) {
      log->Write(kLogKindWarning, kLogLevelCritical,
                 "Admin error alerts selected but no admin email addresses configured");
    }
  }
  // Only an account that belongs to a user copies in its own address. It becomes Cc when
  // administrators are already listed, otherwise To.
  if (userAlert && account.userAccount) {
    message.AppendFormat("%s: %s\r\n", recipients->GetCount() > 0 ? "Cc" : "To", account.email.GetTextOrEmpty());
    recipients->Add(account.email.GetTextOrEmpty());
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Sending User '%s' error notification email",
                  account.email.GetTextOrEmpty());
    }
  }
  SendProcessedAlert(processor, processStore, message, subject.GetTextOrEmpty(), body.GetTextOrEmpty(), "pop3reader",
                     admin, *recipients);
}

// --- User accounts ---------------------------------------------------------------------

bool CPOP3Manager::UpdateUserAccounts(TimeValue now) {
  // A first sync (or the first after new settings) reads every user: the database's
  // change stamp only counts the changes made since it was opened. Stamps are whole
  // seconds, so a change in the second of the last sync counts as new: it may have come
  // after that sync.
  if (userDatabase == nullptr || now - lastUserSync <= kUserSyncSeconds ||
      (lastUserSync != 0 && userDatabase->lastUserChange < lastUserSync)) {
    return false;
  }
  // Every user account is marked first, and the full query below clears the marks of those still
  // listed. The rest are left for QueueNextDueAccount to erase. With user accounts switched off
  // nothing clears the marks, so they all go.
  for (const auto& account : accounts) {
    if (account->userAccount) account->removeMark = true;
  }
  if (userAccountsEnabled) {
    // An opened query stands on its first row; Step moves on (running it again would
    // answer the first row for ever).
    std::unique_ptr<CUserQuery> query;
    if (userDatabase->QueryExternalAccountUsers(query, -1) == 0) {
      CUser user(userDatabase);
      for (int32_t code = kSQLRow; code == kSQLRow; code = query->Step(true)) {
        user.Reset();
        user.LoadFromRow(*query);
        CPOP3Account* account = FindAccount(user.GetEmail());
        if (account != nullptr && account->userAccount) account->removeMark = false;
      }
    }
    userDatabase->CloseQuery(query);
    // The changed users are gathered and the query closed before any is loaded, because
    // LoadUserAccount may write to the same database. On a first sync the bound is 0 - 1 = -1, the
    // same as in the full query, so every user is loaded.
    std::vector<std::unique_ptr<CUser>> changed;
    if (userDatabase->QueryExternalAccountUsers(query, lastUserSync - 1) == 0) {
      for (int32_t code = kSQLRow; code == kSQLRow; code = query->Step(true)) {
        changed.push_back(std::make_unique<CUser>(userDatabase));
        changed.back()->LoadFromRow(*query);
      }
    }
    userDatabase->CloseQuery(query);
    for (auto& record : changed) LoadUserAccount(*record);
  }
  lastUserSync = now;
  return true;
}

void CPOP3Manager::LoadUserAccount(CUser& user) {
  CPOP3Account* existing = FindAccount(user.GetEmail());
  if (log != nullptr) {
    log->Printf(kLogKindConfig, kLogLevelDebug, "%s Account '%s' %s", "User", user.GetEmail(),
                existing != nullptr ? "updating" : "creating");
  }
  // An existing account is updated in place and keeps its object, so pointers to it stay good. A
  // new one joins the vector only if its load succeeds; otherwise it is dropped here.
  if (existing != nullptr) {
    existing->LoadFromUser(user, log);
  } else {
    auto account = std::make_unique<CPOP3Account>(this);
    if (account->LoadFromUser(user, log)) {
      accounts.push_back(std::move(account));
      unsorted = true;
    }
  }
  // The load may have reset the one-shot download request.
  if (user.IsCustomModified()) userDatabase->SaveUserRecord(&user, true, false);
}

// --- Settings --------------------------------------------------------------------------

int32_t CPOP3Manager::Configure(CConfig& config, CXMLNode* schema) {
  CStr defaultServer;
  int32_t defaultPort = 110;
  config.GetString(schema, "pop3reader:server", defaultServer, nullptr, -1, -1);
  config.GetInt(schema, "pop3reader:port", defaultPort, nullptr, -1, -1);
  long timeout = 60, duration = 6000, jobDuration = 0;
  config.GetLong(schema, "pop3reader:timeout", timeout, nullptr, -1, -1);
  config.GetLong(schema, "pop3reader:duration", duration, nullptr, -1, -1);
  config.GetLong(schema, "pop3reader:jobduration", jobDuration, nullptr, -1, -1);
  // The setting is in minutes and the limit in seconds: 5 becomes 300.
  jobTimeLimit = static_cast<int32_t>(jobDuration * kSecondsPerMinute);
  userAlertKinds = 0;
  config.GetFlags(schema, "pop3reader:erroruser", userAlertKinds, nullptr, -1, -1);
  int32_t flag = 0;
  config.GetBool(schema, "pop3reader:erroradmin", flag, nullptr, -1, -1);
  adminAlerts = flag != 0;
  if (userAlertKinds != 0 || adminAlerts) {
    config.GetString(schema, "pop3reader:errorsbj", alertSubject, nullptr, -1, -1);
    config.GetString(schema, "pop3reader:errorcnt", alertBody, nullptr, -1, -1);
    config.GetString(schema, "pop3reader:errorfrm", alertFrom, nullptr, -1, -1);
  }
  // Cleared because the variable still holds the administrator alert setting, which must not carry
  // over into this one.
  flag = 0;
  config.GetBool(schema, "pop3reader:userpop3readers", flag, nullptr, -1, -1);
  userAccountsEnabled = flag != 0;
  // Configure can run again, so the pointer test keeps the page from being registered twice. The
  // web interface takes ownership; only the returned pointer is kept.
  if (webInterface != nullptr && userAccountsEnabled && userSettingsPage == nullptr) {
    userSettingsPage = webInterface->RegisterArea(std::make_unique<CPOP3SettingsArea>(webInterface, log));
  }
  // A new setting makes the user accounts be looked at again at the next idle call.
  lastUserSync = 0;
  // A zero in either setting leaves the clients' timeouts as they were.
  if (timeout != 0 && duration != 0) {
    pop3Client->SetConnectionTimeout(static_cast<int32_t>(timeout));
    imapClient->SetConnectionTimeout(static_cast<int32_t>(timeout));
  }
  ReplaceSystemAccounts(config, schema, defaultServer.GetTextOrEmpty(), defaultPort);
  int32_t connections = 8;
  long receiveLimit = 1048576, sendLimit = 1048576;
  config.GetInt(schema, "pop3reader:connections", connections, nullptr, -1, -1);
  config.GetLong(schema, "pop3reader:maxrecvbps", receiveLimit, nullptr, -1, -1);
  config.GetLong(schema, "pop3reader:maxsendbps", sendLimit, nullptr, -1, -1);
  for (CEmailProtocolClient* client : {static_cast<CEmailProtocolClient*>(pop3Client.get()),
                                       static_cast<CEmailProtocolClient*>(imapClient.get())}) {
    client->SetConnectionCount(connections);
    client->SetRateLimits(static_cast<int32_t>(receiveLimit), static_cast<int32_t>(sendLimit));
    // Comes last in the loop so that the pool is adjusted with the new connection count and rate
    // limits already set.
    client->AdjustConnectionPool();
  }
  return 1;
}

void CPOP3Manager::ReplaceSystemAccounts(CConfig& config, CXMLNode* schema, const char* defaultServer,
                                         int32_t defaultPort) {
  // Every system account is marked; those the new settings name again are loaded in
  // place (keeping their state: a reload that changes nothing that matters leaves them
  // waiting for their interval), the others go, a busy one once its job has ended.
  for (const auto& account : accounts) {
    if (!account->userAccount) account->removeMark = true;
  }
  unsorted = true;
  // The erasure at the end can shorten the vector, so the old cursor would no longer point at the
  // same account; the walk starts afresh.
  roundRobin = 0;
  for (int32_t index = 0;; index++) {
    int32_t enabled = 0;
    // The account list ends at the first index whose enable setting cannot be read. A disabled
    // entry is merely skipped, so an account it used to name keeps its mark and goes.
    if (config.GetBool(schema, "pop3reader:account:enable", enabled, nullptr, index, -1) != 0) break;
    if (enabled == 0) continue;
    // Loaded into a separate object first, because the host, port and user name must be known
    // before a match can be sought. It is kept only if none is found.
    auto account = std::make_unique<CPOP3Account>(this);
    if (!account->LoadFromSettings(index, config, schema, defaultServer, defaultPort, log)) continue;
    if (log != nullptr && log->Passes(kLogKindWarning, kLogLevelGeneral)) {
      if (account->endpoint.port != account->StandardPort()) {
        log->Printf(kLogKindWarning, kLogLevelGeneral, "%s Account '%s' has port configured to '%ld', normally %s uses port %ld",
                    account->LabelKind(), account->AccountName(), static_cast<long>(account->endpoint.port),
                    account->ProtocolName(), static_cast<long>(account->StandardPort()));
      }
      if (account->endpoint.ssl != 0 && IsDottedAddress(account->endpoint.host.GetTextOrEmpty())) {
        log->Printf(kLogKindError, kLogLevelGeneral,
                    "%s Account '%s' has SSL configured and an IP address of '%s', SSL POP3 REQUIRES a host NAME",
                    account->LabelKind(), account->AccountName(), account->endpoint.host.GetTextOrEmpty());
      }
    }
    bool matched = false;
    for (const auto& existing : accounts) {
      // Host, port and user name together identify an account, the host without regard to case. If
      // two entries name the same one, the second finds the account the first added and reloads
      // it, so the later entry wins.
      if (strcasecmp(existing->endpoint.host.GetTextOrEmpty(), account->endpoint.host.GetTextOrEmpty()) != 0 ||
          existing->endpoint.port != account->endpoint.port ||
          std::strcmp(existing->login.userName.GetTextOrEmpty(), account->login.userName.GetTextOrEmpty()) != 0) {
        continue;
      }
      existing->removeMark = false;
      existing->LoadFromSettings(index, config, schema, defaultServer, defaultPort, log);
      matched = true;
    }
    if (!matched) accounts.push_back(std::move(account));
  }
  // Marked accounts that are still busy survive this and are erased by QueueNextDueAccount in a
  // later round, once their job has ended.
  std::erase_if(accounts, [](const auto& account) {
    return !account->userAccount && account->removeMark && !account->IsBusy();
  });
}
