// CWebFolderRemovals: what DELETE and WEBFOLDERCLEAR take away from a web folder, out of
// every client's reach at once and removed afterwards by a worker thread of its own, so
// that a folder of any size is answered at once, never half removed while clients write
// into it, and holds the main loop not at all.
//
// Interface:
//   Hide(root, entries) moves the entries (paths inside the published folder `root`) into
//       a new folder of the root's hidden folder kWebFolderRemovalsName, each under its
//       own name, and has that folder removed; answers how many were moved, the error of
//       the first that was not, and the bytes its new folders add to the count (a
//       kWebFolderEntryBytes block each);
//   HideAll(root) the same for every entry of the published folder (but the hidden folder);
//       nothing moved and no error for an empty folder;
//   Resume(root) has every folder left in the root's hidden folder removed (by a removal
//       cut short: a stop, a crash, an entry that could not go);
//   GetReleased(root) the bytes the removals in folders at or below the root have taken
//       away so far (never falls; every entry as CWebFolderTreeRemoval counts it, the
//       hidden folder's own block when it goes);
//   CountStill(root, count) runs count() while nothing is being removed and answers
//       GetReleased(root) as it stood then, so that a count of the disk and what the
//       removals took away never overlap nor leave a gap;
//
// The hidden folder lies inside the published folder, so that moving a tree there is one
// rename on the same file system (a hidden folder that is no folder of its own, a link
// for one, refuses every removal); the web folder never maps, lists nor makes a path with
// a part of that name (web_folder.h). A removal that fails leaves what it could not remove
// in the hidden folder, and the next Resume (every load of the definitions) tries again.
//
// Concurrency: Hide, Resume and GetReleased run on the main loop, CountStill there or on
// the usage counter's thread (web_folder_usage_counter.h; the counter goes first);
// the worker removes a few entries at a time and never while a CountStill's count runs.
// The lock guards the queue and the released totals, and is never held over a count:
// the main loop waits for it at most one step of the worker.
//
// Lifetime: the destructor stops the worker between two steps; what is left stays in the
// hidden folder for the next Resume.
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
#include <vector>

#include "shared/base/threads/thread.h"
#include "shared/platform/file_system.h"

// The folder inside a published folder that holds what is being removed.
inline constexpr char kWebFolderRemovalsName[] = ".webfolder-removals";

class CWebFolderRemovals {
 public:
  struct SHidden {
    int32_t moved = 0;
    FsError firstError = FsError::kNone;
    int64_t addedBytes = 0;
  };

  CWebFolderRemovals();
  ~CWebFolderRemovals();
  CWebFolderRemovals(const CWebFolderRemovals&) = delete;
  CWebFolderRemovals& operator=(const CWebFolderRemovals&) = delete;

  SHidden Hide(const char* root, const std::vector<std::string>& entries);
  SHidden HideAll(const char* root);
  void Resume(const char* root);
  int64_t GetReleased(const char* root);
  int64_t CountStill(const char* root, const std::function<void()>& count);

 private:
  class CWorker : public CThread {
   public:
    explicit CWorker(CWebFolderRemovals& owner);
    ~CWorker() override;
    int32_t RunOnce() override;

   private:
    CWebFolderRemovals& removals;
  };

  // A folder to remove, and the hidden folder it lies in.
  struct SJob {
    std::string container;
    std::string path;
  };

  // On the worker.
  void RunJob(const SJob& job, CThread& thread);
  bool TakeJob(SJob& job);
  void RemoveEmptyContainers();
  // Under the lock.
  void Queue(const std::string& container, const std::string& path);
  void StartOrWake();
  int64_t ReleasedBelow(const std::string& root) const;

  std::mutex lock;
  std::condition_variable changed;
  std::deque<SJob> queue;
  std::set<std::string> pending;     // queued or being removed
  std::set<std::string> containers;  // hidden folders seen, removed once empty
  std::map<std::string, int64_t> released;  // bytes taken away, by hidden folder
  int32_t pauses = 0;   // counts running while the worker may not remove
  bool inStep = false;  // the worker is removing
  uint64_t lastName = 0;
  // Last, so that it stops before the rest goes.
  std::unique_ptr<CWorker> worker;
};

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_REMOVALS_H
