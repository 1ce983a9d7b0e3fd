// The user database's lookups with 100k users, beside an indexed exact lookup in plain
// SQLite on a table of the same names in the same run: FindUser by login name,
// FindUserByEmail by primary address, and FindUserByAlias (the lookup behind every RCPT)
// for exact aliases with a few wildcard patterns stored beside them. The ratios show
// what the user layer costs over the bare index lookup; none may grow with the number of
// users, which a scan of every row would.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "shared/base/ciphers/installation_key_pair.h"
#include "shared/storage/logs/log_folder.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

namespace {

constexpr int kUsers = 100000;
constexpr int kPatterns = 20;

// Builds both databases from one list of names. The vectors run in parallel: names[i],
// addresses[i] and aliases[i] belong to user i, and order holds each index once, shuffled, so that
// lookups do not follow insertion order.
struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/qzv-users-bench-XXXXXX";
    owned = mkdtemp(pattern) != nullptr;
    folder = owned ? std::string(pattern) + "/" : "/tmp/";
    SetLogFolder(folder.c_str());
    SetCipherDataFolder((folder + "data/").c_str());
    // The fixed seed gives the same names in every run, so runs stay comparable.
    std::mt19937 random(20261213);
    char text[64];
    for (int i = 0; i < kUsers; i++) {
      const unsigned tag = static_cast<unsigned>(random());
      // User 7 becomes "user000007-" and eight hex digits. The index keeps names unique even if
      // two tags are equal.
      std::snprintf(text, sizeof text, "user%06d-%08x", i, tag);
      names.emplace_back(text);
      addresses.push_back(names.back() + "@d" + std::to_string(i % 50) + ".example");
      aliases.push_back("alias-" + names.back() + "@d" + std::to_string(i % 50) + ".example");
      order.push_back(i);
    }
    std::shuffle(order.begin(), order.end(), random);

    users = std::make_unique<CUserDatabase>();
    users->Open(folder.c_str(), "email");
    for (int i = 0; i < kUsers; i++) {
      CUser user(users.get());
      user.SetName(names[i].c_str());
      user.SetEmail(addresses[i].c_str());
      user.SetPassword("bench-password");
      user.AddAlias(aliases[i].c_str(), false);
      users->AddUser(user, false);
      // The first 20 users also get a pattern each, user 5 for instance "*@p5.example";
      // FindUserByWildcardAlias relies on these.
      if (i < kPatterns) {
        user.AddAlias(("*@p" + std::to_string(i) + ".example").c_str(), false);
      }
    }
    users->CommitTransaction();

    sqlite3_open((folder + "plain.db").c_str(), &plain);
    // The BEGIN stays open until the COMMIT below, so the inserts share one transaction instead of
    // each committing on its own.
    sqlite3_exec(plain,
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(45));"
                 "CREATE INDEX tname ON t (name);BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(plain, "INSERT INTO t (name) VALUES (?);", -1, &insert, nullptr);
    for (const std::string& name : names) {
      // SQLITE_STATIC makes SQLite keep the pointer without copying, which holds because names no
      // longer changes here.
      sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(plain, "COMMIT;", nullptr, nullptr, nullptr);
  }
  ~Fixture() {
    // Members outlive the destructor's body, so the user database is released by hand before its
    // folder is removed.
    users.reset();
    sqlite3_close(plain);
    std::error_code ignored;
    // Without a folder of its own the fixture works in /tmp/ itself, which must not be deleted.
    if (owned) std::filesystem::remove_all(folder, ignored);
  }
  bool owned = false;
  std::string folder;
  std::vector<std::string> names, addresses, aliases;
  std::vector<int> order;
  std::unique_ptr<CUserDatabase> users;
  sqlite3* plain = nullptr;
};

// Built on the first call and shared by every benchmark in the process.
Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

// Runs one lookup per iteration, wrapping around at the end of order. The fixture is fetched
// before the loop, which keeps its construction out of the timing.
template <typename Lookup>
void RunLookups(benchmark::State& state, Lookup lookup) {
  Fixture& data = Data();
  size_t next = 0;
  int64_t found = 0;
  for (auto _ : state) {
    found += lookup(data, data.order[next]) ? 1 : 0;
    next = (next + 1) % data.order.size();
  }
  // Each iteration adds 1 for a hit, so a single miss leaves found short and fails the benchmark.
  if (found != state.iterations()) state.SkipWithError("a lookup missed");
  state.SetItemsProcessed(state.iterations());
}

void PlainIndexedLookup(benchmark::State& state) {
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(Data().plain, "SELECT id, name FROM t WHERE name=?;", -1, &select, nullptr);
  RunLookups(state, [select](Fixture& data, int index) {
    sqlite3_bind_text(select, 1, data.names[index].c_str(), -1, SQLITE_STATIC);
    const bool row = sqlite3_step(select) == SQLITE_ROW;
    // The reset ends the read and lets the next iteration bind another name.
    sqlite3_reset(select);
    return row;
  });
  sqlite3_finalize(select);
}

void FindUserByName(benchmark::State& state) {
  RunLookups(state, [](Fixture& data, int index) {
    std::unique_ptr<CUser> user;
    return data.users->FindUser(data.names[index].c_str(), user, true) == 0;
  });
}

void FindUserByEmail(benchmark::State& state) {
  RunLookups(state, [](Fixture& data, int index) {
    std::unique_ptr<CUser> user;
    return data.users->FindUserByEmail(data.addresses[index].c_str(), user, true) == 0;
  });
}

void FindUserByAlias(benchmark::State& state) {
  RunLookups(state, [](Fixture& data, int index) {
    std::unique_ptr<CUser> user;
    return data.users->FindUserByAlias(data.aliases[index].c_str(), user, true, false, 0) == 0;
  });
}

void FindUserByWildcardAlias(benchmark::State& state) {
  RunLookups(state, [](Fixture& data, int index) {
    std::unique_ptr<CUser> user;
    const std::string address =
        "x" + std::to_string(index) + "@p" + std::to_string(index % kPatterns) + ".example";
    return data.users->FindUserByAlias(address.c_str(), user, true, false, 0) == 0;
  });
}

BENCHMARK(PlainIndexedLookup);
BENCHMARK(FindUserByName);
// The baseline is registered again so that it runs right before the next lookup, under similar
// conditions.
BENCHMARK(PlainIndexedLookup);
BENCHMARK(FindUserByEmail);
BENCHMARK(PlainIndexedLookup);
BENCHMARK(FindUserByAlias);
BENCHMARK(FindUserByWildcardAlias);

}  // namespace

BENCHMARK_MAIN();
