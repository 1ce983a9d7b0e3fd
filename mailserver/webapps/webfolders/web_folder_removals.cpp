// What DELETE and WEBFOLDERCLEAR take away from a web folder, hidden at once and removed
// by a worker thread (see web_folder_removals.h).
#include "mailserver/webapps/webfolders/web_folder_removals.h"

#include <cstring>
#include <string>
#include <utility>

#include "mailserver/webapps/webfolders/web_folder.h"
#include "mailserver/webapps/webfolders/web_folder_tree_removal.h"
#include "shared/base/files/temp_names.h"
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
// The name of a copy under way in a hidden place, before its number.
constexpr char kCopyPrefix[] = "copy-";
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
  std::vector<SMountEntry> entries;
  std::vector<std::string> points;
  std::vector<std::string> below;
};

SMountView ReadMountView(const std::string& root) {
  SMountView view;
  char real[kFsPathMax];
  view.realRoot = FsResolvePath(root.c_str(), real) ? real : root;
  while (view.realRoot.size() > 1 && view.realRoot.back() == '/') view.realRoot.pop_back();
  ReadMountEntries(&view.entries);
  for (const SMountEntry& entry : view.entries) view.points.push_back(entry.point);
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

// The hidden places of the published folder: at its root, and at the root of every file
// system mounted below it.
std::vector<std::string> HiddenPlacesOf(const SMountView& view, const std::string& rootSlash) {
  std::vector<std::string> places{rootSlash + kWebFolderRemovalsName};
  for (const std::string& point : view.below) {
    places.push_back(SpelledBelowRoot(view, rootSlash, point) + kWebFolderRemovalsName);
  }
  return places;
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

// Whether an entry of a hidden place is one the program puts there: a removal's folder
// (a number), a copy under way, or the temporary file a copy is written through.
bool IsProgramsEntry(const std::string& name, bool isDirectory) {
  if (isDirectory) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
  }
  return name.rfind(kCopyPrefix, 0) == 0 ||
         (name.rfind(kTempNamePrefix, 0) == 0 && name.size() > std::strlen(kTempNameSuffix) &&
          name.compare(name.size() - std::strlen(kTempNameSuffix), std::string::npos, kTempNameSuffix) == 0);
}

// Whether a folder found where a hidden place belongs is one the program made: it holds
// nothing but what the program puts there. A user's folder that the file system takes
// for it (one that ignores letter case) is never emptied as one.
bool HoldsOnlyProgramsEntries(const std::string& container) {
  std::vector<std::string> names;
  if (!NamesIn(container, names)) return false;
  for (const std::string& name : names) {
    FileStatus status;
    if (FsLinkStat((container + "/" + name).c_str(), &status) != FsError::kNone) continue;
    if (!IsProgramsEntry(name, IsDirectoryMode(status.mode))) return false;
  }
  return true;
}

// Makes the hidden place when it is missing (made: it was); kNotDirectory when what is
// there is no folder of its own: never through a link, so that what is taken away stays
// inside the published folder; kAccessDenied when a folder found there (not known to be
// the program's) holds what the program never put there.
FsError MakeHiddenPlace(const std::string& container, bool known, bool& made) {
  const FsError error = FsMakeDirectory(container.c_str(), kHiddenFolderMode);
  if (error != FsError::kNone && error != FsError::kExists) return error;
  made = error == FsError::kNone;
  FileStatus status;
  if (FsLinkStat(container.c_str(), &status) != FsError::kNone || !IsDirectoryMode(status.mode)) {
    return FsError::kNotDirectory;
  }
  if (!made && !known && !HoldsOnlyProgramsEntries(container)) return FsError::kAccessDenied;
  return FsError::kNone;
}

// What a hidden place that could not be used is, for the log and the answer.
std::string HiddenPlaceRefusal(const std::string& container, FsError error) {
  if (error == FsError::kNotDirectory) return container + ": not a folder of its own";
  if (error == FsError::kAccessDenied) return container + ": not the program's folder (left alone)";
  return container + ": " + FsErrorText(error);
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

CWebFolderRemovals::SHidden CWebFolderRemovals::Hide(const char* root, const std::vector<std::string>& entries,
                                                     bool removeSomeAtOnce) {
  SHidden hidden;
  bool queued = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    queued = HideLocked(root, entries, removeSomeAtOnce, hidden);
  }
  if (queued) StartOrWake();
  return hidden;
}

bool CWebFolderRemovals::HideLocked(const char* root, const std::vector<std::string>& entries, bool removeSomeAtOnce,
                                    SHidden& hidden) {
  const std::string rootSlash = WithSlash(root);
  const SMountView view = ReadMountView(rootSlash);
  // A file system mounted since the last load may hold what a removal cut short left.
  bool queued = ResumeLocked(HiddenPlacesOf(view, rootSlash), true);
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
    // A folder mounted a second time inside the published folder: writes there after
    // the DELETE would land in what is being removed, answered and then lost.
    FileStatus status;
    std::vector<std::string> again;
    if (FsLinkStat(real.c_str(), &status) == FsError::kNone && IsDirectoryMode(status.mode)) {
      BindMountsOf(view.entries, real, status.device, view.realRoot, &again);
    }
    if (!again.empty()) {
      NoteFailure(hidden, FsError::kBusy, entry + ": it is mounted again at " + again.front());
      hidden.mounted.insert(hidden.mounted.end(), again.begin(), again.end());
      continue;
    }
    const std::string container = ContainerFor(view, rootSlash, real);
    auto place = places.find(container);
    if (place == places.end()) {
      bool made = false;
      const FsError error = MakeHiddenPlace(container, containers.count(container) > 0, made);
      if (error != FsError::kNone) {
        NoteFailure(hidden, error, HiddenPlaceRefusal(container, error));
        continue;
      }
      if (made) hidden.made.push_back(container);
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
    if (IsCountedLocked(container) || !removeSomeAtOnce) {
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
  bool found = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    found = ResumeLocked(HiddenPlacesOf(view, rootSlash), false);
  }
  // Work for the worker, or an empty hidden folder to go.
  if (found) StartOrWake();
}

bool CWebFolderRemovals::ResumeLocked(const std::vector<std::string>& places, bool onlyNew) {
  bool found = false;
  for (const std::string& container : places) {
    if (onlyNew && (containers.count(container) > 0 || refusedPlaces.count(container) > 0)) continue;
    FileStatus status;
    if (FsLinkStat(container.c_str(), &status) != FsError::kNone || !IsDirectoryMode(status.mode)) continue;
    if (containers.count(container) == 0 && !HoldsOnlyProgramsEntries(container)) {
      if (refusedPlaces.insert(container).second) {
        reports.push_back("Could not resume the removals in " + HiddenPlaceRefusal(container, FsError::kAccessDenied));
      }
      continue;
    }
    found = true;
    // Only what a removal or a copy put there: the folder holds one folder per DELETE or
    // CLEAR, and a file per copy under way.
    std::vector<std::string> left;
    NamesIn(container, left);
    containers.insert(container);
    for (const std::string& name : left) {
      const std::string path = container + "/" + name;
      FileStatus entry;
      if (FsLinkStat(path.c_str(), &entry) == FsError::kNone && !IsDirectoryMode(entry.mode)) {
        // A copy a stop cut short, never charged; while copies are under way, a file may
        // be one of theirs.
        if (copies.empty()) FsRemoveFile(path.c_str());
        continue;
      }
      if (pending.count(path) == 0) Queue({container, path, {}, nullptr, nullptr});
    }
  }
  return found;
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
  // The first removal in a folder no count walks: one waiting for a count holds no other.
  for (auto at = queue.begin(); at != queue.end(); ++at) {
    if (IsCountedLocked(at->container)) continue;
    job = std::move(*at);
    queue.erase(at);
    return true;
  }
  return false;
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
      std::lock_guard<std::mutex> guard(lock);
      if (IsCountedLocked(job.container)) {
        // A count of its folder began: it waits in the queue, and the worker goes on
        // with removals elsewhere.
        queue.push_front(std::move(job));
        return;
      }
      inStep = true;
      stepContainer = job.container;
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
  for (auto at = containers.begin(); at != containers.end();) {
    // A hidden place a count walks stays until it has ended; one that still holds
    // anything (a removal waiting in the queue) is not removed.
    if (IsCountedLocked(*at)) {
      ++at;
      continue;
    }
    const FsError removed = FsRemoveDirectory(at->c_str());
    at = removed == FsError::kNone || removed == FsError::kNotFound ? containers.erase(at) : std::next(at);
  }
}

bool CWebFolderRemovals::IsCountedLocked(const std::string& container) const {
  for (const std::string& root : counting) {
    if (container.compare(0, root.size(), root) == 0) return true;
  }
  return false;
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
  const std::string rootSlash = WithSlash(root);
  const SMountView view = ReadMountView(rootSlash);
  bool found = false;
  {
    std::unique_lock<std::mutex> guard(lock);
    // A file system mounted since the last load: what a removal cut short left there is
    // removed, and goes off the usage as any removal, rather than counted for ever.
    found = ResumeLocked(HiddenPlacesOf(view, rootSlash), true);
    counting.insert(rootSlash);
    // Removals elsewhere go on; one in this folder ends its step first.
    changed.wait(guard, [&] { return !inStep || stepContainer.compare(0, rootSlash.size(), rootSlash) != 0; });
  }
  if (found) StartOrWake();
  count();
  int64_t releasedThen = 0;
  bool waiting = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    counting.erase(counting.find(rootSlash));
    changed.notify_all();
    releasedThen = ReleasedBelow(rootSlash);
    // A hidden place the worker found empty meanwhile was left for after the count, and
    // the worker rests until work comes: it would stay for a whole rest.
    const auto below = containers.lower_bound(rootSlash);
    waiting = !queue.empty() || (below != containers.end() && below->compare(0, rootSlash.size(), rootSlash) == 0);
  }
  // Removals the count held back, and hidden places it kept, go on.
  if (waiting) StartOrWake();
  return releasedThen;
}

std::string CWebFolderRemovals::PlaceCopy(const char* root, const std::string& target) {
  const std::string rootSlash = WithSlash(root);
  std::lock_guard<std::mutex> guard(lock);
  const std::string container = ContainerFor(ReadMountView(rootSlash), rootSlash, RealWebFolderEntryPath(target));
  bool made = false;
  if (MakeHiddenPlace(container, containers.count(container) > 0, made) != FsError::kNone) return "";
  containers.insert(container);
  for (;;) {
    const std::string file = container + "/" + kCopyPrefix + std::to_string(++lastName);
    FsScopedStream stream(FsOpenStream(file.c_str(), "wbx"));
    if (stream != nullptr) {
      copies.insert(file);
      return file;
    }
    if (FileStatus status; FsLinkStat(file.c_str(), &status) != FsError::kNone) return "";
  }
}

void CWebFolderRemovals::EndCopy(const std::string& file) {
  std::lock_guard<std::mutex> guard(lock);
  copies.erase(file);
  FsRemoveFile(file.c_str());
  // The hidden place goes with its last copy, as with its last removal.
  const std::string container = FolderOfRemoval(file);
  if (FsRemoveDirectory(container.c_str()) == FsError::kNone) containers.erase(container);
}
