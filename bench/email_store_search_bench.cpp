// The store index search on an index of 100k rows: the latency of one 50-row page (first,
// middle and last page, newest first) through the store (CEmailStore::SearchIndex, and
// CEmailStore::GetStatusXml, the admin listing, which also counts every matching row),
// beside the same page fetched with sqlite3 directly in one plain statement (the page with
// its computed address columns, sorted and cut by LIMIT/OFFSET) and the bare page of
// header rows without those columns (the engine's floor for this schema). The rows are
// written by the index itself (CEmailStore::IndexAdd of real e-mails, no files), then
// their e-mail dates are spread so that the sort has work to do.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "shared/base/threads/single_lock.h"
#include "shared/email/message/queued_email.h"
#include "shared/storage/logs/log_folder.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/stores/email_store.h"
#include "shared/stores/email_store_index.h"
#include "shared/stores/testing/index_row_fixture.h"

namespace {

constexpr int kRows = 100000;
constexpr int kPage = 50;
constexpr int kAddresses = 5000;

std::string Address(int n) { return "user" + std::to_string(n % kAddresses + 1) + "@example.org"; }

// The "spam" store over an index of 100k active rows, each with a sender, a From address
// and two recipients out of 5000 addresses, made once in a fresh folder removed at exit.
struct Fixture {
  Fixture() {
    RegisterEmailObjectType();
    char pattern[] = "/tmp/qzv-search-bench-XXXXXX";
    owned = mkdtemp(pattern) != nullptr;
    folder = owned ? std::string(pattern) + "/" : "/tmp/";
    SetLogFolder(folder.c_str());  // no db.log there: no tracing, as in production
    path = folder + "data/emailstore.db";
    index.SetPath(path.c_str());
    store = std::make_unique<CEmailStore>("spam", 1, &index);
    store->SetNameAndFolder("Spam", (folder + "Spam").c_str(), 1, -1);
    for (int wait = 0; wait < 2000 && store->GetState() != kEmailStoreIdle; wait++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 1; i <= kRows; i++) {
      TestIndexRow row;
      row.id = "msg" + std::to_string(i);
      row.subject = "Subject line number " + std::to_string(i);
      row.subjectNorm = "subject line";
      row.sender = Address(i);
      row.from = Address(i * 7);
      row.fromName = "Sender " + std::to_string(i);
      row.recipients = {Address(i * 13), Address(i * 17 + 1)};
      row.country = "de";
      row.ip = "10.0." + std::to_string(i % 250) + "." + std::to_string(i % 200);
      row.action = "marked";
      row.reason = "rule";
      row.match = std::to_string(i % 100) + "%";
      std::unique_ptr<CEmail> email = MakeIndexRowEmail(row);
      store->IndexAdd(email.get());
    }
    CSingleLock guard(&index.GetLock(), 1);
    index.CommitTransaction();
    CSQLDatabase& database = index.GetDatabase();
    ok = IsSQLSuccess(database.ExecuteText(
             "UPDATE tabEmailHeaders SET lnDateEmail=1700000000+(uid*7919)%100000;")) &&
         IsSQLSuccess(database.ExecuteText("ANALYZE;"));
    int64_t rows = 0;
    ok = ok && store->CountByState(kEmailRowActive, nullptr, rows) == 0 && rows == kRows;
  }
  ~Fixture() {
    store.reset();
    index.Flush(1);
    std::error_code ignored;
    if (owned) std::filesystem::remove_all(folder, ignored);
  }
  bool owned = false;
  bool ok = false;
  std::string folder;
  std::string path;
  CEmailStoreIndex index;
  std::unique_ptr<CEmailStore> store;
};

Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

// The first row of the page: the first, middle and last page of the 100k rows.
int32_t PageStart(const benchmark::State& state) { return static_cast<int32_t>(state.range(0)); }

void SearchPage(benchmark::State& state) {
  Fixture& data = Data();
  if (!data.ok) state.SkipWithError("index not built");
  int64_t total = 0;
  for (auto _ : state) {
    std::unique_ptr<CEmailStoreIndexResult> cursor;
    if (data.store->SearchIndex(kEmailRowActive, cursor, nullptr, kPage, PageStart(state), nullptr,
                                0, "-date") != 0 ||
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

void StatusXmlPage(benchmark::State& state) {
  Fixture& data = Data();
  if (!data.ok) state.SkipWithError("index not built");
  const std::string total = "total=\"" + std::to_string(kRows) + "\"";
  for (auto _ : state) {
    CStr out;
    if (data.store->GetStatusXml(kStatusThisStore | kEmailRowActive, out, nullptr,
                                 PageStart(state), kPage, nullptr, 0, "-date") != 0 ||
        std::strstr(out.GetTextOrEmpty(), total.c_str()) == nullptr) {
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
  Fixture& data = Data();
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
BENCHMARK(StatusXmlPage)->Apply(PageArguments);
BENCHMARK(RawPlainPage)->Apply(PageArguments);
BENCHMARK(RawBarePage)->Apply(PageArguments);

}  // namespace

BENCHMARK_MAIN();
