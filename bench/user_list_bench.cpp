// USERGETLIST of 100,000 users through the running mail server's admin endpoint (curl
// fetching the whole XML list: the query over users and aliases, each user's custom
// fields, the escaping, the reply), beside the sqlite3 program writing the same rows
// (name, primary address, aliases, custom-field text, review flag) of a copy of the same
// database as JSON, in the same run. Each side runs in a process of its own; they take
// turns, after one warm-up run each, and the figures are seconds and bytes per run (the
// best of three) and the ratio of the times.
//
// Run: user_list_bench ; USER_LIST_BENCH_USERS (default 100000) sets the number of users.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shared/application/testing/program_under_test.h"
#include "shared/base/ciphers/installation_key_pair.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

namespace {

constexpr int32_t kStartTimeoutMs = 60000;
constexpr int kRounds = 3;

// The rows USERGETLIST lists, as the sqlite3 program writes them.
constexpr char kJsonQuery[] =
    "SELECT u.szUName AS username, u.szUName AS uid, e.szEAEmail AS email,"
    " group_concat(a.szEAEmail) AS alias, f.acBlob AS fields,"
    " CASE WHEN u.nUFlags & 1024 THEN 'User' ELSE 'Admin' END AS spamreview"
    " FROM tabUsers u JOIN tabEA e ON e.uidEA=u.idUEA"
    " JOIN tabUAlias ua ON ua.idUAUser=u.uidU AND ua.nAFlag IN (1,2)"
    " JOIN tabEA a ON a.uidEA=ua.idUAEMail LEFT JOIN tabFields f ON f.uidF=u.idUFields"
    " WHERE (u.nUFlags & 1)<>0 GROUP BY u.uidU ORDER BY u.szUName COLLATE NOCASE;";

struct Run {
  double seconds = 0;
  uintmax_t bytes = 0;
};

// The users, each with a primary address, an alias and two custom fields; one batch.
bool MakeUsers(const std::string& folder, int count) {
  CUserDatabase users;
  if (users.Open(folder.c_str(), "email") != 0) return false;
  users.BeginTransaction();
  for (int i = 0; i < count; i++) {
    const std::string name = "user" + std::to_string(i);
    const std::string domain = "@d" + std::to_string(i % 50) + ".example";
    CUser user(&users);
    user.SetName(name.c_str());
    user.SetEmail((name + domain).c_str());
    user.AddAlias(("alias-" + name + domain).c_str(), false);
    user.SetField("dept", i % 3 == 0 ? "Sales & Support" : "Research");
    user.SetField("phone", ("+49 30 " + std::to_string(100000 + i)).c_str());
    if (!users.AddUser(user, false)) return false;
  }
  return users.CommitTransaction() >= 0;
}

Run Timed(const std::string& command, const std::string& output) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code error;
  run.bytes = status == 0 ? std::filesystem::file_size(output, error) : 0;
  return run;
}

}  // namespace

int main() {
  const char* countText = getenv("USER_LIST_BENCH_USERS");
  const int count = countText != nullptr && atoi(countText) > 0 ? atoi(countText) : 100000;

  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, "Brindlow Tarlen");
  const std::string usersFolder = program.Path("data/users/");
  std::error_code error;
  std::filesystem::create_directories(usersFolder, error);
  SetCipherDataFolder(program.Path("data/").c_str());
  if (!program.IsReady() || !MakeUsers(usersFolder, count)) {
    fprintf(stderr, "the user database could not be made\n");
    return 1;
  }
  const std::string copy = program.Path("copy.db");
  std::filesystem::copy_file(usersFolder + "email.db", copy, error);
  // Without a password the endpoint serves loopback peers as they are.
  if (error || !WriteTestFile(program.Path("brindlowtarlen.cfg"), program.AdminSettings()) ||
      program.Start() <= 0 || !program.WaitForLog("Starting...", kStartTimeoutMs)) {
    fprintf(stderr, "the mail server did not start\n%s\n", program.LogText().c_str());
    return 1;
  }

  const std::string listFile = program.Path("list.xml");
  const std::string jsonFile = program.Path("list.json");
  const std::string curl = "curl -s -f -m 600 -o '" + listFile + "' 'http://127.0.0.1:" +
                           std::to_string(program.AdminPort()) + "/service?action=USERGETLIST'";
  const std::string sqlite = "sqlite3 -readonly -json '" + copy + "' \"" + kJsonQuery + "\" > '" +
                             jsonFile + "'";
  Timed(curl, listFile);
  Timed(sqlite, jsonFile);
  Run best[2];
  for (int round = 0; round < kRounds; round++) {
    for (int turn = 0; turn < 2; turn++) {
      const int side = (round + turn) % 2;
      const Run run = side == 0 ? Timed(curl, listFile) : Timed(sqlite, jsonFile);
      if (run.bytes == 0) {
        fprintf(stderr, "%s failed\n", side == 0 ? "USERGETLIST" : "sqlite3");
        return 1;
      }
      if (best[side].seconds == 0 || run.seconds < best[side].seconds) best[side] = run;
    }
  }
  printf("USERGETLIST of %d users, best of %d runs\n", count, kRounds);
  printf("%-28s %10s %14s\n", "", "seconds", "bytes");
  printf("%-28s %10.3f %14ju\n", "admin endpoint (curl)", best[0].seconds, best[0].bytes);
  printf("%-28s %10.3f %14ju\n", "sqlite3 -json", best[1].seconds, best[1].bytes);
  printf("time ratio endpoint / sqlite3: %.2f\n", best[0].seconds / best[1].seconds);
  program.Signal(SIGTERM);
  ChildExit exit;
  program.WaitForExit(&exit, kStartTimeoutMs);
  return 0;
}
