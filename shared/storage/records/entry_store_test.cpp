// Tests of CEntryStore: geometry and header, record layout and padding, walks, the free
// list across restarts, a model check against std::map, a reopen from another process,
// write failures and damaged files.
#include "shared/storage/records/entry_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "shared/storage/records/entry.h"
#include "shared/storage/records/testing/record_test_support.h"

namespace {

using Record = CKeyValueBlobEntry;
using Store = CEntryStore<Record>;

constexpr uint32_t kMarker = 0xFEFEFAFA;

// Stores made in a test body are destroyed before the folder member is, so their closing writes
// still find their files.
class EntryStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<Store> OpenStore(uint32_t block = 128, uint64_t capacity = 50000000,
                                   uint32_t marker = kMarker, bool withFreeList = false,
                                   int32_t* result = nullptr, bool closeAfterWrite = false) {
    auto store = std::make_unique<Store>();
    int32_t opened = store->Open(folder.Path().c_str(), "s", block, capacity, marker, 1000, 0x100000,
                                 0x100000, closeAfterWrite);
    if (withFreeList) store->CreateFreeList();
    if (result != nullptr) *result = opened;
    return store;
  }
  // Returns the position of the record's first block, or 0 when the store refuses it.
  static uint64_t Put(Store& store, uint64_t key, const std::string& data, bool writeNow = false) {
    Record* record = store.NewEntry();
    record->key = key;
    record->SetData(data.data(), static_cast<uint32_t>(data.size()));
    return store.StoreEntry(record, writeNow, true, true);
  }
  static std::string DataOf(const Record* record) {
    return std::string(reinterpret_cast<const char*>(record->data), record->length);
  }
  std::string Path(const std::string& file) const { return folder.Join("s" + file); }

  ScopedTestFolder folder;
};

// The block size comes out as half the requested one, and blocks per file times file count lands
// at or just under twice the capacity: 526315 * 190 = 99999850 for 50000000, and 100000 * 2 =
// 200000 for 100000.
TEST_F(EntryStoreTest, GeometryFollowsTheRequestedSizes) {
  struct Case {
    uint32_t block;
    uint64_t capacity;
    uint32_t blockSize, blocksPerFile;
    size_t objects;
  };
  for (Case c : {Case{128, 50000000, 64, 526315, 190}, Case{32, 50000000, 16, 2173913, 46},
                 Case{1024, 0x40000000, 512, 393312, 5460}, Case{64, 100000, 32, 100000, 2}}) {
    ScopedTestFolder own;
    Store store;
    EXPECT_EQ(store.Open(own.Path().c_str(), "g", c.block, c.capacity, 0, 100, 0x10000, 0x8000, true), 0);
    EXPECT_EQ(store.GetBlockSize(), c.blockSize);
    EXPECT_EQ(store.GetBlocksPerFile(), c.blocksPerFile);
    EXPECT_EQ(store.GetDataFileCount(), c.objects);
    // Only the first file is made, pre-sized to the 32 KiB budget.
    EXPECT_TRUE(std::filesystem::exists(own.Join("gentrydata0000.bid")));
    EXPECT_FALSE(std::filesystem::exists(own.Join("gentrydata0001.bid")));
    const uint64_t presized = std::min<uint64_t>(c.blocksPerFile, 0x8000 / c.blockSize);
    // The expected size ends one byte into the last pre-sized block. With 64-byte blocks, 32768 /
    // 64 = 512 blocks, so (512 - 1) * 64 + 1 = 32705 bytes.
    EXPECT_EQ(std::filesystem::file_size(own.Join("gentrydata0000.bid")), (presized - 1) * c.blockSize + 1);
  }
}

