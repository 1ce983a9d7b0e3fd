// CFolderObjectQueue: a queue of stored objects kept as files in one folder, one file
// per object, named prefix + "_" + the file-safe identifier + ".qzml".
//
// Interface: the CObjectQueue and CCountedObjectQueue slots, all filled in, and
//   construction: (), (prefix, folder, renameFlag), (prefix, folder, object);
//   configuration: SetPrefix, SetFolder, SetAlternativeFolder, SetLimit, SetRenameFlag,
//     SetBadFileFlag, EnableLocking, UseSharedMutex; GetPrefix, GetFolder,
//     GetAlternativeFolder, GetBadFileFolder;
//   Open, Invalidate, BuildFileName, BuildFileNameFor;
//   MoveToAltFolderById, MarkDeletedById, DeleteOlderThan, CopyFolderToPath,
//   MoveFolderTo; LockedPopFirst / LockedPopNext (what PopFirst / PopNext run).
//
// Opening is lazy: every operation opens the queue first (creating a missing folder)
// and answers kQueueNotConfigured (-6) without prefix or folder, kQueueFolderFailed (-1)
// when the folder cannot be made; a failed opening stays failed until Invalidate, a new
// folder or a new prefix. Open counts the object files the scan finds; from then on the count is a
// running figure kept by the operations (files that others add or remove are seen after
// Invalidate).
//
// Iteration: GetFirst / GetNext walk the folder's files matching "*.*" in listing order
// (NTFS order), hand each to the object factory and answer the first object; the scan's
// position is the iteration position and belongs to one thread.
//
// What keeps the mail safe (the failures this class was built against):
//   - Object files are written by CObjectFileWriter: under a temporary name without a
//     '.' (never matched by "*.*"), fsynced, then renamed to their name. A scan never
//     meets a half-written object, and a writer killed at any moment leaves at most a
//     temporary file, which Open removes once it is a day old.
//   - A file that opens but cannot be loaded is never deleted: with the bad-file flag
//     set it is moved, under a name that replaces nothing, to the alternative folder or
//     else to the "bad" folder beside the queue's folder (GetBadFileFolder), a diagnostic
//     line names it, and the count is taken anew from the files still there. A file that
//     does not open (no descriptor left, a permission) stays and is tried again by the
//     next walk. MoveToAltFolderById, too, moves
//     to that folder when no alternative folder is set.
//   - Delete, the ...ById operations and MoveTo answer kQueueFileFailed (-3) when a file
//     could not be removed, moved or written, and the counts change only with the files.
//   - An object's own path is used to find its file only when it lies in this queue's
//     folder, so deleting or moving an object that came from another queue never touches
//     that queue's file.
//
// Locking: a CCriticalSection by default (a fresh one after EnableLocking(1), a named
// CSharedMutex over the folder's absolute path after UseSharedMutex), taken through
// CSingleLock by every operation that touches the folder or the scan. It is re-entrant,
// which the pops rely on. MoveTo never holds this queue's lock while it calls into the
// target, so two queues moving objects into each other cannot deadlock.
//
// Security: identifiers are sanitised before they become file names (object_file_name.h),
// so no identifier names a file outside the folder; folder walks never follow links.
#ifndef SHARED_STORAGE_OBJECTS_FOLDER_OBJECT_QUEUE_H
#define SHARED_STORAGE_OBJECTS_FOLDER_OBJECT_QUEUE_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "shared/base/files/directory_scan.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/threads/lock_holder.h"
#include "shared/storage/objects/counted_object_queue.h"
#include "shared/storage/objects/store_writer_pool.h"

inline constexpr int32_t kFolderQueueDefaultLimit = 50000;
// The queue's scan pattern: object files carry an extension, temporary files never.
inline constexpr char kFolderQueuePattern[] = "*.*";
// The prefix that MarkDeletedById puts in place of the queue's prefix.
inline constexpr char kDeletedPrefix[] = "Deleted";
// The folder mode of the copy and move targets.
inline constexpr uint32_t kFolderQueueCopyMode = 448;

class CFolderObjectQueue : public CCountedObjectQueue, public CLockHolder {
 public:
  // Unconfigured: no prefix, no folder.
  CFolderObjectQueue();
  CFolderObjectQueue(const char* prefix, const char* folder, int32_t renameFlag);
  // As the previous form with renameFlag 1, then Add(object).
  CFolderObjectQueue(const char* prefix, const char* folder, CStoredObject* object);
  ~CFolderObjectQueue() override;

