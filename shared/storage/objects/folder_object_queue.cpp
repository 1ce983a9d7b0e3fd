// CFolderObjectQueue: construction, configuration, opening, names, counters and locks.
// Iteration, file operations and moves live in folder_queue_*.cpp.
#include "shared/storage/objects/folder_object_queue.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/files/directories.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/threads/critical_section.h"
#include "shared/base/threads/shared_mutex.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/platform/file_system.h"
#include "shared/storage/objects/object_file_name.h"
#include "shared/storage/objects/object_file_writer.h"
#include "shared/storage/stored_formats.h"

namespace {

// A new folder is given a moment before it is used.
constexpr int32_t kNewFolderSettleMs = 50;
// A temporary object file untouched this long belongs to a writer that died.
constexpr TimeValue kStaleTempFileSeconds = 24 * 60 * 60;

// The text with separators made '/'; null or empty gives an empty string.
void CopyWithSlashes(const char* text, CXStr& out) {
  out.SetText(text);
  for (char* c = out.Data(); c != nullptr && *c != 0; ++c) {
    if (*c == '\\') *c = '/';
  }
}

bool IsEmptyText(const char* text) { return text == nullptr || *text == 0; }

}  // namespace

CFolderObjectQueue::CFolderObjectQueue() { ResetMembers(); }

CFolderObjectQueue::CFolderObjectQueue(const char* newPrefix, const char* newFolder,
                                       int32_t newRenameFlag) {
  ResetMembers();
  SetPrefix(newPrefix);
  SetFolder(newFolder);
  renameFlag = newRenameFlag;
}

CFolderObjectQueue::CFolderObjectQueue(const char* newPrefix, const char* newFolder,
                                       CStoredObject* object)
    : CFolderObjectQueue(newPrefix, newFolder, 1) {
  Add(object);
}

CFolderObjectQueue::~CFolderObjectQueue() = default;

void CFolderObjectQueue::ResetMembers() {
  prefix.SetText(nullptr);
  prefixLength = 0;
  folder.SetText(nullptr);
  altFolder.SetText(nullptr);
  hasAltFolder = false;
  openState = 0;
  scan.reset();
  limit = kFolderQueueDefaultLimit;
  renameFlag = 1;
  badFileFlag = 1;
}

// --- Configuration ---------------------------------------------------------------------

void CFolderObjectQueue::SetPrefix(const char* text) {
  CSingleLock guard(GetLock(), 1);
  if (std::strcmp(prefix.GetTextOrEmpty(), text != nullptr ? text : "") == 0) return;
  prefix.SetText(text);
  prefixLength = prefix.GetLength();
  // A queue that could not open for want of a prefix may open now.
  Invalidate();
}

void CFolderObjectQueue::SetFolder(const char* path) {
  CSingleLock guard(GetLock(), 1);
  CXStr newFolder;
  if (!IsEmptyText(path)) {
    newFolder.SetText(path);
    EnsureTrailingBackslash(newFolder);
  }
  if (folder.GetLength() > 0 && std::strcmp(folder.GetTextOrEmpty(), newFolder.GetTextOrEmpty()) == 0) {
    return;
  }
  folder.Take(newFolder);
  Invalidate();
}

void CFolderObjectQueue::SetAlternativeFolder(const char* path) {
  CSingleLock guard(GetLock(), 1);
  hasAltFolder = !IsEmptyText(path);
  CopyWithSlashes(hasAltFolder ? path : nullptr, altFolder);
  if (hasAltFolder) EnsureTrailingBackslash(altFolder);
}

const char* CFolderObjectQueue::GetAlternativeFolder() const {
  return hasAltFolder ? altFolder.GetTextOrEmpty() : nullptr;
}

void CFolderObjectQueue::GetBadFileFolder(CXStr& out) const {
  if (hasAltFolder) {
    out.Assign(altFolder);
    return;
  }
  // The parent of the queue's folder (its text up to the separator before its name).
  const char* text = folder.GetTextOrEmpty();
  int32_t end = folder.GetLength();
  if (end > 0 && text[end - 1] == '/') --end;
  int32_t parentLength = end;
  while (parentLength > 0 && text[parentLength - 1] != '/') --parentLength;
  out.SetBytes(parentLength, text);
  out.Append(kBadObjectFolderName);
  out.Append("/");
  // A queue that lives in a folder of that very name keeps its bad files below itself.
  if (std::strcmp(out.GetTextOrEmpty(), folder.GetTextOrEmpty()) == 0) {
    out.Assign(folder);
    out.Append(kBadObjectFolderName);
    out.Append("/");
  }
}

void CFolderObjectQueue::EnableLocking(int32_t flag) {
  if (flag != 0) SetLock(std::make_shared<CCriticalSection>());
}

