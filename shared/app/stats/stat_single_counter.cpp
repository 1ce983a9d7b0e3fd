// CStatSingleCounter: a total stored as one int32 at the block's offset.
#include "shared/app/stats/stat_single_counter.h"

#include "shared/app/stats/ring_image_fields.h"
#include "shared/base/threads/single_lock.h"

// Keeps a running total and copies it to and from four bytes of its file's image. Add, Subtract
// and Set mark both the counter and its file dirty.
void CStatSingleCounter::Add(int32_t n) {
  CSingleLock guard(lock, 1);
  value = StatWrapAdd(value, n);
  dirty = true;
  MarkRingFileDirty();
}

void CStatSingleCounter::Subtract(int32_t n) {
  CSingleLock guard(lock, 1);
  value = StatWrapSubtract(value, n);
  dirty = true;
  MarkRingFileDirty();
}

void CStatSingleCounter::WriteTo(CStr& image) {
  // The mark goes only after a successful store, so an unstored total stays dirty.
  if (StoreImageInt32(image, offset, value)) dirty = false;
}

void CStatSingleCounter::ReadFrom(const CStr& image) {
  if (LoadImageInt32(image, offset, &value)) dirty = false;
}

void CStatSingleCounter::Set(int32_t n) {
  value = n;
  dirty = true;
  MarkRingFileDirty();
}
