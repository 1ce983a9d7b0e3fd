// CStatHistory: a ring of slot values stored as position + values in a ring file image.
#include "shared/app/stats/stat_history.h"

#include <new>

#include "shared/app/stats/ring_image_fields.h"
#include "shared/app/stats/stat_ring_file.h"
#include "shared/base/threads/single_lock.h"

// Keeps a ring of slot values in memory and copies it to and from a ring file's image. Counts land
// in slots[position], and Advance moves that position on and zeroes the slot it reaches. Bind has
// to come first because it allocates the ring: until then slotCount is 0, reads give 0 and changes
// do nothing. The dirty flag sets the direction of copying: WriteTo stores a changed block,
// ReadFrom loads an unchanged one.
int32_t CStatHistory::GetLocked() {
  CSingleLock guard(lock, 1);
  return Get();
}

void CStatHistory::Add(int32_t n) {
  CSingleLock guard(lock, 1);
  if (slotCount <= 0) return;
  slots[position] = StatWrapAdd(slots[position], n);
  dirty = true;
  MarkRingFileDirty();
}

void CStatHistory::Subtract(int32_t n) {
  CSingleLock guard(lock, 1);
  if (slotCount <= 0) return;
  slots[position] = StatWrapSubtract(slots[position], n);
  dirty = true;
  MarkRingFileDirty();
}

void CStatHistory::WriteTo(CStr& image) {
  if (!dirty || slotCount <= 0) return;
  // The last value starts 4 bytes before the block's end, so checking that field covers the block:
  // 288 slots take 1156 bytes and the last value lies at offset + 1152.
  if (!IsImageFieldInside(image, int64_t{offset} + GetBlockSize() - 4)) return;
  StoreImageInt32(image, offset, position);
  for (int32_t index = 0; index < slotCount; index++) {
    StoreImageInt32(image, int64_t{offset} + 4 + 4 * int64_t{index}, slots[index]);
  }
  dirty = false;
}

void CStatHistory::ReadFrom(const CStr& image) {
  if (dirty || slotCount <= 0) return;
  if (!IsImageFieldInside(image, int64_t{offset} + GetBlockSize() - 4)) return;
  int32_t storedPosition = 0;
  LoadImageInt32(image, offset, &storedPosition);
  if (storedPosition < 0 || storedPosition >= slotCount) {
    // Not a position this ring can have: the slot order is unknown, so none of the values
    // can be trusted. Start the ring afresh and let the next save write the repair.
    for (int32_t index = 0; index < slotCount; index++) slots[index] = 0;
    position = 0;
    dirty = true;
    MarkRingFileDirty();
    return;
  }
  position = storedPosition;
  for (int32_t index = 0; index < slotCount; index++) {
    LoadImageInt32(image, int64_t{offset} + 4 + 4 * int64_t{index}, &slots[index]);
  }
}

void CStatHistory::Bind(CStatRingFile* file, int32_t blockOffset) {
  CStatCounter::Bind(file, blockOffset);
  const int32_t count = file != nullptr && file->GetSlots() > 0 ? file->GetSlots() : 0;
  // The trailing () zeroes the values. A failed allocation leaves slotCount at 0, so GetBlockSize
  // answers 4 and AddCounterAt refuses the binding.
  slots.reset(count > 0 ? new (std::nothrow) int32_t[count]() : nullptr);
  slotCount = slots ? count : 0;
  position = 0;
}

void CStatHistory::Advance() {
  if (slotCount <= 0) return;
  position = position + 1 >= slotCount ? 0 : position + 1;
  slots[position] = 0;
  // The ring file is not marked here: CStatRingFile::Advance sets its own flag after stepping its
  // blocks.
  dirty = true;
}

void CStatHistory::Set(int32_t n) {
  if (slotCount <= 0) return;
  slots[position] = n;
  dirty = true;
  MarkRingFileDirty();
}

int32_t CStatHistory::Get() const { return slotCount > 0 ? slots[position] : 0; }

void CStatHistory::AppendValues(CStr& out) const {
  for (int32_t step = 1; step <= slotCount; step++) {
    // Step 1 is the oldest slot and the last step returns to position: with 4 slots and position 2
    // the order is 3, 0, 1, 2.
    out.AppendInt(slots[(position + step) % slotCount]);
    out.AppendChar(',');
  }
}

void CStatHistory::SetAll(const int32_t* values, int32_t newPosition) {
  if (slotCount <= 0 || values == nullptr) return;
  for (int32_t index = 0; index < slotCount; index++) slots[index] = values[index];
  // C++ remainders keep the sign, hence the second modulo: with 288 slots, -1 becomes 287 and 287
  // stays 287.
  position = ((newPosition % slotCount) + slotCount) % slotCount;
  dirty = true;
  MarkRingFileDirty();
}

void CStatHistory::CopyFromCurrent(int32_t* out) const {
  if (out == nullptr) return;
  for (int32_t step = 0; step < slotCount; step++) {
    out[step] = slots[(position + step) % slotCount];
  }
}

int32_t CStatHistory::GetSlot(int32_t index) const {
  return index >= 0 && index < slotCount ? slots[index] : 0;
}
