// CWebFolderRemovals: what DELETE and WEBFOLDERCLEAR take away from a web folder, out of
// every client's reach at once and removed afterwards by a worker thread of its own, so
// that a folder of any size is answered at once, never half removed while clients write
// into it, and holds the main loop not at all.
//
// Interface:
//   Hide(root, entries) moves the entries (paths inside the published folder `root`)
//       into a new folder of the hidden place kWebFolderRemovalsName on their own file
//       system, each under its own name, and has that folder removed; answers how many
//       were moved, the error of the first that was not and what it was (the path and
//       the reason, for the log), every move made (from, to) and every folder made
//       (the hidden place, the new folder in it), so that a count under way can follow
//       them (web_folder_usage_walk.h), and the mount points met. An entry that is a
//       mount point or holds one is not moved (kBusy): what is mounted there would stay
//       mounted in the hidden place, out of every client's sight, and could never be
//       removed; nor is a folder that is mounted a second time (a bind mount of it or
//       of something in it) inside the published folder (kBusy, that mount point in
//       mounted): a client writing there would write into what is being removed. When no count walks, the first few entries are removed at once, so
//       that a small folder's usage is given back before DELETE is answered (unless
//       removeSomeAtOnce is off: the source of a move, a file of any size, all goes on
//       the worker);
//   HideAll(root) the same for every entry of the published folder (but the hidden
//       place); nothing moved and no error for an empty folder;
//   Resume(root) has every folder left in the root's hidden places removed (by a
//       removal cut short: a stop, a crash); a hidden place on a file system mounted
//       below the root after that (a share that comes back) is resumed as soon as a
//       removal (Hide) or a count (CountStill) of the root first meets it;
//   GetReleased(root) the bytes the removals in folders at or below the root have taken
//       away so far (never falls; every entry as CWebFolderTreeRemoval counts it);
//   CountStill(root, count) runs count() while nothing at or below the root is being
//       removed (removals elsewhere go on) and answers
//       GetReleased(root) as it stood then, so that a count of the disk and what the
//       removals took away never overlap nor leave a gap;
//   TakeReports(lines) moves out what the worker has to tell the log: removals that
//       could not finish;
//   PlaceCopy(root, target) -> a new empty file in the hidden place on the file system of
//       target (a path inside the published folder), for the copy on its way there
//       (web_folder_copier.h), so that its landing is one rename; "" when none could be
//       made. Files directly in a hidden place are copies under way: no count charges
//       them (they are charged as they land), no client reaches them, and Resume removes
//       those left by a stop while no copy is under way;
//   EndCopy(file) the copy landed or was given up: its file goes if it is still there,
//       and the hidden place with it when nothing else is left in it.
//
// The hidden place lies inside the published folder, at its root, or at the root of the
// file system mounted below it that holds the entry (a disk, share or bind mount: no
// rename crosses a mount), so that moving a tree there is one rename (a hidden place
// that is no folder of its own, a link for one, refuses every removal, and so does a
// folder found there that holds anything the program never puts there: a user's folder
// that a file system ignoring letter case takes for it is never emptied, and Resume
// leaves it alone and says so once); the web folder
// never maps, lists nor makes a path with a part of that name (web_folder.h). The hidden
// place and the folders directly in it cost nothing against the quota; what lies in
// them counts until it is removed. A removal that cannot finish (something in it cannot
// be removed, a mount point met) gives what is left back where it was taken from (or,
// after a restart or when that place is taken, to the folder of the hidden place, under
// its name or a name of its own), and says so
// (TakeReports): nothing stays counted or mounted where no client sees it, and nothing
// is tried again at every load.
//
// Concurrency: Hide, Resume, GetReleased and TakeReports run on the main loop,
// CountStill there or on the usage counter's thread (web_folder_usage_counter.h; the
// counter goes first); the worker removes a few entries at a time and never inside a
// folder while a CountStill's count of it runs. The lock guards the queue, the released totals and the
// reports, and is never held over a count: the main loop waits for it at most one step.
//
// Lifetime: the destructor stops the worker between two steps; what is left stays in the
// hidden place for the next Resume.
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_REMOVALS_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_REMOVALS_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shared/base/threads/thread.h"
#include "shared/platform/file_system.h"

