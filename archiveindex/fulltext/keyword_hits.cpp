// CKeywordHits: cursors over posting lists, and their merge into scored hits.
#include "archiveindex/fulltext/keyword_hits.h"

#include <algorithm>

#include "archiveindex/fulltext/term_store.h"
#include "shared/storage/records/link_table.h"

namespace {

// The first block of a chain is held by list and each later one by chained, so an empty chained
// means the cursor is still in the first block.
const CLinkList* CurrentBlock(const CTermCursor& cursor) {
  return cursor.chained ? cursor.chained.get() : cursor.list.get();
}

// Moves the cursor on to the next block of its chain; the cursor ends without one.
void NextBlock(CTermCursor& cursor) {
  const CLinkList* current = CurrentBlock(cursor);
  CLinkList* next = nullptr;
  // A block that fails to load ends the cursor just as the end of the chain does; the caller gets
  // no error.
  if (current == nullptr || current->next == 0 || current->table == nullptr ||
      current->table->GetList(current->next, next) != 0) {
    cursor.block = nullptr;
    cursor.chained.reset();
    return;
  }
  // The cursor's block is a bare pointer into the links of the block that chained holds, so the
  // two must change together.
  cursor.chained = HoldPostingList(next);
  cursor.block = next->links.get();
  cursor.next = static_cast<int32_t>(next->count) - 1;
}

// The posting at the cursor, without taking it.
bool Peek(CTermCursor& cursor, uint64_t& posting) {
  while (cursor.block != nullptr && cursor.next < 0) NextBlock(cursor);
  // The loop has passed over empty blocks as well, since these start with next at -1. A null block
  // is the one sign that the cursor has ended.
  if (cursor.block == nullptr) return false;
  posting = cursor.block[cursor.next];
  return true;
}

}  // namespace

CKeywordHits::CKeywordHits(int32_t flags) : modeFlags(flags) {}

CKeywordHits::~CKeywordHits() = default;

// Takes the list over from the caller. A missing list adds no cursor, so the terms after it move
// up one index; AddEmptyTerm keeps the place instead. The count given here steers the weight and
// the choice of driver, while reading goes by each block's own count.
void CKeywordHits::AddTerm(CPostingList& list, uint32_t count, uint32_t nodeMask) {
  if (!list) return;
  CTermCursor cursor;
  cursor.count = count;
  cursor.nodeMask = nodeMask;
  cursor.masked = nodeMask != 0;
  cursor.list = std::move(list);
  cursors.push_back(std::move(cursor));
}

// A cursor without a list weighs 0, and Evaluate does not ask it whether it holds a record.
void CKeywordHits::AddEmptyTerm() {
  CTermCursor cursor;
  cursor.masked = true;
  cursors.push_back(std::move(cursor));
}

// Has to run before a cursor is read. Blocks are read from their last link to their first, so a
// block of 5 starts at index 4. Dropping chained returns a cursor that was already read to its
// first block.
void CKeywordHits::StartCursor(CTermCursor& cursor) {
  cursor.chained.reset();
  if (!cursor.list) {
    cursor.block = nullptr;
    return;
  }
  cursor.block = cursor.list->links.get();
  cursor.next = static_cast<int32_t>(cursor.list->count) - 1;
}

bool CKeywordHits::ReadNext(CTermCursor& cursor, uint64_t& posting) {
  if (!Peek(cursor, posting)) return false;
  cursor.next--;
  return true;
}

// The posting is not taken, but the cursor may still change, as peeking moves it over a used-up
// block.
bool CKeywordHits::PeekNext(CTermCursor& cursor, uint64_t& posting) { return Peek(cursor, posting); }

