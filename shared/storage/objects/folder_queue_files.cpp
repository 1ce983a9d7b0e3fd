// CFolderObjectQueue: writing, opening, removing and renaming object files, and the
// folder-wide deletes, copies and moves.
#include "shared/storage/objects/folder_object_queue.h"

#include <cstring>
#include <new>

#include "shared/base/files/directories.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_move.h"
#include "shared/base/threads/single_lock.h"
#include "shared/storage/objects/object_file_name.h"
#include "shared/storage/objects/object_file_writer.h"
#include "shared/storage/objects/qzml_header.h"

namespace {

bool IsEmptyText(const char* text) { return text == nullptr || *text == 0; }

}  // namespace

bool CFolderObjectQueue::IsInFolder(const char* path) const {
  if (path == nullptr || folder.GetLength() == 0) return false;
  size_t folderLength = static_cast<size_t>(folder.GetLength());
  if (std::strncmp(path, folder.GetTextOrEmpty(), folderLength) != 0) return false;
  const char* leaf = path + folderLength;
  return *leaf != 0 && PathLeafStart(leaf) == leaf;
}

bool CFolderObjectQueue::ObjectFilePath(CStoredObject* object, CXStr& out) {
  const char* own = object->GetPath();
  if (IsInFolder(own)) {
    out.SetText(own);
    return true;
  }
  if (IsEmptyText(object->GetId())) return false;
  return BuildFileNameFor(out, object, true);
}

bool CFolderObjectQueue::MapToBadFileFolder(const char* path, CXStr& out) const {
  const char* leaf = PathLeafStart(path);
  if (IsEmptyText(leaf)) return false;
  GetBadFileFolder(out);
  int32_t expected = out.GetLength() + static_cast<int32_t>(std::strlen(leaf));
  return out.Append(leaf) == expected;
}

// --- Single object files -------------------------------------------------------------------

std::unique_ptr<CFileStream> CFolderObjectQueue::OpenItemFile(const char* id) {
  if (IsEmptyText(id)) return nullptr;
  CXStr path;
  if (!BuildFileName(path, id, true)) return nullptr;
  auto stream = std::unique_ptr<CFileStream>(new (std::nothrow) CFileStream());
  if (stream == nullptr || stream->OpenPath(path.GetTextOrEmpty(), 0) != kStreamOk) return nullptr;
  return stream;
}

std::unique_ptr<CFileStream> CFolderObjectQueue::CreateItemFile(const char* typeWord,
                                                                const char* id) {
  if (IsEmptyText(id)) return nullptr;
  CXStr path;
  if (Open() != kQueueOk || !BuildFileName(path, id, true)) return nullptr;
  auto writer = std::unique_ptr<CObjectFileWriter>(new (std::nothrow) CObjectFileWriter());
  if (writer == nullptr || writer->Begin(path.GetTextOrEmpty()) != kStreamOk) return nullptr;
  if (WriteQzmlHeader(*writer, typeWord, kQzmlLengthUnknown) != kStreamOk) {
    writer->Delete();
    return nullptr;
  }
  return writer;
}

int32_t CFolderObjectQueue::WriteObjectFile(CStoredObject* object, bool* replaced) {
  CXStr path;
  if (!BuildFileNameFor(path, object, true)) return kQueueFileFailed;
  CObjectFileWriter writer;
  if (writer.Begin(path.GetTextOrEmpty()) != kStreamOk) return kQueueFileFailed;
  object->SetStored(1);
  if (object->WriteTo(writer, -1) == 0) {
    writer.Delete();
    return kQueueFileFailed;
  }
  if (writer.Close() != kStreamOk) return kQueueFileFailed;
  *replaced = writer.ReplacedExisting();
  object->SetModified(0);
  return kQueueOk;
}

int32_t CFolderObjectQueue::BeginObjectFile(CStoredObject* object,
                                            std::shared_ptr<CStoreCommitTicket>* pending,
                                            const char* supersedes,
                                            std::shared_ptr<CStoreCommitTicket> after) {
  CXStr path;
  if (writerPool == nullptr || !BuildFileNameFor(path, object, true)) return kQueueFileFailed;
  CObjectFileWriter writer;
  if (writer.Begin(path.GetTextOrEmpty()) != kStreamOk) return kQueueFileFailed;
  object->SetStored(1);
  CStoreCommit commit;
  if (object->WriteTo(writer, -1) == 0) {
    writer.Delete();
    return kQueueFileFailed;
  }
  if (writer.Seal(&commit) != kStreamOk) return kQueueFileFailed;
  if (supersedes != nullptr) commit.supersedes = supersedes;
  commit.after = std::move(after);
  object->SetModified(0);
  *pending = writerPool->Submit(std::move(commit));
  return kQueueOk;
}

void CFolderObjectQueue::CountArrival(int64_t size) {
  CSingleLock guard(GetLock(), 1);
  if (Open() != kQueueOk) return;
  AddCount(1);
  AddSize(size);
  Touch();
}

int32_t CFolderObjectQueue::Add(CStoredObject* object) { return Add(object, nullptr); }

int32_t CFolderObjectQueue::Add(CStoredObject* object, std::shared_ptr<CStoreCommitTicket>* pending) {
  const bool onPool = pending != nullptr && writerPool != nullptr;
  int32_t result = object == nullptr ? kQueueBadArguments : kQueueOk;
  if (result == kQueueOk) {
    CSingleLock guard(GetLock(), 1);
    result = Open();
    if (result == kQueueOk && !HasRoom()) result = kQueueFull;
    if (result == kQueueOk && IsEmptyText(object->GetId())) result = kQueueBadArguments;
    bool replaced = false;
    if (result == kQueueOk) {
      result = onPool ? BeginObjectFile(object, pending, nullptr, nullptr) : WriteObjectFile(object, &replaced);
    }
    // A file that took the place of one of its identifier is already counted. One begun
    // on the pool is counted at once: the file is this queue's from then on.
    if (result == kQueueOk && replaced) Touch();
    if (result == kQueueOk && !replaced) CCountedObjectQueue::Add(object);
  }
  if (pending != nullptr && !onPool) *pending = FinishedTicket(result == kQueueOk);
  return result;
}

