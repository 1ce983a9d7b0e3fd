// The store index search on an index of 100k rows: the latency of one 50-row page (first,
// middle and last page, newest first) through Search and through the XML listing
// (ExportRows, which also counts every matching row), beside the same page fetched with
// sqlite3 directly in one plain statement (the page with its computed address columns,
// sorted and cut by LIMIT/OFFSET) and the bare page of header rows without those columns
// (the engine's floor for this schema).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "shared/storage/logs/log_folder.h"
#include "shared/storage/sql/sql_database.h"
#include "shared/stores/email_store_search.h"
#include "shared/stores/testing/index_schema_fixture.h"

namespace {

constexpr int kRows = 100000;
constexpr int kPage = 50;
constexpr int kAddresses = 5000;

// The index of 100k active rows of one store, each with a sender, a From address and two
// recipients out of 5000 addresses, made once in a fresh folder removed at exit.
struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/qzv-search-bench-XXXXXX";
    owned = mkdtemp(pattern) != nullptr;
    folder = owned ? std::string(pattern) + "/" : "/tmp/";
    SetLogFolder(folder.c_str());  // no db.log there: no tracing, as in production
    path = folder + "emailstore.db";
    CSQLDatabase database;
    database.OpenOrCreate(path.c_str());
    ok = CreateIndexSchema(database);
    database.ExecuteText("INSERT INTO tabStore (szName,szStatus) VALUES('spam','created');");
    database.ExecuteText("BEGIN;");
    CXStr sql;
    sql.AppendFormat(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<%d) "
        "INSERT INTO tabEmailAddress (szAddress,nRefs) SELECT 'user'||i||'@example.org',0 "
        "FROM n;",
        kAddresses);
    ok = ok && IsSQLSuccess(database.ExecuteText(sql.GetTextOrEmpty()));
    sql.Empty();
    sql.AppendFormat(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<%d) "
        "INSERT INTO tabEmailHeaders (uidStore,nFlags,lnDate,lnDateChanged,szShortcode,nSize,"
        "lnDateEmail,szUID,szCntry,szIP,szSubj,szSubjNorm,uidSndr,uidFrom,szFrm,szAction,"
        "szReason,szData,szError,szRemoteUID,szMatch) SELECT 1,2,1700000000+i,1700000000+i,"
        "printf('%%x',i),1000+i%%5000,1700000000+(i*7919)%%%d,printf('msg%%08x',i),'de',"
        "'10.0.'||(i%%250)||'.'||(i%%200),'Subject line number '||i,'subject line',"
        "1+i%%%d,1+(i*7)%%%d,'Sender '||i,'marked','rule','data','','',(i%%100)||'%%' "
        "FROM n;",
        kRows, kRows, kAddresses, kAddresses);
    ok = ok && IsSQLSuccess(database.ExecuteText(sql.GetTextOrEmpty()));
    sql.Empty();
    sql.Append(
        "INSERT INTO tabRcptAddr (uidEmail,uidAddr) SELECT uid,1+(uid*13)%5000 FROM "
        "tabEmailHeaders UNION ALL SELECT uid,1+(uid*17)%5000 FROM tabEmailHeaders;");
    ok = ok && IsSQLSuccess(database.ExecuteText(sql.GetTextOrEmpty()));
    database.ExecuteText("COMMIT;");
    database.ExecuteText("ANALYZE;");
  }
  ~Fixture() {
    std::error_code ignored;
    if (owned) std::filesystem::remove_all(folder, ignored);
  }
  bool owned = false;
  bool ok = false;
  std::string folder;
  std::string path;
};

const Fixture& Data() {
  static const Fixture fixture;
  return fixture;
}

// The first row of the page: the first, middle and last page of the 100k rows.
int32_t PageStart(const benchmark::State& state) { return static_cast<int32_t>(state.range(0)); }

// The search over its own connection to the fixture's index.
struct IndexSearch {
  explicit IndexSearch(benchmark::State& state) {
    if (!Data().ok) state.SkipWithError("index not built");
    database.Open(Data().path.c_str());
  }
  CSQLDatabase database;
  TestIndexAccess access{database};
  CEmailStoreSearch search{access};
};

