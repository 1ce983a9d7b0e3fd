// The SQL layer against SQLite's own interface in the same run: 100k inserts through a
// re-bound CSQLStatement in one transaction, and 100k point selects by primary key, each
// beside the same work done with sqlite3_prepare_v2 / bind / step directly.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "shared/storage/logs/log_folder.h"
#include "shared/storage/sql/sql_database.h"
#include "shared/storage/sql/sql_statement.h"

namespace {

// Four benchmarks run in pairs, one side through CSQLDatabase and CSQLStatement and the other on a
// plain sqlite3 handle, over the same SQL text and the same rows. Data() builds the shared names
// and lookup order on first use and hands them out read-only. The insert pair drops and recreates
// its table with the clock paused in each iteration, then times one transaction from begin to
// commit. The select pair fills its own database file before the loop and times only the reset,
// bind, step and column reads.
constexpr int kRows = 100000;

// Names and a random lookup order, and a fresh folder for the database files, removed at
// exit.
struct Fixture {
  Fixture() {
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/qzv-sql-bench-XXXXXX";
    owned = mkdtemp(pattern) != nullptr;
    // If no folder could be made the files go straight into /tmp/; owned then stays false, which
    // keeps the destructor from removing /tmp/ itself.
    folder = owned ? std::string(pattern) + "/" : "/tmp/";
    // No logs/db.log there: tracing stays off, as in production.
    SetLogFolder(folder.c_str());
    // The fixed seed gives every run the same names, so figures from separate runs cover the same
    // data.
    std::mt19937 random(20261213);
    char text[48];
    for (int i = 0; i < kRows; i++) {
      std::snprintf(text, sizeof text, "message-%08x@example.org", static_cast<unsigned>(random()));
      names.emplace_back(text);
      // Ids run from 1 to kRows, matching the i + 1 bound by the inserts, so every lookup finds
      // exactly one row.
      lookupOrder.push_back(i + 1);
    }
    std::shuffle(lookupOrder.begin(), lookupOrder.end(), random);
  }
  ~Fixture() {
    std::error_code ignored;
    if (owned) std::filesystem::remove_all(folder, ignored);
  }
  bool owned = false;
  std::string folder;
  std::vector<std::string> names;
  std::vector<int64_t> lookupOrder;
};

const Fixture& Data() {
  // Built on the first call, which each benchmark makes before its timed loop, and destroyed at
  // normal exit.
  static const Fixture fixture;
  return fixture;
}

constexpr char kCreate[] = "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(45), size INTEGER);";
// SQLite numbers named parameters in order of first appearance, so these three bind as indexes 1,
// 2 and 3.
constexpr char kInsert[] = "INSERT INTO t (id, name, size) VALUES ($_PRM1, $_PRM2, $_PRM3);";
constexpr char kSelect[] = "SELECT name, size FROM t WHERE id = $_PRM1;";

void Recreate(CSQLDatabase& database) {
  database.ExecuteText("DROP TABLE IF EXISTS t;");
  database.ExecuteText(kCreate);
}

void Recreate(sqlite3* handle) {
  sqlite3_exec(handle, "DROP TABLE IF EXISTS t;", nullptr, nullptr, nullptr);
  sqlite3_exec(handle, kCreate, nullptr, nullptr, nullptr);
}

void StatementInsert(benchmark::State& state) {
  const Fixture& data = Data();
  CSQLDatabase database;
  database.OpenOrCreate((data.folder + "ours.db").c_str());
  CSQLStatement insert;
  insert.SetText(kInsert);
  for (auto _ : state) {
    state.PauseTiming();
    // The old statement is released before its table is dropped, and a new one is prepared once
    // the new table exists.
    insert.Finalize();
    Recreate(database);
    insert.Prepare(&database, false);
    state.ResumeTiming();
    database.Begin(kSQLBeginExclusive);
    for (int i = 0; i < kRows; i++) {
      insert.BindReset();
      insert.BindInt64(1, i + 1);
      insert.BindText(2, data.names[i].c_str());
      insert.BindInt64(3, int64_t{i} * 7);
      if (insert.Execute(&database, false) != kSQLDone) state.SkipWithError("insert failed");
    }
    database.Commit();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void RawInsert(benchmark::State& state) {
  const Fixture& data = Data();
  sqlite3* handle = nullptr;
  sqlite3_open_v2((data.folder + "raw.db").c_str(), &handle,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // PERSIST keeps the rollback journal file between transactions instead of deleting it at each
  // commit. The setting belongs to this connection, so once before the loop is enough.
  sqlite3_exec(handle, "PRAGMA journal_mode = PERSIST;", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    // In the first iteration insert is still null, which sqlite3_finalize accepts as a no-op.
    sqlite3_finalize(insert);
    Recreate(handle);
    sqlite3_prepare_v2(handle, kInsert, -1, &insert, nullptr);
    state.ResumeTiming();
    sqlite3_exec(handle, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRows; i++) {
      // A stepped statement must be reset before SQLite accepts new bindings.
      sqlite3_reset(insert);
      sqlite3_bind_int64(insert, 1, i + 1);
      const std::string& name = data.names[i];
      sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, int64_t{i} * 7);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
    }
    sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(insert);
  sqlite3_close(handle);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Fills the table once for the selects (through the raw interface, outside any timing).
void FillForSelects(const std::string& path) {
  sqlite3* handle = nullptr;
  sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Recreate(handle);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(handle, kInsert, -1, &insert, nullptr);
  // One transaction around all the rows saves a commit for each insert.
  sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < kRows; i++) {
    sqlite3_reset(insert);
    sqlite3_bind_int64(insert, 1, i + 1);
    sqlite3_bind_text(insert, 2, Data().names[i].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, int64_t{i} * 7);
    sqlite3_step(insert);
  }
  sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(insert);
  sqlite3_close(handle);
}

void StatementSelect(benchmark::State& state) {
  const Fixture& data = Data();
  const std::string path = data.folder + "select-ours.db";
  FillForSelects(path);
  CSQLDatabase database;
  database.Open(path.c_str());
  CSQLStatement select;
  select.SetText(kSelect);
  select.Prepare(&database, false);
  int64_t total = 0;
  for (auto _ : state) {
    for (int64_t id : data.lookupOrder) {
      select.BindReset();
      select.BindInt64(1, id);
      if (select.Execute(&database, false) != kSQLRow) state.SkipWithError("select failed");
      // Bind indexes start at 1 but column indexes at 0, so column 1 is size and column 0 is name.
      // For id 3 this adds 14 plus 109, the code of the 'm' that starts each name.
      total += select.ColumnInt64(1) + select.GetColumnText(0)[0];
    }
  }
  // Using the sum keeps the compiler from discarding the column reads.
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void RawSelect(benchmark::State& state) {
  const Fixture& data = Data();
  const std::string path = data.folder + "select-raw.db";
  FillForSelects(path);
  sqlite3* handle = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error rather than a new empty database.
  sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(handle, kSelect, -1, &select, nullptr);
  int64_t total = 0;
  for (auto _ : state) {
    for (int64_t id : data.lookupOrder) {
      sqlite3_reset(select);
      sqlite3_bind_int64(select, 1, id);
      if (sqlite3_step(select) != SQLITE_ROW) state.SkipWithError("select failed");
      total += sqlite3_column_int64(select, 1) +
               reinterpret_cast<const char*>(sqlite3_column_text(select, 0))[0];
    }
  }
  benchmark::DoNotOptimize(total);
  sqlite3_finalize(select);
  sqlite3_close(handle);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(StatementInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(RawInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(StatementSelect)->Unit(benchmark::kMillisecond);
BENCHMARK(RawSelect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
