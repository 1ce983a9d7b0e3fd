// Tests of CBTreeIndex: packing, splits, range walks, reopening (also from another
// process), a model check against std::map, the byte layout as Python's struct reads it,
// and damaged files.
#include "shared/storage/records/btree_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "shared/storage/records/testing/record_test_support.h"

namespace {

// Each test builds real index files in its own fixture folder and compares what the index answers
// with fixed numbers or with a std::map that receives the same operations. Inserts and updates
// first live in cached nodes. Flush, or the end of the index object, is what the tests rely on to
// bring them to disk, where a second index, the read-only calls or a raw byte dump can see them.
// Keys take 28 bits of a packed 64-bit entry, which leaves 36 bits for the value.
constexpr uint32_t kKeyBits = 28;
// With this order a node slot is 12 x 683 - 4 = 8192 bytes.
constexpr uint32_t kOrder = 683;

class BTreeIndexTest : public ::testing::Test {
 protected:
  // Hands back the index even when Open reports an error, so that a test can probe an unusable
  // index too. Every call makes a new object over the same folder, which is how the tests reopen
  // an index.
  std::unique_ptr<CBTreeIndex> OpenIndex(uint32_t order = kOrder, int32_t* result = nullptr) {
    auto index = std::make_unique<CBTreeIndex>();
    int32_t opened = index->Open(folder.Path().c_str(), "test", kKeyBits, order);
    if (result != nullptr) *result = opened;
    return index;
  }
  // The "test" prefix must stay the same as the name OpenIndex passes to Open.
  std::string Path(const std::string& file) const { return folder.Join("/test" + file); }
  // An empty range comes back as a null array with count 0, and the vector built from it is then
  // simply empty.
  std::vector<uint64_t> Range(CBTreeIndex& index, uint32_t from, uint32_t to, bool readOnly = false) {
    uint32_t count = 0;
    auto values = readOnly ? index.FindRangeReadOnly(from, to, count) : index.FindRange(from, to, count);
    return std::vector<uint64_t>(values.get(), values.get() + count);
  }

