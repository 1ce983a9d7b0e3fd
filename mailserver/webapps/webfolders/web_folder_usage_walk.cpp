// One count of a web folder's tree, walked beside the changes of its requests (see
// web_folder_usage_walk.h).
#include "mailserver/webapps/webfolders/web_folder_usage_walk.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "mailserver/webapps/webfolders/web_folder.h"
#include "mailserver/webapps/webfolders/web_folder_removals.h"
#include "shared/base/files/file_queries.h"

namespace {

// Names read from a folder at most at a time.
constexpr size_t kNamesPerRead = 256;

std::string JoinWalkPath(const std::string& folder, const std::string& name) {
  return folder == "/" ? folder + name : folder + "/" + name;
}

// The path without trailing "/", split into its folder and its last name.
void SplitWalkPath(const std::string& path, std::string& folder, std::string& name) {
  std::string text(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = text;
    return;
  }
  folder = slash == 0 ? "/" : text.substr(0, slash);
  name = text.substr(slash + 1);
}

// Whether the entry lies directly in a hidden folder of removals: a folder of a removal,
// or a file of a copy on its way to its place (CWebFolderRemovals::PlaceCopy).
bool LiesDirectlyInHiddenPlace(const std::string& path) {
  std::string folder;
  std::string name;
  SplitWalkPath(path, folder, name);
  std::string above;
  SplitWalkPath(folder, above, name);
  return name == kWebFolderRemovalsName;
}

// The hidden folder of removals, and the folders directly in it: the program's.
bool IsBookkeepingFolder(const std::string& path) {
  std::string folder;
  std::string name;
  SplitWalkPath(path, folder, name);
  return name == kWebFolderRemovalsName || LiesDirectlyInHiddenPlace(path);
}

// The path with `from` at its front replaced by `to`.
void FollowMove(std::string& path, const std::string& from, const std::string& to) {
  if (path.compare(0, from.size(), from) != 0) return;
  if (path.size() == from.size() || path[from.size()] == '/') path = to + path.substr(from.size());
}

}  // namespace

CWebFolderUsageWalk::CWebFolderUsageWalk(std::string walked) : folder(std::move(walked)) {}

CWebFolderUsageWalk::~CWebFolderUsageWalk() = default;

void CWebFolderUsageWalk::Begin() {
  state = EState::kWalking;
  usage.created = GetPathCreatedTime(folder.c_str());
  char real[kFsPathMax];
  FileStatus status;
  if (!FsResolvePath(folder.c_str(), real) || FsStat(real, &status) != FsError::kNone ||
      !IsDirectoryMode(status.mode)) {
    state = EState::kOver;
    return;
  }
  // The folder itself is not charged, but is one of the entries.
  usage.entries = 1;
  auto level = std::make_unique<SLevel>();
  level->path = real;
  level->id = {status.device, status.inode};
  level->scan = std::make_unique<FsDirectoryScan>();
  if (level->scan->Open(real) != FsError::kNone) level->scan.reset();
  counted.insert(level->id);
  stack.push_back(std::move(level));
}

bool CWebFolderUsageWalk::Step(int32_t most) {
  std::unique_lock<std::mutex> guard(lock);
  if (state == EState::kWaiting) Begin();
  int32_t budget = std::max(most, 1);
  SLevel* read = nullptr;
  while (budget > 0 && state == EState::kWalking && read == nullptr) {
    if (stack.empty()) {
      if (toVisit.empty()) {
        state = EState::kOver;
        break;
      }
      const std::string path = std::move(toVisit.back());
      toVisit.pop_back();
      Visit(path);
      --budget;
      continue;
    }
    SLevel& top = *stack.back();
    if (top.scan != nullptr) {
      const size_t before = top.names.size();
      if (!ReadSome(top, budget)) read = &top;
      budget -= std::max<int32_t>(1, static_cast<int32_t>(top.names.size() - before));
      continue;
    }
    --budget;
    if (top.next >= top.names.size()) {
      stack.pop_back();
      continue;
    }
    Visit(JoinWalkPath(top.path, top.names[top.next++]));
  }
  if (read != nullptr) {
    // A folder read through: its names sorted beside the main loop (a folder may hold a
    // few hundred thousand), the names changed meanwhile merged in under the lock. The
    // level counts as being read until then, and only this thread touches its names.
    guard.unlock();
    std::sort(read->names.begin(), read->names.end());
    guard.lock();
    std::sort(read->touched.begin(), read->touched.end());
    std::vector<std::string> names;
    names.reserve(read->names.size() + read->touched.size());
    std::merge(std::make_move_iterator(read->names.begin()), std::make_move_iterator(read->names.end()),
               std::make_move_iterator(read->touched.begin()), std::make_move_iterator(read->touched.end()),
               std::back_inserter(names));
    names.erase(std::unique(names.begin(), names.end()), names.end());
    read->names = std::move(names);
    read->touched.clear();
    read->scan.reset();
  }
  return state != EState::kOver;
}