  // --- Configuration ------------------------------------------------------------------
  // A copy of the text (null clears it) and its length.
  void SetPrefix(const char* text);
  // Separators made '/', a trailing '/' ensured; a different folder (byte compare)
  // replaces the old one and invalidates the queue.
  void SetFolder(const char* path);
  // The folder that receives files moved aside (separators made '/'); null clears it.
  void SetAlternativeFolder(const char* path);
  void SetRenameFlag(int32_t flag) { renameFlag = flag; }
  void SetBadFileFlag(int32_t flag) { badFileFlag = flag; }
  // With a non-zero flag a new critical section becomes the queue's lock.
  void EnableLocking(int32_t flag);
  // The lock becomes a named shared mutex over the folder's absolute path, so that
  // processes sharing the folder exclude each other. False (the lock unchanged) without
  // a folder or when the mutex cannot be opened.
  bool UseSharedMutex();

  const char* GetPrefix() const { return prefix.GetTextOrEmpty(); }
  const char* GetFolder() const { return folder.GetTextOrEmpty(); }
  // The alternative folder, or null.
  const char* GetAlternativeFolder() const;
  // Where bad files and MoveToAltFolderById go: the alternative folder, else the
  // kBadObjectFolderName folder beside the queue's folder.
  void GetBadFileFolder(CXStr& out) const;

  // --- Opening ----------------------------------------------------------------------------
  int32_t Open();
  // The next access opens the folder again and recounts it.
  void Invalidate();
  // out = the object file's path for id (see object_file_name.h); false, out empty, when
  // the queue cannot be opened.
  bool BuildFileName(CXStr& out, const char* id, bool alsoDot);
  bool BuildFileNameFor(CXStr& out, CStoredObject* object, bool alsoDot);

  // --- The queue slots ----------------------------------------------------------------
  std::unique_ptr<CStoredObject> PopFirst() override;
  std::unique_ptr<CStoredObject> PopNext() override;
  std::unique_ptr<CStoredObject> GetFirst(int32_t loadNow) override;
  std::unique_ptr<CStoredObject> GetNext(int32_t loadNow) override;
  // Advance the scan n files (-1: all of them); answer the steps taken, the one that met
  // the end of the folder included. 0 without moving for 0 or a negative n other than -1.
  int32_t Skip(int32_t n) override;
  // Advance until behind the first file last written at t or later (-1: to the end).
  int32_t SkipUntilTime(TimeValue t) override;
  std::unique_ptr<CFileStream> OpenItemFile(const char* id) override;
  // A writer positioned behind a header with the type word (padded to eight characters)
  // and the length placeholder. The file gets its name when the caller closes the
  // stream (and never when it deletes it). Not counted: the caller adds it with
  // AddCount / AddSize. Null when it cannot be created.
  std::unique_ptr<CFileStream> CreateItemFile(const char* typeWord, const char* id) override;
  // Writes the object's file (replacing a file of its identifier) and counts it unless
  // it replaced one. -11 full, -2 no identifier, -3 not written (nothing counted).
  int32_t Add(CStoredObject* object) override;
  // Add; with a writer pool the write is only begun: its commit (data sync, rename,
  // folder sync) goes to the pool and *pending receives its ticket, the file appearing
  // under its name once the ticket is done. The object is counted at once. Without a
  // pool it is Add, and *pending a finished ticket.
  int32_t Add(CStoredObject* object, std::shared_ptr<CStoreCommitTicket>* pending);
  int32_t DeleteById(const char* id) override;
  // Removes the object's file and uncounts it, once the object's preceding commit is
  // finished; -3 (counts unchanged) when no file was removed.
  int32_t Delete(CStoredObject* object) override;
  bool HasRoom() override;
  int32_t ResetCounters() override;
  // Into another folder queue: an object with neither flag has its file renamed into the
  // target; a stored object is written anew there and its old file removed; a modified
  // one has its file renamed and its current state written over it. A rename or a write
  // done here waits for the object's preceding commit first. Afterwards the
  // object's path is its file in the target, which it reads from (an object that had its
  // file open reads on through the same descriptor: the rename does not touch it, and
  // nothing is read again). 0, or -2, -3 (also when the new state could not be written
  // or the old file stayed), -4 (the file could not be opened again), -11, or an opening
  // error. Into a queue that is not a folder queue nothing happens (0).
  int32_t MoveTo(CStoredObject* object, CObjectQueue* target) override;
  // MoveTo; when the move writes the object's state anew and the target has a writer
  // pool, that write is only begun: its commit (data sync, rename over the moved file,
  // folder sync) goes to the pool, following the object's preceding commit, and *pending
  // receives its ticket. Until the ticket is done the target's file of the object holds
  // its state before the move.
  int32_t MoveTo(CStoredObject* object, CObjectQueue* target,
                 std::shared_ptr<CStoreCommitTicket>* pending);
  // The pool that completes the writes begun by MoveTo with a ticket; null: none.
  void SetWriterPool(CStoreWriterPool* pool) { writerPool = pool; }
  CStoreWriterPool* GetWriterPool() const { return writerPool; }
  // Counts a file of size bytes that another writer put into the folder under its name
  // (a record completed into this queue).
  void CountArrival(int64_t size);
  std::unique_ptr<CStoredObject> LoadById(const char* id) override;
  bool IsFolderQueue() const override { return true; }
  int32_t GetCount() override;
  int32_t AddCount(int32_t n) override;
  int64_t AddSize(int64_t n) override;
  TimeValue GetTime() override;

