// CStatRingFile: a ring file's image, its slot clock and its whole-file reads and writes.
#include "shared/app/stats/stat_ring_file.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "shared/app/stats/ring_image_fields.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/time/time_conversions.h"
#include "shared/platform/file_system.h"

namespace {

// Holds a whole counter file as a byte image, binds counter blocks to free places in it and rolls
// their histories as time passes. After Init, blocks are bound, Load fills them from the file and
// Advance brings them up to the present; Save, or TakeImage followed by NoteWriteResult, takes
// them back out. Blocks that need stored values have to be bound before the first Load, since the
// file is read once and only as far as the image then reaches. The dirty flag ties this together:
// it asks for a save and keeps Load from replacing unsaved counts.
constexpr int32_t kHeaderPeriod = 0;
constexpr int32_t kHeaderSlots = 4;
constexpr int32_t kHeaderSlotStart = 8;

constexpr int32_t kMinutePeriod = 300;
constexpr int32_t kHourPeriod = 3600;
constexpr int32_t kDayPeriod = 86400;

int64_t RoundUpToWord(int64_t size) { return (size + 3) & ~int64_t{3}; }

}  // namespace

// The wrapped difference, read as signed, is the shortest way from the reference to the stored
// time. For reference 2147483650 and stored -2147483647 (low bits 2147483649) delta is -1, giving
// 2147483649.
TimeValue WidenStoredTime32(int32_t stored, TimeValue reference) {
  const auto delta =
      static_cast<int32_t>(static_cast<uint32_t>(stored) - static_cast<uint32_t>(reference));
  return reference + delta;
}

void CStatRingFile::Init(const char* filePath, int32_t slotCount, int32_t periodSeconds,
                         TimeValue now) {
  path.AssignCString(filePath);
  slots = slotCount > 0 ? slotCount : 0;
  period = periodSeconds > 0 ? periodSeconds : 0;
  slotStart = now;
  GrowImage(kStatRingHeaderBytes);
}

void CStatRingFile::StartAt(TimeValue t) {
  int64_t start = t;
  const struct tm* local = LocalTimeOf(t);
  const int64_t weekday = local != nullptr ? local->tm_wday : 0;
  const int64_t hour = local != nullptr ? local->tm_hour : 0;
  const int64_t minute = local != nullptr ? local->tm_min : 0;
  const int64_t second = local != nullptr ? local->tm_sec : 0;
  if (period == kDayPeriod && weekday != 0 && weekday != 6) start -= weekday * kDayPeriod;
  if ((period == kDayPeriod || period == kHourPeriod) && hour != 0 && hour != 23) {
    start -= hour * kHourPeriod;
  }
  if ((period == kDayPeriod || period == kHourPeriod || period == kMinutePeriod) && minute != 0 &&
      minute != 59) {
    start -= minute * 60;
  }
  // Starting a period early makes the Advance below find at least one whole period, so it sets the
  // slot start and marks the file dirty. With period 300 at 10:07:20 the start is 09:55:00; 740
  // seconds make two steps, and the slot starts at 10:05:00.
  start -= second + period;
  slotStart = start;
  Advance(t);
}

void CStatRingFile::Advance(TimeValue t) {
  if (period <= 0) {
    slotStart = t;
    return;
  }
  const int64_t elapsed = t - slotStart;
  if (elapsed < -int64_t{period}) {
    // The slot start lies more than a slot ahead of t: the clock was set back, or the
    // file named a time far in the future. Rings cannot roll backwards; move the grid back
    // by whole periods so that the current slot contains t again and counting goes on.
    const int64_t periodsBack = (-elapsed + period - 1) / period;
    // The count is rounded up so that the start lands at or before t: with period 300 and elapsed
    // -700 it is 999 / 300 = 3, and the start moves back 900 seconds, to 200 before t.
    slotStart -= periodsBack * period;
    dirty = true;
    return;
  }
  if (elapsed < period) return;
  const int64_t steps = elapsed / period;
  // After a whole ring of steps every slot is zero; stepping further only turns the
  // position, so the steps past the first ring are cut to their remainder.
  const int64_t effective = slots <= 0 ? 0 : (steps > slots ? slots + steps % slots : steps);
  // For 288 slots, 1000 steps shrink to 288 + 136 = 424, which clears every slot and ends at the
  // same position.
  for (int64_t step = 0; step < effective; step++) {
    for (int32_t index = 0; index < bound.count; index++) {
      if (bound.items[index] != nullptr) bound.items[index]->Advance();
    }
  }
  // Adding whole periods instead of taking t keeps the slot boundaries from drifting; the
  // remainder counts towards the current slot.
  slotStart += steps * period;
  dirty = true;
}

