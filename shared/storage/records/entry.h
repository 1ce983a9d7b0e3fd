// The record entries of the entry store: CEntry, the bookkeeping base every store and
// cache needs, and the general-purpose payload classes CKeyEntry, CStringEntry,
// CKeyValueEntry, CKeyValueBlobEntry and CKeyValueTextEntry.
//
// Interface: the virtual Read(file) and Write(file, size) (size grows by the bytes
// written), Dump, GetName, Reset; StoredSize (payload bytes Write will produce) and
// Footprint (bytes a cache charges) for the store and its caches; `priority`, the rank
// that a cache in priority mode evicts by (lowest first), kept by the entry's owner.
//
// Payloads (little-endian, nothing padded):
//   CKeyEntry           u64 key                                   8
//   CStringEntry        u32 length n, u64 key, n text bytes       12 + n
//   CKeyValueEntry      u64 key, u64 value, u32 word              20
//   CKeyValueBlobEntry  key/value payload, u32 n, n data bytes    24 + n
//   CKeyValueTextEntry  key/value payload, u16 n, n text bytes    22 + n
//                       short form: one length byte               21 + n
// A stored length is checked against the bytes left in the file before anything is
// allocated for it, so a damaged record fails its read instead of exhausting memory.
#ifndef SHARED_STORAGE_RECORDS_ENTRY_H
#define SHARED_STORAGE_RECORDS_ENTRY_H

#include <cstdint>

#include "shared/storage/records/buffered_file.h"

class CEntry {
 public:
  CEntry() = default;
  virtual ~CEntry() = default;
  CEntry(const CEntry&) = delete;
  CEntry& operator=(const CEntry&) = delete;

  virtual bool Read(CBufferedFile& file) = 0;
  virtual bool Write(CBufferedFile& file, uint32_t& size) = 0;
  virtual void Dump() {}
  virtual const char* GetName() const { return ""; }
  // Clears the bookkeeping before the entry goes back to a pool; dirty 1.
  virtual void Reset();
  virtual uint32_t StoredSize() const = 0;
  virtual uint32_t Footprint() const { return 72; }

  // Whether the caches count a hit on every lookup (the legacy name records do not).
  static constexpr bool kCountsUse = true;

  // Moves the entry to a position; a changed position makes it dirty.
  void TakePosition(uint64_t newPosition) {
    if (position != newPosition) dirty = 1;
    position = newPosition;
  }

  uint64_t position = 0;         // first block in the data files; 0 = not stored
  uint32_t allocatedBlocks = 0;  // blocks the entry occupies
  uint32_t useCount = 0;         // hits counted by the caches
  int32_t cached = 0;            // held by a cache
  int32_t pinCount = 0;          // positive while a caller holds it: never released
  int32_t dirty = 1;             // differs from the stored record
  uint32_t priority = 0;         // rank in a priority-mode cache; set by the entry's owner
};

class CKeyEntry : public CEntry {
 public:
  bool Read(CBufferedFile& file) override { return file.ReadU64(key); }
  bool Write(CBufferedFile& file, uint32_t& size) override;
  void Reset() override;
  uint32_t StoredSize() const override { return 8; }

  uint64_t key = 0;
};

class CStringEntry : public CEntry {
 public:
  ~CStringEntry() override;
  void Set(uint64_t newKey, const char* newText);
  bool Read(CBufferedFile& file) override;
  bool Write(CBufferedFile& file, uint32_t& size) override;
  void Reset() override;
  uint32_t StoredSize() const override { return 12 + length; }
  uint32_t Footprint() const override { return 72 + length; }

  uint32_t length = 0;
  uint64_t key = 0;
  char* text = nullptr;  // owned, zero-terminated
};

class CKeyValueEntry : public CKeyEntry {
 public:
  ~CKeyValueEntry() override;
  bool Read(CBufferedFile& file) override;
  bool Write(CBufferedFile& file, uint32_t& size) override;
  void Reset() override;
  uint32_t StoredSize() const override { return 20; }

  uint64_t value = 0;
  uint32_t word = 1;
  CEntry* attached = nullptr;  // owned unless a cache holds it

 protected:
  void DropAttached();
};

class CKeyValueBlobEntry : public CKeyValueEntry {
 public:
  ~CKeyValueBlobEntry() override;
  // Replaces the data by a copy of `bytes` (null with a zero length leaves no buffer).
  void SetData(const void* bytes, uint32_t count);
  bool Read(CBufferedFile& file) override;
  // Fails when there is no data buffer, even for length 0.
  bool Write(CBufferedFile& file, uint32_t& size) override;
  void Reset() override;
  uint32_t StoredSize() const override { return 24 + length; }
  uint32_t Footprint() const override { return 72 + length; }

  uint32_t length = 0;
  uint8_t* data = nullptr;  // owned; allocated with 32 bytes to spare
};

class CKeyValueTextEntry : public CKeyValueEntry {
 public:
  ~CKeyValueTextEntry() override;
  bool Read(CBufferedFile& file) override;
  bool Write(CBufferedFile& file, uint32_t& size) override;
  // The one-byte-length form. A text longer than 255 bytes is stored cut to 255, so
  // that the length byte and the bytes that follow it always agree.
  bool ReadShort(CBufferedFile& file);
  bool WriteShort(CBufferedFile& file, uint32_t& size);
  void SetText(uint16_t newLength, const char* newText);
  const char* GetName() const override { return text != nullptr ? text : ""; }
  void Dump() override;
  void Reset() override;
  uint32_t StoredSize() const override { return 22 + length; }
  uint32_t Footprint() const override { return 72 + allocated; }

  uint16_t length = 0;
  uint32_t allocated = 0;  // bytes in the text buffer
  char* text = nullptr;    // owned, zero-terminated

 private:
  bool ReadText(CBufferedFile& file, uint32_t textLength);
};

// Sorts entry pointers by descending use count (ties keep no particular order).
void HeapSortEntries(CEntry** entries, int32_t count);
// The leading decimal digits of a text as an unsigned 64-bit number (null or no digits
// give 0; wraps on overflow).
uint64_t ParseUInt64(const char* text);
// qsort comparison of two signed 32-bit values.
int CompareInt32(const void* first, const void* second);

#endif  // SHARED_STORAGE_RECORDS_ENTRY_H