  // --- Further operations -------------------------------------------------------------
  int32_t MoveToAltFolderById(const char* id);
  int32_t MarkDeletedById(const char* id);
  // t -1: every object file goes and the answer is the count before; else the files last
  // written before t go and the answer is how many. The queue is recounted afterwards.
  int32_t DeleteOlderThan(TimeValue t);
  // Copies the folder's object files and sub-folders to path; 0.
  int32_t CopyFolderToPath(const char* path);
  // Moves the folder's object files and sub-folders into the other queue's folder: 0, or
  // -1 when any move failed. Both queues are recounted at their next access.
  int32_t MoveFolderTo(CFolderObjectQueue* other);
  std::unique_ptr<CStoredObject> LockedPopFirst();
  std::unique_ptr<CStoredObject> LockedPopNext();

 private:
  void ResetMembers();
  int32_t OpenLocked();
  // The object files in the folder now (temporary files and sub-folders not counted).
  int32_t CountObjectFiles() const;
  void RemoveStaleTempFiles();

  // Iteration (folder_queue_iteration.cpp).
  std::unique_ptr<CStoredObject> Iterate(bool first, int32_t loadNow);
  // The entry's object, or null (a file passed over, or set aside as bad).
  std::unique_ptr<CStoredObject> LoadEntry(CFileSystemItem* entry, int32_t loadNow);
  void NormaliseFileName(CFileSystemItem* entry);
  void HandleBadFile(CFileSystemItem* entry);

  // Writing and removing (folder_queue_files.cpp).
  // Writes the object's file under its name; -3 when it could not. *replaced tells
  // whether a file of that name was there before.
  int32_t WriteObjectFile(CStoredObject* object, bool* replaced);
  // The object's file in this folder: its own path when that lies here, else the name
  // built from its identifier. False when there is neither.
  bool ObjectFilePath(CStoredObject* object, CXStr& out);
  // For the operations on one object file by identifier, called with the queue's lock
  // held: opens the queue, notes the access and builds the file's path. kQueueOk, or the
  // failure to answer.
  int32_t PrepareFileById(const char* id, CXStr& path);
  bool IsInFolder(const char* path) const;
  // The path under the bad-file folder with the same file name.
  bool MapToBadFileFolder(const char* path, CXStr& out) const;

  // Moves (folder_queue_moves.cpp).
  // Renames the object's file into the target: an object reading from its file keeps it
  // open, any other has it opened again at the new name. kQueueOk, -3 or -4.
  int32_t MovePlain(CStoredObject* object, CFolderObjectQueue* target, const CXStr& source,
                    const CXStr& targetPath);
  int32_t MoveStored(CStoredObject* object, CFolderObjectQueue* target, const CXStr& source,
                     const CXStr& targetPath);
  int32_t MoveModified(CStoredObject* object, CFolderObjectQueue* target,
                       const CXStr& source, const CXStr& targetPath,
                       std::shared_ptr<CStoreCommitTicket>* pending);
  // Writes the object's state as a new file of this queue and hands its commit to the
  // writer pool, which removes the file it supersedes (null: none) once the new one is in
  // place, and renames it only after the commit `after` (null: none); kQueueOk with
  // *pending set, or -3.
  int32_t BeginObjectFile(CStoredObject* object, std::shared_ptr<CStoreCommitTicket>* pending,
                          const char* supersedes, std::shared_ptr<CStoreCommitTicket> after);
  // Moves the file and keeps both queues' counts; false when it did not move.
  bool MoveFileCounted(CStoredObject* object, CFolderObjectQueue* target,
                       const CXStr& source, const CXStr& targetPath);
  // Opens the object's file in this queue and attaches it to the object.
  bool AttachItemFile(CStoredObject* object);

  // Configuration texts (no buffer when unset). folder carries a trailing '/'.
  int32_t prefixLength = 0;
  CXStr prefix;
  CXStr folder;
  CXStr altFolder;
  bool hasAltFolder = false;
  // 0 not opened, 1 open, -1 opening or failed.
  std::atomic<int32_t> openState{0};
  // The folder listing; its walk is the iteration position. Replaced by Open.
  std::unique_ptr<CDirectoryScan> scan;
  int32_t renameFlag = 1;
  int32_t badFileFlag = 1;
  CStoreWriterPool* writerPool = nullptr;  // not owned
};

#endif  // SHARED_STORAGE_OBJECTS_FOLDER_OBJECT_QUEUE_H
