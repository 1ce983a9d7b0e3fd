// CLinkList: a stored list of 64-bit links (the keyword index keeps one per term). A
// list reserves room for more links than it holds; when it outgrows its room it must be
// moved (CLinkTable::Relocate). Limited lists never hold more than 282 links: longer
// ones are split into chains joined by `next`.
//
// Interface: Reserve, Grow, Add, Remove, AddMany, DropFirst, Shrink, SetMergedInto; the
// CEntry operations Read, Write, Dump, Reset; StoredSize (12 + 8 x capacity) and
// Footprint (80 + 8 x allocated slots).
//
// Stored payload (little-endian): u64 next, u16 capacity, u16 count, capacity x u64
// links (slots from count on keep whatever they held). A capacity stays below 65536:
// an unlimited list that would need more refuses the links (-2). A stored count above
// the stored capacity fails the read.
#ifndef SHARED_STORAGE_RECORDS_LINK_LIST_H
#define SHARED_STORAGE_RECORDS_LINK_LIST_H

#include <cstdint>
#include <memory>

#include "shared/storage/records/entry.h"

class CLinkTable;

inline constexpr uint32_t kLinkListLimit = 282;
inline constexpr uint32_t kLinkListMaxCapacity = 65535;
inline constexpr int32_t kLinkListGrew = -1;
inline constexpr int32_t kLinkListFull = -2;

class CLinkList : public CEntry {
 public:
  bool Read(CBufferedFile& file) override;
  bool Write(CBufferedFile& file, uint32_t& size) override;
  void Dump() override;
  void Reset() override;
  uint32_t StoredSize() const override { return 12 + 8 * capacity; }
  uint32_t Footprint() const override { return 80 + 8 * allocatedSlots; }

  void Reserve(uint32_t n);
  bool Grow(uint32_t needed, uint32_t initial, bool limited);
  // 0 added, kLinkListGrew (added; the list must be relocated), kLinkListFull.
  int32_t Add(uint64_t link, uint32_t initial, bool limited);
  // 0 removed (or link 0); 1 when the list is empty or the link absent.
  int32_t Remove(uint64_t link);
  int32_t AddMany(uint32_t n, const uint64_t* newLinks, uint32_t& added, uint32_t initial,
                  bool unlimited);
  void DropFirst(uint32_t n);
  void Shrink(uint32_t n);
  void SetMergedInto(uint64_t target) { mergedInto = target; }

  uint64_t mergedInto = 0;
  uint64_t next = 0;
  CLinkTable* table = nullptr;
  uint32_t allocatedSlots = 0;
  uint32_t capacity = 0;
  uint32_t count = 0;
  std::unique_ptr<uint64_t[]> links;
};

#endif  // SHARED_STORAGE_RECORDS_LINK_LIST_H
