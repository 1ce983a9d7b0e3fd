// The record engine's B-tree index beside SQLite and LMDB in the same run: 1M inserts
// (one transaction for the other two) and 1M random lookups of 16-byte keys. The index
// maps 32-bit keys, so each 16-byte key is reduced to 32 bits by a hash, as the system
// does with the names it indexes; SQLite keys a WITHOUT ROWID table by the whole 16-byte
// blob, LMDB its default B+tree likewise. Every side writes its files to /tmp.
//
// Beside them, the record engine's timing self-tests at full size: the index's
// 25,000,000 inserts in batches of 250,000, and the link table's run
// (QZV_RECORDS_FULL_RUN=0 leaves them out).
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "shared/platform/file_system.h"
#include "shared/storage/records/btree_index.h"
#include "shared/storage/records/record_self_test.h"

namespace {

// Fills an empty store with kKeys pairs and reads them back in shuffled order on three storage
// engines, then times the record engine's own self-tests. The benchmarks share one fixture, built
// on first use, for their keys and scratch folders, and every fill stores i + 1 under key i. The
// insert benchmarks time opening, filling and closing, while the lookup benchmarks fill before
// their loop so that only the reads are timed. Lookups add up the values they find, and a sum of
// zero marks the run as failed.
constexpr int kKeys = 1000000;
using Key = std::array<uint8_t, 16>;

struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/qzv-records-bench-XXXXXX";
    // mkdtemp replaces the X's in pattern itself, so the name is read from it afterwards. If it
    // fails, the subfolders go straight into /tmp and the destructor removes nothing.
    owned = mkdtemp(pattern) != nullptr;
    folder = owned ? std::string(pattern) + "/" : "/tmp/";
    // The fixed seed gives every run the same keys, so results can be compared between runs.
    std::mt19937_64 random(20261213);
    keys.resize(kKeys);
    for (Key& key : keys) {
      const uint64_t low = random();
      const uint64_t high = random();
      std::memcpy(key.data(), &low, 8);
      std::memcpy(key.data() + 8, &high, 8);
    }
    for (int i = 0; i < kKeys; i++) lookupOrder.push_back(i);
    std::shuffle(lookupOrder.begin(), lookupOrder.end(), random);
  }
  ~Fixture() {
    std::error_code ignored;
    if (owned) std::filesystem::remove_all(folder, ignored);
  }
  // Empties the named subfolder and returns its path without a trailing slash. Repeated iterations
  // need this: keys left by the previous one would make the next fill meet existing entries.
  std::string Fresh(const std::string& name) const {
    std::error_code ignored;
    std::filesystem::remove_all(folder + name, ignored);
    std::filesystem::create_directories(folder + name, ignored);
    return folder + name;
  }
  bool owned = false;
  std::string folder;
  std::vector<Key> keys;
  std::vector<int> lookupOrder;
};

// The fixture lives until the program exits, which lets SQLite and LMDB be handed pointers
// straight into its keys.
const Fixture& Data() {
  static const Fixture fixture;
  return fixture;
}

// FNV-1a over the 16 bytes.
uint32_t IndexKey(const Key& key) {
  // Among a million random keys about 116 pairs are expected to share a 32-bit hash (10^12 /
  // 2^33), so the summed lookups do not check each value.
  uint32_t hash = 2166136261u;
  for (uint8_t byte : key) hash = (hash ^ byte) * 16777619u;
  return hash;
}

void FillIndex(const std::string& where) {
  CBTreeIndex index;
  index.Open(where.c_str(), "bench", 32, 683);
  for (int i = 0; i < kKeys; i++) {
    // Values start at 1, so a sum of zero can only mean that no stored value was read.
    index.Insert(IndexKey(Data().keys[i]), static_cast<uint64_t>(i) + 1);
    // The caller has to watch the cache and flush it; the cost of these flushes is part of the
    // insert time.
    if (index.IsCacheFull()) index.Flush();
  }
}

void BTreeIndexInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string where = Data().Fresh("btree");
    state.ResumeTiming();
    FillIndex(where);  // the index is flushed and closed at the end of the fill
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BTreeIndexLookup(benchmark::State& state) {
  const std::string where = Data().Fresh("btree-lookup");
  // FillIndex's own index object is gone when it returns, so the one below opens finished files;
  // its name and numbers must match those used there.
  FillIndex(where);
  CBTreeIndex index;
  index.Open(where.c_str(), "bench", 32, 683);
  uint64_t total = 0;
  for (auto _ : state) {
    for (int i : Data().lookupOrder) total += index.Find(IndexKey(Data().keys[i]));
  }
  benchmark::DoNotOptimize(total);
  if (total == 0) state.SkipWithError("nothing found");
  state.SetItemsProcessed(state.iterations() * kKeys);
}

sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* handle = nullptr;
  sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  return handle;
}

