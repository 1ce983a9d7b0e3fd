// CStoredObject: what a folder queue keeps in a file (above all the e-mail, whose class
// carries it as a base), and CStoredObjectBase, the root of every stored object.
//
// Interface (virtual, in this order): the destructor, GetSize, WriteTo, AttachFile,
// ReleaseFile, HasOpenFile, SetModified, SetStored, GetId, GetPath, SetPath, LoadFrom; then the plain
// members for the fields below and SetReader / TakeReader for the object's open file.
//
// Preceding commit: a write of a copy of the object that is still on its way to the disk
// (a writer pool's ticket). The queues honour it: a move that renames or writes the
// object's file, or a delete of it, waits until that commit is finished, and a move whose
// write goes to a writer pool hands it to the pool as the commit to follow. So the file
// the copy was made from never leaves before the copy is in place.
//
// Fields: fileTime (the modification time of the object's file, set by the queue that
// loaded it); modified (changed in memory since last written); stored (set by a folder
// queue's Add before the object is written and by the e-mail import; a queue move writes
// such an object anew instead of moving its file); path (the object's file, or null);
// reader (the open file the object reads its content from later, or null); rawContent
// (1 for objects kept as plain bytes, 0 for e-mails read from object files; set by the
// factory and by derived constructors).
//
// Ownership: the object owns its path text and its reader. AttachFile and LoadFrom take
// the stream through a reference to the caller's pointer: an object that takes the
// stream leaves the caller's pointer empty.
#ifndef SHARED_STORAGE_OBJECTS_STORED_OBJECT_H
#define SHARED_STORAGE_OBJECTS_STORED_OBJECT_H

#include <cstdint>
#include <memory>
#include <utility>

#include "shared/base/streams/file_stream.h"
#include "shared/base/time/time_value.h"
#include "shared/storage/objects/store_writer_pool.h"

class CByteStream;

class CStoredObjectBase {
 public:
  CStoredObjectBase() = default;
  virtual ~CStoredObjectBase();
  CStoredObjectBase(const CStoredObjectBase&) = delete;
  CStoredObjectBase& operator=(const CStoredObjectBase&) = delete;
};

class CStoredObject : public CStoredObjectBase {
 public:
  CStoredObject() = default;
  // Deletes the reader and frees the path.
  ~CStoredObject() override;

  // Bytes of the object's content, counted into a queue's total size.
  virtual int64_t GetSize() = 0;
  // Writes the object's whole file (for an e-mail: header and record) into the stream;
  // n is -1 from the queues. Nonzero on success.
  virtual int32_t WriteTo(CByteStream& stream, int32_t n) = 0;
  // Gives the object an open file to read from later.
  virtual void AttachFile(std::unique_ptr<CFileStream>& stream) = 0;
  // Closes and frees the object's open file (before its file is deleted).
  virtual void ReleaseFile() = 0;
  // Whether the object reads from an open file; a move renames that file under it and
  // the object reads on through the same descriptor.
  virtual bool HasOpenFile() { return reader != nullptr && reader->IsOpen(); }
  virtual void SetModified(int32_t flag);
  virtual void SetStored(int32_t flag);
  // The identifier: the id part of the object's file name; null when it has none.
  virtual const char* GetId() = 0;
  // The path, or null.
  virtual const char* GetPath();
  // The path becomes a copy of text (null clears it); answers the copy (null when none
  // or when memory ran out).
  virtual const char* SetPath(const char* text);
  // Reads the whole object from the stream now; nonzero on success.
  virtual int32_t LoadFrom(std::unique_ptr<CFileStream>& stream) = 0;

  int32_t IsModified() const { return modified; }
  int32_t IsStored() const { return stored; }
  TimeValue GetFileTime() const { return fileTime; }
  void SetFileTime(TimeValue time) { fileTime = time; }
  int32_t GetRawContent() const { return rawContent; }
  void SetRawContent(int32_t flag) { rawContent = flag; }

  // The open file the object reads from later, or null (still owned by the object).
  CFileStream* GetReader() const { return reader.get(); }
  // Replaces the reader (the previous one is deleted); null drops it.
  void SetReader(std::unique_ptr<CFileStream> stream) { reader = std::move(stream); }
  // Hands the reader to the caller; the object keeps none.
  std::unique_ptr<CFileStream> TakeReader() { return std::move(reader); }

  // The preceding commit (see the head of the file); null when there is none.
  void SetPrecedingCommit(std::shared_ptr<CStoreCommitTicket> ticket) { precedingCommit = std::move(ticket); }
  std::shared_ptr<CStoreCommitTicket> TakePrecedingCommit() { return std::move(precedingCommit); }
  // Waits until the preceding commit is finished and forgets it.
  void WaitForPrecedingCommit();

 private:
  TimeValue fileTime = 0;
  int32_t modified = 0;
  int32_t stored = 0;
  char* path = nullptr;  // malloc'ed, or null
  std::unique_ptr<CFileStream> reader;
  int32_t rawContent = 0;
  std::shared_ptr<CStoreCommitTicket> precedingCommit;
};

#endif  // SHARED_STORAGE_OBJECTS_STORED_OBJECT_H
