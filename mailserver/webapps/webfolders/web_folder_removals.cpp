// What DELETE and WEBFOLDERCLEAR take away from a web folder, hidden at once and removed
// by a worker thread (see web_folder_removals.h).
#include "mailserver/webapps/webfolders/web_folder_removals.h"

#include <string>
#include <utility>

#include "mailserver/webapps/webfolders/web_folder.h"
#include "mailserver/webapps/webfolders/web_folder_tree_removal.h"

namespace {

constexpr char kWorkerName[] = "Web folder removals";
// Entries removed in one step; a step takes about a millisecond.
constexpr int32_t kRemovedPerStep = 64;
// How long an idle worker rests before it looks for empty hidden folders again; work
// handed in wakes it at once.
constexpr int32_t kIdleRestMs = 60000;
// Only the program reads what is being removed.
constexpr uint32_t kHiddenFolderMode = 0700;

std::string WithSlash(const char* root) {
  std::string text(root != nullptr ? root : "");
  if (text.empty() || text.back() != '/') text.push_back('/');
  return text;
}

std::string LastName(const std::string& path) {
  std::string text(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The names of a folder's entries ("." and ".." left out); false when it cannot be read.
bool NamesIn(const std::string& folder, std::vector<std::string>& names) {
  FsDirectoryScan scan;
  if (scan.Open(folder.c_str()) != FsError::kNone) return false;
  std::vector<FsDirectoryEntry> entries;
  while (scan.Read(1024, &entries)) {
  }
  for (FsDirectoryEntry& entry : entries) names.push_back(std::move(entry.name));
  return scan.GetError() == FsError::kNone;
}

}  // namespace

CWebFolderRemovals::CWorker::CWorker(CWebFolderRemovals& owner) : CThread(kWorkerName), removals(owner) {}

CWebFolderRemovals::CWorker::~CWorker() { Stop(); }

int32_t CWebFolderRemovals::CWorker::RunOnce() {
  SJob job;
  if (!removals.TakeJob(job)) {
    removals.RemoveEmptyContainers();
    SleepUntilWoken(kIdleRestMs);
    return 1;
  }
  removals.RunJob(job, *this);
  return 1;
}

CWebFolderRemovals::CWebFolderRemovals() : worker(std::make_unique<CWorker>(*this)) {}

CWebFolderRemovals::~CWebFolderRemovals() {
  worker->RequestStop();
  {
    // A worker waiting for a count to end hears the stop too.
    std::lock_guard<std::mutex> guard(lock);
    changed.notify_all();
  }
  worker.reset();
}

CWebFolderRemovals::SHidden CWebFolderRemovals::Hide(const char* root, const std::vector<std::string>& entries) {
  SHidden hidden;
  std::lock_guard<std::mutex> guard(lock);
  const std::string container = WithSlash(root) + kWebFolderRemovalsName;
  const FsError made = FsMakeDirectory(container.c_str(), kHiddenFolderMode);
  FileStatus status;
  if (made != FsError::kNone && made != FsError::kExists) {
    hidden.firstError = made;
    return hidden;
  }
  // Never through a link: what is taken away stays inside the published folder.
  if (FsLinkStat(container.c_str(), &status) != FsError::kNone || !IsDirectoryMode(status.mode)) {
    hidden.firstError = FsError::kNotDirectory;
    return hidden;
  }
  if (made == FsError::kNone) hidden.addedBytes += kWebFolderEntryBytes;
  containers.insert(container);
  // A new folder of its own, so that names taken away at different times never meet.
  std::string place;
  FsError placed = FsError::kExists;
  while (placed == FsError::kExists) {
    place = container + "/" + std::to_string(++lastName);
    placed = FsMakeDirectory(place.c_str(), kHiddenFolderMode);
  }
  if (placed != FsError::kNone) {
    hidden.firstError = placed;
    return hidden;
  }
  hidden.addedBytes += kWebFolderEntryBytes;
  for (const std::string& entry : entries) {
    const FsError moved = FsRename(entry.c_str(), (place + "/" + LastName(entry)).c_str(), FsRenameMode::kNoReplace);
    if (moved == FsError::kNone) {
      ++hidden.moved;
    } else if (hidden.firstError == FsError::kNone) {
      hidden.firstError = moved;
    }
  }
  Queue(container, place);
  return hidden;
}

CWebFolderRemovals::SHidden CWebFolderRemovals::HideAll(const char* root) {
  std::vector<std::string> names;
  if (!NamesIn(WithSlash(root), names)) {
    SHidden unread;
    unread.firstError = FsError::kOther;
    return unread;
  }
  std::vector<std::string> entries;
  for (const std::string& name : names) {
    if (name != kWebFolderRemovalsName) entries.push_back(WithSlash(root) + name);
  }
  return entries.empty() ? SHidden() : Hide(root, entries);
}

void CWebFolderRemovals::Resume(const char* root) {
  const std::string container = WithSlash(root) + kWebFolderRemovalsName;
  FileStatus status;
  if (FsLinkStat(container.c_str(), &status) != FsError::kNone || !IsDirectoryMode(status.mode)) return;
  // Only what a removal put there: the folder holds one entry per DELETE or CLEAR.
  std::vector<std::string> left;
  NamesIn(container, left);
  std::lock_guard<std::mutex> guard(lock);
  containers.insert(container);
  for (const std::string& name : left) {
    const std::string path = container + "/" + name;
    if (pending.count(path) == 0) Queue(container, path);
  }
  // An empty hidden folder goes too.
  if (left.empty()) StartOrWake();
}

void CWebFolderRemovals::Queue(const std::string& container, const std::string& path) {
  queue.push_back({container, path});
  pending.insert(path);
  StartOrWake();
}

void CWebFolderRemovals::StartOrWake() {
  // The worker is started by the first work, and woken by every other.
  if (worker->Start(nullptr, 0) == 0) worker->Wake();
}

bool CWebFolderRemovals::TakeJob(SJob& job) {
  std::lock_guard<std::mutex> guard(lock);
  if (queue.empty()) return false;
  job = std::move(queue.front());
  queue.pop_front();
  return true;
}

void CWebFolderRemovals::RunJob(const SJob& job, CThread& thread) {
  auto taken = std::make_shared<int64_t>(0);
  CWebFolderTreeRemoval removal(job.path.c_str(), taken);
  bool more = true;
  while (more && thread.IsStopRequested() == 0) {
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return pauses == 0 || thread.IsStopRequested() != 0; });
      if (thread.IsStopRequested() != 0) break;
      inStep = true;
    }
    more = removal.Next(kRemovedPerStep);
    std::lock_guard<std::mutex> guard(lock);
    inStep = false;
    released[job.container] += *taken;
    *taken = 0;
    changed.notify_all();
  }
  std::lock_guard<std::mutex> guard(lock);
  // Cut short or failed: what is left stays hidden until the next Resume.
  pending.erase(job.path);
}