int32_t CFolderObjectQueue::Delete(CStoredObject* object) {
  if (object == nullptr) return kQueueBadArguments;
  object->WaitForPrecedingCommit();
  CSingleLock guard(GetLock(), 1);
  int32_t opened = Open();
  if (opened != kQueueOk) return opened;
  CXStr path;
  if (!ObjectFilePath(object, path)) return kQueueBadArguments;
  object->ReleaseFile();
  if (!DeleteFileSafely(path.GetTextOrEmpty(), 0, false)) return kQueueFileFailed;
  CCountedObjectQueue::Delete(object);
  return kQueueOk;
}

int32_t CFolderObjectQueue::PrepareFileById(const char* id, CXStr& path) {
  int32_t opened = Open();
  if (opened != kQueueOk) return opened;
  Touch();
  return BuildFileName(path, id, true) ? kQueueOk : kQueueFileFailed;
}

int32_t CFolderObjectQueue::DeleteById(const char* id) {
  if (IsEmptyText(id)) return kQueueBadArguments;
  CSingleLock guard(GetLock(), 1);
  CXStr path;
  int32_t prepared = PrepareFileById(id, path);
  if (prepared != kQueueOk) return prepared;
  if (!DeleteFileSafely(path.GetTextOrEmpty(), 0, false)) return kQueueFileFailed;
  --count;
  return kQueueOk;
}

int32_t CFolderObjectQueue::MoveToAltFolderById(const char* id) {
  if (IsEmptyText(id)) return kQueueBadArguments;
  CSingleLock guard(GetLock(), 1);
  CXStr path;
  int32_t prepared = PrepareFileById(id, path);
  if (prepared != kQueueOk) return prepared;
  CXStr target;
  CXStr targetFolder;
  GetBadFileFolder(targetFolder);
  if (!MapToBadFileFolder(path.GetTextOrEmpty(), target)) return kQueueFileFailed;
  CreateDirectoryPath(targetFolder.GetTextOrEmpty(), kPrivateFolderMode);
  if (!MoveFileReplacing(path.GetTextOrEmpty(), target.GetTextOrEmpty())) return kQueueFileFailed;
  --count;
  return kQueueOk;
}

int32_t CFolderObjectQueue::MarkDeletedById(const char* id) {
  if (IsEmptyText(id)) return kQueueBadArguments;
  CSingleLock guard(GetLock(), 1);
  CXStr path;
  int32_t prepared = PrepareFileById(id, path);
  if (prepared != kQueueOk) return prepared;
  // Only the prefix that begins the file name is replaced: the same text elsewhere in
  // the path (a folder, the identifier) stays as it is.
  CXStr marked(folder);
  marked.Append(kDeletedPrefix);
  marked.Append(PathLeafStart(path.GetTextOrEmpty()) + prefixLength);
  if (!MoveFileText(path.GetTextOrEmpty(), marked.GetTextOrEmpty())) return kQueueFileFailed;
  --count;
  return kQueueOk;
}

// --- The whole folder -----------------------------------------------------------------------

int32_t CFolderObjectQueue::DeleteOlderThan(TimeValue t) {
  int32_t opened = Open();
  if (opened != kQueueOk) return opened;
  CSingleLock guard(GetLock(), 1);
  int32_t answer = 0;
  if (t == -1) {
    answer = count;
    scan->DeleteOlderThan(-1);
    ClearCounts();
  } else {
    for (CFileSystemItem* entry = scan->First(); entry != nullptr; entry = scan->Next()) {
      if (entry->GetModifiedTime(false, nullptr) < t && entry->Delete(false)) {
        --count;
        ++answer;
      }
      scan->RecycleEntry(&entry);
    }
  }
  Invalidate();
  return answer;
}

int32_t CFolderObjectQueue::CopyFolderToPath(const char* path) {
  int32_t opened = Open();
  if (opened != kQueueOk) return opened;
  if (IsEmptyText(path)) return kQueueBadArguments;
  CSingleLock guard(GetLock(), 1);
  const int32_t savedFlags = scan->GetFlags();
  scan->SetFlags(kScanFiles | kScanFolders);
  scan->CopyTo(path, true, true, true, kFolderQueueCopyMode);
  scan->SetFlags(savedFlags);
  return kQueueOk;
}

int32_t CFolderObjectQueue::MoveFolderTo(CFolderObjectQueue* other) {
  if (other == nullptr || other->folder.GetLength() == 0) return kQueueBadArguments;
  int32_t opened = Open();
  if (opened != kQueueOk) return opened;
  bool allMoved = false;
  {
    CSingleLock guard(GetLock(), 1);
    const int32_t savedFlags = scan->GetFlags();
    scan->SetFlags(kScanFiles | kScanFolders);
    allMoved = scan->MoveTo(other->folder.GetTextOrEmpty(), true, true, true,
                            kFolderQueueCopyMode);
    scan->SetFlags(savedFlags);
    // Both folders changed under their counts: count them again at the next access.
    Invalidate();
  }
  other->Invalidate();
  return allMoved ? kQueueOk : kQueueFolderFailed;
}
