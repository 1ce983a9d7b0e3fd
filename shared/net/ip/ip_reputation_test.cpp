// The IP reputation store: address keys and buckets, the byte layout of the bucket files,
// saturating counters, the memory limit and which buckets it unloads, damaged files, a
// file that cannot be written, and random runs checked against a Python model that reads
// the files with struct.
#include "shared/net/ip/ip_reputation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "shared/app/config/testing/capturing_log.h"
#include "shared/net/socket/testing/python_script_peer.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Builds the expected file bytes by shifts, without the store's own PutLe32, so that a mistake
// there cannot hide in both. Record(0x0100000A, 0x00030001) is 0A 00 00 01 01 00 03 00.
std::string Record(uint32_t key, uint32_t counts) {
  std::string bytes;
  for (uint32_t value : {key, counts}) {
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(value >> shift);
  }
  return bytes;
}

// n records with the keys first, first + 512, ... (all of first's bucket), counts 1.
std::string BucketRecords(uint32_t first, int32_t count) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(count) * 8);
  // Steps of 512 leave the low nine bits alone, so every key stays in the bucket of first. The
  // keys ascend, which is the order the store expects in a file.
  for (int32_t index = 0; index < count; index++) bytes += Record(first + 512u * index, 1);
  return bytes;
}

// The dotted address of a key (its lowest byte is the first octet).
std::string AddressOf(uint32_t key) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", key & 0xFF, (key >> 8) & 0xFF,
                (key >> 16) & 0xFF, key >> 24);
  return text;
}

// Gives each test its own scratch folder and a log that captures messages. The tests hold their
// stores as locals, so a store is destroyed, and may still log, while the fixture's log exists.
class IPReputationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.IsValid()); }
  // Ends in a slash because BucketFile appends the file name directly.
  std::string Folder() const { return scratch.Join("isis/"); }
  std::string BucketFile(int number) const {
    char name[32];
    std::snprintf(name, sizeof name, "ips%x.isi", number);
    return Folder() + name;
  }
  std::unique_ptr<CIPReputation> OpenStore(int64_t limit = kIPRepSpamFilterLimit) {
    auto store = std::make_unique<CIPReputation>();
    EXPECT_TRUE(store->Open(Folder().c_str(), "ips", limit));
    // Setting the log after Open misses nothing, since Open reads no bucket file.
    store->SetLog(&log);
    return store;
  }
  // Returns -1 and -1 when there is no record, a pair that stored counters cannot have. Each call
  // loads the bucket if needed and counts as a use, which the tests of unloading order depend on.
  std::pair<int32_t, int32_t> Counts(CIPReputation& store, const char* address) {
    int32_t first = -1;
    int32_t second = -1;
    if (store.GetCounts(address, &first, &second) == 0) return {-1, -1};
    return {first, second};
  }

  ScopedTestFolder scratch;
  CCapturingFormatLog log;
};

TEST(IPReputationKeyTest, AddressTextsAndTheirBuckets) {
  const struct {
    const char* address;
    uint32_t key;
    uint32_t bucket;
  } cases[] = {
      {"10.0.0.1", 0x0100000A, 10},
      {"10.1.0.1", 0x0100010A, 266},
      {"11.0.0.1", 0x0100000B, 11},
      {"1.2.3.4", 0x04030201, 1 + 256 * 0},
      {"200.3.0.0", 0x000003C8, 200 + 256},
      {"127.1", 0x0100007F, 127},  // the short form the system parser takes
      {"", 0, 0},
      {"not an address", kIPRepInvalidKey, 511},
      {"1.2.3.256", kIPRepInvalidKey, 511},
      {"255.255.255.255", kIPRepInvalidKey, 511},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IPReputationKey(c.address), c.key) << c.address;
    EXPECT_EQ(IPReputationKey(c.address) & kIPRepBucketMask, c.bucket) << c.address;
  }
  EXPECT_EQ(IPReputationKey(nullptr), 0u);
}