// Moves the cursor down to the record and never back, so callers must ask for records in
// descending order. With postings 9, 7, 7, 4, asking for 7 stops on the first 7, and asking for 7
// again still works; 9 could no longer be found.
bool CKeywordHits::Contains(CTermCursor& cursor, uint64_t record) {
  uint64_t posting = 0;
  while (Peek(cursor, posting) && PostingRecord(posting) > record) cursor.next--;
  if (cursor.block == nullptr) return false;
  // The record's postings may run on into the following blocks; they are looked at
  // without moving the cursor.
  const CLinkList* block = CurrentBlock(cursor);
  int32_t at = cursor.next;
  while (block != nullptr) {
    for (; at >= 0; at--) {
      const uint64_t held = block->links[static_cast<size_t>(at)];
      // Postings of one record lie together, so the first posting of another record settles the
      // answer.
      if (PostingRecord(held) != record) return false;
      if (MatchesMask(cursor, held)) return true;
    }
    CLinkList* next = nullptr;
    if (block->next == 0 || block->table == nullptr || block->table->GetList(block->next, next) != 0) break;
    block = next;
    at = static_cast<int32_t>(next->count) - 1;
  }
  return false;
}

// Rare terms weigh more: with a largest list of 1000 postings, a term with 10 weighs 100 and one
// with 1000 weighs 1. Taking the larger of the two counts keeps the weight from falling below 1.
double CKeywordHits::CursorWeight(const CTermCursor& cursor) const {
  if (!cursor.list || cursor.count == 0) return 0;
  uint32_t largest = cursor.count;
  if (cursor.list->table != nullptr) largest = std::max(largest, cursor.list->table->GetLargestListCount());
  return double(largest) / double(cursor.count);
}

void CKeywordHits::ComputeTotalWeight() {
  totalWeight = 0;
  for (const CTermCursor& cursor : cursors) totalWeight += CursorWeight(cursor);
}

void CKeywordHits::AddHit(CResultBatch& batch, uint64_t posting, int32_t score) {
  CKeywordHit* hit = batch.NewHit();
  const uint64_t record = PostingRecord(posting);
  hit->recordLow = static_cast<uint32_t>(record);
  hit->recordHigh = static_cast<uint32_t>(record >> 32);
  hit->score = score;
  batch.Add(hit);
}

// One cursor lists its postings, the all-words mode lists records that every word holds, and
// otherwise the records of the rarest word are scored by the words they hold. No cursors at all
// gives kNoHitList, which differs from a search without hits.
int32_t CKeywordHits::Evaluate(int32_t skip, int32_t length, void* /*context*/, CResultBatch& batch, bool dedup) {
  if (cursors.empty()) return kNoHitList;
  ComputeTotalWeight();
  for (CTermCursor& cursor : cursors) StartCursor(cursor);
  uint64_t posting = 0;

  if (cursors.size() == 1) {
    batch.SetPage(0, length);
    CTermCursor& cursor = cursors[0];
    bool haveLast = false;
    uint64_t lastRecord = 0;
    for (int32_t passed = 0; batch.GetFilled() < length && ReadNext(cursor, posting);) {
      // The skip counts postings as they are read, before the dedup and mask tests.
      if (passed < skip) {
        passed++;
        continue;
      }
      const uint64_t record = PostingRecord(posting);
      if (dedup && haveLast && record == lastRecord) continue;
      if (!MatchesMask(cursor, posting)) continue;
      AddHit(batch, posting, kFullScore);
      haveLast = true;
      lastRecord = record;
    }
    return 0;
  }

  // The driver: the cursor with the fewest postings among those that have any.
  CTermCursor* driver = nullptr;
  // Starting from the shortest list keeps the number of Contains calls low. Only the driver's
  // records can become hits; the other cursors confirm them or add weight.
  for (CTermCursor& cursor : cursors) {
    if (cursor.list && (driver == nullptr || cursor.count < driver->count)) driver = &cursor;
  }
  if (driver == nullptr) return 0;

  if ((modeFlags & kAllWordsRequired) != 0) {
    batch.SetPage(0, length);
    bool haveLast = false;
    uint64_t lastRecord = 0;
    for (int32_t passed = 0, made = 0; made < length && ReadNext(*driver, posting);) {
      if (posting == 0) continue;
      const uint64_t record = PostingRecord(posting);
      const bool repeat = haveLast && record == lastRecord;
      haveLast = true;
      lastRecord = record;
      if ((dedup && repeat) || !MatchesMask(*driver, posting)) continue;
      // Words without a list do not count against a record. The driver yields records in
      // descending order, as Contains needs for the other cursors.
      const bool everyWord = std::all_of(cursors.begin(), cursors.end(), [&](CTermCursor& other) {
        return &other == driver || !other.list || Contains(other, record);
      });
      if (!everyWord) continue;
      // Only records that passed every test count towards the skip, and they are dropped here,
      // which is why the page was set to start at 0.
      if (passed < skip) {
        passed++;
        continue;
      }
      AddHit(batch, posting, kFullScore);
      made++;
    }
    return 0;
  }

  // Here the batch cuts the page itself, so the loop makes the hits before it too: skip 20 and
  // length 10 need 30 hits. The sum is taken in 64 bits so that it cannot overflow.
  batch.SetPage(skip, length);
  bool haveLast = false;
  uint64_t lastHitRecord = 0;
  for (int64_t made = 0; made < int64_t{skip} + length && ReadNext(*driver, posting);) {
    if (posting == 0) continue;
    const uint64_t record = PostingRecord(posting);
    // Postings come in descending record order, so a record already made a hit is the
    // last one made.
    if (dedup && haveLast && record == lastHitRecord) continue;
    if (!MatchesMask(*driver, posting)) continue;
    double weight = CursorWeight(*driver);
    for (CTermCursor& other : cursors) {
      if (&other != driver && other.list && Contains(other, record)) weight += CursorWeight(other);
    }
    // A record holding every word scores exactly 100, whatever the rounding of the sums.
    const double share = totalWeight > 0 ? weight / totalWeight : 1;
    // With weights 3 and 1, a record that holds only the first word has a share of 0.75 and scores
    // 75. A very small share is raised to 1.
    const int32_t score = share >= 1 - 1e-9 ? kFullScore : std::max(1, static_cast<int32_t>(share * kFullScore));
    AddHit(batch, posting, score);
    made++;
    haveLast = true;
    lastHitRecord = record;
  }
  return 0;
}

