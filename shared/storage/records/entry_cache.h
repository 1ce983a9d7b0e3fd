// CEntryCache<T>: the entries an entry store has loaded or stored, kept in position order
// so that write-back runs through the data files in order, charged against an entry and
// a byte budget, and recycled through a small pool of reset entries.
//
// Interface: Init, SetPriorityMode, NewEntry, Release, Add, MergePending, Find, Remove,
// RemoveByPosition, Evict, Trim, Commit, Flush, Clear, Forget, NeedsFlush,
// SortByPosition, SortByUse, ResortByPosition, Reposition; counters GetBytes/AddBytes,
// GetOrderedCount, GetPendingCount, GetOrderedCapacity, GetMaxBytes, GetMaxEntries.
//
// Ranking: entries leave a full cache least used first (use counts), or, in priority
// mode, lowest `priority` first; the priority belongs to the entry's owner (the keyword
// index raises it for terms that keep receiving postings), and priority mode gives the
// cache the entry and byte targets its owner asks for.
//
// The cache never writes by itself: it asks its writer (the store) to write an entry
// (WriteEntryAt, which skips clean entries) and then to commit the batch (CommitWrites,
// which flushes the data file). An entry whose write or commit failed stays in the cache
// and stays dirty, so a full disk never silently drops a record; a later flush retries.
//
// Invariants: `ordered` holds entries in ascending position order unless `orderedSorted`
// is false (a merge without sorting), `pending` likewise with `pendingSorted`; Find falls
// back to a linear scan of an array whose order broke, so an entry is never loaded twice.
// `bytes` is the sum of the footprints of the entries held (never below 0). An entry with
// a positive pin count is never released.
//
// What T supplies: a default constructor, the CEntry fields and virtual operations,
// Footprint(), and the constant kCountsUse (whether lookups count hits).
#ifndef SHARED_STORAGE_RECORDS_ENTRY_CACHE_H
#define SHARED_STORAGE_RECORDS_ENTRY_CACHE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "shared/base/lists/extendible_list.h"

inline constexpr uint32_t kEntryCacheDefaultEntries = 3096;
inline constexpr uint32_t kEntryCacheDefaultBytes = 0x200000;
inline constexpr uint32_t kEntryCachePendingLimit = 2000;

template <class T>
class CEntryWriter {
 public:
  virtual ~CEntryWriter() = default;
  // 0 when written or clean; negative when it could not be written.
  virtual int32_t WriteEntryAt(uint64_t position, T* entry) = 0;
  // Makes the writes so far reach the file; false when some of them were lost.
  virtual bool CommitWrites() = 0;
};

template <class T>
class CEntryCache {
 public:
  CEntryCache() = default;
  virtual ~CEntryCache() {
    MergePending(false);
    for (T* entry : ordered) delete entry;
    for (T* entry : pending) delete entry;
    ordered.clear();
    pending.clear();
    pool.DeleteAll();
  }
  CEntryCache(const CEntryCache&) = delete;
  CEntryCache& operator=(const CEntryCache&) = delete;

  void Init(CEntryWriter<T>* owner, bool grow, uint32_t entries, uint32_t byteBudget) {
    writer = owner;
    if (grow) growOrdered = true;
    maxBytes = byteBudget;
    maxEntries = orderedCapacity = entries;
    pendingCapacity = std::min(entries, kEntryCachePendingLimit);
    ordered.reserve(orderedCapacity);
    pending.reserve(pendingCapacity);
  }

  void EnablePool(bool enabled) { poolEnabled = enabled; }

  // Ranks by priority from now on, with these targets as the entry and byte budgets.
  void SetPriorityMode(uint32_t targetEntries, uint32_t targetBytes) {
    priorityMode = true;
    maxEntries = targetEntries;
    maxBytes = targetBytes;
  }
  bool InPriorityMode() const { return priorityMode; }

  T* NewEntry() {
    if (poolEnabled && pool.count > 0) return pool.RemoveAt(pool.count - 1);
    return new T();
  }

