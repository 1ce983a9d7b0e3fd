// CStatHistory: one rolling history of a composite counter (kind 5): a ring of slot
// values, one per period of its ring file (minute, hour or day), with the current slot at
// `position`.
//
// Interface: the CStatCounter operations, then AppendValues(out) and SetAll(values,
// position); CopyFromCurrent(out array); GetPosition, GetSlotCount, GetSlot(i).
//
// Block layout in the ring file: int32 position, then int32 values[slot count] indexed by
// slot position. The current slot is values[position], the oldest
// values[(position + 1) mod slot count].
//
// Invariants: slots holds slotCount values (0 before Bind); 0 <= position < slotCount
// whenever slotCount > 0. A block read from a file whose position lies outside the ring is
// damaged: it is read as a fresh ring (zeros, position 0) and marked dirty, so the repair
// reaches the file at the next save. WriteTo stores and ReadFrom loads only what the
// dirty flag allows: a dirty block is never overwritten from the image.
#ifndef SHARED_APP_STATS_STAT_HISTORY_H
#define SHARED_APP_STATS_STAT_HISTORY_H

#include <cstdint>
#include <memory>

#include "shared/app/stats/stat_counter.h"

class CStatHistory : public CStatCounter {
 public:
  CStatHistory() : CStatCounter(nullptr, kStatKindHistory) {}

  // The current slot under the lock.
  int32_t GetLocked() override;
  void Add(int32_t n) override;
  void Subtract(int32_t n) override;
  // Only when dirty: position, then the slot values; clears dirty.
  void WriteTo(CStr& image) override;
  // Only when not dirty: position and slot values.
  void ReadFrom(const CStr& image) override;
  int32_t GetBlockSize() const override { return 4 + 4 * slotCount; }
  // Remembers both and (re)allocates a zeroed ring of the file's slot count.
  void Bind(CStatRingFile* file, int32_t blockOffset) override;
  // position + 1 (back to 0 at the slot count); the new current slot becomes 0; dirty.
  void Advance() override;
  void Set(int32_t n) override;
  int32_t Get() const override;

  // Every slot value from the oldest round to the current one, each as a decimal number
  // followed by ",".
  void AppendValues(CStr& out) const;
  // Copies slotCount values (slot positions 0 .. slotCount-1), sets the position (taken
  // modulo the slot count) and marks block and ring file dirty.
  void SetAll(const int32_t* values, int32_t newPosition = 0);
  // out[0] = the current slot, then the oldest slot on to the newest complete one, in
  // slot order round the ring (slotCount values): the order in which a time chart draws
  // them from left to right, after the current slot it skips.
  void CopyFromCurrent(int32_t* out) const;

  int32_t GetPosition() const { return position; }
  int32_t GetSlotCount() const { return slotCount; }
  // The value at slot position `index` (0 outside the ring).
  int32_t GetSlot(int32_t index) const;

 private:
  int32_t position = 0;
  int32_t slotCount = 0;
  std::unique_ptr<int32_t[]> slots;
};

#endif  // SHARED_APP_STATS_STAT_HISTORY_H