void CKeywordHits::SortHits(int32_t mode, const char* /*sortKey*/, int32_t count, CKeywordHit** hits) {
  SortHitsByScore(mode, count, hits);
}

int32_t CKeywordHits::CompareHits(int32_t mode, const char* /*sortKey*/, const CKeywordHit& first,
                                  const CKeywordHit& second) {
  return CompareHitScores(mode, first, second);
}

// Reads on to the next posting of a different record whose nodes equal the cursor's mask exactly,
// and takes it. Only the low four bits of high count, so 0x12 is read as 2. The result 0 means the
// cursor has ended.
uint64_t CKeywordHits::NextRecord(CTermCursor& cursor, uint32_t record, uint32_t high) {
  const uint64_t given = record | (uint64_t{high & 0xF} << 32);
  uint64_t posting = 0;
  while (ReadNext(cursor, posting)) {
    if (PostingRecord(posting) != given && PostingNodes(posting) == cursor.nodeMask) return PostingRecord(posting);
  }
  return 0;
}

bool CKeywordHits::CanReachThreshold(const CResultBatch& batch) const {
  double reachable = 0;
  if (batch.GetThreshold() != 0 && batch.GetSortMode() == kSortByScore) {
    double open = 0;
    for (const CTermCursor& cursor : cursors) {
      // Only cursors that have not ended can still add weight. If those left hold 2 of a total of
      // 8, reachable is 25, and a threshold of 30 stops the walk.
      if (cursor.block != nullptr) open += CursorWeight(cursor);
    }
    reachable = totalWeight > 0 ? open * kFullScore / totalWeight : 0;
    if (batch.GetThreshold() > reachable) return false;
  }
  // Without a sort order later hits cannot displace earlier ones, so a full page ends the walk.
  if (batch.GetSortMode() == kSortUnsorted) return batch.GetFilled() < batch.GetLength();
  if (batch.GetSortMode() == kSortByScore && batch.GetFilled() == batch.GetLength()) {
    const CKeywordHit* weakest = batch.GetWeakest();
    if (weakest != nullptr && weakest->score >= reachable) return false;
  }
  return true;
}
