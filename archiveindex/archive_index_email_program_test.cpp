// The built kovra indexing e-mails: .eml files dropped into its hot folder end as SUCCESS
// in joblistdone.xml and, after the commit, as rows of the e-mail database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "archiveindex/archive_store_app.h"
#include "shared/application/testing/program_under_test.h"

namespace {

constexpr int32_t kIndexTimeoutMs = 30000;

int64_t EmailRows(const std::string& databasePath) {
  sqlite3* db = nullptr;
  int64_t count = -1;
  if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM tabEmail e JOIN tabEmailFT f ON f.rowid=e.uid",
                           -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

TEST(ArchiveIndexEmailProgram, DroppedEmlFilesAreIndexedIntoTheEmailDatabase) {
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(WriteTestFile(program.Path(program.Name() + ".cfg"),
                            program.AdminSettings() +
                                "[Indexer]\r\ndir=./archive/\r\nhotfolder=./hot/\r\nnicejob=0\r\n"
                                "[EmlIndex]\r\nenable=yes\r\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kIndexTimeoutMs)) << program.LogText();
  std::filesystem::create_directories(program.Path("hot"));
  for (int number = 1; number <= 3; number++) {
    const std::string id = std::to_string(number);
    ASSERT_TRUE(WriteTestFile(program.Path("hot/m" + id + ".eml"),
                              "Message-ID: <m" + id + "@example.org>\r\nFrom: a@example.org\r\n"
                              "To: b@example.org\r\nSubject: mail " + id + "\r\n\r\nbody\r\n"));
  }
  const std::string done = program.Path("archive/joblistdone.xml");
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIndexTimeoutMs);
  size_t successes = 0;
  while (std::chrono::steady_clock::now() < end) {
    const std::string text = ReadTestFile(done);
    successes = 0;
    for (size_t at = text.find("status=\"SUCCESS\""); at != std::string::npos;
         at = text.find("status=\"SUCCESS\"", at + 1)) {
      successes++;
    }
    if (successes == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(successes, 3u) << ReadTestFile(done) << ReadTestFile(program.Path("logs/Indexer.log"));

  ASSERT_TRUE(program.Signal(SIGTERM));
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, kIndexTimeoutMs));
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(EmailRows(program.Path("archive/emlindex/indexdb/email.db")), 3);
}

}  // namespace
