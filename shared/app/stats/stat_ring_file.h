// CStatRingFile: one of the four binary files of a statistics set, held whole in memory
// as its file image: the current totals "<name>.dat" (period 0, no slots) or the minute,
// hour or day histories "<name>min.dat", "<name>hour.dat", "<name>day.dat".
//
// Interface: Init(path, slots, period, now); StartAt(t); Advance(t); Save(force) -> bytes
// written or 0, or its two halves TakeImage(force, &bytes) and NoteWriteResult(written)
// for a write made elsewhere (on the set's save thread); Load() -> whether the file had content; AddCounter(block),
// AddCounterAt(block, offset), AddCounterBeyondContent(block) -> false when refused;
// GetSlotStart, GetPeriod, GetSlots, GetImageSize, GetImage, GetPath, IsDirty, MarkDirty,
// WasRefused, TakeSaveFailure.
//
// File format (every number a 32-bit signed little-endian integer, written field by
// field): offset 0 the period in seconds, 4 the slot count, 8 the start time of the
// current slot (seconds since 1970, kept to its 32-bit width), then the counter blocks at
// the offsets the set's index names; gaps are zero. The file is exactly as long as the
// furthest block end, at least the 12-byte header.
//
// Saving rewrites the whole image through a temporary file that is renamed into place,
// so a crash leaves the old or the new file, never a torn one. Counting and slot rolls
// change the blocks in memory; a save stores each block into the image at its offset (in
// place, in memory) and then writes the whole image: the disk never sees a patched slot.
// A failed write keeps the file dirty, so the next save, forced or not, tries again.
//
// Untrusted input: a file whose header names another period or slot count than this ring
// is refused (it starts afresh, WasRefused answers true). Block offsets are checked before
// anything is bound: inside the image limit, on a 4-byte boundary, past the header and
// not overlapping a block bound already. A file longer than the image is read only as
// far as the image goes.
//
// Invariants: image.GetLength() == imageSize >= 12 once Init ran; every bound block lies
// inside [12, imageSize) and no two overlap; 0 <= imageSize <= kStatRingMaxImageBytes.
//
// Concurrency: none inside; the statistics set calls every operation under its lock.
#ifndef SHARED_APP_STATS_STAT_RING_FILE_H
#define SHARED_APP_STATS_STAT_RING_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CStatCounter;

inline constexpr int32_t kStatRingHeaderBytes = 12;
// The largest image a ring file may grow to. A set of 16,384 composite counters needs
// about 19 MB in its minute file; anything beyond comes from a damaged index.
inline constexpr int32_t kStatRingMaxImageBytes = 32 * 1024 * 1024;

class CStatRingFile {
 public:
  CStatRingFile() = default;
  CStatRingFile(const CStatRingFile&) = delete;
  CStatRingFile& operator=(const CStatRingFile&) = delete;

  // Sets path, slot count and period; the slot start becomes now; the image becomes the
  // zeroed header.
  void Init(const char* filePath, int32_t slotCount, int32_t periodSeconds, TimeValue now);
  // Anchors the slot grid at the local-time boundary before t (used when a file had no
  // content), then Advance(t).
  void StartAt(TimeValue t);
  // Moves every bound block on by the whole periods between the slot start and t.
  void Advance(TimeValue t);
  // Writes the image when forced or dirty: bytes written, 0 when nothing was written.
  int32_t Save(bool force);
  // When forced or dirty: stores every block into the image, copies the image to *bytes,
  // counts the ring clean and answers true (the caller writes the bytes and then tells
  // NoteWriteResult); false when there is nothing to write.
  bool TakeImage(bool force, std::string* bytes);
  // A failed write makes the ring dirty again, so that the next save writes it.
  void NoteWriteResult(bool written);
  // The first call reads the file; every call re-reads the header and the clean blocks
  // from the image when the ring is not dirty. True when the file had content.
  bool Load();
  // Binds the block at the end of the image.
  bool AddCounter(CStatCounter* block);
  // Binds the block at the given offset; refused (false, nothing bound) for an offset
  // that is not a free, aligned place inside the limit, or when memory runs out.
  bool AddCounterAt(CStatCounter* block, int32_t offset);
  // Binds the block after both the image and the file on disk, so that it reads no bytes
  // that some other counter left there: the place for a block whose stored offset could
  // not be used.
  bool AddCounterBeyondContent(CStatCounter* block);
  // Whether AddCounter would find room for the block within the image limit.
  bool CanAddCounter(const CStatCounter* block) const;

  TimeValue GetSlotStart() const { return slotStart; }
  int32_t GetPeriod() const { return period; }
  int32_t GetSlots() const { return slots; }
  int32_t GetImageSize() const { return imageSize; }
  const CStr& GetImage() const { return image; }
  const char* GetPath() const { return path.GetTextOrEmpty(); }
  int32_t GetBoundCount() const { return bound.count; }
  bool IsDirty() const { return dirty; }
  void MarkDirty() { dirty = true; }
  // Whether Load found a file whose header belongs to another ring.
  bool WasRefused() const { return refused; }
  // True once for each run of failed saves (the owner logs it); a save that succeeds
  // starts a new run.
  bool TakeSaveFailure();

 private:
  // The size a block takes in this file (a history's depends on the slot count).
  int32_t BlockSizeOf(const CStatCounter* block) const;
  bool IsFreeRange(int64_t offset, int64_t size) const;
  // Zero-extends the image (and the occupancy map) to newSize; false when memory runs out.
  bool GrowImage(int32_t newSize);
  void ReadFileIntoImage();
  void ZeroImage();

  CStr path;
  int32_t period = 0;  // seconds per slot; 0 for the current file
  int32_t slots = 0;
  TimeValue slotStart = 0;  // stored as 32 bits, widened again on reading
  bool dirty = false;       // the image must be written at the next unforced save
  int32_t imageSize = kStatRingHeaderBytes;
  CStr image;
  CExtendibleList<CStatCounter> bound;  // borrowed blocks, in binding order
  std::vector<bool> occupied;           // one entry per 4-byte word: part of a bound block
  bool fileRead = false;                // the file was read once
  bool loaded = false;                  // that read found content of this ring
  bool refused = false;
  bool saveFailing = false;
  bool failureReported = false;
};

// The 64-bit time nearest to `reference` whose low 32 bits are `stored`: a 32-bit time
// field read back, so that slot starts past January 2038 survive their 32-bit width.
TimeValue WidenStoredTime32(int32_t stored, TimeValue reference);

#endif  // SHARED_APP_STATS_STAT_RING_FILE_H