  void Release(T* entry) {
    if (entry == nullptr || entry->cached) return;
    if (poolEnabled && uint32_t(pool.count) <= orderedCapacity / 2) {
      entry->Reset();
      if (pool.SetAt(-1, entry) >= 0) return;
    }
    delete entry;
  }

  int32_t Add(T* entry, bool sort) {
    if (entry->cached) return 0;
    bytes += entry->Footprint();
    entry->cached = 1;
    if (pending.size() + 1 < pendingCapacity) {
      AppendPending(entry, sort);
    } else if (pending.size() + 1 == pendingCapacity) {
      AppendPending(entry, sort);
      MergePending(sort);
    } else {
      MergePending(sort);
      AppendPending(entry, sort);
    }
    return 1;
  }

  // True when the merged array lost its position order.
  bool MergePending(bool sort) {
    if (pending.empty()) return false;
    if (ordered.size() + pending.size() > orderedCapacity) {
      if (growOrdered) {
        orderedCapacity = static_cast<uint32_t>(ordered.size() + pending.size() + 64);
        ordered.reserve(orderedCapacity);
      } else {
        Evict(nullptr, static_cast<uint32_t>(pending.size()));
      }
    }
    size_t room = orderedCapacity > ordered.size() ? orderedCapacity - ordered.size() : 0;
    size_t moved = std::min(pending.size(), room);
    if (moved == 0) return false;
    const size_t oldCount = ordered.size();
    const bool appendedInOrder = pendingSorted || moved == 1;
    ordered.insert(ordered.end(), pending.begin(), pending.begin() + static_cast<ptrdiff_t>(moved));
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(moved));
    if (pending.empty()) pendingSorted = true;
    bool broke = !appendedInOrder ||
                 (oldCount > 0 && ordered[oldCount]->position < ordered[oldCount - 1]->position);
    if (!broke) return false;
    if (sort) {
      SortByPosition(ordered.data(), static_cast<int32_t>(ordered.size()));
      orderedSorted = true;
    } else {
      orderedSorted = false;
    }
    return true;
  }

  T* Find(uint64_t position) {
    if (position == 0) return nullptr;
    T* found = Search(pending, pendingSorted, position);
    if (found == nullptr) found = Search(ordered, orderedSorted, position);
    if (found != nullptr && T::kCountsUse) found->useCount++;
    return found;
  }

  // The caller takes the entry out of its array.
  void Remove(T* entry) {
    const uint32_t footprint = entry->Footprint();
    bytes = bytes >= footprint ? bytes - footprint : 0;
    entry->cached = 0;
    Release(entry);
  }

  void RemoveByPosition(uint64_t position) {
    for (std::vector<T*>* list : {&pending, &ordered}) {
      for (auto it = list->begin(); it != list->end(); ++it) {
        if ((*it)->position != position) continue;
        T* entry = *it;
        list->erase(it);
        Remove(entry);
        return;
      }
    }
  }

  // Makes room for n more entries; `entry` (may be null) is one about to be added.
  void Evict(T* entry, uint32_t n) {
    if (ordered.empty()) return;
    if (int64_t{n} + int64_t(ordered.size()) < int64_t{orderedCapacity} - 1 && bytes < maxBytes) return;
    SortByRank(ordered.data(), static_cast<int32_t>(ordered.size()));
    const int64_t keep = std::max<int64_t>(0, static_cast<int64_t>(orderedCapacity * 0.85) - n);
    uint64_t byteTarget = uint64_t{maxBytes} * 7 / 8;
    if (entry != nullptr) {
      const uint32_t footprint = entry->Footprint();
      byteTarget = std::min<uint64_t>(byteTarget, maxBytes > footprint ? maxBytes - footprint : 0);
    }
    int64_t i = static_cast<int64_t>(ordered.size()) - 1;
    uint64_t remaining = bytes;
    while (i > 0 && !(i < keep && remaining < byteTarget)) {
      const uint32_t footprint = ordered[static_cast<size_t>(i)]->Footprint();
      if (remaining >= footprint) remaining -= footprint;
      i--;
    }
    std::vector<T*> leaving(ordered.begin() + i, ordered.end());
    ordered.resize(static_cast<size_t>(i));
    SortByPosition(leaving.data(), static_cast<int32_t>(leaving.size()));
    std::vector<bool> written = WriteBack(leaving);
    for (size_t k = 0; k < leaving.size(); k++) {
      T* leaver = leaving[k];
      if (leaver == entry && written[k]) {
        const uint32_t footprint = leaver->Footprint();
        bytes = bytes >= footprint ? bytes - footprint : 0;
        leaver->cached = 0;
      } else if (leaver->pinCount > 0 || !written[k]) {
        ordered.push_back(leaver);
      } else {
        Remove(leaver);
      }
    }
    SortByPosition(ordered.data(), static_cast<int32_t>(ordered.size()));
    orderedSorted = true;
  }

  // Ages the cache: drops entries used less than minUse and, when over budget or asked
  // for n removals, the least used ones. Everything kept has been written.
  void Trim(uint32_t minUse, uint32_t n, bool halve) {
    if (ordered.size() > maxEntries) {
      const uint32_t over = static_cast<uint32_t>(ordered.size()) - maxEntries;
      if (n != 0) {
        n = std::max(n, 2 * over);
      } else {
        n = static_cast<uint32_t>(ordered.size()) - maxEntries * 9 / 10;
      }
    }
    std::vector<bool> written = WriteBack(ordered);
    std::vector<T*> survivors;
    survivors.reserve(ordered.size());
    for (size_t k = 0; k < ordered.size(); k++) {
      T* entry = ordered[k];
      if (entry->useCount < minUse && entry->pinCount <= 0 && written[k]) {
        Remove(entry);
        if (n > 0) n--;
        continue;
      }
      if (halve) {
        entry->useCount = entry->useCount / 2 + 1;
      } else {
        entry->useCount -= std::min<uint32_t>(entry->useCount, 4);
      }
      survivors.push_back(entry);
    }
    ordered.swap(survivors);
    if (NeedsFlush() || n > 0) {
      const bool nWasZero = n == 0;
      ShedLowestRanked(
          2,
          [&](size_t) {
            if (nWasZero) return ordered.size() - 1 >= maxEntries * 9 / 10 || bytes >= uint64_t{maxBytes} * 9 / 10;
            return n > 0 || bytes >= uint64_t{maxBytes} * 9 / 10;
          },
          [&] {
            if (n > 0) n--;
          });
    } else if (orderBroke || !orderedSorted) {
      SortByPosition(ordered.data(), static_cast<int32_t>(ordered.size()));
      orderedSorted = true;
      orderBroke = false;
    }
  }

  // Writes every entry and keeps it. With a mode other than 0 the cache then sheds at
  // least `limit` entries, lowest ranked first, and more while it is over its entry or
  // byte budget; pinned entries and entries whose write failed stay. False when some
  // write failed.
  bool Commit(int32_t mode, uint32_t limit) {
    MergePending(true);
    bool allWritten = true;
    for (std::vector<T*>* list : {&ordered, &pending}) {
      for (bool written : WriteBack(*list)) allWritten = allWritten && written;
    }
    if (mode == 0) return allWritten;
    ShedLowestRanked(
        0, [&](size_t held) { return limit > 0 || ordered.size() + held > maxEntries || bytes > maxBytes; },
        [&] {
          if (limit > 0) limit--;
        });
    return allWritten;
  }

  // Writes every entry and empties the cache except for pinned entries and entries
  // whose write failed. False when some write failed.
  bool Flush() {
    bool allWritten = true;
    size_t before = pending.size() + ordered.size() + 1;
    while (pending.size() + ordered.size() < before) {
      before = pending.size() + ordered.size();
      MergePending(true);
      std::vector<bool> written = WriteBack(ordered);
      std::vector<T*> kept;
      for (size_t k = 0; k < ordered.size(); k++) {
        if (!written[k]) allWritten = false;
        if (ordered[k]->pinCount > 0 || !written[k]) {
          kept.push_back(ordered[k]);
        } else {
          Remove(ordered[k]);
        }
      }
      ordered.swap(kept);
      if (pending.empty()) break;
    }
    return allWritten && pending.empty();
  }

  // Drops every entry without writing it; pinned entries stay.
  void Clear() {
    for (std::vector<T*>* list : {&ordered, &pending}) {
      std::vector<T*> kept;
      for (auto it = list->rbegin(); it != list->rend(); ++it) {
        if ((*it)->pinCount > 0) {
          kept.insert(kept.begin(), *it);
        } else {
          Remove(*it);
        }
      }
      list->swap(kept);
    }
  }

  // Drops every entry without writing it, the pinned ones too: those leave the cache
  // but stay with their holders, who give them back through Release once unpinned. For
  // a read cache whose entries the write side has made stale.
  void Forget() {
    for (std::vector<T*>* list : {&ordered, &pending}) {
      for (T* entry : *list) {
        if (entry->pinCount > 0) {
          const uint32_t footprint = entry->Footprint();
          bytes = bytes >= footprint ? bytes - footprint : 0;
          entry->cached = 0;
        } else {
          Remove(entry);
        }
      }
      list->clear();
    }
    orderedSorted = pendingSorted = true;
  }

  virtual bool NeedsFlush() {
    return !ordered.empty() &&
           (bytes >= maxBytes || ordered.size() + pending.size() >= orderedCapacity);
  }

  // Moves a cached entry to a new position, keeping its array in position order (one
  // entry moves, nothing is re-sorted), so that binary searches stay right.
  void Reposition(T* entry, uint64_t newPosition) {
    for (auto [list, sorted] : {std::pair{&pending, pendingSorted}, std::pair{&ordered, orderedSorted}}) {
      auto it = sorted ? std::lower_bound(list->begin(), list->end(), entry->position,
                                          [](const T* held, uint64_t wanted) { return held->position < wanted; })
                       : list->begin();
      while (it != list->end() && *it != entry && (!sorted || (*it)->position == entry->position)) ++it;
      if (it == list->end() || *it != entry) continue;
      list->erase(it);
      entry->TakePosition(newPosition);
      auto place = sorted ? std::lower_bound(list->begin(), list->end(), newPosition,
                                             [](const T* held, uint64_t wanted) { return held->position < wanted; })
                          : list->end();
      list->insert(place, entry);
      return;
    }
    entry->TakePosition(newPosition);
  }

  // Re-sorts both arrays after an entry changed its position.
  void ResortByPosition() {
    SortByPosition(pending.data(), static_cast<int32_t>(pending.size()));
    SortByPosition(ordered.data(), static_cast<int32_t>(ordered.size()));
    pendingSorted = orderedSorted = true;
  }

  void NoteOrderBroke(bool broke) {
    if (broke) orderBroke = true;
  }

  static void SortByPosition(T** entries, int32_t count) {
    if (count < 2) return;
    std::sort(entries, entries + count,
              [](const T* first, const T* second) { return first->position < second->position; });
  }

  static void SortByUse(T** entries, int32_t count) {
    if (count < 2) return;
    std::sort(entries, entries + count,
              [](const T* first, const T* second) { return first->useCount > second->useCount; });
  }

  // Most valued first: by use count, or by priority in priority mode.
  void SortByRank(T** entries, int32_t count) const {
    if (!priorityMode) {
      SortByUse(entries, count);
      return;
    }
    if (count < 2) return;
    std::sort(entries, entries + count,
              [](const T* first, const T* second) { return first->priority > second->priority; });
  }

  uint64_t GetBytes() const { return bytes; }
  // Bytes held: the cached entries, the room of the two position lists, pooled entries.
  uint64_t GetMemoryUsage() const {
    return bytes + (ordered.capacity() + pending.capacity()) * sizeof(T*) +
           static_cast<uint64_t>(pool.count) * sizeof(T);
  }
  void AddBytes(int64_t change) {
    bytes = change < 0 && uint64_t(-change) > bytes ? 0 : bytes + static_cast<uint64_t>(change);
  }
  uint32_t GetOrderedCount() const { return static_cast<uint32_t>(ordered.size()); }
  uint32_t GetPendingCount() const { return static_cast<uint32_t>(pending.size()); }
  uint32_t GetOrderedCapacity() const { return orderedCapacity; }
  uint32_t GetMaxBytes() const { return maxBytes; }
  uint32_t GetMaxEntries() const { return maxEntries; }
  int32_t GetPoolCount() const { return pool.count; }

 private:
  void AppendPending(T* entry, bool sort) {
    pending.push_back(entry);
    const size_t last = pending.size() - 1;
    if (last > 0 && entry->position < pending[last - 1]->position) {
      if (sort) {
        SortByPosition(pending.data(), static_cast<int32_t>(pending.size()));
      } else {
        pendingSorted = false;
      }
    }
  }

  // Drops the lowest ranked entries one by one while more(entries passed over) answers
  // true and more than keepAtLeast remain, calling removed() for each; pinned and
  // unwritten entries are passed over and stay. The array ends in position order.
  template <class More, class Removed>
  void ShedLowestRanked(size_t keepAtLeast, More more, Removed removed) {
    SortByRank(ordered.data(), static_cast<int32_t>(ordered.size()));
    std::vector<T*> held;
    while (ordered.size() > keepAtLeast && more(held.size())) {
      T* last = ordered.back();
      ordered.pop_back();
      if (last->pinCount > 0 || last->dirty) {
        held.push_back(last);
        continue;
      }
      Remove(last);
      removed();
    }
    ordered.insert(ordered.end(), held.begin(), held.end());
    SortByPosition(ordered.data(), static_cast<int32_t>(ordered.size()));
    orderedSorted = true;
    orderBroke = false;
  }

  static T* Search(const std::vector<T*>& list, bool sorted, uint64_t position) {
    if (list.empty()) return nullptr;
    if (!sorted) {
      for (T* entry : list) {
        if (entry->position == position) return entry;
      }
      return nullptr;
    }
    auto it = std::lower_bound(list.begin(), list.end(), position,
                               [](const T* entry, uint64_t wanted) { return entry->position < wanted; });
    return it != list.end() && (*it)->position == position ? *it : nullptr;
  }

  // Writes the entries through the writer and commits them. An entry counts as written
  // when its write and the commit both succeeded; one that was lost is dirty again.
  std::vector<bool> WriteBack(const std::vector<T*>& entries) {
    std::vector<bool> written(entries.size(), true);
    if (writer == nullptr) return written;
    std::vector<bool> wasDirty(entries.size());
    for (size_t k = 0; k < entries.size(); k++) {
      wasDirty[k] = entries[k]->dirty != 0;
      if (writer->WriteEntryAt(entries[k]->position, entries[k]) != 0) written[k] = false;
    }
    if (!writer->CommitWrites()) {
      for (size_t k = 0; k < entries.size(); k++) {
        if (!wasDirty[k]) continue;
        entries[k]->dirty = 1;
        written[k] = false;
      }
    }
    for (size_t k = 0; k < entries.size(); k++) {
      if (!written[k]) entries[k]->dirty = 1;
    }
    return written;
  }

  bool growOrdered = false;
  bool priorityMode = false;
  uint32_t maxEntries = kEntryCacheDefaultEntries;
  uint32_t maxBytes = kEntryCacheDefaultBytes;
  uint64_t bytes = 0;
  bool poolEnabled = false;
  CExtendibleList<T> pool;  // owns its reset entries
  bool orderBroke = false;
  bool orderedSorted = true;
  bool pendingSorted = true;
  uint32_t orderedCapacity = kEntryCacheDefaultEntries;
  std::vector<T*> ordered;
  uint32_t pendingCapacity = kEntryCachePendingLimit;
  std::vector<T*> pending;
  CEntryWriter<T>* writer = nullptr;
};

#endif  // SHARED_STORAGE_RECORDS_ENTRY_CACHE_H
