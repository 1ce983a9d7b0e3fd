// CStoreWriterPool: the threads that make store files durable away from the thread that
// wrote them (the main loop), with group commit.
//
// Interface:
//   CStoreCommit            the tail of a store write that must reach the disk before
//                           anybody is told it happened: the written file (a descriptor
//                           the commit owns), its temporary name and the name it takes,
//                           and the commit it must not overtake (after);
//   CStoreCommitTicket      a commit's outcome: pending, done or failed; readable from
//                           any thread, Wait() blocks until it is known; FinishedTicket
//                           makes one for a write that is done already;
//   RunStoreCommit(commit, syncFolder, &replaced) -> bool
//                           the commit on the caller's thread (what a store without a
//                           pool does): data sync, rename, removal of the file it
//                           supersedes, folder syncs;
//   CStoreWriterPool(threads)  starts the writers (none: every commit runs in Submit);
//   Submit(commit) -> ticket   the commit runs on a writer; the ticket is done only once
//                           the folder sync after its rename has returned;
//   SetWakeup(function)     called on a writer after each group of commits finished, so
//                           that the main loop's wait ends and it acts on them; set
//                           before the first Submit;
//   Drain()                 waits until every commit submitted so far has finished;
//   HoldFolderSyncs(flag)   a test hook: while set, writers wait before each folder sync,
//                           so no commit can finish;
//   the destructor finishes every commit already submitted, then ends the writers.
//
// Group commit: a writer syncs the data of one commit at a time (the data syncs of
// several commits run side by side on the writers). Once its commit is synced, a writer
// that finds no other writer renaming takes every synced commit waiting, renames them
// all, syncs each of their folders once for the lot and finishes them together; commits
// synced meanwhile are taken in its next round. Under load one folder sync thus serves
// every record that landed in the folder while the previous one ran.
//
// Order: a commit with an `after` ticket is renamed only once that ticket is finished
// (done or failed), so a file that takes over from another (an e-mail handed on after a
// copy of it was begun elsewhere) never reaches its place before the one it must follow.
// Its data sync runs as usual; it waits among the synced commits, and a writer looks at
// it again whenever a group finished, or every kStoreWaitingPollMs while it waits (for a
// ticket that another pool or thread finishes). No writer is ever held by the wait.
//
// Failure: a commit whose data sync or rename fails is failed and its temporary file
// removed; the place keeps what it held. A folder sync that fails does not fail the
// commit: the file is whole under its name either way.
//
// Why: a message is acknowledged (SMTP 250) only when its record is on the disk, data and
// name; the two syncs that costs take milliseconds each, during which the main loop must
// go on serving every other session.
#ifndef SHARED_STORAGE_OBJECTS_STORE_WRITER_POOL_H
#define SHARED_STORAGE_OBJECTS_STORE_WRITER_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shared/platform/native_thread.h"

inline constexpr int32_t kStoreWriterThreads = 4;
inline constexpr char kStoreWriterThreadName[] = "StoreWriter";
// How often an idle writer looks again at synced commits that wait for another one.
inline constexpr int32_t kStoreWaitingPollMs = 10;

class CStoreCommitTicket;

struct CStoreCommit {
  CStoreCommit() = default;
  CStoreCommit(CStoreCommit&& other) noexcept;
  CStoreCommit& operator=(CStoreCommit&& other) noexcept;
  CStoreCommit(const CStoreCommit&) = delete;
  CStoreCommit& operator=(const CStoreCommit&) = delete;
  // Closes the descriptor when the commit never ran.
  ~CStoreCommit();

  int descriptor = -1;  // the written file, synced and then closed by the commit
  std::string from;     // its temporary name
  std::string to;       // the name it takes (replacing a file of that name)
  // A file the new one takes over from (its record's place in the store it leaves):
  // removed only once the new name is in place, so a crash leaves the record in one
  // place or, for a moment, in both, never in none.
  std::string supersedes;
  // A commit this one must not overtake: this one's rename waits until that ticket is
  // finished (either way). Null: none.
  std::shared_ptr<CStoreCommitTicket> after;
};

class CStoreCommitTicket {
 public:
  enum : int32_t { kPending = 0, kDone = 1, kFailed = 2 };

  int32_t GetState() const { return state.load(std::memory_order_acquire); }
  bool IsFinished() const { return GetState() != kPending; }
  bool Succeeded() const { return GetState() == kDone; }
  void Wait() const;
  // Sets the outcome once (pending -> done or failed) and wakes every Wait.
  void Finish(bool succeeded);

 private:
  std::atomic<int32_t> state{kPending};
};

// A ticket already finished, for a write done on the caller's thread.
std::shared_ptr<CStoreCommitTicket> FinishedTicket(bool succeeded);

// Runs the commit now: waits for the commit it follows (after), then data sync, rename
// (replacing), and with syncFolder the sync of the new name's folder. replaced (may be null) tells whether a file of that name was there.
// False, and the temporary file removed, when the sync or the rename failed.
bool RunStoreCommit(CStoreCommit& commit, bool syncFolder, bool* replaced);

class CStoreWriterPool {
 public:
  explicit CStoreWriterPool(int32_t threads = kStoreWriterThreads);
  ~CStoreWriterPool();
  CStoreWriterPool(const CStoreWriterPool&) = delete;
  CStoreWriterPool& operator=(const CStoreWriterPool&) = delete;

  std::shared_ptr<CStoreCommitTicket> Submit(CStoreCommit commit);
  void SetWakeup(std::function<void()> wake);
  void Drain();
  void HoldFolderSyncs(bool hold);
  // The writers that run (0 when none could be started).
  int32_t GetThreadCount() const { return static_cast<int32_t>(threads.size()); }

 private:
  struct Job {
    CStoreCommit commit;
    std::shared_ptr<CStoreCommitTicket> ticket;
    bool synced = false;
  };

  static void WriterEntry(void* pool);
  void WriterLoop();
  // Renames, in groups, every synced commit whose `after` is finished, until none is
  // left that may go; called with the lock held (released around each group).
  void RenameReady(std::unique_lock<std::mutex>& guard);
  // Renames the synced jobs and syncs their folders once each; called with the lock not
  // held.
  void CommitGroup(std::vector<Job>& group);
  void Finished(size_t count);

  std::mutex mutex;
  std::condition_variable workArrived;    // jobs queued, or stopping
  std::condition_variable allFinished;    // outstanding reached 0
  std::condition_variable holdReleased;   // HoldFolderSyncs(false)
  std::deque<Job> queued;                 // submitted, data not yet synced
  std::vector<Job> synced;                // data synced, waiting for a renaming writer
                                          // (or for the commit they follow)
  bool renaming = false;                  // a writer is renaming a group
  bool stopping = false;
  bool holdFolderSyncs = false;
  size_t outstanding = 0;                 // submitted and not finished
  std::function<void()> wakeup;
  std::vector<std::unique_ptr<NativeThread>> threads;
};

#endif  // SHARED_STORAGE_OBJECTS_STORE_WRITER_POOL_H
