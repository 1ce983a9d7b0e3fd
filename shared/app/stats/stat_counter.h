// CStatCounter: the abstract base of every block of the statistics set: a named counter's
// total (single and composite counters) or one rolling history of slot values.
//
// Interface (virtual, in this order): destructor, GetLocked, Add, Subtract, WriteTo,
// ReadFrom, GetBlockSize, Bind, Advance, SetLock, Set, Get. Non-virtual: GetName,
// GetKind, GetOffset, GetRingFile, IsDirty, IsBound.
//
// Every block lives at a fixed offset inside the image of one ring file (Bind). Add and
// Subtract take the set's lock around the change, so components may count from any
// thread; Set and Get do not lock (their callers hold the lock already). Arithmetic wraps
// modulo 2^32 like the 32-bit field it ends up in, never overflowing a signed int.
//
// A change through Add or Subtract marks the block's ring file as holding unsaved counts,
// so that the periodic unforced save writes it: a process that ends without a forced save
// (a crash) loses at most the counts since the last periodic save, not everything since
// the last clean stop.
//
// Ownership: the name (`key`, a malloc'ed copy that the set's registry lower-cases in
// place) is owned; the lock and the ring file are borrowed from the set, which outlives
// its counters.
#ifndef SHARED_APP_STATS_STAT_COUNTER_H
#define SHARED_APP_STATS_STAT_COUNTER_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/base/threads/critical_section.h"

class CStatRingFile;

inline constexpr int32_t kStatKindSingle = 0;
inline constexpr int32_t kStatKindComposite = 4;
inline constexpr int32_t kStatKindHistory = 5;

// a + b and a - b modulo 2^32, as the stored 32-bit value would hold them.
inline int32_t StatWrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t StatWrapSubtract(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

class CStatCounter {
 public:
  virtual ~CStatCounter();
  CStatCounter(const CStatCounter&) = delete;
  CStatCounter& operator=(const CStatCounter&) = delete;

  // Get under the lock.
  virtual int32_t GetLocked();
  virtual void Add(int32_t n) = 0;
  virtual void Subtract(int32_t n) = 0;
  // Stores the block into the ring file's image at its offset.
  virtual void WriteTo(CStr& image) = 0;
  // Loads the block from the image at its offset.
  virtual void ReadFrom(const CStr& image) = 0;
  virtual int32_t GetBlockSize() const = 0;
  // Remembers the ring file and the block's offset in its image.
  virtual void Bind(CStatRingFile* file, int32_t blockOffset);
  // Moves a history on by one slot; nothing for a total.
  virtual void Advance() {}
  virtual void SetLock(CCriticalSection* setLock) { lock = setLock; }
  // Without locking: the value becomes n; block and ring file are marked dirty.
  virtual void Set(int32_t n) = 0;
  virtual int32_t Get() const = 0;

  const char* GetName() const { return key != nullptr ? key : ""; }
  int32_t GetKind() const { return kind; }
  int32_t GetOffset() const { return offset; }
  CStatRingFile* GetRingFile() const { return ringFile; }
  bool IsBound() const { return ringFile != nullptr; }
  bool IsDirty() const { return dirty; }

  // The name: public because the set's registry (CHashIndex) keys its items by it; owned,
  // malloc'ed, null for history blocks.
  char* key = nullptr;

 protected:
  // name may be null (history blocks); it is copied.
  CStatCounter(const char* name, int32_t counterKind);

  // Marks the ring file as holding a change that its image does not have yet.
  void MarkRingFileDirty();

  CCriticalSection* lock = nullptr;   // the set's; null until SetLock (then nothing locks)
  CStatRingFile* ringFile = nullptr;  // null until bound
  int32_t offset = 0;                 // of the block in the ring file's image
  int32_t kind;
  bool dirty = false;  // the value differs from the image
  int32_t value = 0;
};

#endif  // SHARED_APP_STATS_STAT_COUNTER_H