int32_t CStatRingFile::Save(bool force) {
  std::string bytes;
  if (!TakeImage(force, &bytes)) return 0;
  const auto length = static_cast<int32_t>(bytes.size());
  const bool written = WriteFileData(path.GetData(), length, bytes.data(), "wb", 1, 0) == length;
  NoteWriteResult(written);
  return written ? length : 0;
}

bool CStatRingFile::TakeImage(bool force, std::string* bytes) {
  if (!force && !dirty) return false;
  if (path.GetLength() == 0 || image.GetLength() < kStatRingHeaderBytes) return false;
  StoreImageInt32(image, kHeaderPeriod, period);
  StoreImageInt32(image, kHeaderSlots, slots);
  // The field is 32 bits wide: the low half of the time, widened again on reading.
  StoreImageInt32(image, kHeaderSlotStart, static_cast<int32_t>(static_cast<uint32_t>(slotStart)));
  for (int32_t index = 0; index < bound.count; index++) {
    if (bound.items[index] != nullptr) bound.items[index]->WriteTo(image);
  }
  bytes->assign(image.GetData(), static_cast<size_t>(image.GetLength()));
  // Cleared before the bytes are written, so a count made during a write elsewhere marks the file
  // dirty again and is not lost to the next save. NoteWriteResult sets the flag back after a
  // failure.
  dirty = false;
  return true;
}

void CStatRingFile::NoteWriteResult(bool written) {
  if (!written) {
    // The image keeps every change; staying dirty makes the next save write it again.
    saveFailing = true;
    dirty = true;
    return;
  }
  saveFailing = false;
  failureReported = false;
}

bool CStatRingFile::TakeSaveFailure() {
  if (!saveFailing || failureReported) return false;
  failureReported = true;
  return true;
}

void CStatRingFile::ReadFileIntoImage() {
  FsScopedStream stream(FsOpenStream(path.GetData(), "rb"));
  if (!stream) return;
  FileStatus status;
  if (FsStreamStatus(stream.get(), &status) != FsError::kNone || status.size <= 0) return;
  // Read no further than the image: bytes past the last bound block belong to no counter.
  const size_t wanted = static_cast<size_t>(std::min<int64_t>(status.size, image.GetLength()));
  const size_t got = fread(image.GetData(), 1, wanted, stream.get());
  memset(image.GetData() + got, 0, wanted - got);
  loaded = true;
  dirty = false;
}

void CStatRingFile::ZeroImage() {
  if (image.GetData() != nullptr)
    memset(image.GetData(), 0, static_cast<size_t>(image.GetLength()));
}

bool CStatRingFile::Load() {
  if (!fileRead) {
    // Set before the attempt, so a missing or unreadable file is not tried again; later calls use
    // only the image in memory.
    fileRead = true;
    if (image.GetLength() < kStatRingHeaderBytes) return false;
    ReadFileIntoImage();
    if (loaded) {
      int32_t storedPeriod = 0;
      int32_t storedSlots = 0;
      LoadImageInt32(image, kHeaderPeriod, &storedPeriod);
      LoadImageInt32(image, kHeaderSlots, &storedSlots);
      if (storedPeriod != period || storedSlots != slots) {
        // Not a file of this ring: its blocks would not line up with ours.
        refused = true;
        loaded = false;
        ZeroImage();
      }
    }
  }
  if (loaded && !dirty) {
    int32_t storedStart = 0;
    LoadImageInt32(image, kHeaderSlotStart, &storedStart);
    slotStart = WidenStoredTime32(storedStart, slotStart);
    for (int32_t index = 0; index < bound.count; index++) {
      if (bound.items[index] != nullptr) bound.items[index]->ReadFrom(image);
    }
  }
  return loaded;
}

