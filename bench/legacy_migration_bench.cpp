// Migrating 100,000 users of a legacy user store into a new user database (what opening
// the database does when its file is new: every active user with its addresses, lists
// and custom fields, in one batch), beside the CSV import of the same users
// (ImportUsersCSVFile) into a new database, in the same run. Each side starts from an
// empty database in a process of its own (QZV_ISOLATED_BENCHMARK_MAIN); the figure is
// users per second by the wall clock.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/isolated_bench_main.h"
#include "shared/base/ciphers/installation_key_pair.h"
#include "shared/storage/logs/log_folder.h"
#include "shared/users/legacy/legacy_user_store.h"
#include "shared/users/testing/legacy_user_files.h"
#include "shared/users/user_database.h"
#include "shared/users/user_files.h"

namespace {

constexpr int kUsers = 100000;

struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/qzv-legacy-migration-bench-XXXXXX";
    owned = mkdtemp(pattern) != nullptr;
    folder = owned ? std::string(pattern) + "/" : "/tmp/";
    SetLogFolder(folder.c_str());
    SetCipherDataFolder((folder + "data/").c_str());
    legacy = folder + "legacy/";
    std::filesystem::create_directories(legacy);
    CLegacyUserStore store;
    store.Open(legacy.c_str(), "email", true);
    csv = folder + "users.csv";
    std::ofstream out(csv, std::ios::binary);
    for (int n = 0; n < kUsers; n++) {
      auto entry = std::make_unique<CLegacyUserEntry>();
      entry->FromText(LegacyUserText(n));
      if (!entry->IsActive()) continue;  // the same users on both sides
      const std::string name = LegacyUserName(n);
      out << name << "," << LegacyUserPassword(n) << "," << name << "@example.com,User " << n << ","
          << name << "-alt@example.com\r\n";
      entry->SetModified();
      store.AddEntry(std::move(entry));
      active++;
    }
  }
  ~Fixture() {
    std::error_code ignored;
    if (owned) std::filesystem::remove_all(folder, ignored);
  }
  std::string NewDatabaseFolder(const char* side) {
    const std::string path = folder + side + std::to_string(++runs) + "/";
    std::filesystem::create_directories(path);
    return path;
  }
  bool owned = false;
  int runs = 0;
  int active = 0;
  std::string folder;
  std::string legacy;
  std::string csv;
};

Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

void MigrateLegacyStore(benchmark::State& state) {
  Fixture& data = Data();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string target = data.NewDatabaseFolder("migrated");
    std::filesystem::copy(data.legacy, target);
    auto users = std::make_unique<CUserDatabase>();
    state.ResumeTiming();
    if (users->Open(target.c_str(), "email") != 0) state.SkipWithError("the database did not open");
    state.PauseTiming();
    if (users->CountFlaggedUsers() != data.active) state.SkipWithError("not every user was migrated");
    users.reset();
    std::filesystem::remove_all(target);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * data.active);
}

void ImportCSV(benchmark::State& state) {
  Fixture& data = Data();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string target = data.NewDatabaseFolder("imported");
    auto users = std::make_unique<CUserDatabase>();
    users->Open(target.c_str(), "email");
    state.ResumeTiming();
    CStr message;
    UserImportOptions options;
    options.removeAdditional = false;
    if (ImportUsersCSVFile(users.get(), data.csv.c_str(), options, message, nullptr) != 0) {
      state.SkipWithError(message.GetTextOrEmpty());
    }
    state.PauseTiming();
    if (users->CountFlaggedUsers() != data.active) state.SkipWithError("not every user was imported");
    users.reset();
    std::filesystem::remove_all(target);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * data.active);
}

BENCHMARK(MigrateLegacyStore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(ImportCSV)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

QZV_ISOLATED_BENCHMARK_MAIN();