TEST_F(IPReputationTest, CountsAddUpAndSurviveARestartInTheirBucketFiles) {
  {
    auto store = OpenStore();
    for (int i = 0; i < 3; i++) store->AddCounts("10.0.0.1", 1, 0);
    store->AddCounts("10.0.0.1", 0, 1);
    store->SetCounts("10.1.0.1", 7, 9);
    store->AddCounts("11.0.0.1", 0, 4);
    EXPECT_EQ(Counts(*store, "10.0.0.1"), std::make_pair(3, 1));
    EXPECT_EQ(Counts(*store, "10.0.0.2"), std::make_pair(-1, -1)) << "no record: 0";
    EXPECT_EQ(store->GetLoadedBytes(), 24);
    EXPECT_TRUE(std::filesystem::is_empty(Folder())) << "nothing is written before unloading";
  }
  // The block above has destroyed its store, which wrote the files. The three adds of (1, 0) and
  // the one of (0, 1) make the counts 3 << 16 | 1.
  EXPECT_EQ(ReadTestFile(BucketFile(10)), Record(0x0100000A, 3 << 16 | 1));
  EXPECT_EQ(ReadTestFile(BucketFile(266)), Record(0x0100010A, 7 << 16 | 9));
  EXPECT_EQ(ReadTestFile(BucketFile(11)), Record(0x0100000B, 4));
  EXPECT_EQ(CountTestFolderEntries(Folder()), 3) << "only buckets with records are written";

  auto store = OpenStore();
  EXPECT_EQ(Counts(*store, "10.0.0.1"), std::make_pair(3, 1));
  EXPECT_EQ(Counts(*store, "10.1.0.1"), std::make_pair(7, 9));
  EXPECT_EQ(Counts(*store, "11.0.0.1"), std::make_pair(0, 4));
  // A smaller key lands before the existing one.
  store->AddCounts("10.0.0.0", 2, 0);
  store.reset();
  EXPECT_EQ(ReadTestFile(BucketFile(10)), Record(0x0000000A, 2 << 16) + Record(0x0100000A, 3 << 16 | 1));
}

// Traces both ends of the range. The second counter goes 65534, 65535 and stays there while the
// first remains 5. Then 5 + 70000 is cut to 65535 and 65535 - 3 is 65532. SetCounts cuts 1048576
// to 65535 and -1 to 0, and 65535 - 70000 ends at 0.
TEST_F(IPReputationTest, EachCounterSaturatesOnItsOwn) {
  auto store = OpenStore();
  store->SetCounts("192.0.2.1", 5, 65534);
  store->AddCounts("192.0.2.1", 0, 1);
  store->AddCounts("192.0.2.1", 0, 1);
  EXPECT_EQ(Counts(*store, "192.0.2.1"), std::make_pair(5, 65535)) << "no carry into the first";
  store->AddCounts("192.0.2.1", 70000, -3);
  EXPECT_EQ(Counts(*store, "192.0.2.1"), std::make_pair(65535, 65532));
  store->SetCounts("192.0.2.2", 1 << 20, -1);
  EXPECT_EQ(Counts(*store, "192.0.2.2"), std::make_pair(65535, 0));
  store->AddCounts("192.0.2.2", -70000, 0);
  EXPECT_EQ(Counts(*store, "192.0.2.2"), std::make_pair(0, 0));
}

TEST_F(IPReputationTest, EmptyInvalidAndUnopened) {
  // A store without Open has no buckets, so writes are dropped and reads return 0 before the null
  // result pointers matter.
  CIPReputation unopened;
  unopened.SetCounts("10.0.0.1", 1, 1);
  unopened.AddCounts("10.0.0.1", 1, 1);
  EXPECT_EQ(unopened.GetCounts("10.0.0.1", nullptr, nullptr), 0);
  EXPECT_EQ(unopened.GetLoadedBytes(), 0);

  auto store = OpenStore();
  store->AddCounts("", 1, 0);
  store->AddCounts(nullptr, 1, 0);
  EXPECT_EQ(store->GetLoadedBytes(), 0) << "AddCounts ignores an empty address";
  // Unlike AddCounts, SetCounts takes an empty text and stores it under key 0.
  store->SetCounts("", 2, 3);
  store->SetCounts("bogus", 4, 5);
  EXPECT_EQ(Counts(*store, ""), std::make_pair(2, 3)) << "key 0";
  // Neither "bogus" nor "also bogus" parses, so both lead to kIPRepInvalidKey and to the one
  // record in bucket 511.
  EXPECT_EQ(Counts(*store, "also bogus"), std::make_pair(4, 5)) << "all invalid texts share a key";
  store.reset();
  EXPECT_EQ(ReadTestFile(BucketFile(0)), Record(0, 2 << 16 | 3));
  EXPECT_EQ(ReadTestFile(BucketFile(511)), Record(kIPRepInvalidKey, 4 << 16 | 5));
}

