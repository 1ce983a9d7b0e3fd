// CStoreWriterPool: durable commits of store files on writer threads (see
// store_writer_pool.h).
#include "shared/storage/objects/store_writer_pool.h"

#include <chrono>
#include <set>
#include <utility>

#include "shared/platform/file_system.h"

namespace {

constexpr uint32_t kWriterStackSize = 256 * 1024;

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path) {
  // The slash stays in the result, so "/q/in/a" gives "/q/in/" and a file in the root gives "/"
  // instead of an empty path.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// The data of the written file on the disk; the commit's descriptor is closed.
bool SyncData(CStoreCommit& commit) {
  // A commit without a descriptor has no data to sync and counts as synced.
  if (commit.descriptor < 0) return true;
  const bool synced = FsSyncDescriptor(commit.descriptor);
  FsCloseDescriptor(commit.descriptor);
  // Cleared so that the commit's destructor does not close the same descriptor number a second
  // time.
  commit.descriptor = -1;
  return synced;
}

// When the caller asks whether a file was replaced, a rename that refuses to replace goes first,
// and its kExists is the answer; the replacing rename then follows. Without that question one
// replacing rename does it all.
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
  // Removed only once the new name stands, so a failed rename leaves the superseded file in place.
  if (!commit.supersedes.empty()) FsRemoveFile(commit.supersedes.c_str());
  return true;
}

}  // namespace

// The source is left with -1, so just one of the two objects closes the descriptor.
CStoreCommit::CStoreCommit(CStoreCommit&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1)),
      from(std::move(other.from)),
      to(std::move(other.to)),
      supersedes(std::move(other.supersedes)),
      after(std::move(other.after)) {}

CStoreCommit& CStoreCommit::operator=(CStoreCommit&& other) noexcept {
  // Assigning a commit to itself would otherwise close the descriptor it is to keep.
  if (this != &other) {
    FsCloseDescriptor(descriptor);
    descriptor = std::exchange(other.descriptor, -1);
    from = std::move(other.from);
    to = std::move(other.to);
    supersedes = std::move(other.supersedes);
    after = std::move(other.after);
  }
  return *this;
}

CStoreCommit::~CStoreCommit() { FsCloseDescriptor(descriptor); }

void CStoreCommitTicket::Wait() const {
  for (int32_t now = GetState(); now == kPending; now = GetState()) {
    state.wait(now, std::memory_order_acquire);
  }
}

// Only the first result counts: a later call finds the state no longer pending, changes nothing
// and wakes nobody.
void CStoreCommitTicket::Finish(bool succeeded) {
  int32_t expected = kPending;
  if (state.compare_exchange_strong(expected, succeeded ? kDone : kFailed,
                                    std::memory_order_acq_rel)) {
    state.notify_all();
  }
}

std::shared_ptr<CStoreCommitTicket> FinishedTicket(bool succeeded) {
  auto ticket = std::make_shared<CStoreCommitTicket>();
  ticket->Finish(succeeded);
  return ticket;
}

bool RunStoreCommit(CStoreCommit& commit, bool syncFolder, bool* replaced) {
  // Blocks until the earlier commit is finished; whether it succeeded is not asked.
  if (commit.after != nullptr) commit.after->Wait();
  // The data is synced before the rename, so the final name never stands for bytes still on their
  // way to the disk. A failed sync skips the rename, and either failure removes the temporary
  // file.
  if (!SyncData(commit) || !Rename(commit, replaced)) {
    FsRemoveFile(commit.from.c_str());
    return false;
  }
  if (syncFolder) {
    FsSyncDirectory(FolderOf(commit.to).c_str());
    // The removal of the superseded file is a change to its own folder, which may be a different
    // one.
    if (!commit.supersedes.empty()) FsSyncDirectory(FolderOf(commit.supersedes).c_str());
  }
  return true;
}

// --- The pool ---------------------------------------------------------------------------

