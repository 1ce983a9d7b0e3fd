// The archiver's hand-over thread (see archive_hand_over.h).
#include "mailserver/archive/archive_hand_over.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "mailserver/app/archive_client/archive_client.h"
#include "mailserver/app/archive_client/archive_jobs.h"
#include "mailserver/archive/archiver.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/lists/sz_list.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/archive/archive_client_key.h"
#include "shared/web/client/http_client.h"

namespace {

std::string Absolute(const char* path) {
  char* made = MakeAbsolutePath(path);
  std::string absolute(made != nullptr ? made : path);
  std::free(made);
  return absolute;
}

}  // namespace

struct CArchiveHandOver::Outcome {
  bool completed = false;  // an HTTP reply came (else the transfer failed)
  int32_t status = 0;
  int32_t posted = 0;  // files uploaded with the request (a remote service)
  ArchiveReplyState reply;
  std::string failure;
  std::vector<std::string> remaining;
};

// Collects the ends of the requests of one batch, on the hand-over thread.
class CArchiveHandOver::Exchange : public CHTTPJobCallback {
 public:
  void OnHTTPJobEvent(int32_t event, CHTTPJob* job) override {
    if (event != kHTTPJobCompleted && event != kHTTPJobFailed) return;
    Outcome outcome;
    outcome.completed = event == kHTTPJobCompleted;
    CSZList left;
    auto* queueJob = dynamic_cast<CArchiveQueueJob*>(job);
    if (queueJob != nullptr) outcome.posted = queueJob->GetPostedFileCount();
    if (outcome.completed) {
      outcome.status = job->request.status;
      CStr body;
      if (outcome.status == 200 && job->ReadResponseFile(body) == 1) outcome.reply = ReadArchiveReply(body);
      if (queueJob != nullptr) queueJob->CollectRemainingFiles(false, left);
    } else {
      outcome.failure = job->errorText.GetTextOrEmpty();
      if (queueJob != nullptr) queueJob->CollectRemainingFiles(true, left);
    }
    for (int32_t index = 0; index < left.GetCount(); index++) outcome.remaining.emplace_back(left.GetAt(index));
    outcomes.push_back(std::move(outcome));
  }

  std::vector<Outcome> outcomes;
};

CArchiveHandOver::CArchiveHandOver(CArchiver& owner)
    : CThread(kArchiveHandOverThreadName), archiver(owner), exchange(std::make_unique<Exchange>()),
      client(std::make_unique<CHTTPClient>(kArchiveHandOverClientName)) {
  // One request at a time, and no retries of the client's own: the thread keeps a batch
  // that did not go and sends it again after its pause.
  client->SetConnectionCount(1);
  client->AdjustConnectionPool();
  client->jobs.maxRetries = 0;
}

CArchiveHandOver::~CArchiveHandOver() {
  RequestStop();
  Wake();
  Stop();
}

void CArchiveHandOver::SetEndpoint(const CArchiveStoreEndpoint& newEndpoint) {
  std::lock_guard<std::mutex> guard(lock);
  endpoint.local = newEndpoint.local;
  endpoint.host.AssignCString(newEndpoint.host.GetTextOrEmpty());
  endpoint.servicePort = newEndpoint.servicePort;
  endpoint.indexPort = newEndpoint.indexPort;
  endpoint.queryPort = newEndpoint.queryPort;
}

void CArchiveHandOver::SetClientKey(const std::string& key) {
  std::lock_guard<std::mutex> guard(lock);
  clientKey = key;
}

void CArchiveHandOver::SetServiceSettings(const ArchiveServiceSettings& settings) {
  std::lock_guard<std::mutex> guard(lock);
  pendingSettings = settings;
}

void CArchiveHandOver::NoteArchived(std::shared_ptr<CStoreCommitTicket> ticket, const char* id,
                                    const char* subject) {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (notices.size() < kArchiveHandOverNoticeLimit) {
      notices.push_back(Notice{std::move(ticket), id != nullptr ? id : "", subject != nullptr ? subject : ""});
    } else {
      // Its commit may end after the walks the other notices bring: look again for a while.
      lookAgainUntil = std::chrono::steady_clock::now() + std::chrono::seconds(kArchiveHandOverLookAgainSeconds);
    }
    flushWanted = true;
  }
  workArrived.notify_all();
}

void CArchiveHandOver::RequestFlush() {
  {
    std::lock_guard<std::mutex> guard(lock);
    flushWanted = true;
  }
  workArrived.notify_all();
}