void CWebFolderRemovals::RemoveEmptyContainers() {
  std::lock_guard<std::mutex> guard(lock);
  if (!queue.empty() || pauses > 0) return;
  for (auto at = containers.begin(); at != containers.end();) {
    const FsError removed = FsRemoveDirectory(at->c_str());
    if (removed == FsError::kNone) released[*at] += kWebFolderEntryBytes;
    at = removed == FsError::kNone || removed == FsError::kNotFound ? containers.erase(at) : std::next(at);
  }
}

int64_t CWebFolderRemovals::ReleasedBelow(const std::string& root) const {
  int64_t total = 0;
  for (auto at = released.lower_bound(root); at != released.end() && at->first.compare(0, root.size(), root) == 0; ++at) {
    total += at->second;
  }
  return total;
}

int64_t CWebFolderRemovals::GetReleased(const char* root) {
  std::lock_guard<std::mutex> guard(lock);
  return ReleasedBelow(WithSlash(root));
}

int64_t CWebFolderRemovals::CountStill(const char* root, const std::function<void()>& count) {
  {
    std::unique_lock<std::mutex> guard(lock);
    ++pauses;
    changed.wait(guard, [this] { return !inStep; });
  }
  count();
  std::lock_guard<std::mutex> guard(lock);
  --pauses;
  changed.notify_all();
  return ReleasedBelow(WithSlash(root));
}