TEST_F(IPReputationTest, ALimitBelowTheFloorUnloadsEveryOtherBucketWhenPassed) {
  // The files are written before Open runs, so the folder has to be made here.
  std::filesystem::create_directories(Folder());
  // 1.2 MB in each of buckets 1 and 2.
  ASSERT_TRUE(WriteTestFile(BucketFile(1), BucketRecords(1, 150000)));
  ASSERT_TRUE(WriteTestFile(BucketFile(2), BucketRecords(2, 150000)));
  // The limit of 1000 is raised to 2,097,152, which makes the unloading target 0.
  auto store = OpenStore(1000);
  EXPECT_EQ(store->GetMemoryLimit(), kIPRepMemoryFloor);
  store->AddCounts("3.0.0.1", 1, 0);
  EXPECT_EQ(Counts(*store, "1.0.0.0"), std::make_pair(0, 1));
  EXPECT_TRUE(store->GetBucket(1)->IsLoaded());
  // Asks for the last of the 150,000 records, which shows that the whole file was read. The load
  // brings the total to 1,200,000 + 8 + 1,200,000 bytes, above the limit.
  EXPECT_EQ(Counts(*store, AddressOf(2 + 512u * 149999).c_str()), std::make_pair(0, 1));
  // 2.4 MB passed the limit; the target is 0 bytes, so only the bucket just loaded stays.
  EXPECT_FALSE(store->GetBucket(1)->IsLoaded());
  EXPECT_FALSE(store->GetBucket(3)->IsLoaded());
  EXPECT_TRUE(store->GetBucket(2)->IsLoaded());
  EXPECT_EQ(store->GetLoadedBytes(), 1200000);
  EXPECT_EQ(ReadTestFile(BucketFile(3)), Record(0x01000003, 1 << 16)) << "saved when unloaded";
  // The record comes back from the file just written. The reload adds 8 bytes to 1,200,000, which
  // is within the limit.
  EXPECT_EQ(Counts(*store, "3.0.0.1"), std::make_pair(1, 0)) << "loaded again on use";
}

// The target is 4,000,000 - 2,097,152 = 1,902,848 bytes. Loading bucket 4 makes 4,100,000; without
// bucket 2 it is 2,900,000, still too much, and without bucket 3 it is 1,700,000, so bucket 1 is
// not reached.
TEST_F(IPReputationTest, TheLeastUsedBucketsGoFirstAndTheBucketInUseStays) {
  std::filesystem::create_directories(Folder());
  // Limit 4 MB: unloading stops at 2 MB. Buckets 1..3 hold 1.2 MB each, bucket 4 0.5 MB.
  for (int number = 1; number <= 3; number++) {
    ASSERT_TRUE(WriteTestFile(BucketFile(number), BucketRecords(number, 150000)));
  }
  ASSERT_TRUE(WriteTestFile(BucketFile(4), BucketRecords(4, 62500)));
  auto store = OpenStore(4000000);
  // Repeated lookups set the ranking: five hits for bucket 1, one for bucket 2 and two for bucket
  // 3. Their 3,600,000 bytes are still under the limit, so nothing is unloaded yet.
  for (int use = 0; use < 5; use++) Counts(*store, "1.0.0.0");
  Counts(*store, "2.0.0.0");
  Counts(*store, "3.0.0.0");
  Counts(*store, "3.0.0.0");
  EXPECT_EQ(store->GetLoadedBytes(), 3600000);
  // 4.1 MB: bucket 2 (one use), then bucket 3 (two uses) bring it to 1.7 MB.
  store->AddCounts("4.0.0.0", 0, 1);
  EXPECT_TRUE(store->GetBucket(1)->IsLoaded());
  EXPECT_FALSE(store->GetBucket(2)->IsLoaded());
  EXPECT_FALSE(store->GetBucket(3)->IsLoaded());
  EXPECT_TRUE(store->GetBucket(4)->IsLoaded());
  EXPECT_EQ(store->GetLoadedBytes(), 1700000);
  // The file held 1 in the second counter and AddCounts added 1 to that record, so the total of
  // loaded bytes did not grow by a new one.
  EXPECT_EQ(Counts(*store, "4.0.0.0"), std::make_pair(0, 2));
}