void CArchiveHandOver::RequestRescan() {
  {
    std::lock_guard<std::mutex> guard(lock);
    rescanWanted = true;
    refused.clear();
  }
  workArrived.notify_all();
}

size_t CArchiveHandOver::Hand(const CSZList& paths) {
  // Absolute, as the requests name them and as what a request left comes back.
  std::vector<std::string> absolute;
  for (int32_t index = 0; index < paths.GetCount(); index++) {
    const char* path = paths.GetAt(index);
    if (path != nullptr && *path != '\0') absolute.push_back(Absolute(path));
  }
  size_t taken = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    for (const std::string& path : absolute) {
      if (held.count(path) != 0) continue;
      if (waiting.size() >= kArchiveHandOverPathLimit) {
        droppedToDisk = true;
        continue;
      }
      waiting.emplace_back(path);
      held.insert(path);
      taken++;
    }
  }
  workArrived.notify_all();
  return taken;
}

void CArchiveHandOver::Wake() {
  { std::lock_guard<std::mutex> guard(lock); }
  workArrived.notify_all();
}

bool CArchiveHandOver::IsIdle() {
  std::lock_guard<std::mutex> guard(lock);
  return notices.empty() && waiting.empty() && !busy && !flushWanted && !rescanWanted;
}

size_t CArchiveHandOver::HeldPaths() {
  std::lock_guard<std::mutex> guard(lock);
  return held.size();
}

void CArchiveHandOver::SetPauses(int32_t firstMs, int32_t longestMs) {
  std::lock_guard<std::mutex> guard(lock);
  firstPauseMs = firstMs;
  longestPauseMs = longestMs;
}

int32_t CArchiveHandOver::RunOnce() {
  WaitForWork();
  if (IsStopRequested() != 0) return 0;
  FinishNotices();
  if (std::chrono::steady_clock::now() >= nextTry) {
    Refill();
    const std::vector<std::string> batch = TakeBatch();
    if (!batch.empty()) Send(batch);
  }
  std::lock_guard<std::mutex> guard(lock);
  busy = false;
  return 1;
}

void CArchiveHandOver::WaitForWork() {
  std::unique_lock<std::mutex> guard(lock);
  const auto now = std::chrono::steady_clock::now();
  if (now < nextTry) {
    // kovra is away: only new copies to wait for, or a stop, end the pause early.
    workArrived.wait_until(guard, nextTry, [this] { return IsStopRequested() != 0 || !notices.empty(); });
  } else {
    const bool woken = workArrived.wait_for(guard, std::chrono::milliseconds(kArchiveHandOverIdleMs), [this] {
      return IsStopRequested() != 0 || !notices.empty() || !waiting.empty() || flushWanted || rescanWanted ||
             (droppedToDisk && endpoint.local != 0);
    });
    // A quiet second after notices did not fit: look at the Input store all the same, for
    // a copy whose commit ended after the last walk.
    if (!woken && std::chrono::steady_clock::now() < lookAgainUntil) flushWanted = true;
  }
  // What the step takes from here on is no longer in the lists: the step counts as work.
  busy = true;
}

void CArchiveHandOver::FinishNotices() {
  std::deque<Notice> taken;
  {
    std::lock_guard<std::mutex> guard(lock);
    taken.swap(notices);
  }
  if (taken.empty()) return;
  for (Notice& notice : taken) {
    notice.ticket->Wait();
    if (notice.ticket->Succeeded()) continue;
    if (CLogFile* log = archiver.GetLog()) {
      log->Printf(kLogKindError, kLogLevelGeneral, "SMTP: Couldn't archive email '%s' (%s)", notice.subject.c_str(),
                  notice.id.c_str());
    }
  }
  // Their files are in the Input folder only now: a walk begun before (asked for by their
  // own notices, which came while the last round walked) may have passed them by.
  std::lock_guard<std::mutex> guard(lock);
  flushWanted = true;
}

