// What DELETE and WEBFOLDERCLEAR take away from a web folder, hidden at once and removed
// by a worker thread (see web_folder_removals.h).
#include "mailserver/webapps/webfolders/web_folder_removals.h"

#include <string>
#include <utility>

#include "mailserver/webapps/webfolders/web_folder.h"
#include "mailserver/webapps/webfolders/web_folder_tree_removal.h"
#include "shared/platform/mount_points.h"

namespace {

constexpr char kWorkerName[] = "Web folder removals";
// Entries removed in one step; a step takes about a millisecond.
constexpr int32_t kRemovedPerStep = 64;
// How long an idle worker rests before it looks for empty hidden folders again; work
// handed in wakes it at once.
constexpr int32_t kIdleRestMs = 60000;
// Only the program reads what is being removed.
constexpr uint32_t kHiddenFolderMode = 0700;
// What a name given back gets when the name is taken again, and how many are tried.
constexpr char kNotRemovedSuffix[] = " (not removed)";
constexpr int32_t kGiveBackNames = 100;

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

// The path without its last name and without a trailing "/".
std::string FolderOfRemoval(const std::string& path) {
  std::string text(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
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

// The published folder's real path, the mount points the process sees, and those of them
// that lie below the folder (each the root of a file system no rename leaves).
struct SMountView {
  std::string realRoot;
  std::vector<std::string> points;
  std::vector<std::string> below;
};

SMountView ReadMountView(const std::string& root) {
  SMountView view;
  char real[kFsPathMax];
  view.realRoot = FsResolvePath(root.c_str(), real) ? real : root;
  while (view.realRoot.size() > 1 && view.realRoot.back() == '/') view.realRoot.pop_back();
  ReadMountPoints(&view.points);
  MountPointsAtOrBelow(view.points, view.realRoot, &view.below);
  std::erase(view.below, view.realRoot);
  return view;
}

// The mount point below the root, spelled inside the published folder (rootSlash).
std::string SpelledBelowRoot(const SMountView& view, const std::string& rootSlash, const std::string& point) {
  return rootSlash + point.substr(view.realRoot == "/" ? 1 : view.realRoot.size() + 1) + "/";
}

// The hidden place for an entry whose real path is given: at the root of the file system
// mounted below the published folder that holds it, else at the folder's root.
std::string ContainerFor(const SMountView& view, const std::string& rootSlash, const std::string& realEntry) {
  const std::string* nearest = nullptr;
  for (const std::string& point : view.below) {
    if (realEntry.compare(0, point.size(), point) == 0 && realEntry.size() > point.size() &&
        realEntry[point.size()] == '/' && (nearest == nullptr || point.size() > nearest->size())) {
      nearest = &point;
    }
  }
  return (nearest != nullptr ? SpelledBelowRoot(view, rootSlash, *nearest) : rootSlash) + kWebFolderRemovalsName;
}

// The mount points at or below a folder of the hidden place, spelled as the folder is:
// what its removal must leave alone.
std::vector<std::string> MountsToKeep(const std::string& folder) {
  std::vector<std::string> kept;
  char real[kFsPathMax];
  std::vector<std::string> points;
  if (!FsResolvePath(folder.c_str(), real) || !ReadMountPoints(&points)) return kept;
  const std::string realFolder(real);
  std::vector<std::string> found;
  MountPointsAtOrBelow(points, realFolder, &found);
  for (const std::string& point : found) kept.push_back(folder + point.substr(realFolder.size()));
  return kept;
}

void NoteFailure(CWebFolderRemovals::SHidden& hidden, FsError error, const std::string& text) {
  if (hidden.firstError != FsError::kNone) return;
  hidden.firstError = error;
  hidden.firstFailure = text;
}

}  // namespace

std::string RealWebFolderEntryPath(const std::string& path) {
  char real[kFsPathMax];
  if (!FsResolvePath(FolderOfRemoval(path).c_str(), real)) return path;
  const std::string folder(real);
  return (folder == "/" ? folder : folder + "/") + LastName(path);
}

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
  bool queued = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    queued = HideLocked(root, entries, hidden);
  }
  if (queued) StartOrWake();
  return hidden;
}