TEST_F(EntryStoreTest, HeaderIsWrittenKeptOnReopenAndRewrittenWhenUnusable) {
  int32_t result = 1;
  OpenStore(128, 50000000, kMarker, false, &result);
  EXPECT_EQ(result, 0);
  // The 36 header bytes are next position 1, record count 0, a zero field, block size 64, blocks
  // per file 526315, the capacity as requested and the marker, 0xFEFEFAFA in decimal.
  EXPECT_EQ(PythonStructDump(Path("data.bih"), {{"<QIIIIQI", 0}}),
            std::vector<std::string>{"1 0 0 64 526315 50000000 4278123258"});

  // The stored header outranks the arguments: asking for blocks of 32 and marker 0 still yields 64
  // and kMarker, since records already in the files would be laid out with those values.
  auto reopened = OpenStore(32, 1000, 0, false, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(reopened->GetBlockSize(), 64u);
  EXPECT_EQ(reopened->GetRecordMarker(), kMarker);
  reopened.reset();

  for (const std::string& bytes : {std::string(36, '\0'), std::string(20, '\1'),
                                   std::string("\1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0\0\0\0\0", 36)}) {
    WriteTestFile(Path("data.bih"), bytes);  // zeros, short, block size 0
    auto store = OpenStore(32, 1000, 7, false, &result);
    // An unusable header is reported but does not stop the open: the arguments take over (32 gives
    // blocks of 16, marker 7) and a full 36-byte header replaces even the 20-byte one.
    EXPECT_EQ(result, kStoreHeaderUnusable);
    EXPECT_EQ(store->GetBlockSize(), 16u);
    EXPECT_EQ(store->GetRecordMarker(), 7u);
    EXPECT_EQ(ReadTestFile(Path("data.bih")).size(), 36u);
  }
}

TEST_F(EntryStoreTest, RecordsArePaddedToWholeBlocksAndCarryTheMarker) {
  auto store = OpenStore();
  // 4 marker bytes + 24 + 36 data bytes = 64: exactly one block; one byte more costs two.
  const uint64_t first = Put(*store, 1, std::string(36, 'a'));
  const uint64_t second = Put(*store, 2, std::string(37, 'b'));
  // Record 2 takes 4 + 24 + 37 = 65 bytes, hence blocks 2 and 3, so this one starts at block 4.
  const uint64_t third = Put(*store, 3, "c");
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(third, 4u);
  ASSERT_TRUE(store->Flush());
  const std::string bytes = ReadTestFile(Path("entrydata0000.bid"));
  EXPECT_EQ(bytes.substr(0, 4), "\xFA\xFA\xFE\xFE");
  EXPECT_EQ(bytes.substr(64, 4), "\xFA\xFA\xFE\xFE");
  EXPECT_EQ(bytes.substr(64 + 4 + 24 + 37, 64 - 5), std::string(59, '\0'));  // padding
  EXPECT_EQ(PythonStructDump(Path("data.bih"), {{"<QI", 0}}), std::vector<std::string>{"5 3"});

  EXPECT_EQ(store->LoadEntry(3), nullptr);  // not the start of a record: no marker there
  Record* loaded = store->GetEntry(2, false);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(DataOf(loaded), std::string(37, 'b'));
}

// With 28 bytes of overhead the five records need 1, 2, 2, 3 and 3 blocks and start at 1, 2, 4, 6
// and 9, so a walk has to step by each record's own length.
TEST_F(EntryStoreTest, WalksVisitEveryRecordAndEnd) {
  {
    auto store = OpenStore();
    for (uint64_t key = 1; key <= 5; key++) Put(*store, key, std::string(key * 30, 'x'));
  }
  auto store = OpenStore();
  Record* record = store->LoadEntry(1);
  uint64_t keys = 0;
  while (record != nullptr) {
    keys = keys * 10 + record->key;
    // The next record is found from the current one, so it must be fetched before the current one
    // is released.
    Record* next = store->NextEntry(record);
    store->ReleaseEntry(record);
    record = next;
  }
  EXPECT_EQ(keys, 12345u);
  Record* second = store->NextEntryAt(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->key, 2u);
}

// Three one-block records fill positions 1 to 3 with a capacity of 4; the fourth is refused with
// 0, its pointer left intact, and the caller has to release it.
TEST_F(EntryStoreTest, AFullStoreRefusesAndLeavesTheEntryWithTheCaller) {
  auto store = OpenStore(128, 4, kMarker);
  EXPECT_EQ(Put(*store, 1, "a"), 1u);
  EXPECT_EQ(Put(*store, 2, "b"), 2u);
  EXPECT_EQ(Put(*store, 3, "c"), 3u);
  Record* record = store->NewEntry();
  record->SetData("d", 1);
  EXPECT_EQ(store->StoreEntry(record, false, true, true), 0u);
  ASSERT_NE(record, nullptr);
  store->ReleaseEntry(record);
}

TEST_F(EntryStoreTest, FreedBlocksAreNeverHandedOutTwiceAcrossRestarts) {
  uint64_t reused = 0;
  ASSERT_TRUE(RunInChildProcess([&] {
    auto store = OpenStore(128, 50000000, kMarker, true);
    Put(*store, 1, std::string(100, '1'));
    Put(*store, 2, std::string(100, '2'));
    Record* first = store->GetEntry(1, false);
    store->DeleteEntry(first);
    // This flush puts the freed run on disk as free, so the test passes only if taking the run
    // updates the file again.
    if (!store->Flush()) return false;
    // The freed run is taken again and written; then the process dies without closing.
    reused = Put(*store, 3, std::string(100, '3'), true);
    // _exit skips the store's destructor, so only what was already written survives; the exit
    // status carries the check to the parent process.
    _exit(reused == 1 ? 0 : 1);
  }));
  auto store = OpenStore(128, 50000000, kMarker, true);
  EXPECT_EQ(store->GetFreeList()->Contains(1), 0);
  EXPECT_EQ(Put(*store, 4, std::string(100, '4')), 7u);  // after the three records
  Record* survivor = store->GetEntry(1, false);
  ASSERT_NE(survivor, nullptr);
  EXPECT_EQ(survivor->key, 3u);
}

// About half of the random operations store, a quarter rewrite and a quarter delete, except that
// an empty model forces a store. The map holds the live positions with their data and is compared
// every 1000 operations and again after each reopen.
TEST_F(EntryStoreTest, AgreesWithAMapThroughStoresUpdatesAndDeletes) {
  for (uint32_t seed : ModelSeeds()) {
    SCOPED_TRACE(seed);
    std::filesystem::remove_all(folder.Join("m"));
    std::filesystem::create_directories(folder.Join("m"));
    const std::string where = folder.Join("m");
    auto open = [&] {
      auto store = std::make_unique<Store>();
      store->Open(where.c_str(), "m", 64, 10000000, kMarker, 300, 0x8000, 0x10000, false);
      store->CreateFreeList();
      return store;
    };
    std::mt19937 random(seed);
    std::map<uint64_t, std::string> model;  // position -> data
    auto store = open();
    auto check = [&] {
      for (auto& [position, data] : model) {
        Record* record = store->GetEntry(position, false);
        ASSERT_NE(record, nullptr) << position;
        ASSERT_EQ(DataOf(record), data) << position;
      }
    };
    uint64_t nextKey = 1;
    for (int op = 1; op <= 6000; op++) {
      const int kind = static_cast<int>(random() % 4);
      if (kind <= 1 || model.empty()) {
        std::string data(random() % 200, static_cast<char>('a' + random() % 26));
        const uint64_t position = Put(*store, nextKey++, data);
        ASSERT_NE(position, 0u);
        // A deleted record's position leaves the model, so reuse of freed blocks is fine here;
        // only a position still in use fails.
        ASSERT_EQ(model.count(position), 0u) << "position handed out twice";
        model[position] = data;
      } else {
        auto it = model.begin();
        std::advance(it, random() % model.size());
        Record* record = store->GetEntry(it->first, false);
        ASSERT_NE(record, nullptr);
        if (kind == 2) {
          // Same length: rewritten in place.
          std::string data(it->second.size(), static_cast<char>('A' + random() % 26));
          // No StoreEntry follows: the store still holds this entry, and the checks after a flush
          // or reopen expect the new bytes.
          record->SetData(data.data(), static_cast<uint32_t>(data.size()));
          it->second = data;
        } else {
          store->DeleteEntry(record);
          model.erase(it);
        }
      }
      if (store->NeedsFlush()) {
        ASSERT_TRUE(store->Flush());
      }
      if (op % 1000 == 0) check();
      if (op % 3000 == 0) {
        // The old store must be gone before open runs. With the assignment alone, the new store
        // would read the files before the old one had made its closing writes.
        store.reset();
        store = open();
        check();
      }
    }
  }
}

TEST_F(EntryStoreTest, ReopenInAnotherProcessReadsEveryRecord) {
  constexpr uint64_t kRecords = 100000;
  ASSERT_TRUE(RunInChildProcess([&] {
    auto store = OpenStore();
    for (uint64_t key = 1; key <= kRecords; key++) {
      if (Put(*store, key, std::to_string(key * 7)) == 0) return false;
      if (store->NeedsFlush() && !store->Flush()) return false;
    }
    return true;
  }));
  auto store = OpenStore();
  EXPECT_EQ(store->GetEntryCount(), kRecords);
  Record* record = store->LoadEntry(1);
  uint64_t expected = 1;
  while (record != nullptr) {
    ASSERT_EQ(record->key, expected);
    ASSERT_EQ(DataOf(record), std::to_string(expected * 7));
    Record* next = store->NextEntry(record);
    store->ReleaseEntry(record);
    record = next;
    expected++;
  }
  // Ending one past the last key shows that the walk did not stop early on a null.
  EXPECT_EQ(expected, kRecords + 1);
}

// A reader beside the store's writer: it sees the records up to the end the writer last
// saved, each whole, and, read-only, never sets the writer's header back (not even when
// it is destroyed).
TEST_F(EntryStoreTest, AReadOnlyReaderFollowsTheWritersHeaderAndNeverWritesIt) {
  std::unique_ptr<Store> writer = OpenStore();
  const uint64_t first = Put(*writer, 1, "one");
  ASSERT_TRUE(writer->Flush());
  std::unique_ptr<Store> reader = OpenStore();
  reader->SetReadOnly(true);
  const uint64_t second = Put(*writer, 2, "two");
  ASSERT_TRUE(writer->Flush());
  EXPECT_EQ(reader->GetNextPosition(), second);
  ASSERT_TRUE(reader->ReloadHeader());
  EXPECT_EQ(reader->GetNextPosition(), writer->GetNextPosition());
  EXPECT_EQ(reader->GetEntryCount(), 2u);
  for (const auto& [position, data] : {std::pair{first, "one"}, std::pair{second, "two"}}) {
    Record* record = reader->LoadEntry(position);
    ASSERT_NE(record, nullptr) << position;
    EXPECT_EQ(DataOf(record), data);
    reader->ReleaseEntry(record);
  }
  // This moves the file ahead to next position 4 and count 3, while the reader still holds 3 and
  // 2. Had the reader's Flush or destructor written its header, the dump below would show "3 2".
  Put(*writer, 3, "three");
  ASSERT_TRUE(writer->Flush());
  EXPECT_TRUE(reader->Flush());
  reader.reset();
  EXPECT_EQ(PythonStructDump(Path("data.bih"), {{"<QI", 0}}),
            std::vector<std::string>{std::to_string(writer->GetNextPosition()) + " 3"});
}

TEST_F(EntryStoreTest, FailedWritesAreReportedAndKeepTheEntry) {
  {
    auto store = OpenStore();  // makes the files
  }
  std::filesystem::remove(Path("entrydata0000.bid"));
  // On Linux, /dev/full fails writes with a no-space error, so the store meets a full disk without
  // filling one.
  std::filesystem::create_symlink("/dev/full", Path("entrydata0000.bid"));
  auto store = OpenStore();
  Record* record = store->NewEntry();
  record->SetData("lost?", 5);
  const uint64_t position = store->StoreEntry(record, true, false, true);
  EXPECT_NE(store->LastWriteResult(), 0);
  EXPECT_FALSE(store->Flush());
  Record* kept = store->GetEntry(position, true);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->dirty, 1);
  EXPECT_EQ(DataOf(kept), "lost?");
  // The store has to open the path again for the next flush to succeed; a handle kept on the
  // device would go on failing.
  std::filesystem::remove(Path("entrydata0000.bid"));  // a disk with room again
  WriteTestFile(Path("entrydata0000.bid"), "");
  EXPECT_TRUE(store->Flush());
  // Looked up with true, the entry is no longer found although it was just written: a successful
  // flush lets go of the entry that the failed one kept.
  EXPECT_EQ(store->GetEntry(position, true), nullptr);
}

TEST_F(EntryStoreTest, DamagedDataFilesFailTheLoad) {
  {
    auto store = OpenStore();
    Put(*store, 1, std::string(100, 'x'));
    Put(*store, 2, "y");
  }
  const std::string path = Path("entrydata0000.bid");
  std::string bytes = ReadTestFile(path);
  std::string hugeLength = bytes;
  // Together the two changed bytes turn the length 100 into 0x7F0000FF, about 2 GB and far past
  // the end of the file.
  hugeLength[4 + 20] = '\xFF';  // the data length of record 1
  hugeLength[4 + 23] = '\x7F';
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Cutting at byte 60 keeps the marker and the 24 header bytes but only 32 of the 100 data bytes,
  // so the load must fail on the data, not the header.
  for (const Case& damaged : {Case{"truncated", bytes.substr(0, 60)}, Case{"length", hugeLength},
                              Case{"empty", std::string()}}) {
    SCOPED_TRACE(damaged.what);
    WriteTestFile(path, damaged.bytes);
    auto store = OpenStore();
    EXPECT_EQ(store->GetEntry(1, false), nullptr);
  }
}

}  // namespace
