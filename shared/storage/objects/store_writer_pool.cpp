// CStoreWriterPool: durable commits of store files on writer threads (see
// store_writer_pool.h).
#include "shared/storage/objects/store_writer_pool.h"

#include <set>
#include <utility>

#include "shared/platform/file_system.h"

namespace {

constexpr uint32_t kWriterStackSize = 256 * 1024;

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// The data of the written file on the disk; the commit's descriptor is closed.
bool SyncData(CStoreCommit& commit) {
  if (commit.descriptor < 0) return true;
  const bool synced = FsSyncDescriptor(commit.descriptor);
  FsCloseDescriptor(commit.descriptor);
  commit.descriptor = -1;
  return synced;
}

bool Rename(CStoreCommit& commit, bool* replaced) {
  FsError renamed = FsError::kNone;
  if (replaced != nullptr) {
    *replaced = false;
    renamed = FsRename(commit.from.c_str(), commit.to.c_str(), FsRenameMode::kNoReplace);
    if (renamed == FsError::kExists) *replaced = true;
  }
  if (replaced == nullptr || renamed == FsError::kExists) {
    renamed = FsRename(commit.from.c_str(), commit.to.c_str(), FsRenameMode::kReplace);
  }
  if (renamed != FsError::kNone) return false;
  if (!commit.supersedes.empty()) FsRemoveFile(commit.supersedes.c_str());
  return true;
}

}  // namespace

CStoreCommit::CStoreCommit(CStoreCommit&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1)),
      from(std::move(other.from)),
      to(std::move(other.to)),
      supersedes(std::move(other.supersedes)) {}

CStoreCommit& CStoreCommit::operator=(CStoreCommit&& other) noexcept {
  if (this != &other) {
    FsCloseDescriptor(descriptor);
    descriptor = std::exchange(other.descriptor, -1);
    from = std::move(other.from);
    to = std::move(other.to);
    supersedes = std::move(other.supersedes);
  }
  return *this;
}

CStoreCommit::~CStoreCommit() { FsCloseDescriptor(descriptor); }

void CStoreCommitTicket::Wait() const {
  for (int32_t now = GetState(); now == kPending; now = GetState()) {
    state.wait(now, std::memory_order_acquire);
  }
}

void CStoreCommitTicket::Finish(bool succeeded) {
  int32_t expected = kPending;
  if (state.compare_exchange_strong(expected, succeeded ? kDone : kFailed,
                                    std::memory_order_acq_rel)) {
    state.notify_all();
  }
}

bool RunStoreCommit(CStoreCommit& commit, bool syncFolder, bool* replaced) {
  if (!SyncData(commit) || !Rename(commit, replaced)) {
    FsRemoveFile(commit.from.c_str());
    return false;
  }
  if (syncFolder) {
    FsSyncDirectory(FolderOf(commit.to).c_str());
    if (!commit.supersedes.empty()) FsSyncDirectory(FolderOf(commit.supersedes).c_str());
  }
  return true;
}

// --- The pool ---------------------------------------------------------------------------

CStoreWriterPool::CStoreWriterPool(int32_t threadCount) {
  for (int32_t index = 0; index < threadCount; ++index) {
    auto thread = std::make_unique<NativeThread>();
    if (!thread->Start(kStoreWriterThreadName, kWriterStackSize, &WriterEntry, this)) break;
    threads.push_back(std::move(thread));
  }
}

CStoreWriterPool::~CStoreWriterPool() {
  HoldFolderSyncs(false);
  Drain();
  {
    std::lock_guard<std::mutex> guard(mutex);
    stopping = true;
  }
  workArrived.notify_all();
  for (auto& thread : threads) thread->Join();
}

void CStoreWriterPool::SetWakeup(std::function<void()> wake) {
  std::lock_guard<std::mutex> guard(mutex);
  wakeup = std::move(wake);
}

std::shared_ptr<CStoreCommitTicket> CStoreWriterPool::Submit(CStoreCommit commit) {
  auto ticket = std::make_shared<CStoreCommitTicket>();
  if (threads.empty()) {
    // No writer could be started: the commit is the caller's, as without a pool.
    ticket->Finish(RunStoreCommit(commit, true, nullptr));
    return ticket;
  }
  {
    std::lock_guard<std::mutex> guard(mutex);
    queued.push_back(Job{std::move(commit), ticket, false});
    ++outstanding;
  }
  workArrived.notify_one();
  return ticket;
}

void CStoreWriterPool::Drain() {
  std::unique_lock<std::mutex> guard(mutex);
  allFinished.wait(guard, [this] { return outstanding == 0; });
}

void CStoreWriterPool::HoldFolderSyncs(bool hold) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    holdFolderSyncs = hold;
  }
  if (!hold) holdReleased.notify_all();
}

void CStoreWriterPool::WriterEntry(void* pool) { static_cast<CStoreWriterPool*>(pool)->WriterLoop(); }

void CStoreWriterPool::WriterLoop() {
  std::unique_lock<std::mutex> guard(mutex);
  for (;;) {
    workArrived.wait(guard, [this] { return stopping || !queued.empty(); });
    if (queued.empty()) return;  // stopping, and nothing left
    Job job = std::move(queued.front());
    queued.pop_front();
    guard.unlock();
    job.synced = SyncData(job.commit);
    guard.lock();
    synced.push_back(std::move(job));
    // Another writer renames: it takes this job with its next group.
    if (renaming) continue;
    renaming = true;
    while (!synced.empty()) {
      std::vector<Job> group;
      group.swap(synced);
      guard.unlock();
      CommitGroup(group);
      guard.lock();
      Finished(group.size());
    }
    renaming = false;
  }
}

void CStoreWriterPool::CommitGroup(std::vector<Job>& group) {
  std::set<std::string> folders;
  for (Job& job : group) {
    if (job.synced && Rename(job.commit, nullptr)) {
      folders.insert(FolderOf(job.commit.to));
      if (!job.commit.supersedes.empty()) folders.insert(FolderOf(job.commit.supersedes));
    } else {
      job.synced = false;
      FsRemoveFile(job.commit.from.c_str());
    }
  }
  {
    std::unique_lock<std::mutex> guard(mutex);
    holdReleased.wait(guard, [this] { return !holdFolderSyncs; });
  }
  for (const std::string& folder : folders) FsSyncDirectory(folder.c_str());
  for (Job& job : group) job.ticket->Finish(job.synced);
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> guard(mutex);
    wake = wakeup;
  }
  if (wake) wake();
}

void CStoreWriterPool::Finished(size_t count) {
  outstanding -= count;
  if (outstanding == 0) allFinished.notify_all();
}
