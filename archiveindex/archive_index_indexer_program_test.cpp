// The built archive index service indexing for real: the test build of kovra (its e-mail
// index is the tests' document index) empties its hot folder into the queue, indexes and
// commits the files and lists them as SUCCESS in joblistdone.xml; after a change of
// "indexer:dir" and SIGHUP the index and query ports are engaged and the queue, the job
// lists and the index move to the new folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "archiveindex/archive_store_app.h"
#include "archiveindex/testing/test_document_index.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/application/testing/program_under_test.h"

namespace {

// Bounds the waits for the two "engaged" log lines and for the program's exit; the WaitFor calls
// below pass no timeout and use their own default.
constexpr int32_t kIndexTimeoutMs = 30000;

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

// Both configurations in the first test come from here and differ only in `archive`, so the hot
// folder stays in place while the archive moves.
std::string Settings(const ProgramUnderTest& program, const std::string& archive) {
  return program.AdminSettings() + "[Indexer]\r\ndir=" + archive +
         "\r\nhotfolder=./hot/\r\nnicejob=0\r\n";
}

// The steps build on one another: the three mails indexed first must still be there after the
// move, where a fourth joins them.
TEST(ArchiveIndexIndexerProgram, HotFolderFilesAreIndexedAndSighupMovesTheArchive) {
  ProgramUnderTest program(QZV_KOVRA_TEST_PATH, kArchiveIndexProductName);
  ASSERT_TRUE(program.IsReady());
  const std::string settings = program.Path(program.Name() + ".cfg");
  ASSERT_TRUE(WriteTestFile(settings, Settings(program, "./archive/")));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();

  std::filesystem::create_directories(program.Path("hot"));
  // Three of the four names are expected to be indexed. notes.txt is the counterexample: it must
  // stay in the hot folder and add no job, which is why the counts below are 3.
  for (const char* name : {"a.eml", "b.eml", "c.qzml", "notes.txt"}) {
    ASSERT_TRUE(WriteTestFile(program.Path(std::string("hot/") + name), std::string("mail ") + name));
  }
  const std::string done = program.Path("archive/joblistdone.xml");
  // The list is read anew at each poll and must hold exactly three successes; with a fourth the
  // condition would stay false until the wait runs out.
  ASSERT_TRUE(WaitFor([&] { return CountOf(ReadTestFile(done), "status=\"SUCCESS\"") == 3; }))
      << ReadTestFile(done) << ReadTestFile(program.Path("logs/Indexer.log"));
  EXPECT_EQ(CountOf(ReadTestFile(done), "type=\"ADD DOCUMENT\""), 3u);
  EXPECT_TRUE(program.Exists("hot/notes.txt"));
  // Polled separately from the job list, so the documents may show up in the index database later
  // than their SUCCESS entries.
  EXPECT_TRUE(WaitFor([&] {
    return Documents(DocumentsDatabase(program.Path("archive/emlindex/"))).size() == 3;
  }));

  // The new settings must be on disk before SIGHUP is sent. This folder is written without a
  // trailing slash, unlike "./archive/", yet the paths below expect it to work as a folder.
  ASSERT_TRUE(WriteTestFile(settings, Settings(program, "./archive2")));
  ASSERT_TRUE(program.Signal(SIGHUP));
  // The reconfiguration finds the indexes open: both ports are engaged.
  EXPECT_TRUE(program.WaitForLog("Index server engaged", kIndexTimeoutMs)) << program.LogText();
  EXPECT_TRUE(program.WaitForLog("Query server engaged", kIndexTimeoutMs)) << program.LogText();
  const std::string moved = program.Path("archive2/joblistdone.xml");
  // The move is looked for in the new folder's list, because the job list itself moves along with
  // the index.
  ASSERT_TRUE(WaitFor([&] { return CountOf(ReadTestFile(moved), "type=\"MOVE INDEX\"") == 1; }))
      << ReadTestFile(program.Path("logs/Indexer.log"));
  // Matched as one string, so the order and spacing of these attributes count as well as their
  // values.
  EXPECT_NE(ReadTestFile(moved).find("status=\"SUCCESS\" attempts=\"1\" index=\"1\" ntype=\"4\""),
            std::string::npos) << ReadTestFile(moved);
  EXPECT_FALSE(program.Exists("archive/joblistdone.xml"));
  EXPECT_TRUE(program.Exists("archive2/indexqueue"));
  EXPECT_TRUE(program.Exists("archive2/emlindex/emlindexer.mih"));
  // Dropped into the unchanged hot folder: a total of 4 needs the 3 moved documents and this new
  // one, so it shows both that the old index came along and that indexing goes on in the new
  // folder.
  ASSERT_TRUE(WriteTestFile(program.Path("hot/d.eml"), "mail d.eml"));
  EXPECT_TRUE(WaitFor([&] {
    return Documents(DocumentsDatabase(program.Path("archive2/emlindex/"))).size() == 4;
  })) << ReadTestFile(program.Path("logs/Indexer.log"));

  ASSERT_TRUE(program.Signal(SIGTERM));
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, kIndexTimeoutMs));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
  // Read after the exit, when the program can add no more lines.
  const std::string indexerLog = ReadTestFile(program.Path("logs/Indexer.log"));
  EXPECT_NE(indexerLog.find("Started Indexer"), std::string::npos) << indexerLog;
  EXPECT_NE(indexerLog.find("Complete: Moved index"), std::string::npos) << indexerLog;
}

TEST(ArchiveIndexIndexerProgram, AnArchiveFolderOutsideTheProgramFolderIsRefused) {
  ProgramUnderTest program(QZV_KOVRA_TEST_PATH, kArchiveIndexProductName);
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(WriteTestFile(program.Path(program.Name() + ".cfg"),
                            program.AdminSettings() + "[Indexer]\r\ndir=/tmp\r\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  // The log is read once, without polling, so the refusal has to be logged by the time
  // "Starting..." appears.
  EXPECT_NE(program.LogText().find("Archive folder '/tmp' lies outside the program folder"),
            std::string::npos) << program.LogText();
  // The refused folder does not stop the program: it runs on with its queue in archive/ inside its
  // own folder, and still exits with 0 on SIGTERM.
  EXPECT_TRUE(program.Exists("archive/indexqueue"));
  ASSERT_TRUE(program.Signal(SIGTERM));
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, kIndexTimeoutMs));
  EXPECT_EQ(exit.code, 0);
}

}  // namespace