bool CWebFolderRemovals::HideLocked(const char* root, const std::vector<std::string>& entries, SHidden& hidden) {
  bool queued = false;
  const std::string rootSlash = WithSlash(root);
  const SMountView view = ReadMountView(rootSlash);
  // A new folder of their own in each hidden place, so that names taken away at
  // different times never meet.
  std::map<std::string, SJob> places;
  for (const std::string& entry : entries) {
    const std::string real = RealWebFolderEntryPath(entry);
    std::vector<std::string> mounted;
    MountPointsAtOrBelow(view.points, real, &mounted);
    if (!mounted.empty()) {
      NoteFailure(hidden, FsError::kBusy, entry + ": a file system is mounted at " + mounted.front());
      hidden.mounted.insert(hidden.mounted.end(), mounted.begin(), mounted.end());
      continue;
    }
    const std::string container = ContainerFor(view, rootSlash, real);
    auto place = places.find(container);
    if (place == places.end()) {
      const FsError made = FsMakeDirectory(container.c_str(), kHiddenFolderMode);
      FileStatus status;
      if (made != FsError::kNone && made != FsError::kExists) {
        NoteFailure(hidden, made, container + ": " + FsErrorText(made));
        continue;
      }
      // Never through a link: what is taken away stays inside the published folder.
      if (FsLinkStat(container.c_str(), &status) != FsError::kNone || !IsDirectoryMode(status.mode)) {
        NoteFailure(hidden, FsError::kNotDirectory, container + ": not a folder of its own");
        continue;
      }
      if (made == FsError::kNone) hidden.made.push_back(container);
      containers.insert(container);
      std::string folder;
      FsError placed = FsError::kExists;
      while (placed == FsError::kExists) {
        folder = container + "/" + std::to_string(++lastName);
        placed = FsMakeDirectory(folder.c_str(), kHiddenFolderMode);
      }
      if (placed != FsError::kNone) {
        NoteFailure(hidden, placed, folder + ": " + FsErrorText(placed));
        continue;
      }
      hidden.made.push_back(folder);
      place = places.emplace(container, SJob{container, folder, {}, nullptr, nullptr}).first;
    }
    const std::string target = place->second.path + "/" + LastName(entry);
    const FsError moved = FsRename(entry.c_str(), target.c_str(), FsRenameMode::kNoReplace);
    if (moved == FsError::kNone) {
      ++hidden.moved;
      hidden.moves.emplace_back(entry, target);
      place->second.origins[LastName(entry)] = entry;
    } else {
      NoteFailure(hidden, moved, entry + ": " + FsErrorText(moved));
    }
  }
  for (auto& [container, job] : places) {
    if (pauses > 0) {
      Queue(std::move(job));
      queued = true;
      continue;
    }
    // While no count walks, a small removal ends here and gives its usage back at once.
    std::string report;
    const bool more = StepJob(job, report, &hidden.givenBack);
    released[container] += *job.taken;
    *job.taken = 0;
    if (!report.empty()) {
      if (hidden.givenBackWhy.empty()) hidden.givenBackWhy = job.removal->GetFailureReason();
      reports.push_back(std::move(report));
    }
    if (more) {
      Queue(std::move(job));
      queued = true;
    } else if (FsRemoveDirectory(container.c_str()) == FsError::kNone) {
      // Nothing else in the hidden place: it goes too (it fails to while it holds more).
      containers.erase(container);
    }
  }
  return queued;
}

CWebFolderRemovals::SHidden CWebFolderRemovals::HideAll(const char* root) {
  std::vector<std::string> names;
  if (!NamesIn(WithSlash(root), names)) {
    SHidden unread;
    unread.firstError = FsError::kOther;
    unread.firstFailure = WithSlash(root) + ": cannot be read";
    return unread;
  }
  std::vector<std::string> entries;
  for (const std::string& name : names) {
    if (name != kWebFolderRemovalsName) entries.push_back(WithSlash(root) + name);
  }
  return entries.empty() ? SHidden() : Hide(root, entries);
}

void CWebFolderRemovals::Resume(const char* root) {
  const std::string rootSlash = WithSlash(root);
  const SMountView view = ReadMountView(rootSlash);
  std::vector<std::string> places{rootSlash + kWebFolderRemovalsName};
  for (const std::string& point : view.below) {
    places.push_back(SpelledBelowRoot(view, rootSlash, point) + kWebFolderRemovalsName);
  }
  for (const std::string& container : places) {
    FileStatus status;
    if (FsLinkStat(container.c_str(), &status) != FsError::kNone || !IsDirectoryMode(status.mode)) continue;
    // Only what a removal put there: the folder holds one entry per DELETE or CLEAR.
    std::vector<std::string> left;
    NamesIn(container, left);
    {
      std::lock_guard<std::mutex> guard(lock);
      containers.insert(container);
      for (const std::string& name : left) {
        const std::string path = container + "/" + name;
        if (pending.count(path) == 0) Queue({container, path, {}, nullptr, nullptr});
      }
    }
    // Work for the worker, or an empty hidden folder to go.
    StartOrWake();
  }
}