void SearchPage(benchmark::State& state) {
  IndexSearch index(state);
  CEmailStoreSearch& search = index.search;
  int64_t total = 0;
  for (auto _ : state) {
    std::unique_ptr<CEmailStoreIndexResult> cursor;
    if (search.Search(1, kIndexStateActive, cursor, nullptr, kPage, PageStart(state), nullptr, 0,
                      "-date") != 0 ||
        !cursor) {
      state.SkipWithError("search failed");
      break;
    }
    int rows = 0;
    while (cursor->Next() == 0) {
      total += cursor->GetRcpt()[0] + cursor->GetSender()[0];
      rows++;
    }
    if (rows != kPage) state.SkipWithError("short page");
  }
  benchmark::DoNotOptimize(total);
}

void ExportPage(benchmark::State& state) {
  IndexSearch index(state);
  CEmailStoreSearch& search = index.search;
  for (auto _ : state) {
    CStr out;
    int64_t counter = 0;
    if (search.ExportRows(1, kExportXml, kIndexStateActive | kIndexCommitFirst, out, counter,
                          nullptr, PageStart(state), kPage, nullptr, 0, "-date") != 0 ||
        counter != kRows) {
      state.SkipWithError("listing failed");
      break;
    }
    benchmark::DoNotOptimize(out.GetLength());
  }
}

// The same page through sqlite3 in one statement: rows, computed columns, sort, OFFSET.
constexpr char kPlainPage[] =
    "SELECT tabEmailHeaders.*,"
    "(SELECT tabEmailAddress.szAddress FROM tabEmailAddress WHERE "
    "tabEmailAddress.uid=tabEmailHeaders.uidSndr) AS szSender,"
    "(SELECT tabEmailAddress.szAddress FROM tabEmailAddress WHERE "
    "tabEmailAddress.uid=tabEmailHeaders.uidFrom) AS szFrom,"
    "(SELECT group_concat(tabEmailAddress.szAddress) FROM tabEmailAddress,tabRcptAddr WHERE "
    "tabEmailAddress.uid=tabRcptAddr.uidAddr AND tabRcptAddr.uidEmail=tabEmailHeaders.uid) AS "
    "szRcpt FROM tabEmailHeaders,tabStore WHERE tabEmailHeaders.uidStore=1 AND "
    "tabEmailHeaders.nFlags=2 AND tabStore.uid=tabEmailHeaders.uidStore ORDER BY lnDateEmail "
    "DESC LIMIT $_PRM1 OFFSET $_PRM2";
// The bare header rows of the page: no computed columns.
constexpr char kBarePage[] =
    "SELECT * FROM tabEmailHeaders WHERE uidStore=1 AND nFlags=2 ORDER BY lnDateEmail DESC "
    "LIMIT $_PRM1 OFFSET $_PRM2";

void RawPage(benchmark::State& state, const char* sql) {
  const Fixture& data = Data();
  if (!data.ok) state.SkipWithError("index not built");
  sqlite3* handle = nullptr;
  sqlite3_open_v2(data.path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* page = nullptr;
  sqlite3_prepare_v2(handle, sql, -1, &page, nullptr);
  int64_t total = 0;
  for (auto _ : state) {
    sqlite3_reset(page);
    sqlite3_bind_int(page, 1, kPage);
    sqlite3_bind_int(page, 2, PageStart(state));
    int rows = 0;
    while (sqlite3_step(page) == SQLITE_ROW) {
      total += sqlite3_column_bytes(page, sqlite3_column_count(page) - 1);
      rows++;
    }
    if (rows != kPage) state.SkipWithError("short page");
  }
  benchmark::DoNotOptimize(total);
  sqlite3_finalize(page);
  sqlite3_close(handle);
}

void RawPlainPage(benchmark::State& state) { RawPage(state, kPlainPage); }
void RawBarePage(benchmark::State& state) { RawPage(state, kBarePage); }

void PageArguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(0)->Arg(kRows / 2)->Arg(kRows - kPage)->Unit(benchmark::kMillisecond);
}

BENCHMARK(SearchPage)->Apply(PageArguments);
BENCHMARK(ExportPage)->Apply(PageArguments);
BENCHMARK(RawPlainPage)->Apply(PageArguments);
BENCHMARK(RawBarePage)->Apply(PageArguments);

}  // namespace

BENCHMARK_MAIN();
