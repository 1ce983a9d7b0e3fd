// Importing a CSV file of 100,000 users into the user database (ImportUsersCSVFile: each
// line a user with its primary address and an alias, all committed before it answers),
// beside the sqlite3 program's ".import" of the same file into a plain table of five
// text columns, and beside the migration of the same users from a legacy user store into
// a new database (what opening the database does when its file is new, in one batch), in
// the same run. Each side starts from an empty database in a process of its own
// (QZV_ISOLATED_BENCHMARK_MAIN); the figure is users per second, every side by the wall
// clock.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/isolated_bench_main.h"
#include "shared/base/ciphers/installation_key_pair.h"
#include "shared/platform/testing/run_program.h"
#include "shared/storage/logs/log_folder.h"
#include "shared/users/legacy/legacy_user_store.h"
#include "shared/users/user_database.h"
#include "shared/users/user_files.h"

namespace {

constexpr int kUsers = 100000;

struct UserRow {
  std::string name, password, email, display, alias;
};

UserRow MakeUserRow(int i) {
  const std::string name = "user" + std::to_string(i);
  const std::string domain = "d" + std::to_string(i % 50) + ".example";
  return {name, "pw-" + std::to_string(i), name + "@" + domain,
          i % 10 == 0 ? "Last, First " + std::to_string(i) : "User " + std::to_string(i),
          "alias-" + name + "@" + domain};
}

struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/qzv-user-import-bench-XXXXXX";
    owned = mkdtemp(pattern) != nullptr;
    folder = owned ? std::string(pattern) + "/" : "/tmp/";
    SetLogFolder(folder.c_str());
    SetCipherDataFolder((folder + "data/").c_str());
    csv = folder + "users.csv";
    std::ofstream out(csv, std::ios::binary);
    for (int i = 0; i < kUsers; i++) {
      const UserRow row = MakeUserRow(i);
      // Some display names need quoting, as real address books have them.
      const bool quoted = row.display.find(',') != std::string::npos;
      out << row.name << "," << row.password << "," << row.email << ","
          << (quoted ? "\"" + row.display + "\"" : row.display) << "," << row.alias << "\r\n";
    }
  }
  ~Fixture() {
    std::error_code ignored;
    if (owned) std::filesystem::remove_all(folder, ignored);
  }
  // The CSV's users as a legacy store, written on first use (only the migration's
  // process needs it).
  const std::string& LegacyStore() {
    if (!legacy.empty()) return legacy;
    legacy = folder + "legacy/";
    std::filesystem::create_directories(legacy);
    CLegacyUserStore store;
    store.Open(legacy.c_str(), "email", true);
    for (int i = 0; i < kUsers; i++) {
      const UserRow row = MakeUserRow(i);
      auto entry = std::make_unique<CLegacyUserEntry>();
      entry->SetField("u", row.name);
      entry->SetField("p", row.password);
      entry->SetField("e", row.email);
      entry->SetField("d", row.display);
      entry->SetField("alias", row.alias);
      store.AddEntry(std::move(entry));
    }
    return legacy;
  }
  std::string NewDatabaseFolder(const char* side) {
    const std::string path = folder + side + std::to_string(++runs) + "/";
    std::filesystem::create_directories(path);
    return path;
  }
  bool owned = false;
  int runs = 0;
  std::string folder;
  std::string csv;
  std::string legacy;
};

Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

void UserDatabaseImportCSV(benchmark::State& state) {
  Fixture& data = Data();
  for (auto _ : state) {
    state.PauseTiming();
    auto users = std::make_unique<CUserDatabase>();
    users->Open(data.NewDatabaseFolder("users").c_str(), "email");
    state.ResumeTiming();
    CStr message;
    UserImportOptions options;
    options.removeAdditional = false;
    if (ImportUsersCSVFile(users.get(), data.csv.c_str(), options, message, nullptr) != 0) {
      state.SkipWithError(message.GetTextOrEmpty());
    }
    state.PauseTiming();
    if (users->CountFlaggedUsers() != kUsers) state.SkipWithError("not every user was imported");
    users.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kUsers);
}

void SqliteShellImport(benchmark::State& state) {
  Fixture& data = Data();
  for (auto _ : state) {
    const std::string database = data.NewDatabaseFolder("plain") + "plain.db";
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run =
        RunProgram({"sqlite3", database, "CREATE TABLE t (name TEXT, password TEXT, email TEXT, display TEXT, alias TEXT);",
                    ".mode csv", ".import '" + data.csv + "' t", "SELECT count(*) FROM t;"});
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (run.exitCode != 0 || std::stoi("0" + run.output) != kUsers) state.SkipWithError(("sqlite3: " + run.errors).c_str());
  }
  state.SetItemsProcessed(state.iterations() * kUsers);
}

void UserDatabaseMigrateLegacy(benchmark::State& state) {
  Fixture& data = Data();
  const std::string& legacy = data.LegacyStore();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string target = data.NewDatabaseFolder("migrated");
    std::filesystem::copy(legacy, target);
    auto users = std::make_unique<CUserDatabase>();
    state.ResumeTiming();
    if (users->Open(target.c_str(), "email") != 0) state.SkipWithError("the database did not open");
    state.PauseTiming();
    if (users->CountFlaggedUsers() != kUsers) state.SkipWithError("not every user was migrated");
    users.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kUsers);
}

BENCHMARK(UserDatabaseImportCSV)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(SqliteShellImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(UserDatabaseMigrateLegacy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

QZV_ISOLATED_BENCHMARK_MAIN();
