// CLinkList: growth, edits and the stored form of a link list.
#include "shared/storage/records/link_list.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "shared/storage/records/link_table.h"
#include "shared/storage/records/record_bytes.h"

namespace {

// Edits a list of links in memory and converts it to and from its stored bytes. The adding methods
// ask Grow for room; Grow picks the new capacity and Reserve makes the array behind it. The
// kLinkListGrew result tells the caller to relocate the list, since nothing here moves it within
// the store. Read and Write carry every slot up to the capacity, so an edit that keeps the
// capacity also keeps the stored size.
constexpr int32_t kReadAhead = 65536;
constexpr uint32_t kHeaderBytes = 12;

}  // namespace

void CLinkList::Reserve(uint32_t n) {
  if (allocatedSlots >= n && links) return;
  auto grown = std::make_unique<uint64_t[]>(std::max<uint32_t>(n, 1));
  if (links) std::memcpy(grown.get(), links.get(), std::min(count, n) * sizeof(uint64_t));
  links = std::move(grown);
  allocatedSlots = n;
}

// True means that capacity and array are ready for `needed` links. A limited list asked for more
// than 282 still gets all 282 slots before false comes back, so AddMany can fill what is left; an
// unlimited refusal changes nothing.
bool CLinkList::Grow(uint32_t needed, uint32_t initial, bool limited) {
  if (needed <= capacity && links) return true;
  if (limited && needed > kLinkListLimit) {
    capacity = kLinkListLimit;
    Reserve(kLinkListLimit);
    return false;
  }
  uint32_t grown = capacity != 0 ? capacity : std::max<uint32_t>(initial, 1);
  if (limited) {
    // From 6 the steps are 18, 54, 118, 182, 246 and then 310, cut to 282. The factor 5 applies
    // from 20 to 39, so 20 goes to 100.
    while (grown < needed) {
      if (grown < 20) {
        grown *= 3;
      } else if (grown < 40) {
        grown *= 5;
      } else if (grown < kLinkListLimit) {
        grown += 64;
      } else {
        grown = kLinkListLimit;
      }
      grown = std::min(grown, kLinkListLimit);
      if (grown == kLinkListLimit) break;
    }
  } else {
    // The result is a multiple of 64 strictly above `needed`: 100 gives 128, and 128 gives 192.
    const uint64_t rounded = (uint64_t{needed} / 64 + 1) * 64;
    if (rounded > kLinkListMaxCapacity) return false;  // the capacity is stored in 16 bits
    grown = static_cast<uint32_t>(rounded);
  }
  capacity = grown;
  Reserve(capacity);
  return true;
}

int32_t CLinkList::Add(uint64_t link, uint32_t initial, bool limited) {
  if (link == 0) return 0;
  dirty = 1;
  if (count == 0) {
    if (Grow(std::max<uint32_t>(initial, 1), initial, limited)) links[count++] = link;
    return 0;
  }
  if (count < capacity) {
    links[count++] = link;
    return 0;
  }
  if (!Grow(count + 1, initial, limited)) return kLinkListFull;
  links[count++] = link;
  return kLinkListGrew;
}

// Only the first match goes, so a duplicate stays, and the order of the rest is kept. The capacity
// does not change.
int32_t CLinkList::Remove(uint64_t link) {
  if (link == 0) return 0;
  for (uint32_t i = 0; i < count; i++) {
    if (links[i] != link) continue;
    std::memmove(links.get() + i, links.get() + i + 1, (count - i - 1) * sizeof(uint64_t));
    count--;
    dirty = 1;
    return 0;
  }
  return 1;
}

