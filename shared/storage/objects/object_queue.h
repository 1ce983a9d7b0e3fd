// CObjectQueue: the interface of a queue of stored objects (the mail server's incoming,
// outgoing, retry and archive stores, the work folders of the spam filter and the
// archive service), and the results its operations answer.
//
// Interface (virtual, in slot order): the destructor, PopFirst, PopNext, GetFirst,
// GetNext, Skip, SkipUntilTime, OpenItemFile, CreateItemFile, Add, DeleteById, Delete,
// HasRoom, ResetCounters, MoveTo, LoadById, IsFolderQueue, GetCount, AddCount, AddSize,
// GetTime. HasRoom is always true here and GetTime answers the time of the last change.
//
// PopFirst and PopNext take an object out of the queue: GetFirst(1) or GetNext(1) loads
// it and Delete removes its file and uncounts it. An object whose file cannot be removed
// is not handed out (the caller would get it again from the next pop); the pop goes on
// with the next object instead.
//
// Ownership: objects handed out belong to the caller; objects handed in (Add, Delete,
// MoveTo) stay the caller's.
#ifndef SHARED_STORAGE_OBJECTS_OBJECT_QUEUE_H
#define SHARED_STORAGE_OBJECTS_OBJECT_QUEUE_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "shared/base/streams/file_stream.h"
#include "shared/base/time/time_value.h"
#include "shared/storage/objects/stored_object.h"

inline constexpr int32_t kQueueOk = 0;
// The folder could not be created, or an earlier opening failed.
inline constexpr int32_t kQueueFolderFailed = -1;
inline constexpr int32_t kQueueBadArguments = -2;
// A file could not be written, moved or removed.
inline constexpr int32_t kQueueFileFailed = -3;
// An object file could not be opened again after a move.
inline constexpr int32_t kQueueReopenFailed = -4;
inline constexpr int32_t kQueueNotConfigured = -6;
inline constexpr int32_t kQueueFull = -11;

class CObjectQueue {
 public:
  // The time of the last change is now.
  CObjectQueue();
  virtual ~CObjectQueue();
  CObjectQueue(const CObjectQueue&) = delete;
  CObjectQueue& operator=(const CObjectQueue&) = delete;

  virtual std::unique_ptr<CStoredObject> PopFirst();
  virtual std::unique_ptr<CStoredObject> PopNext();
  virtual std::unique_ptr<CStoredObject> GetFirst(int32_t loadNow) = 0;
  virtual std::unique_ptr<CStoredObject> GetNext(int32_t loadNow) = 0;
  virtual int32_t Skip(int32_t n) = 0;
  virtual int32_t SkipUntilTime(TimeValue t) = 0;
  virtual std::unique_ptr<CFileStream> OpenItemFile(const char* id) = 0;
  virtual std::unique_ptr<CFileStream> CreateItemFile(const char* typeWord, const char* id) = 0;
  virtual int32_t Add(CStoredObject* object) = 0;
  virtual int32_t DeleteById(const char* id) = 0;
  virtual int32_t Delete(CStoredObject* object) = 0;
  virtual bool HasRoom();
  virtual int32_t ResetCounters() = 0;
  virtual int32_t MoveTo(CStoredObject* object, CObjectQueue* target) = 0;
  virtual std::unique_ptr<CStoredObject> LoadById(const char* id) = 0;
  virtual bool IsFolderQueue() const = 0;
  virtual int32_t GetCount() = 0;
  virtual int32_t AddCount(int32_t n) = 0;
  virtual int64_t AddSize(int64_t n) = 0;
  virtual TimeValue GetTime();

 protected:
  void Touch();  // time = now
  // Seconds since 1970; written by the operations of several threads.
  std::atomic<TimeValue> time;

 private:
  // GetFirst / GetNext, then Delete, passing over objects that cannot be removed.
  std::unique_ptr<CStoredObject> Pop(bool first);
};

#endif  // SHARED_STORAGE_OBJECTS_OBJECT_QUEUE_H