void CArchiveHandOver::Refill() {
  bool rescan = false;
  bool takeUpDropped = false;
  bool flush = false;
  bool local = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    rescan = rescanWanted;
    rescanWanted = false;
    local = endpoint.local != 0;
    takeUpDropped = droppedToDisk && local && waiting.size() < kArchiveHandOverPathLimit;
    if (takeUpDropped) droppedToDisk = false;
  }
  if (rescan || takeUpDropped) RescanQueueFolder(rescan);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock);
      flush = flushWanted && waiting.size() + kArchiverFlushBatch <= kArchiveHandOverPathLimit;
      if (flush) flushWanted = false;
    }
    if (!flush || IsStopRequested() != 0) return;
    CSZList moved;
    const int32_t count = archiver.MoveInputBatch(this, moved);
    archiver.QueueBatch(moved);
    // A full batch may have left more behind: the next round looks again.
    if (count < kArchiverFlushBatch) return;
    std::lock_guard<std::mutex> guard(lock);
    flushWanted = true;
  }
}

void CArchiveHandOver::RescanQueueFolder(bool requeue) {
  CSZList all;
  archiver.ListQueueFolder(all);
  CLogFile* log = archiver.GetLog();
  if (requeue && all.GetCount() > 0 && log != nullptr) {
    log->Write(kLogKindMessage, kLogLevelGeneral, "Requeuing emails for index...");
  }
  CSZList batch;
  for (int32_t index = 0; index < all.GetCount(); index++) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (refused.count(Absolute(all.GetAt(index))) != 0) continue;
    }
    batch.Add(all.GetAt(index));
    if (batch.GetCount() == kArchiverFlushBatch) {
      archiver.QueueBatch(batch);
      batch.DeleteAll();
    }
  }
  if (batch.GetCount() > 0) archiver.QueueBatch(batch);
  if (requeue && all.GetCount() > 0 && log != nullptr) log->Write(kLogKindMessage, kLogLevelGeneral, "Requeuing complete");
}

std::vector<std::string> CArchiveHandOver::TakeBatch() {
  std::vector<std::string> batch;
  std::lock_guard<std::mutex> guard(lock);
  while (!waiting.empty() && batch.size() < static_cast<size_t>(kArchiverFlushBatch)) {
    batch.push_back(std::move(waiting.front()));
    waiting.pop_front();
  }
  return batch;
}

void CArchiveHandOver::PutBack(const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> guard(lock);
  for (auto path = paths.rbegin(); path != paths.rend(); ++path) waiting.push_front(*path);
}

