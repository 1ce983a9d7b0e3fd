// CWebFolderUsageWalk: one count of a web folder's tree, walked a few entries at a time
// on the usage counter's thread (web_folder_usage_counter.h) while the folder's requests
// go on changing the tree on the main loop. Each change is judged against the walk under
// the walk's lock: either the walk's figure already holds the entry the change touches
// as it was (the change is then added to the count) or the walk will look at that entry
// after the change (it is not), so that what a write, a removal or a move does while the
// walk runs is counted exactly once, wherever the walk stands.
//
// Interface:
//   CWebFolderUsageWalk(folder): a walk of the folder, not begun;
//   Step(most) -> false once the walk has ended: looks at up to `most` further entries
//       (a name read counts as one) under the lock, so that a change waits at most one
//       step (the names of a folder read through are sorted outside it); GetUsage() the
//       figures once ended (bytes, entries, newest, created; not
//       released, which is the caller's);
//   CChange(walk or null): holds the walk's lock for the span of one change of the tree
//       (a null walk: a change no walk is concerned with); under it:
//         Holds(path) -> whether the walk's figure holds the entry at path as it is now
//           (false before the walk began, true once it ended); asked before the entry
//           changes, and the answer stands for the change;
//         HoldsFolder(status) -> the same for a folder by its identity (an empty folder
//           that a MOVE replaces);
//         Made(folder) after a folder was made: one made where the walk has been is
//           counted as it is (empty), never walked;
//         Moved(from, to) after a folder was renamed: the walk follows it wherever it
//           stands in it, and one it has not walked that went where it has been is
//           walked at the end, from where it went.
//
// The walk: folders one at a time, depth first; a folder's names are read whole (a few
// at a time), sorted, and its entries looked at in that order (lstat, links never
// followed). A name changed while its folder is being read is looked at once the folder
// is read, whether the reading met it or not. Every folder is counted once, by its
// identity (device and inode): met again after a move, it is skipped. The walk's paths
// are real paths (the folder resolved once), so that a move named through a link is
// followed too.
//
// Figures: every file's bytes, and a kWebFolderEntryBytes block for every entry below
// the folder, but the hidden folders of removals (kWebFolderRemovalsName, wherever they
// lie) and the folders directly in them, which are the program's bookkeeping and cost
// nothing; what lies in them counts, but the files directly in them, copies on their
// way to their place, which are charged as they land. Entries count the folder itself too.
//
// Concurrency: Step on one thread at a time; CChange on another; the lock guards
// everything but the figures read by GetUsage after the end.
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_USAGE_WALK_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_USAGE_WALK_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "shared/base/time/time_value.h"
#include "shared/platform/file_system.h"

struct SWebFolderUsage {
  int64_t bytes = 0;
  int32_t entries = 0;
  TimeValue newest = 0;
  TimeValue created = 0;
  int64_t released = 0;
};

class CWebFolderUsageWalk {
 public:
  explicit CWebFolderUsageWalk(std::string folder);
  ~CWebFolderUsageWalk();
  CWebFolderUsageWalk(const CWebFolderUsageWalk&) = delete;
  CWebFolderUsageWalk& operator=(const CWebFolderUsageWalk&) = delete;

  bool Step(int32_t most);
  SWebFolderUsage GetUsage() const;

  class CChange {
   public:
    explicit CChange(CWebFolderUsageWalk* walk);
    CChange(CChange&&) = default;
    ~CChange();

    bool Holds(const std::string& path);
    bool HoldsFolder(const FileStatus& folder);
    void Made(const std::string& folder);
    void Moved(const std::string& from, const std::string& to);

   private:
    CWebFolderUsageWalk* walk;
    std::unique_lock<std::mutex> hold;
  };

 private:
  enum class EState { kWaiting, kWalking, kOver };

  struct SFolderId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const SFolderId& other) const { return device == other.device && inode == other.inode; }
  };
  struct SFolderIdHash {
    size_t operator()(const SFolderId& id) const { return std::hash<uint64_t>()(id.inode * 31 + id.device); }
  };
  // A folder the walk is in: read (names sorted) or still being read.
  struct SLevel {
    std::string path;
    SFolderId id;
    std::unique_ptr<FsDirectoryScan> scan;  // while being read
    std::vector<std::string> names;
    std::vector<std::string> touched;  // changed while being read
    size_t next = 0;                   // the next name to look at, once read
  };

  // Under the lock.
  void Begin();
  // Reads up to `most` further names of a folder being read; false once it is read through.
  bool ReadSome(SLevel& level, int32_t most);
  // Looks at one entry: counted, or a folder to go into.
  void Visit(const std::string& path);
  bool HoldsLocked(const std::string& path);
  SLevel* LevelOf(const SFolderId& id);

  const std::string folder;
  mutable std::mutex lock;
  EState state = EState::kWaiting;
  std::vector<std::unique_ptr<SLevel>> stack;
  // Folders moved where the walk has been before it walked them: walked at the end.
  std::vector<std::string> toVisit;
  // Every folder walked, being walked, or made where the walk has been.
  std::unordered_set<SFolderId, SFolderIdHash> counted;
  SWebFolderUsage usage;
};

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_USAGE_WALK_H