bool CFolderObjectQueue::UseSharedMutex() {
  if (folder.GetLength() == 0) return false;
  // The absolute path, so that processes started in different folders meet on one name.
  char* absolute = MakeAbsolutePath(folder.GetTextOrEmpty());
  if (absolute == nullptr) return false;
  auto mutex = std::make_shared<CSharedMutex>(0, absolute);
  std::free(absolute);
  // Without a handle every Lock would fail and the queue would run unlocked.
  if (!mutex->HasHandle()) return false;
  SetLock(std::move(mutex));
  return true;
}

// --- Opening -----------------------------------------------------------------------------

int32_t CFolderObjectQueue::Open() {
  int32_t state = openState;
  if (state == 1) return kQueueOk;
  if (state == -1) return kQueueFolderFailed;
  CSingleLock guard(GetLock(), 1);
  return OpenLocked();
}

int32_t CFolderObjectQueue::OpenLocked() {
  // Another thread may have opened the queue while this one waited for the lock.
  if (openState == 1) return kQueueOk;
  if (openState == -1) return kQueueFolderFailed;
  openState = -1;
  if (folder.GetLength() == 0 || prefix.GetLength() == 0) return kQueueNotConfigured;

  scan = std::make_unique<CDirectoryScan>(folder.GetTextOrEmpty());
  scan->SetPattern(kFolderQueuePattern);
  scan->SetFlags(kScanFiles);
  if (scan->Exists()) {
    TimeValue folderTime = scan->GetModifiedTime(true, nullptr);
    time = folderTime > 0 ? folderTime : GetCachedTime();
    RemoveStaleTempFiles();
    count = CountObjectFiles();
    openState = 1;
    return kQueueOk;
  }
  time = GetCachedTime();
  count = 0;
  if (!CreateDirectoryPath(folder.GetTextOrEmpty(), kPrivateFolderMode)) {
    return kQueueFolderFailed;
  }
  SleepMs(kNewFolderSettleMs);
  openState = 1;
  return kQueueOk;
}

int32_t CFolderObjectQueue::CountObjectFiles() const {
  // A scan of its own, so that an iteration in progress keeps its place.
  CDirectoryScan files(folder.GetTextOrEmpty());
  files.SetPattern(kFolderQueuePattern);
  files.SetFlags(kScanFiles);
  return files.CountFiles(false);
}

void CFolderObjectQueue::RemoveStaleTempFiles() {
  CDirectoryScan temporaries(folder.GetTextOrEmpty());
  CXStr pattern(kObjectFileTempPrefix);
  pattern.Append("*");
  temporaries.SetPattern(pattern.GetTextOrEmpty());
  temporaries.SetFlags(kScanFiles);
  const TimeValue cutoff = ReadSystemClock() - kStaleTempFileSeconds;
  for (CFileSystemItem* entry = temporaries.First(); entry != nullptr;
       entry = temporaries.Next()) {
    if (IsObjectTempFileName(entry->GetPath()) &&
        entry->GetModifiedTime(false, nullptr) < cutoff) {
      entry->Delete(false);
    }
    temporaries.RecycleEntry(&entry);
  }
}

void CFolderObjectQueue::Invalidate() {
  openState = 0;
  count = 0;
}

bool CFolderObjectQueue::BuildFileName(CXStr& out, const char* id, bool alsoDot) {
  CSingleLock guard(GetLock(), 1);
  if (Open() != kQueueOk || scan == nullptr) {
    out.Empty();
    return false;
  }
  return BuildObjectFileName(out, scan->GetPath(), prefix.GetTextOrEmpty(), id, alsoDot);
}

bool CFolderObjectQueue::BuildFileNameFor(CXStr& out, CStoredObject* object, bool alsoDot) {
  if (object == nullptr) {
    out.Empty();
    return false;
  }
  return BuildFileName(out, object->GetId(), alsoDot);
}

// --- Counters, time, pops ------------------------------------------------------------------

bool CFolderObjectQueue::HasRoom() {
  Open();
  return CCountedObjectQueue::HasRoom();
}

int32_t CFolderObjectQueue::ResetCounters() { return CCountedObjectQueue::ResetCounters(); }

int32_t CFolderObjectQueue::GetCount() {
  Open();
  return count;
}

int32_t CFolderObjectQueue::AddCount(int32_t n) { return CCountedObjectQueue::AddCount(n); }

int64_t CFolderObjectQueue::AddSize(int64_t n) { return CCountedObjectQueue::AddSize(n); }

TimeValue CFolderObjectQueue::GetTime() {
  Open();
  return time;
}

std::unique_ptr<CStoredObject> CFolderObjectQueue::PopFirst() { return LockedPopFirst(); }

std::unique_ptr<CStoredObject> CFolderObjectQueue::PopNext() { return LockedPopNext(); }

std::unique_ptr<CStoredObject> CFolderObjectQueue::LockedPopFirst() {
  CSingleLock guard(GetLock(), 1);
  return CObjectQueue::PopFirst();
}

std::unique_ptr<CStoredObject> CFolderObjectQueue::LockedPopNext() {
  CSingleLock guard(GetLock(), 1);
  return CObjectQueue::PopNext();
}