TEST_F(IPReputationTest, ATrailingPartialRecordIsIgnoredAndAnUnsortedFileIsSorted) {
  std::filesystem::create_directories(Folder());
  // Eight bytes of record and three stray ones make 11, and 11 / 8 gives one record.
  ASSERT_TRUE(WriteTestFile(BucketFile(5), Record(0x03000005, 1) + "\x01\x02\x03"));
  ASSERT_TRUE(WriteTestFile(BucketFile(6), Record(0x03000006, 3) + Record(0x01000006, 1) +
                                               Record(0x02000006, 2)));
  {
    auto store = OpenStore();
    EXPECT_EQ(Counts(*store, "5.0.0.3"), std::make_pair(0, 1));
    EXPECT_EQ(store->GetLoadedBytes(), 8);
    for (uint32_t last = 1; last <= 3; last++) {
      EXPECT_EQ(Counts(*store, ("6.0.0." + std::to_string(last)).c_str()),
                std::make_pair(0, static_cast<int32_t>(last)));
    }
    // The warning names the file that was out of order; the one with stray bytes at its end is
    // read without a message.
    EXPECT_NE(log.Joined().find("ips6.isi was not sorted"), std::string::npos) << log.Joined();
    EXPECT_EQ(log.Joined().find("ips5.isi"), std::string::npos);
  }
  EXPECT_EQ(ReadTestFile(BucketFile(6)),
            Record(0x01000006, 1) + Record(0x02000006, 2) + Record(0x03000006, 3))
      << "written back sorted";
  // Bucket 5 was read but not changed, so Save skipped it and the three stray bytes are still in
  // the file.
  EXPECT_EQ(ReadTestFile(BucketFile(5)).size(), 11u) << "an unchanged bucket is not rewritten";
}

TEST_F(IPReputationTest, ABucketThatCannotBeWrittenStaysLoadedAndIsReported) {
  // A folder at the file's path makes the replacing write fail, while the read before it yields no
  // records, so bucket 7 starts empty.
  std::filesystem::create_directories(BucketFile(7));  // a folder where the file belongs
  std::filesystem::create_directories(Folder());
  ASSERT_TRUE(WriteTestFile(BucketFile(8), BucketRecords(8, 300000)));
  auto store = OpenStore(0);
  store->SetCounts("7.0.0.1", 4, 2);
  // 300,000 records and the one in bucket 7 come to 2,400,008 bytes, above the floor, and the
  // target is 0. Bucket 7 is the one candidate, because bucket 8 is in use.
  Counts(*store, "8.0.0.0");  // 2.4 MB: bucket 7 is asked to unload
  EXPECT_TRUE(store->GetBucket(7)->IsLoaded());
  EXPECT_EQ(Counts(*store, "7.0.0.1"), std::make_pair(4, 2));
  EXPECT_NE(log.Joined().find("Cannot write IP reputation file " + BucketFile(7)), std::string::npos)
      << log.Joined();

  // With the folder gone the path is free. The failed save left the bucket marked as changed, so
  // destroying the store writes it now.
  std::filesystem::remove(BucketFile(7));
  store.reset();
  EXPECT_EQ(ReadTestFile(BucketFile(7)), Record(0x01000007, 4 << 16 | 2));
}

// One file exists beforehand and one afterwards: the other 511 buckets load empty, and empty
// buckets write no file.
TEST_F(IPReputationTest, TheSelfTestLoadsEveryBucketAndChangesNoFile) {
  std::filesystem::create_directories(Folder());
  const std::string bytes = Record(0x0100000C, 5);
  ASSERT_TRUE(WriteTestFile(BucketFile(12), bytes));
  TestIPReputation(Folder().c_str(), "ips");
  EXPECT_EQ(CountTestFolderEntries(Folder()), 1);
  EXPECT_EQ(ReadTestFile(BucketFile(12)), bytes);
}

// The model: a dict of counters with the same saturation, applied to the operations the
// store ran; then every bucket file, read with struct, must be sorted, lie in the right
// bucket and hold exactly the model's records, and GetCounts must agree.
constexpr const char* kModelScript = R"PY(
import os, struct, sys
ops_path, folder, answers_path = sys.argv[1:4]
clamp = lambda v: max(0, min(65535, v))
model = {}
for line in open(ops_path):
    op, key, a, b = line.split()
    key, a, b = int(key), int(a), int(b)
    if op == 'S':
        model[key] = (clamp(a), clamp(b))
    else:
        f, s = model.get(key, (0, 0))
        model[key] = (clamp(f + a), clamp(s + b))
found = {}
for n in range(512):
    path = os.path.join(folder, 'ips%x.isi' % n)
    if not os.path.exists(path):
        continue
    data = open(path, 'rb').read()
    assert len(data) % 8 == 0, path
    keys = []
    for key, counts in struct.iter_unpack('<II', data):
        assert key & 0x1FF == n, (path, key)
        keys.append(key)
        found[key] = (counts >> 16, counts & 0xFFFF)
    assert keys == sorted(set(keys)), path + ' not sorted'
assert found == model, 'files differ from the model: %d vs %d records' % (len(found), len(model))
for line in open(answers_path):
    key, f, s = map(int, line.split())
    assert model[key] == (f, s), (key, f, s, model[key])
print('ok', len(model))
)PY";