class CWebFolderTreeRemoval;

// The folder inside a published folder (or a file system mounted in it) that holds what
// is being removed.
inline constexpr char kWebFolderRemovalsName[] = ".webfolder-removals";

// The path with its folder resolved (links followed) and its last name as it stands: an
// entry by the real path of where it lies, a link or mount point as itself.
std::string RealWebFolderEntryPath(const std::string& path);

class CWebFolderRemovals {
 public:
  struct SHidden {
    int32_t moved = 0;
    FsError firstError = FsError::kNone;
    std::string firstFailure;
    std::vector<std::pair<std::string, std::string>> moves;
    std::vector<std::string> made;
    std::vector<std::string> mounted;
    // A removal that ended at once but could not finish: where what is left went back
    // to, and why.
    std::vector<std::string> givenBack;
    std::string givenBackWhy;
  };

  CWebFolderRemovals();
  ~CWebFolderRemovals();
  CWebFolderRemovals(const CWebFolderRemovals&) = delete;
  CWebFolderRemovals& operator=(const CWebFolderRemovals&) = delete;

  SHidden Hide(const char* root, const std::vector<std::string>& entries, bool removeSomeAtOnce = true);
  SHidden HideAll(const char* root);
  void Resume(const char* root);
  int64_t GetReleased(const char* root);
  int64_t CountStill(const char* root, const std::function<void()>& count);
  void TakeReports(std::vector<std::string>& lines);
  std::string PlaceCopy(const char* root, const std::string& target);
  void EndCopy(const std::string& file);

 private:
  class CWorker : public CThread {
   public:
    explicit CWorker(CWebFolderRemovals& owner);
    ~CWorker() override;
    int32_t RunOnce() override;

   private:
    CWebFolderRemovals& removals;
  };

  // A folder to remove, the hidden place it lies in, where its entries came from (by
  // name; unknown after a restart), and its removal once begun.
  struct SJob {
    std::string container;
    std::string path;
    std::map<std::string, std::string> origins;
    std::shared_ptr<CWebFolderTreeRemoval> removal;
    std::shared_ptr<int64_t> taken;
  };

  // On the worker.
  void RunJob(SJob& job, CThread& thread);
  bool TakeJob(SJob& job);
  void RemoveEmptyContainers();
  // Under the lock; true when a job was queued (the worker to be woken then).
  bool HideLocked(const char* root, const std::vector<std::string>& entries, bool removeSomeAtOnce, SHidden& hidden);
  void Queue(SJob job);
  // Under the lock: the removals left in the hidden places (onlyNew: those not met
  // before, on a file system mounted since) queued, and the files of copies a stop cut
  // short removed; a place holding what the program never put there is left alone and
  // reported once. True when a hidden place was found.
  bool ResumeLocked(const std::vector<std::string>& places, bool onlyNew);
  // Outside the lock.
  void StartOrWake();
  int64_t ReleasedBelow(const std::string& root) const;
  // Under the lock: whether a count walks the folder the hidden place lies in.
  bool IsCountedLocked(const std::string& container) const;
  // One step of the job's removal (begun when it was not), outside the lock or under it;
  // false once it has ended, what it could not remove given back (where it went in
  // givenBack) and the report of it in report.
  bool StepJob(SJob& job, std::string& report, std::vector<std::string>* givenBack);
  static std::string GiveBack(const SJob& job, std::vector<std::string>* givenBack);

  std::mutex lock;
  std::condition_variable changed;
  std::deque<SJob> queue;
  std::set<std::string> pending;     // queued or being removed
  std::set<std::string> containers;  // hidden places seen, removed once empty
  std::map<std::string, int64_t> released;  // bytes taken away, by hidden place
  std::vector<std::string> reports;
  std::set<std::string> copies;  // files of copies under way (PlaceCopy)
  std::set<std::string> refusedPlaces;  // found holding what the program never put there
  // The folders (with a trailing "/") being counted: nothing at or below one is removed
  // meanwhile.
  std::multiset<std::string> counting;
  bool inStep = false;  // the worker is removing
  std::string stepContainer;  // in this hidden place
  uint64_t lastName = 0;
  // Last, so that it stops before the rest goes.
  std::unique_ptr<CWorker> worker;
};

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_REMOVALS_H
