// CFolderObjectQueue: walking the folder, loading its files, and setting aside the files
// that cannot be loaded.
#include "shared/storage/objects/folder_object_queue.h"

#include <cstring>
#include <new>

#include "shared/base/files/directories.h"
#include "shared/base/files/file_move.h"
#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/unique_names.h"
#include "shared/base/os/diagnostic_log.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/storage/objects/object_file_name.h"

namespace {

// Numbered names are tried again when another writer takes the free name first.
constexpr int kBadFileMoveTries = 4;

// The text behind the last '.' of the file name, or null when the name has none.
const char* ExtensionOf(const char* path) {
  const char* dot = std::strrchr(PathLeafStart(path), '.');
  return dot != nullptr ? dot + 1 : nullptr;
}

// The file's modification time, or now when it reports none.
TimeValue FileTimeOrNow(const char* path) {
  TimeValue modified = GetFileModifiedTime(path);
  return modified != 0 ? modified : GetCachedTime();
}

}  // namespace

std::unique_ptr<CStoredObject> CFolderObjectQueue::GetFirst(int32_t loadNow) {
  return Iterate(true, loadNow);
}

std::unique_ptr<CStoredObject> CFolderObjectQueue::GetNext(int32_t loadNow) {
  return Iterate(false, loadNow);
}

std::unique_ptr<CStoredObject> CFolderObjectQueue::Iterate(bool first, int32_t loadNow) {
  CSingleLock guard(GetLock(), 1);
  if (Open() != kQueueOk) return nullptr;
  CFileSystemItem* entry = first ? scan->First() : scan->Next();
  while (entry != nullptr) {
    NormaliseFileName(entry);
    std::unique_ptr<CStoredObject> object = LoadEntry(entry, loadNow);
    scan->RecycleEntry(&entry);
    if (object != nullptr) return object;  // the scan stays positioned on it
    entry = scan->Next();
  }
  return nullptr;
}

std::unique_ptr<CStoredObject> CFolderObjectQueue::LoadEntry(CFileSystemItem* entry,
                                                             int32_t loadNow) {
  const char* path = entry->GetPath();
  auto stream = std::unique_ptr<CFileStream>(new (std::nothrow) CFileStream());
  if (stream == nullptr) return nullptr;  // out of memory: the file is not at fault
  // A file that does not open now (no descriptor left, a permission being fixed) is not
  // known to be bad: it stays where it is and the next pass tries it again.
  if (stream->OpenPath(path, 0) != kStreamOk) return nullptr;
  std::unique_ptr<CStoredObject> object;
  if (LoadQZVMLObject(stream, object, ExtensionOf(path), loadNow) != 0) {
    HandleBadFile(entry);
    return nullptr;
  }
  // No object: a kind of file the factory does not handle, passed over.
  if (object == nullptr) return nullptr;
  object->SetFileTime(FileTimeOrNow(path));
  object->SetPath(path);
  return object;
}

void CFolderObjectQueue::NormaliseFileName(CFileSystemItem* entry) {
  if (renameFlag == 0) return;
  const char* path = entry->GetPath();
  const char* leaf = PathLeafStart(path);
  const char* dot = leaf != nullptr ? std::strrchr(leaf, '.') : nullptr;
  if (dot == nullptr) return;
  const char* rest = leaf;
  if (prefixLength > 0 && dot - leaf >= prefixLength &&
      std::memcmp(leaf, prefix.GetTextOrEmpty(), static_cast<size_t>(prefixLength)) == 0) {
    rest += prefixLength;
  }
  if (rest == dot) return;
  CXStr safe;
  safe.SetBytes(static_cast<int32_t>(dot - rest), rest);
  SanitiseFileNameBuf(safe, true, true);
  if (std::memcmp(safe.GetTextOrEmpty(), rest, static_cast<size_t>(dot - rest)) == 0) return;
  CXStr renamed(scan->GetPath());
  renamed.Append(prefix.GetTextOrEmpty());
  renamed.AppendStr(safe);
  renamed.Append(dot);
  // Never over another object's file: when the clean name is taken the file keeps its own.
  if (MoveFileText(path, renamed.GetTextOrEmpty())) entry->SetPath(renamed.GetTextOrEmpty());
}

void CFolderObjectQueue::HandleBadFile(CFileSystemItem* entry) {
  if (badFileFlag == 0) return;
  CXStr badFolder;
  GetBadFileFolder(badFolder);
  CreateDirectoryPath(badFolder.GetTextOrEmpty(), kPrivateFolderMode);
  CXStr target;
  for (int attempt = 0; attempt < kBadFileMoveTries; ++attempt) {
    if (!MapToBadFileFolder(entry->GetPath(), target)) return;
    // Bad files of the same name (from this queue or its neighbours) are all kept; a
    // taken name gets a counter behind it, so the identifier stays readable.
    MakeUniqueFileNameBuf(target, false);
    if (MoveFileText(entry->GetPath(), target.GetTextOrEmpty())) {
      // An operator has to find out why mail went missing from the queue.
      WriteDiagnosticLine("The file %s could not be loaded and was set aside as %s",
                          entry->GetPath(), target.GetTextOrEmpty());
      // The file may or may not have been counted (files others put in the folder are
      // not); the files still there are the true count.
      count = CountObjectFiles();
      return;
    }
    if (!FileExists(entry->GetPath())) return;  // gone already: nothing to set aside
  }
  WriteDiagnosticLine("The file %s could not be loaded and could not be set aside",
                      entry->GetPath());
}

int32_t CFolderObjectQueue::Skip(int32_t n) {
  if (n == 0 || (n < 0 && n != -1)) return 0;
  CSingleLock guard(GetLock(), 1);
  if (Open() != kQueueOk) return 0;
  int32_t steps = 0;
  while (n == -1 || steps < n) {
    CFileSystemItem* entry = scan->Next();
    ++steps;
    if (entry == nullptr) break;
    scan->RecycleEntry(&entry);
  }
  return steps;
}

int32_t CFolderObjectQueue::SkipUntilTime(TimeValue t) {
  if (t == 0 || (t < 0 && t != -1)) return 0;
  CSingleLock guard(GetLock(), 1);
  if (Open() != kQueueOk) return 0;
  int32_t steps = 0;
  for (;;) {
    CFileSystemItem* entry = scan->Next();
    ++steps;
    if (entry == nullptr) break;
    TimeValue modified = entry->GetModifiedTime(false, nullptr);
    scan->RecycleEntry(&entry);
    if (t != -1 && modified >= t) break;
  }
  return steps;
}

std::unique_ptr<CStoredObject> CFolderObjectQueue::LoadById(const char* id) {
  if (id == nullptr || *id == 0) return nullptr;
  CSingleLock guard(GetLock(), 1);
  if (Open() != kQueueOk) return nullptr;
  auto stream = std::unique_ptr<CFileStream>(new (std::nothrow) CFileStream());
  if (stream == nullptr) return nullptr;
  CXStr path;
  // The name every writer here uses, then the one with the identifier's '.' kept.
  if (!BuildFileName(path, id, true) || stream->OpenPath(path.GetTextOrEmpty(), 0) != kStreamOk) {
    if (!BuildFileName(path, id, false) ||
        stream->OpenPath(path.GetTextOrEmpty(), 0) != kStreamOk) {
      return nullptr;
    }
  }
  std::unique_ptr<CStoredObject> object;
  LoadQZVMLObject(stream, object, kQzmlType, 1);
  if (object != nullptr) {
    object->SetFileTime(FileTimeOrNow(path.GetTextOrEmpty()));
    object->SetPath(path.GetTextOrEmpty());
  }
  return object;
}