int32_t CLinkList::AddMany(uint32_t n, const uint64_t* newLinks, uint32_t& added, uint32_t initial,
                           bool unlimited) {
  added = 0;
  if (n == 0 || newLinks == nullptr) return 0;
  dirty = 1;
  if (count + n <= capacity && links) {
    std::memcpy(links.get() + count, newLinks, n * sizeof(uint64_t));
    count += n;
    added = n;
    return 0;
  }
  if (Grow(count + n, static_cast<uint16_t>(initial), !unlimited)) {
    std::memcpy(links.get() + count, newLinks, n * sizeof(uint64_t));
    count += n;
    added = n;
    return kLinkListGrew;
  }
  // A limited list of 250 links given 50 more now has capacity 282, so 32 are copied and `added`
  // tells the caller that 18 remain.
  const uint32_t fit = capacity > count && links ? std::min(capacity - count, n) : 0;
  if (fit > 0) std::memcpy(links.get() + count, newLinks, fit * sizeof(uint64_t));
  count += fit;
  added = fit;
  return kLinkListFull;
}

void CLinkList::DropFirst(uint32_t n) {
  n = std::min(n, count);
  if (n > 0) std::memmove(links.get(), links.get() + n, (count - n) * sizeof(uint64_t));
  count -= n;
  dirty = 1;
}

void CLinkList::Shrink(uint32_t n) {
  if (n >= allocatedSlots) return;
  auto smaller = std::make_unique<uint64_t[]>(std::max<uint32_t>(n, 1));
  if (links) std::memcpy(smaller.get(), links.get(), std::min(count, n) * sizeof(uint64_t));
  links = std::move(smaller);
  capacity = allocatedSlots = n;
  count = std::min(count, n);
  dirty = 1;
}

bool CLinkList::Read(CBufferedFile& file) {
  int32_t got = kReadAhead;
  const uint8_t* block = file.ReadBlock(got);
  if (block == nullptr || got < static_cast<int32_t>(kHeaderBytes)) return false;
  const uint64_t storedNext = GetLe64(block);
  const uint32_t storedCapacity = GetLe16(block + 8);
  const uint32_t storedCount = GetLe16(block + 10);
  if (storedCount > storedCapacity) return false;
  // Copy out of the read-ahead buffer before a direct read can refill it.
  std::vector<uint8_t> bytes(8 * size_t{storedCapacity});
  // The largest capacity needs 524280 bytes of links, but a full block has only 65524 after the
  // header; the direct read below fetches the rest.
  const size_t inBlock = std::min<size_t>(bytes.size(), static_cast<size_t>(got) - kHeaderBytes);
  std::memcpy(bytes.data(), block + kHeaderBytes, inBlock);
  if (inBlock < bytes.size() && file.Read(bytes.data() + inBlock, 1, bytes.size() - inBlock) != bytes.size() - inBlock) {
    return false;
  }
  // The fields change only once all bytes are in, so a failed read leaves the list as it was.
  next = storedNext;
  capacity = storedCapacity;
  count = storedCount;
  Reserve(capacity);
  for (uint32_t i = 0; i < capacity; i++) links[i] = GetLe64(&bytes[8 * size_t{i}]);
  return true;
}

bool CLinkList::Write(CBufferedFile& file, uint32_t& size) {
  // The loop below reads `capacity` slots, whatever the count, so a shorter array would be
  // overrun.
  if (capacity > 0 && (!links || allocatedSlots < capacity)) return false;
  std::vector<uint8_t> bytes(kHeaderBytes + 8 * size_t{capacity});
  PutLe64(&bytes[0], next);
  PutLe16(&bytes[8], static_cast<uint16_t>(capacity));
  PutLe16(&bytes[10], static_cast<uint16_t>(count));
  for (uint32_t i = 0; i < capacity; i++) PutLe64(&bytes[kHeaderBytes + 8 * size_t{i}], links[i]);
  if (file.Write(bytes.data(), 1, bytes.size()) != bytes.size()) return false;
  size += static_cast<uint32_t>(bytes.size());
  return true;
}

void CLinkList::Dump() {
  if (table != nullptr) table->DumpLinkList(this, true);
}

void CLinkList::Reset() {
  CEntry::Reset();
  mergedInto = next = 0;
  capacity = count = allocatedSlots = 0;
  links.reset();
  table = nullptr;
}