  ScopedTestFolder folder;
};

TEST_F(BTreeIndexTest, NewIndexAnswersNothingUntilTheFirstInsert) {
  auto index = OpenIndex();
  EXPECT_EQ(index->Find(5), 0u);
  // Starts at a value other than 0, so the check below proves that FindRange sets the count even
  // when it finds nothing.
  uint32_t count = 7;
  EXPECT_EQ(index->FindRange(0, 100, count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(index->Update(5, 9), 0u);
  EXPECT_FALSE(std::filesystem::exists(Path("nodeidx0000.bix")));
  EXPECT_EQ(index->GetNextNode(), 0u);

  EXPECT_EQ(index->Insert(5, 9), 0u);
  EXPECT_TRUE(std::filesystem::exists(Path("nodeidx0000.bix")));
  // The root took number 1, so the next free number is 2.
  EXPECT_EQ(index->GetNextNode(), 2u);
  EXPECT_EQ(index->Find(5), 9u);
}

TEST_F(BTreeIndexTest, InsertKeepsAPresentValueAndUpdateReplacesIt) {
  auto index = OpenIndex();
  index->Insert(10, 100);
  EXPECT_EQ(index->Insert(10, 200), 100u);
  EXPECT_EQ(index->Find(10), 100u);
  EXPECT_EQ(index->Update(10, 300), 100u);
  EXPECT_EQ(index->Find(10), 300u);
  EXPECT_EQ(index->Update(11, 5), 0u);
  EXPECT_EQ(index->Find(11), 0u);
  // A present key whose value is 0 takes the new value.
  index->Insert(20, 0);
  // The 0 returned here is the old value of a present key, not a sign that the key was absent;
  // only the Find below tells the two apart.
  EXPECT_EQ(index->Insert(20, 44), 0u);
  EXPECT_EQ(index->Find(20), 44u);
}

TEST_F(BTreeIndexTest, PackingDropsBitsOutsideTheirFields) {
  auto index = OpenIndex();
  const uint64_t valueMask = (uint64_t{1} << 36) - 1;
  // All 32 key bits are set, but only the low 28 survive, shifted above the 36 value bits.
  EXPECT_EQ(index->PackEntry(0xFFFFFFFFu, 0), uint64_t{0x0FFFFFFF} << 36);
  EXPECT_EQ(index->ValueOf(index->PackEntry(3, ~uint64_t{0})), valueMask);
  EXPECT_EQ(index->KeyOf(index->PackEntry(0x1234567u, 99)), 0x1234567u);
  index->Insert(0x10000001u, 7);  // the key's top bits are dropped: key 1
  EXPECT_EQ(index->Find(1), 7u);
}

TEST_F(BTreeIndexTest, SplitsLeaveTheSizesOfTheFormat) {
  auto index = OpenIndex();
  // 682 ascending keys fill the root to order - 1 and split it: 340 left, 341 right.
  for (uint32_t key = 1; key <= 682; key++) index->Insert(key, key);
  // The root is node 1 and its two halves are nodes 2 and 3. The middle key 341 moved up into the
  // root, which accounts for 340 + 1 + 341 = 682 keys.
  EXPECT_EQ(index->GetNextNode(), 4u);
  std::string xml;
  // Nothing is written yet: the read-only path sees an empty root.
  EXPECT_EQ(index->WriteNodeXML(0, index->GetReadRoot(), xml), 1u);
  ASSERT_TRUE(index->Flush());
  xml.clear();
  // Root: 1 entry, 2 slots; children 340 + 1 and 341 + 1 slots.
  EXPECT_EQ(index->WriteNodeXML(0, index->GetReadRoot(), xml), 2u + 341u + 342u);
  EXPECT_NE(xml.find("<node ref=\"1\"><cnt noderef=\"2\"><node ref=\"2\">"), std::string::npos);
  EXPECT_NE(xml.find("<cnt key=\"341\" ref=\"341\" noderef=\"3\">"), std::string::npos);

  // Filling the right leaf splits a non-root node: 341 stay, 340 move.
  for (uint32_t key = 683; key <= 682 + 341; key++) index->Insert(key, key);
  EXPECT_EQ(index->GetNextNode(), 5u);
  ASSERT_TRUE(index->Flush());
  // Node n starts at (n - 1) x slot, so the dump below finds node 3 at 2 x slot and node 4 at 3 x
  // slot.
  const long slot = 12 * kOrder - 4;
  // Reads the counts of nodes 3 and 4, then the root's count, its three children and its first
  // entry, which follows the full array of child numbers at byte 4 + 4 x order.
  EXPECT_EQ(PythonStructDump(Path("nodeidx0000.bix"), {{"<I", 2 * slot}, {"<I", 3 * slot}, {"<I", 0},
                                                       {"<III", 4}, {"<Q", 4 + 4 * kOrder}}),
            (std::vector<std::string>{"341", "340", "2", "2 3 4",
                                      std::to_string((uint64_t{341} << 36) + 341)}));
}

TEST_F(BTreeIndexTest, RangesReportEveryKeyOnceInOrder) {
  auto index = OpenIndex(8);  // a small order makes a deep tree
  std::mt19937 random(7);
  std::map<uint32_t, uint64_t> model;
  for (int i = 0; i < 5000; i++) {
    uint32_t key = random() % 100000;
    // Random keys repeat. The stored value key + 1 is never 0, so a result of 0 means the key was
    // new, and the model takes just those.
    if (index->Insert(key, key + 1) == 0) model.emplace(key, key + 1);
  }
  struct Case {
    uint32_t from, to;
  };
  for (Case range : {Case{0, 100000}, Case{500, 900}, Case{99990, 10}, Case{0, 0}}) {
    std::vector<uint64_t> expected;
    for (auto& [key, value] : model) {
      // The range rule: from is included and to is not, equal bounds ask for that one key, and to
      // below from means no upper bound. So 99990..10 yields the keys from 99990 up.
      bool inside = range.to < range.from ? key >= range.from
                                          : key >= range.from && (key < range.to || key == range.from);
      if (inside) expected.push_back(value);
    }
    EXPECT_EQ(Range(*index, range.from, range.to), expected) << range.from << ".." << range.to;
  }
  uint32_t present = model.begin()->first;
  EXPECT_EQ(Range(*index, present, present), std::vector<uint64_t>{present + 1u});
  // The read-only walk sees only what has been written, so the flush has to come first.
  ASSERT_TRUE(index->Flush());
  EXPECT_EQ(Range(*index, 0, 100000, true).size(), model.size());
}

TEST_F(BTreeIndexTest, HeaderIsCreatedRepairedAndKeepsTheStoredOrder) {
  int32_t result = 1;
  // The unnamed index is destroyed at the end of this statement, so the checks below look at what
  // it left on disk.
  OpenIndex(kOrder, &result)->Insert(1, 1);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(PythonStructDump(Path("idx.bih"), {{"<III", 0}}), std::vector<std::string>{"2 0 683"});

  // The order in the header wins over the 50 asked for here, since the existing nodes are laid out
  // by it.
  auto reopened = OpenIndex(50, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(reopened->GetOrder(), kOrder);
  EXPECT_EQ(reopened->Find(1), 1u);
  reopened.reset();

  // Three bytes instead of twelve. The length is passed explicitly because the text contains zero
  // bytes. Open reports the short header, yet uses the order it was given and writes a full header
  // again.
  WriteTestFile(Path("idx.bih"), std::string("\2\0\0", 3));
  EXPECT_EQ(OpenIndex(kOrder, &result)->GetOrder(), kOrder);
  EXPECT_EQ(result, kBTreeShortHeader);
  EXPECT_EQ(ReadTestFile(Path("idx.bih")).size(), 12u);
}

TEST_F(BTreeIndexTest, ReopenInAnotherProcessReadsEveryRecord) {
  constexpr uint32_t kRecords = 100000;
  // The multiplier is odd, so different i below 2^28 give different 28-bit keys, scattered over
  // the whole range; i = 1 gives 238516657.
  auto keyOf = [](uint32_t i) { return (i * 2654435761u) % (1u << kKeyBits); };
  ASSERT_TRUE(RunInChildProcess([&] {
    CBTreeIndex index;
    if (index.Open(folder.Path().c_str(), "test", kKeyBits, kOrder) != 0) return false;
    for (uint32_t i = 0; i < kRecords; i++) {
      index.Insert(keyOf(i), i + 1);
      // Flushing whenever the cache is full bounds memory. What is inserted after the last flush
      // is left to the destruction of the index when the lambda returns.
      if (index.IsCacheFull() && !index.Flush()) return false;
    }
    return !index.IsDamaged();
  }));
  auto index = OpenIndex();
  std::map<uint32_t, uint64_t> expected;
  for (uint32_t i = 0; i < kRecords; i++) expected.emplace(keyOf(i), i + 1);
  for (auto& [key, value] : expected) ASSERT_EQ(index->Find(key), value) << key;
  std::vector<uint64_t> inOrder;
  for (auto& entry : expected) inOrder.push_back(entry.second);
  // The upper bound is one above the largest 28-bit key, so the range covers every key.
  EXPECT_EQ(Range(*index, 0, 1u << kKeyBits), inOrder);
  EXPECT_FALSE(index->IsDamaged());
}

TEST_F(BTreeIndexTest, AgreesWithAMapThroughInsertsUpdatesAndReopens) {
  for (uint32_t seed : ModelSeeds()) {
    SCOPED_TRACE(seed);
    std::filesystem::remove_all(folder.Join("m"));
    std::filesystem::create_directories(folder.Join("m"));
    const std::string where = folder.Join("m");
    std::mt19937 random(seed);
    std::map<uint32_t, uint64_t> model;
    auto index = std::make_unique<CBTreeIndex>();
    index->Open(where.c_str(), "model", kKeyBits, 16);
    // Compares the whole index with the model in key order, and looks up every 97th key singly to
    // exercise Find as well without the cost of doing so for all.
    auto check = [&] {
      uint32_t count = 0;
      auto values = index->FindRange(0, 1u << kKeyBits, count);
      ASSERT_EQ(count, model.size());
      size_t i = 0;
      for (auto& [key, value] : model) {
        ASSERT_EQ(values[i++], value) << key;
        if (i % 97 == 0) {
          ASSERT_EQ(index->Find(key), value);
        }
      }
    };
    for (int op = 1; op <= 30000; op++) {
      // A narrow key range makes updates and repeated inserts common.
      const uint32_t key = random() % 20000;
      // Values run from 1 to 1000 and are never 0, so a 0 from Insert or Update can only mean that
      // the key was absent.
      const uint64_t value = random() % 1000 + 1;
      if (random() % 3 == 0) {
        auto it = model.find(key);
        uint64_t old = it == model.end() ? 0 : it->second;
        ASSERT_EQ(index->Update(key, value), old);
        if (it != model.end()) it->second = value;
      } else {
        // emplace leaves a present entry alone, just as Insert does, so it->second is the old
        // value that Insert has to return.
        auto [it, added] = model.emplace(key, value);
        ASSERT_EQ(index->Insert(key, value), added ? 0 : it->second);
      }
      if (index->IsCacheFull()) {
        ASSERT_TRUE(index->Flush());
      }
      if (op % 1000 == 0) check();
      if (op % 10000 == 0) {
        // The assignment destroys the old index before Open is called on the new one, so the two
        // never work on the files at the same time.
        index = std::make_unique<CBTreeIndex>();
        index->Open(where.c_str(), "model", kKeyBits, 16);
        check();
      }
    }
    EXPECT_FALSE(index->IsDamaged());
  }
}

TEST_F(BTreeIndexTest, DamagedNodeFilesAreReportedNotFollowed) {
  {
    // The inner scope ends the index before its node file is read and altered below.
    auto index = OpenIndex(8);
    for (uint32_t key = 1; key <= 200; key++) index->Insert(key, key);
  }
  const std::string nodes = Path("nodeidx0000.bix");
  const std::string intact = ReadTestFile(nodes);
  const size_t slot = 12 * 8 - 4;
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string cycle = intact;
  cycle[slot + 4] = 2;  // node 2's first child: node 2 itself
  cycle[slot + 5] = cycle[slot + 6] = cycle[slot + 7] = 0;
  std::string unordered = intact;
  // With order 8 the entries start at byte 4 + 4 x 8 = 36 and take 8 bytes each, so the two
  // swapped are bytes 36 to 43 and 44 to 51.
  std::swap_ranges(unordered.begin() + 36, unordered.begin() + 44,
                   unordered.begin() + 44);  // root entries 0 and 1 swapped
  std::string farChild = intact;
  // Byte 7 is the high byte of the root's first child number, which is stored little-endian.
  farChild[4 + 3] = 0x7F;  // a child number no node has
  // The truncated file ends 20 bytes into node 2, within its child numbers, which run to byte 36
  // of the record.
  for (const Case& broken : {Case{"truncated", intact.substr(0, slot + 20)}, Case{"cycle", cycle},
                             Case{"unordered keys", unordered}, Case{"bad child", farChild}}) {
    SCOPED_TRACE(broken.what);
    WriteTestFile(nodes, broken.bytes);
    auto index = OpenIndex(8);
    // The answers are not checked: each call only has to return, also on the cycle, and the damage
    // has to be noticed along the way.
    for (uint32_t key = 1; key <= 200; key++) index->Find(key);
    uint32_t count = 0;
    index->FindRange(0, 1000, count);
    index->FindRangeReadOnly(0, 1000, count);
    index->Insert(500, 5);
    EXPECT_TRUE(index->IsDamaged());
  }
  // The third header field is the order. Unlike the short header above, this one leaves the index
  // unusable: Insert has no effect and Find answers 0.
  WriteTestFile(Path("idx.bih"), std::string("\5\0\0\0\0\0\0\0\2\0\0\0", 12));  // order 2
  int32_t result = 0;
  auto unusable = OpenIndex(8, &result);
  EXPECT_EQ(result, kBTreeShortHeader);
  EXPECT_EQ(unusable->Insert(1, 1), 0u);
  EXPECT_EQ(unusable->Find(1), 0u);
}

}  // namespace