void CArchiveHandOver::Send(const std::vector<std::string>& batch) {
  CArchiveStoreEndpoint target;
  std::string key;
  {
    std::lock_guard<std::mutex> guard(lock);
    key = clientKey;
    target.local = endpoint.local;
    target.host.AssignCString(endpoint.host.GetTextOrEmpty());
    target.indexPort = endpoint.indexPort;
    target.servicePort = endpoint.servicePort;
  }
  // A local service moves what it takes: a file gone from the Queue folder was taken
  // (by a request that ended here without its answer), and is not named again.
  CSZList paths;
  for (const std::string& path : batch) {
    if (target.local == 0 || FileExists(path.c_str())) paths.Add(path.c_str());
  }
  if (paths.GetCount() == 0) {
    // kovra took them: it is there again.
    archiver.PostHandOverTaken(static_cast<int64_t>(batch.size()));
    {
      std::lock_guard<std::mutex> guard(lock);
      for (const std::string& path : batch) held.erase(path);
    }
    KovraBack();
    return;
  }
  std::vector<std::unique_ptr<CArchiveQueueJob>> jobs;
  archiver.BuildQueueJobs(target, paths, jobs);
  exchange->outcomes.clear();
  const size_t sent = jobs.size();
  for (std::unique_ptr<CArchiveQueueJob>& job : jobs) {
    // Its end is told to the exchange; the archiver's own reply handling is the main loop's.
    job->archiveClient = nullptr;
    job->maxRetries = 0;
    job->callback = exchange.get();
    if (!key.empty()) job->request.SetHeader(kArchiveClientKeyHeader, key.c_str());
    client->QueueJob(job.release());
  }
  CSocketSet set;
  const auto started = std::chrono::steady_clock::now();
  while (exchange->outcomes.size() < sent && IsStopRequested() == 0) {
    // A kovra that keeps a request without an answer (stopped, or far too busy) is as
    // good as away: said once, while the request goes on waiting for it.
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(kArchiveHandOverQuietSeconds)) {
      LogWaiting("no answer yet");
    }
    set.Clear();
    client->AddSockets(set);
    if (set.GetHandleCount() == 0) {
      SleepUnlessStopped(10);
    } else {
      set.Select(kArchiveHandOverPollMs);
    }
    client->Poll(&set);
  }
  if (exchange->outcomes.size() < sent) {
    // Stopping: what is under way is dropped; its files stay in the Queue folder.
    client->CancelJobs(nullptr);
    std::lock_guard<std::mutex> guard(lock);
    for (const std::string& path : batch) held.erase(path);
    return;
  }

  std::vector<std::string> again;  // sent again, at once or after a pause
  std::vector<std::string> dropped;
  std::string awayReason;
  bool ready = false;
  int64_t taken = 0;
  std::unordered_set<std::string> left;
  for (Outcome& outcome : exchange->outcomes) {
    for (const std::string& path : outcome.remaining) left.insert(path);
    if (!outcome.completed) {
      // A local service that moved every file of the request away took them: only its
      // answer was lost.
      if (outcome.remaining.empty() && target.local != 0) continue;
      awayReason = "no answer: " + outcome.failure;
      again.insert(again.end(), outcome.remaining.begin(), outcome.remaining.end());
      continue;
    }
    if (outcome.status != 200 || !outcome.reply.answered) {
      awayReason = "HTTP status " + std::to_string(outcome.status);
      again.insert(again.end(), outcome.remaining.begin(), outcome.remaining.end());
      continue;
    }
    archiver.PostHandOverReply(outcome.reply);
    ready = ready || outcome.reply.ready == 1;
    if (outcome.reply.ready == 0) {
      awayReason = "kovra is starting";
      again.insert(again.end(), outcome.remaining.begin(), outcome.remaining.end());
    } else if (outcome.reply.refused) {
      dropped.insert(dropped.end(), outcome.remaining.begin(), outcome.remaining.end());
    } else {
      again.insert(again.end(), outcome.remaining.begin(), outcome.remaining.end());
      if (target.local == 0) taken += outcome.posted;
    }
  }
  // A local service moves what it takes: the files gone were taken. A remote one's
  // accepted uploads stay in the folder; its ready replies say what it took.
  if (target.local != 0) {
    for (const std::string& path : batch) taken += left.count(path) == 0 ? 1 : 0;
  }
  if (taken > 0) archiver.PostHandOverTaken(taken);
  if (awayReason.empty() && taken == 0 && !again.empty()) awayReason = "kovra took none of the files";
  {
    std::lock_guard<std::mutex> guard(lock);
    for (const std::string& path : batch) held.erase(path);
    for (const std::string& path : dropped) refused.insert(path);
    for (const std::string& path : again) held.insert(path);
  }
  PutBack(again);
  if (ready) PushPendingSettings(target);
  if (awayReason.empty()) {
    KovraBack();
  } else {
    KovraAway(awayReason.c_str());
  }
}

void CArchiveHandOver::PushPendingSettings(const CArchiveStoreEndpoint& target) {
  ArchiveServiceSettings settings;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!pendingSettings.pending || target.local == 0) return;
    settings = pendingSettings;
    pendingSettings.pending = false;
  }
  // The configuration that started kovra found its ports not yet open: without this, a
  // kovra started by this program would index at its shipped pace (a pause after each
  // e-mail) until the next configuration.
  if (archiver.PushServiceSettings(target, settings.dataFolder.c_str(), settings.nice)) {
    archiver.PostServiceSettingsTaken(settings.dataFolder, settings.nice);
  } else if (CLogFile* log = archiver.GetLog()) {
    log->Write(kLogKindWarning, kLogLevelGeneral, "Kovra did not take its settings; they go with the next configuration");
  }
}

void CArchiveHandOver::KovraAway(const char* reason) {
  int32_t first = 0;
  int32_t longest = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    first = firstPauseMs;
    longest = longestPauseMs;
  }
  pauseMs = pauseMs == 0 ? first : std::min(pauseMs * 2, longest);
  nextTry = std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs);
  LogWaiting(reason);
}

void CArchiveHandOver::LogWaiting(const char* reason) {
  if (waitingForKovra.exchange(true)) return;
  if (CLogFile* log = archiver.GetLog()) {
    log->Printf(kLogKindWarning, kLogLevelCritical,
                "Archiving waits for kovra (%s); archived e-mails stay in the archive queue until it takes them",
                reason);
  }
}

void CArchiveHandOver::KovraBack() {
  pauseMs = 0;
  nextTry = std::chrono::steady_clock::time_point{};
  if (!waitingForKovra.exchange(false)) return;
  if (CLogFile* log = archiver.GetLog()) {
    log->Write(kLogKindMessage, kLogLevelCritical, "Archiving resumes: kovra takes archived e-mails again");
  }
}