bool CWebFolderUsageWalk::ReadSome(SLevel& level, int32_t most) {
  std::vector<FsDirectoryEntry> entries;
  const bool more = level.scan->Read(std::min<size_t>(static_cast<size_t>(most), kNamesPerRead), &entries);
  for (FsDirectoryEntry& entry : entries) level.names.push_back(std::move(entry.name));
  // Read through, or no longer readable: what was read stands. Names changed meanwhile
  // are looked at whether the reading met them or not (Step merges them in).
  return more;
}

void CWebFolderUsageWalk::Visit(const std::string& path) {
  FileStatus status;
  if (FsLinkStat(path.c_str(), &status) != FsError::kNone) return;  // gone meanwhile
  if (!IsDirectoryMode(status.mode)) {
    // A copy under way, charged as it lands.
    if (LiesDirectlyInHiddenPlace(path)) return;
    ++usage.entries;
    usage.bytes += kWebFolderEntryBytes;
    if (IsRegularMode(status.mode)) {
      usage.bytes += status.size;
      usage.newest = std::max<TimeValue>(usage.newest, status.modifiedTime);
    }
    return;
  }
  const SFolderId id{status.device, status.inode};
  // Met before, at another place: counted there.
  if (!counted.insert(id).second) return;
  ++usage.entries;
  if (!IsBookkeepingFolder(path)) usage.bytes += kWebFolderEntryBytes;
  auto level = std::make_unique<SLevel>();
  level->path = path;
  level->id = id;
  level->scan = std::make_unique<FsDirectoryScan>();
  if (level->scan->Open(path.c_str()) != FsError::kNone) level->scan.reset();
  stack.push_back(std::move(level));
}

CWebFolderUsageWalk::SLevel* CWebFolderUsageWalk::LevelOf(const SFolderId& id) {
  for (const std::unique_ptr<SLevel>& level : stack) {
    if (level->id == id) return level.get();
  }
  return nullptr;
}

bool CWebFolderUsageWalk::HoldsLocked(const std::string& path) {
  if (state != EState::kWalking) return state == EState::kOver;
  std::string parent;
  std::string name;
  SplitWalkPath(path, parent, name);
  FileStatus status;
  if (FsStat(parent.c_str(), &status) != FsError::kNone || !IsDirectoryMode(status.mode)) return false;
  const SFolderId id{status.device, status.inode};
  if (SLevel* level = LevelOf(id)) {
    if (level->scan != nullptr) {
      level->touched.push_back(name);
      return false;
    }
    const auto at = std::lower_bound(level->names.begin(), level->names.end(), name);
    // A name the reading did not meet is never looked at: the figure holds it as absent.
    if (at == level->names.end() || *at != name) return true;
    return static_cast<size_t>(at - level->names.begin()) < level->next;
  }
  return counted.count(id) > 0;
}

SWebFolderUsage CWebFolderUsageWalk::GetUsage() const {
  std::lock_guard<std::mutex> guard(lock);
  return usage;
}

CWebFolderUsageWalk::CChange::CChange(CWebFolderUsageWalk* changed) : walk(changed) {
  if (walk != nullptr) hold = std::unique_lock<std::mutex>(walk->lock);
}

CWebFolderUsageWalk::CChange::~CChange() = default;

bool CWebFolderUsageWalk::CChange::Holds(const std::string& path) {
  return walk != nullptr && walk->HoldsLocked(path);
}

bool CWebFolderUsageWalk::CChange::HoldsFolder(const FileStatus& status) {
  if (walk == nullptr || walk->state == EState::kWaiting) return false;
  return walk->state == EState::kOver || walk->counted.count({status.device, status.inode}) > 0;
}

void CWebFolderUsageWalk::CChange::Made(const std::string& made) {
  if (walk == nullptr || walk->state != EState::kWalking || !walk->HoldsLocked(made)) return;
  FileStatus status;
  if (FsLinkStat(made.c_str(), &status) == FsError::kNone && IsDirectoryMode(status.mode)) {
    walk->counted.insert({status.device, status.inode});
  }
}

void CWebFolderUsageWalk::CChange::Moved(const std::string& from, const std::string& to) {
  if (walk == nullptr || walk->state != EState::kWalking) return;
  const std::string realFrom = RealWebFolderEntryPath(from);
  const std::string realTo = RealWebFolderEntryPath(to);
  FileStatus status;
  if (FsLinkStat(realTo.c_str(), &status) != FsError::kNone || !IsDirectoryMode(status.mode)) return;
  // The walk goes on in the folder where it went, whatever it had left to look at there.
  for (const std::unique_ptr<SLevel>& level : walk->stack) FollowMove(level->path, realFrom, realTo);
  for (std::string& path : walk->toVisit) FollowMove(path, realFrom, realTo);
  if (walk->counted.count({status.device, status.inode}) == 0) walk->toVisit.push_back(realTo);
}
