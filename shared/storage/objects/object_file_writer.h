// CObjectFileWriter: the stream through which an object file comes into its queue's
// folder whole or not at all.
//
// Interface: a CFileStream (file_stream.h) with
//   Begin(finalPath)   creates a new temporary file in the final path's folder, named
//                      kObjectFileTempPrefix + sixteen hexadecimal digits without a '.',
//                      and makes it the stream's file; -4 when it cannot be created;
//   Close()            completes the file: refuses (-2, temporary file removed) a QZVML
//                      object whose length field still reads kQzmlLengthPlaceholder;
//                      otherwise writes what is buffered, has the kernel put
//                      it on the disk (fsync), renames it to the final path in one step
//                      (replacing a file of that name) and syncs the folder (unless
//                      SetFolderSync(false)). -2, and the
//                      temporary file removed, when any write of the stream failed or
//                      any of these steps did; the final path is then untouched;
//   Seal(&commit)      ends the writing without completing the file: what is buffered
//                      is written and the header checked as Close checks it, and commit
//                      receives a second descriptor of the file and its two names, for
//                      RunStoreCommit or a writer pool (store_writer_pool.h) to complete.
//                      The stream stays open for reading: the file keeps its bytes
//                      whatever name it takes. -2, and the temporary file removed, as
//                      for Close;
//   IsWriting()        from Begin until Close, Seal or Delete;
//   Delete()           abandons the file: the temporary file is removed, the final path
//                      untouched;
//   ReplacedExisting() whether the completed file took the place of an older one;
//   the destructor abandons a file that was neither closed nor deleted: a writer
//   dropped on an error path must not publish a truncated object as a whole one.
//
// Why: a scan of the folder must never meet a half-written object, whether the writer
// is still at work, failed, or was killed. The temporary name never matches the queue's
// scan pattern "*.*", and the final name appears only once every byte is on the disk.
//
// Security: the temporary file is created exclusively (O_EXCL, no link followed) with
// mode 0600 under a random name, so no file or link planted in the folder is written
// through.
#ifndef SHARED_STORAGE_OBJECTS_OBJECT_FILE_WRITER_H
#define SHARED_STORAGE_OBJECTS_OBJECT_FILE_WRITER_H

#include <cstdint>

#include "shared/base/streams/file_stream.h"
#include "shared/base/strings/xstr.h"
#include "shared/storage/objects/store_writer_pool.h"

// True when the file name (the text behind the last separator) is one of the writer's
// temporary names.
bool IsObjectTempFileName(const char* path);

class CObjectFileWriter : public CFileStream {
 public:
  CObjectFileWriter() = default;
  ~CObjectFileWriter() override;

  using CFileStream::Write;
  using CFileStream::WriteEscaped;

  int32_t Begin(const char* finalPath);
  int32_t Close() override;
  int32_t Seal(CStoreCommit* commit);
  bool IsWriting() const { return writing; }
  int32_t Delete() override;

  int32_t Write(int32_t n, const void* data) override;
  int32_t WriteEscaped(int32_t n, const void* bytes, int mode) override;
  int32_t WriteReplacing(const char* text, int32_t oldLength, const char* oldText,
                         int32_t newLength, const char* newText) override;
  int32_t WriteLengthField(int64_t offset, int64_t value) override;
  int32_t Truncate(int64_t length) override;
  int32_t Flush(bool force) override;

  bool ReplacedExisting() const { return replacedExisting; }
  // Whether Close syncs the folder after the rename (the default). A caller that moves
  // the completed file on into another folder at once turns it off and syncs that
  // folder instead: the name that has to survive a crash is the last one.
  void SetFolderSync(bool sync) { folderSync = sync; }
  const char* GetFinalPath() const { return finalPath.GetTextOrEmpty(); }
  const char* GetTempPath() const { return tempPath.GetTextOrEmpty(); }

 private:
  // Passes a write's result on, remembering a failure for Close.
  int32_t Noted(int32_t result);
  // Closes the file and removes the temporary name.
  void Abandon();

  // Invariant: writing is true from a successful Begin until Close, Seal or Delete;
  // while it is, tempPath names the stream's file and finalPath the name it is to take.
  bool writing = false;
  bool writeFailed = false;
  bool replacedExisting = false;
  bool folderSync = true;
  CXStr finalPath;
  CXStr tempPath;
};

#endif  // SHARED_STORAGE_OBJECTS_OBJECT_FILE_WRITER_H