// state is null when the fill only prepares a lookup run; a failed insert then goes unreported
// here.
void FillSqlite(sqlite3* handle, benchmark::State* state) {
  sqlite3_exec(handle, "CREATE TABLE t (k BLOB PRIMARY KEY, v INTEGER) WITHOUT ROWID;", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* insert = nullptr;
  // Preparing compiles the statement against the schema, so the table must already exist.
  sqlite3_prepare_v2(handle, "INSERT INTO t (k, v) VALUES (?1, ?2);", -1, &insert, nullptr);
  sqlite3_exec(handle, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
  for (int i = 0; i < kKeys; i++) {
    // A statement that has been stepped must be reset before new values can be bound.
    sqlite3_reset(insert);
    // SQLITE_STATIC makes SQLite use the key's bytes without copying them; they must stay
    // unchanged until the step is done.
    sqlite3_bind_blob(insert, 1, Data().keys[i].data(), 16, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 2, i + 1);
    if (sqlite3_step(insert) != SQLITE_DONE && state != nullptr) state->SkipWithError("insert failed");
  }
  sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(insert);
}

void SqliteInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string where = Data().Fresh("sqlite");
    state.ResumeTiming();
    sqlite3* handle = OpenSqlite(where + "/t.db");
    FillSqlite(handle, &state);
    sqlite3_close(handle);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void SqliteLookup(benchmark::State& state) {
  const std::string where = Data().Fresh("sqlite-lookup");
  sqlite3* handle = OpenSqlite(where + "/t.db");
  FillSqlite(handle, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(handle, "SELECT v FROM t WHERE k = ?1;", -1, &select, nullptr);
  // One full pass adds up to 1 + 2 + ... + 1000000 = 500000500000, which needs 64 bits.
  int64_t total = 0;
  for (auto _ : state) {
    for (int i : Data().lookupOrder) {
      sqlite3_reset(select);
      sqlite3_bind_blob(select, 1, Data().keys[i].data(), 16, SQLITE_STATIC);
      if (sqlite3_step(select) == SQLITE_ROW) total += sqlite3_column_int64(select, 0);
    }
  }
  benchmark::DoNotOptimize(total);
  if (total == 0) state.SkipWithError("nothing found");
  sqlite3_finalize(select);
  sqlite3_close(handle);
  state.SetItemsProcessed(state.iterations() * kKeys);
}

struct Lmdb {
  explicit Lmdb(const std::string& where) {
    mdb_env_create(&env);
    // The map size is the upper limit of the database, here 1 GiB; puts fail once it is full. The
    // pairs themselves take 24 bytes each, about 24 MB before page overhead.
    mdb_env_set_mapsize(env, size_t{1} << 30);
    mdb_env_open(env, where.c_str(), 0, 0600);
  }
  ~Lmdb() { mdb_env_close(env); }
  MDB_env* env = nullptr;
};

bool FillLmdb(Lmdb& lmdb) {
  MDB_txn* transaction = nullptr;
  MDB_dbi database;
  if (mdb_txn_begin(lmdb.env, nullptr, 0, &transaction) != 0) return false;
  mdb_dbi_open(transaction, nullptr, 0, &database);
  bool stored = true;
  for (int i = 0; i < kKeys; i++) {
    uint64_t value = static_cast<uint64_t>(i) + 1;
    MDB_val key{16, const_cast<uint8_t*>(Data().keys[i].data())};
    MDB_val data{sizeof value, &value};
    // The put stands left of && so that it still runs after an earlier failure, while stored stays
    // false from then on.
    stored = mdb_put(transaction, database, &key, &data, 0) == 0 && stored;
  }
  // The commit comes first for the same reason: it must run even after a failed put, because it
  // also frees the transaction.
  return mdb_txn_commit(transaction) == 0 && stored;
}

void LmdbInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string where = Data().Fresh("lmdb");
    state.ResumeTiming();
    Lmdb lmdb(where);
    if (!FillLmdb(lmdb)) state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void LmdbLookup(benchmark::State& state) {
  const std::string where = Data().Fresh("lmdb-lookup");
  Lmdb lmdb(where);
  FillLmdb(lmdb);
  MDB_txn* transaction = nullptr;
  MDB_dbi database;
  // One read transaction spans all lookups, so its start is not part of the timing.
  mdb_txn_begin(lmdb.env, nullptr, MDB_RDONLY, &transaction);
  mdb_dbi_open(transaction, nullptr, 0, &database);
  uint64_t total = 0;
  for (auto _ : state) {
    for (int i : Data().lookupOrder) {
      MDB_val key{16, const_cast<uint8_t*>(Data().keys[i].data())};
      MDB_val data;
      if (mdb_get(transaction, database, &key, &data) == 0) {
        uint64_t value = 0;
        // data points into LMDB's memory map and may not be aligned for a uint64_t, hence the
        // copy.
        std::memcpy(&value, data.mv_data, sizeof value);
        total += value;
      }
    }
  }
  // Ends the read transaction, which must happen before lmdb's destructor closes the environment.
  mdb_txn_abort(transaction);
  benchmark::DoNotOptimize(total);
  if (total == 0) state.SkipWithError("nothing found");
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// The self-tests at full size, run in the fixture's folder (they write "testindexer.log"
// and a scratch folder into the current folder): the index's 25M inserts, then the link
// table's run.
void RecordSelfTestsFullSize(benchmark::State& state) {
  const char* run = getenv("QZV_RECORDS_FULL_RUN");
  // Only the exact text "0" leaves the run out; with the variable unset the tests run.
  if (run != nullptr && std::strcmp(run, "0") == 0) {
    state.SkipWithError("left out (QZV_RECORDS_FULL_RUN=0)");
    for (auto _ : state) {
    }
    return;
  }
  char previous[kFsPathMax];
  // The current folder belongs to the whole process, so it is saved before the change and put back
  // after the loop.
  if (!FsGetCurrentDirectory(previous, sizeof previous) ||
      !FsSetCurrentDirectory(Data().Fresh("selftests").c_str())) {
    state.SkipWithError("no scratch folder");
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state) {
    IndexSpeedTest(kIndexSpeedTestInserts);
    LinkTableTest(".", 10);
  }
  FsSetCurrentDirectory(previous);
  // Only the index inserts are counted as items, though the measured time also covers
  // LinkTableTest.
  state.SetItemsProcessed(state.iterations() * kIndexSpeedTestInserts);
}

// A fixed count replaces the library's own choice of iterations: three rounds make 3,000,000 items
// per benchmark.
BENCHMARK(BTreeIndexInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LmdbInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BTreeIndexLookup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SqliteLookup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LmdbLookup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RecordSelfTestsFullSize)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