TEST_F(IPReputationTest, RandomRunsAgreeWithAPythonModelAcrossRestartsAndUnloads) {
  // The fixed seed makes each run use the same keys and operations, so a failure can be repeated.
  std::mt19937 random(69);
  // More addresses than the 2 MB floor holds (262,144 records), in 16 of the buckets, so
  // that passing the floor writes few files (each with a flush to the disk). They are
  // first visited in file order (new records append), then at random: from a small set,
  // so that counters saturate, and from all, which unloads buckets again and again.
  std::vector<uint32_t> keys(270000);
  // Clears the low nine bits and puts in a bucket number from 7 to 472 in steps of 31, which gives
  // the 16 buckets.
  for (uint32_t& key : keys) key = (random() & ~kIPRepBucketMask) | (7 + 31 * (random() % 16));
  // Orders by bucket first and by key within it, so the first pass fills one bucket file after
  // another.
  std::sort(keys.begin(), keys.end(), [](uint32_t a, uint32_t b) {
    return std::make_pair(a & kIPRepBucketMask, a) < std::make_pair(b & kIPRepBucketMask, b);
  });
  std::ofstream ops(scratch.Join("ops.txt"));
  auto store = OpenStore(0);
  int64_t largestLoad = 0;
  int32_t restarts = 0;
  bool unloaded = false;
  const int operations = 270400;
  for (int index = 0; index < operations; index++) {
    // The first 270,000 operations visit the keys in order. Of the last 400, odd ones pick from
    // the first ten keys, about 20 operations for each, and even ones from all keys.
    const uint32_t key = index < 270000 ? keys[static_cast<size_t>(index)]
                         : index % 2    ? keys[random() % 10]
                                        : keys[random() % keys.size()];
    const bool set = random() % 10 == 0;
    // One amount in twenty lies within -70000..69999, enough to push a counter past either end at
    // once; the others are 0 to 3. The second amount goes up to 19,999, so a few adds fill that
    // counter.
    const int32_t first = random() % 20 == 0 ? static_cast<int32_t>(random() % 140000) - 70000
                                             : static_cast<int32_t>(random() % 4);
    const int32_t second = static_cast<int32_t>(random() % 20000);
    // The model replays this file line by line, so it must list the operations in the order the
    // store gets them. With saturation the order changes the result.
    ops << (set ? 'S' : 'A') << ' ' << key << ' ' << first << ' ' << second << '\n';
    const std::string address = AddressOf(key);
    if (set) {
      store->SetCounts(address.c_str(), first, second);
    } else {
      store->AddCounts(address.c_str(), first, second);
    }
    // Records are not removed one by one, so a falling total means that a bucket was unloaded.
    if (store->GetLoadedBytes() < largestLoad) unloaded = true;
    largestLoad = std::max(largestLoad, store->GetLoadedBytes());
    // Holds after every operation because each of the 16 buckets is far smaller than the floor, so
    // sparing the one in use still leaves the total within it.
    ASSERT_LE(store->GetLoadedBytes(), kIPRepMemoryFloor);
    // Restarts once during the ordered pass and once during the random one. largestLoad goes back
    // to 0, or the new store's small total would be taken for an unload.
    if (index == 100000 || index == 270200) {
      store.reset();
      store = OpenStore(0);
      largestLoad = 0;
      restarts++;
    }
  }
  // Closing flushes the operations to the file before the script reads it.
  ops.close();
  EXPECT_TRUE(unloaded) << "the run passed the limit";

  std::ofstream answers(scratch.Join("answers.txt"));
  for (size_t index = 0; index < keys.size(); index += 7) {
    int32_t first = 0;
    int32_t second = 0;
    // Every key had an operation in the ordered pass, so a missing record means that one was lost
    // in an unload or a restart.
    ASSERT_EQ(store->GetCounts(AddressOf(keys[index]).c_str(), &first, &second), 1);
    answers << keys[index] << ' ' << first << ' ' << second << '\n';
  }
  answers.close();
  // Counters still in memory reach the files here; the script would otherwise read old ones.
  store.reset();
  // With -c, Python's sys.argv[0] is "-c" itself, so the three paths are the sys.argv[1:4] that
  // the script unpacks, in this order.
  const ProgramRun run = RunProgram({kPython3Program, "-c", kModelScript, scratch.Join("ops.txt"),
                                     Folder(), scratch.Join("answers.txt")});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  // rfind with start 0 can match at the beginning alone, so this tests for the prefix that the
  // script prints after its last assertion.
  EXPECT_EQ(run.output.rfind("ok ", 0), 0u) << run.output;
  EXPECT_EQ(restarts, 2);
}

}  // namespace
