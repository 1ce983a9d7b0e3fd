// CFolderObjectQueue::MoveTo: an object passes from this queue into another folder queue,
// by renaming its file or by writing it anew, with both queues' counts kept true.
#include "shared/storage/objects/folder_object_queue.h"

#include <cstring>

#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_move.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/threads/single_lock.h"

namespace {

bool IsEmptyText(const char* text) { return text == nullptr || *text == 0; }

bool SamePath(const CXStr& a, const CXStr& b) {
  return std::strcmp(a.GetTextOrEmpty(), b.GetTextOrEmpty()) == 0;
}

}  // namespace

int32_t CFolderObjectQueue::MoveTo(CStoredObject* object, CObjectQueue* target) {
  return MoveTo(object, target, nullptr);
}

int32_t CFolderObjectQueue::MoveTo(CStoredObject* object, CObjectQueue* target,
                                   std::shared_ptr<CStoreCommitTicket>* pending) {
  if (object == nullptr || target == nullptr) return kQueueBadArguments;
  auto* folderTarget = target->IsFolderQueue() ? dynamic_cast<CFolderObjectQueue*>(target) : nullptr;
  if (folderTarget != nullptr) {
    int32_t targetOpened = folderTarget->Open();
    if (targetOpened != kQueueOk) return targetOpened;
  }
  if (!target->HasRoom()) return kQueueFull;
  int32_t opened = Open();
  if (opened != kQueueOk) return opened;
  if (folderTarget == nullptr) return kQueueOk;
  if (IsEmptyText(object->GetId())) return kQueueBadArguments;

  CXStr source;
  if (!ObjectFilePath(object, source)) return kQueueBadArguments;
  // Built before this queue's lock is taken: the target takes its own.
  CXStr targetPath;
  if (!folderTarget->BuildFileName(targetPath, object->GetId(), true)) return kQueueFileFailed;

  // Only a write on the target's pool follows the object's preceding commit by itself;
  // every other move changes the object's files here and now.
  const bool onPool = object->IsStored() == 0 && object->IsModified() != 0 && pending != nullptr &&
                      folderTarget->writerPool != nullptr;
  if (!onPool) object->WaitForPrecedingCommit();
  if (object->IsStored() != 0) return MoveStored(object, folderTarget, source, targetPath);
  if (object->IsModified() != 0) {
    return MoveModified(object, folderTarget, source, targetPath, pending);
  }
  return MovePlain(object, folderTarget, source, targetPath);
}

bool CFolderObjectQueue::MoveFileCounted(CStoredObject* object, CFolderObjectQueue* target,
                                         const CXStr& source, const CXStr& targetPath) {
  if (SamePath(source, targetPath)) return true;  // into itself: nothing moves
  const bool replaced = FileExists(targetPath.GetTextOrEmpty());
  if (!MoveFileReplacing(source.GetTextOrEmpty(), targetPath.GetTextOrEmpty())) return false;
  CCountedObjectQueue::Delete(object);
  // A file that took the place of one of its identifier is counted there already.
  if (!replaced) {
    target->AddCount(1);
    target->AddSize(object->GetSize());
  }
  return true;
}

bool CFolderObjectQueue::AttachItemFile(CStoredObject* object) {
  std::unique_ptr<CFileStream> stream = OpenItemFile(object->GetId());
  if (stream == nullptr) return false;
  object->AttachFile(stream);
  return true;
}

int32_t CFolderObjectQueue::MovePlain(CStoredObject* object, CFolderObjectQueue* target,
                                      const CXStr& source, const CXStr& targetPath) {
  // An open descriptor follows its file through a rename: the object reads on as it
  // was, and nothing is opened or read again.
  const bool keepsFile = object->HasOpenFile();
  if (!keepsFile) object->ReleaseFile();
  bool moved = false;
  {
    CSingleLock guard(GetLock(), 1);
    moved = MoveFileCounted(object, target, source, targetPath);
  }
  if (!moved) return kQueueFileFailed;
  object->SetPath(targetPath.GetTextOrEmpty());
  if (keepsFile) return kQueueOk;
  return target->AttachItemFile(object) ? kQueueOk : kQueueReopenFailed;
}

int32_t CFolderObjectQueue::MoveStored(CStoredObject* object, CFolderObjectQueue* target,
                                       const CXStr& source, const CXStr& targetPath) {
  int32_t added = target->Add(object);
  if (added != kQueueOk) return added;
  object->ReleaseFile();
  object->SetPath(targetPath.GetTextOrEmpty());
  bool removed = true;
  if (!SamePath(source, targetPath)) {
    CSingleLock guard(GetLock(), 1);
    removed = DeleteFileSafely(source.GetTextOrEmpty(), 0, false);
    if (removed) CCountedObjectQueue::Delete(object);
  }
  const bool attached = target->AttachItemFile(object);
  // The object is in the target now; a source file that stayed means it is in both.
  if (!removed) return kQueueFileFailed;
  return attached ? kQueueOk : kQueueReopenFailed;
}

int32_t CFolderObjectQueue::MoveModified(CStoredObject* object, CFolderObjectQueue* target,
                                         const CXStr& source, const CXStr& targetPath,
                                         std::shared_ptr<CStoreCommitTicket>* pending) {
  // The object's current state is written into the target, and the file it was loaded
  // from goes only once that file is whole under its name there: no reader of the target
  // and no restart after a crash ever finds the state before the change (an e-mail not
  // yet processed in the Queue store). The object reads on from the file it was loaded
  // from, which an open descriptor keeps readable once it is removed.
  if (!object->HasOpenFile() && !AttachItemFile(object)) return kQueueFileFailed;
  const bool sameFile = SamePath(source, targetPath);  // into itself: a rewrite in place
  int32_t written = kQueueOk;
  bool replaced = false;
  {
    CSingleLock targetGuard(target->GetLock(), 1);
    replaced = FileExists(targetPath.GetTextOrEmpty());
    if (pending != nullptr && target->writerPool != nullptr) {
      written = target->BeginObjectFile(object, pending, sameFile ? nullptr : source.GetTextOrEmpty(),
                                        object->TakePrecedingCommit());
    } else {
      written = target->WriteObjectFile(object, &replaced);
    }
    if (written != kQueueOk) return written;
    if (sameFile) {
      object->SetStored(0);
      return kQueueOk;
    }
    // A file that took the place of one of its identifier is counted there already.
    if (!replaced) {
      target->AddCount(1);
      target->AddSize(object->GetSize());
    }
  }
  {
    CSingleLock guard(GetLock(), 1);
    // A commit on the writer pool removes the source file itself, after its rename.
    if (pending == nullptr || target->writerPool == nullptr) {
      DeleteFileSafely(source.GetTextOrEmpty(), 0, false);
    }
    CCountedObjectQueue::Delete(object);
  }
  object->SetPath(targetPath.GetTextOrEmpty());
  // The file holds the object's state now (or will, once the commit is done): a later
  // move renames it like any file it was loaded from.
  object->SetStored(0);
  return kQueueOk;
}