CStoreWriterPool::CStoreWriterPool(int32_t threadCount) {
  for (int32_t index = 0; index < threadCount; ++index) {
    auto thread = std::make_unique<NativeThread>();
    // The pool works with the threads started so far; with none, Submit does the commits itself.
    if (!thread->Start(kStoreWriterThreadName, kWriterStackSize, &WriterEntry, this)) break;
    threads.push_back(std::move(thread));
  }
}

CStoreWriterPool::~CStoreWriterPool() {
  // The hold must go first: a writer waiting in CommitGroup would never finish its group, and
  // Drain would wait forever.
  HoldFolderSyncs(false);
  Drain();
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Set under the mutex, so a writer between testing its condition and falling asleep cannot
    // miss it.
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
    // Counted from here until Finished, whether the job is queued, synced or in a group, so Drain
    // covers every stage.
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
    if (!queued.empty()) {
      Job job = std::move(queued.front());
      queued.pop_front();
      // The slow data sync runs without the mutex, so several writers can sync different files at
      // once.
      guard.unlock();
      job.synced = SyncData(job.commit);
      guard.lock();
      synced.push_back(std::move(job));
    }
    // Another writer renames: it takes what may go with its next group.
    if (!renaming) RenameReady(guard);
    // Work may have arrived while the mutex was released for a sync or a group.
    if (!queued.empty()) continue;
    if (stopping && synced.empty()) return;
    if (synced.empty()) {
      workArrived.wait(guard, [this] { return stopping || !queued.empty(); });
    } else {
      // Commits wait for others: look again soon, whoever finishes what they follow.
      workArrived.wait_for(guard, std::chrono::milliseconds(kStoreWaitingPollMs),
                           [this] { return !queued.empty(); });
    }
  }
}

// Called with the mutex held; renaming keeps a second writer out while the mutex is released for a
// group. The loop gathers again after each group because its finished tickets may free others: if
// B follows A, the first pass commits A and the second B.
void CStoreWriterPool::RenameReady(std::unique_lock<std::mutex>& guard) {
  renaming = true;
  for (;;) {
    std::vector<Job> group;
    for (auto job = synced.begin(); job != synced.end();) {
      if (job->commit.after == nullptr || job->commit.after->IsFinished()) {
        group.push_back(std::move(*job));
        job = synced.erase(job);
      } else {
        ++job;
      }
    }
    if (group.empty()) break;
    // CommitGroup locks this mutex itself and would deadlock if it were still held.
    guard.unlock();
    CommitGroup(group);
    guard.lock();
    Finished(group.size());
  }
  renaming = false;
}

// Renames the whole group first, then syncs each folder once: ten files going into two folders
// cost two folder syncs instead of ten. Tickets finish only after those syncs, so a waiting caller
// does not go on too early.
void CStoreWriterPool::CommitGroup(std::vector<Job>& group) {
  std::set<std::string> folders;
  for (Job& job : group) {
    if (job.synced && Rename(job.commit, nullptr)) {
      folders.insert(FolderOf(job.commit.to));
      if (!job.commit.supersedes.empty()) folders.insert(FolderOf(job.commit.supersedes));
    } else {
      // Reused as the job's overall result, which its ticket receives below.
      job.synced = false;
      FsRemoveFile(job.commit.from.c_str());
    }
  }
  {
    std::unique_lock<std::mutex> guard(mutex);
    // While this waits, renaming stays true: other writers go on syncing data, but no further
    // group is renamed.
    holdReleased.wait(guard, [this] { return !holdFolderSyncs; });
  }
  for (const std::string& folder : folders) FsSyncDirectory(folder.c_str());
  for (Job& job : group) job.ticket->Finish(job.synced);
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Copied under the mutex and called outside it, so the callback may itself call Submit or
    // SetWakeup.
    wake = wakeup;
  }
  if (wake) wake();
}

// The caller holds the mutex that guards outstanding. Failed jobs count too, otherwise Drain would
// never return.
void CStoreWriterPool::Finished(size_t count) {
  outstanding -= count;
  if (outstanding == 0) allFinished.notify_all();
}