int32_t CStatRingFile::BlockSizeOf(const CStatCounter* block) const {
  // An unbound history reports just 4 bytes, so its size is worked out from this file's slot
  // count: 288 slots give 1156.
  return block->GetKind() == kStatKindHistory ? 4 + 4 * slots : block->GetBlockSize();
}

bool CStatRingFile::IsFreeRange(int64_t offset, int64_t size) const {
  if (offset < kStatRingHeaderBytes || offset % 4 != 0 || size <= 0 ||
      offset + size > kStatRingMaxImageBytes) {
    return false;
  }
  const int64_t firstWord = offset / 4;
  // Words past the end of the occupancy map belong to no block yet, so the search stops there and
  // counts them as free.
  const int64_t endWord =
      std::min<int64_t>((offset + size) / 4, static_cast<int64_t>(occupied.size()));
  for (int64_t word = firstWord; word < endWord; word++) {
    if (occupied[static_cast<size_t>(word)]) return false;
  }
  return true;
}

bool CStatRingFile::GrowImage(int32_t newSize) {
  static const char zeros[4096] = {};
  while (image.GetLength() < newSize) {
    const int32_t before = image.GetLength();
    const int32_t piece = std::min<int32_t>(newSize - before, sizeof zeros);
    if (image.AppendBytes(piece, zeros) == before) return false;
  }
  if (occupied.size() < static_cast<size_t>(newSize / 4))
    occupied.resize(static_cast<size_t>(newSize / 4), false);
  imageSize = std::max(imageSize, newSize);
  return true;
}

bool CStatRingFile::AddCounterAt(CStatCounter* block, int32_t offset) {
  if (block == nullptr || image.GetLength() < kStatRingHeaderBytes) return false;
  const int32_t size = BlockSizeOf(block);
  if (!IsFreeRange(offset, size)) return false;
  const int32_t end = offset + size;
  if (end > imageSize && !GrowImage(end)) return false;
  block->Bind(this, offset);
  // A history's real size shows only after Bind has allocated its ring: a failed allocation gives
  // 4 instead of 1156. Words are marked occupied below only after both checks pass, so a refused
  // block leaves its range free.
  if (block->GetBlockSize() != size || bound.SetAt(-1, block) < 0) {
    block->Bind(nullptr, 0);
    return false;
  }
  for (int32_t word = offset / 4; word < end / 4; word++)
    occupied[static_cast<size_t>(word)] = true;
  return true;
}

bool CStatRingFile::AddCounter(CStatCounter* block) { return AddCounterAt(block, imageSize); }

bool CStatRingFile::CanAddCounter(const CStatCounter* block) const {
  return block != nullptr && int64_t{imageSize} + BlockSizeOf(block) <= kStatRingMaxImageBytes;
}

bool CStatRingFile::AddCounterBeyondContent(CStatCounter* block) {
  int64_t offset = imageSize;
  FileStatus status;
  // Before the first read, the block must also clear the file's present end: a file of 1001 bytes
  // moves it to offset 1004, where Load finds no old bytes. After that read nothing more comes
  // from disk, and the image's end is enough.
  if (!fileRead && FsStat(path.GetData(), &status) == FsError::kNone) {
    offset = std::max<int64_t>(offset, RoundUpToWord(status.size));
  }
  // Compared as 64 bits first, because a large file's size might not fit the cast below.
  if (offset > kStatRingMaxImageBytes) return false;
  return AddCounterAt(block, static_cast<int32_t>(offset));
}