void CWebFolderRemovals::Queue(SJob job) {
  pending.insert(job.path);
  queue.push_back(std::move(job));
}

void CWebFolderRemovals::StartOrWake() {
  // The worker is started by the first work, and woken by every other; never under the
  // lock, which the worker takes inside the thread's own.
  if (worker->Start(nullptr, 0) == 0) worker->Wake();
}

bool CWebFolderRemovals::TakeJob(SJob& job) {
  std::lock_guard<std::mutex> guard(lock);
  if (queue.empty()) return false;
  job = std::move(queue.front());
  queue.pop_front();
  return true;
}

bool CWebFolderRemovals::StepJob(SJob& job, std::string& report, std::vector<std::string>* givenBack) {
  if (job.removal == nullptr) {
    job.taken = std::make_shared<int64_t>(0);
    // The folder made in the hidden place costs nothing; all in it does.
    job.removal = std::make_shared<CWebFolderTreeRemoval>(job.path.c_str(), job.taken, false);
    job.removal->Keep(MountsToKeep(job.path));
  }
  const bool more = job.removal->Next(kRemovedPerStep);
  if (!more && job.removal->GetStatus() != 200) report = GiveBack(job, givenBack);
  return more;
}

void CWebFolderRemovals::RunJob(SJob& job, CThread& thread) {
  bool more = true;
  while (more && thread.IsStopRequested() == 0) {
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return pauses == 0 || thread.IsStopRequested() != 0; });
      if (thread.IsStopRequested() != 0) break;
      inStep = true;
    }
    std::string report;
    more = StepJob(job, report, nullptr);
    std::lock_guard<std::mutex> guard(lock);
    inStep = false;
    if (!report.empty()) reports.push_back(std::move(report));
    released[job.container] += *job.taken;
    *job.taken = 0;
    changed.notify_all();
  }
  std::lock_guard<std::mutex> guard(lock);
  // Cut short: what is left stays hidden until the next Resume.
  pending.erase(job.path);
}

std::string CWebFolderRemovals::GiveBack(const SJob& job, std::vector<std::string>* givenBack) {
  std::vector<std::string> left;
  NamesIn(job.path, left);
  std::string text = "Could not remove " + job.removal->GetFailure();
  // Where it was taken from, else in the folder the hidden place belongs to: where a
  // client sees it again.
  const std::string folder = FolderOfRemoval(job.container) + "/";
  for (const std::string& name : left) {
    const std::string from = job.path + "/" + name;
    const auto origin = job.origins.find(name);
    std::string target = origin != job.origins.end() ? origin->second : folder + name;
    FsError moved = FsRename(from.c_str(), target.c_str(), FsRenameMode::kNoReplace);
    if (moved != FsError::kNone && origin != job.origins.end()) {
      target = folder + name;
      moved = FsRename(from.c_str(), target.c_str(), FsRenameMode::kNoReplace);
    }
    for (int32_t attempt = 1; moved == FsError::kExists && attempt <= kGiveBackNames; ++attempt) {
      target = folder + name + kNotRemovedSuffix + (attempt > 1 ? " " + std::to_string(attempt) : "");
      moved = FsRename(from.c_str(), target.c_str(), FsRenameMode::kNoReplace);
    }
    text += moved == FsError::kNone ? "; what is left is back at " + target
                                    : "; what is left stays at " + from + " (" + FsErrorText(moved) + ")";
    if (moved == FsError::kNone && givenBack != nullptr) givenBack->push_back(target);
  }
  FsRemoveDirectory(job.path.c_str());
  return text;
}

void CWebFolderRemovals::TakeReports(std::vector<std::string>& lines) {
  std::lock_guard<std::mutex> guard(lock);
  for (std::string& line : reports) lines.push_back(std::move(line));
  reports.clear();
}

void CWebFolderRemovals::RemoveEmptyContainers() {
  std::lock_guard<std::mutex> guard(lock);
  if (!queue.empty() || pauses > 0) return;
  for (auto at = containers.begin(); at != containers.end();) {
    const FsError removed = FsRemoveDirectory(at->c_str());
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
