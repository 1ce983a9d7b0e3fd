// Tests of CSQLDatabase: opening and the open pragmas, files the sqlite3 shell accepts, key
// refusal, pragma checks, closed connections, batches, statement clean-up and tracing.
#include "shared/storage/sql/sql_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "shared/base/time/cached_clock.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/storage/sql/testing/sql_test_folder.h"

namespace {

using SqlDatabaseTest = SqlTestFolder;

// The first column of the first row of a query, as text ("" when there is none).
std::string QueryText(CSQLDatabase& database, const char* sql) {
  // The statement is local, so the text is copied into the returned string before it goes. When
  // tracing is on, the query leaves lines of its own in the log.
  CSQLStatement statement;
  statement.SetText(sql);
  if (statement.Execute(&database, false) != kSQLRow) return "";
  const char* text = statement.GetColumnText(0);
  return text != nullptr ? text : "";
}

// Counts lines, not occurrences, and matches literally, so parentheses and brackets in the part
// need no escaping.
int CountLinesContaining(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(part) != std::string::npos;
  }));
}

TEST_F(SqlDatabaseTest, OpenWithoutCreateFailsOnMissingFileAndOpenOrCreateMakesAPrivateFile) {
  CSQLDatabase database;
  // The default openFlags lack the create bit. The failed attempt leaves the handle null, which is
  // why the same object can open the file in the next step.
  EXPECT_EQ(database.Open(DatabasePath().c_str()), SQLITE_CANTOPEN);
  EXPECT_FALSE(database.IsOpen());

  ASSERT_EQ(database.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
  EXPECT_TRUE(database.IsOpen());
  EXPECT_EQ(database.Open(DatabasePath().c_str()), kSQLOk);  // already open: nothing
  // ExecuteText passes on the code of its single step, so a statement without rows answers
  // kSQLDone rather than kSQLOk.
  ASSERT_EQ(database.ExecuteText("CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(45));"), kSQLDone);
  ASSERT_EQ(database.ExecuteText("INSERT INTO t (b) VALUES ('x');"), kSQLDone);
  EXPECT_EQ(database.GetLastInsertRowId(), 1);
  EXPECT_EQ(database.GetChanges(), 1);
  struct stat status;
  ASSERT_EQ(stat(DatabasePath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // The default journal mode PERSIST leaves the journal file behind after a commit, so its mode
  // can be checked here.
  ASSERT_EQ(stat((DatabasePath() + "-journal").c_str(), &status), 0);  // persisted journal
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(database.Vacuum(), kSQLDone);
  // Answers 0 because no caller holds a live statement. The shell checks below then read a file
  // that this process has closed.
  EXPECT_EQ(database.Close(), kSQLOk);

  EXPECT_EQ(RunSqliteShell(DatabasePath(), "PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(RunSqliteShell(DatabasePath(), ".schema"),
            "CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(45));\n");
  EXPECT_EQ(RunSqliteShell(DatabasePath(), "SELECT b FROM t;"), "x\n");
}

TEST_F(SqlDatabaseTest, OpenSendsThePragmasInOrderAndLogsTheVersion) {
  {
    CSQLDatabase database;
    database.logName.SetText("dbtest");
    ASSERT_EQ(database.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
    EXPECT_EQ(QueryText(database, "PRAGMA foreign_keys;"), "1");
    EXPECT_EQ(QueryText(database, "PRAGMA recursive_triggers;"), "1");
    EXPECT_EQ(QueryText(database, "PRAGMA journal_mode;"), "persist");
  }
  const std::vector<std::string> lines = LogLines("dbtest");
  std::vector<std::string> pragmas;
  for (const std::string& line : lines) {
    // A traced line ends in "(<address>:<text>)", so the part after the colon is the SQL text with
    // Trace's closing parenthesis, which the expected strings include.
    const size_t at = line.find(":PRAGMA ");
    if (at != std::string::npos) pragmas.push_back(line.substr(at + 1));
  }
  ASSERT_GE(pragmas.size(), 3u);
  EXPECT_EQ(pragmas[0], "PRAGMA foreign_keys = ON;)");
  EXPECT_EQ(pragmas[1], "PRAGMA journal_mode = PERSIST;)");
  EXPECT_EQ(pragmas[2], "PRAGMA recursive_triggers = ON;)");
  EXPECT_EQ(CountLinesContaining(lines, std::string("Service: DB Version: ") + sqlite3_libversion() +
                                            " (" + sqlite3_sourceid() + ") "),
            1);
}

TEST_F(SqlDatabaseTest, OtherOpenFlagsSendNoPragmas) {
  {
    // Opens and closes once so that the file exists; a read-only open could not create it.
    CSQLDatabase creator;
    ASSERT_EQ(creator.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
  }
  CSQLDatabase database;
  database.SetOpenFlags(SQLITE_OPEN_READONLY);
  ASSERT_EQ(database.Open(DatabasePath().c_str()), kSQLOk);
  // foreign_keys is a per-connection setting, so the ON sent by the creator does not carry over
  // and the engine's default shows.
  EXPECT_EQ(QueryText(database, "PRAGMA foreign_keys;"), "0");
}

TEST_F(SqlDatabaseTest, WalModeOnlyForTheExactWordAndBatchCommitCheckpoints) {
  struct Case {
    const char* mode;
    bool walFlag;
    // The engine ignores the case of the mode and reports wal for both, while Open sets its flag
    // for the upper-case word only. The difference shows in the checkpoint after the batch.
    const char* reported;
  } cases[] = {{"WAL", true, "wal"}, {"wal", false, "wal"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Both cases log under the same name, so the earlier log is removed to keep its checkpoint
    // line out of the second count.
    std::filesystem::remove(LogPath("walcase"));
    {
      CSQLDatabase database;
      database.journalMode.SetText(c.mode);
      database.logName.SetText("walcase");
      ASSERT_EQ(database.OpenOrCreate(folder.Join(std::string(c.mode) + ".db").c_str()), kSQLOk);
      EXPECT_EQ((database.GetEffectiveFlags() & kSQLOpenWal) != 0, c.walFlag);
      EXPECT_EQ(QueryText(database, "PRAGMA journal_mode;"), c.reported);
      ASSERT_EQ(database.BatchBegin(), kSQLDone);
      ASSERT_EQ(database.ExecuteText("CREATE TABLE t (a);"), kSQLDone);
      ASSERT_EQ(database.BatchCommit(), c.walFlag ? kSQLRow : kSQLDone);
    }
    // The destructor has run by now; it found no open batch, so it added no second checkpoint.
    EXPECT_EQ(CountLinesContaining(LogLines("walcase"), ":PRAGMA wal_checkpoint;"), c.walFlag ? 1 : 0);
  }
}

TEST_F(SqlDatabaseTest, KeysAreRefusedByAnEngineWithoutEncryption) {
  // The expectations below hold only for an SQLite build without a codec, so the test stops here
  // on any other.
  ASSERT_FALSE(CSQLDatabase::EngineSupportsEncryption());
  // Must come before the first connection, since the constructor looks for the switch file only
  // while no other one exists.
  EnableDebugLog();
  {
    CSQLDatabase database;
    EXPECT_EQ(database.SetKey("topsecret"), kSQLMisuse);
    EXPECT_NE(std::string(database.GetLastError().GetTextOrEmpty()).find("encryption"),
              std::string::npos);
    // Opening succeeds because the refused key was not stored, so Open has none to send.
    ASSERT_EQ(database.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
    EXPECT_EQ(database.Rekey("topsecret"), kSQLMisuse);
    EXPECT_EQ(database.SetKeyPragma("top'secret", false), kSQLMisuse);
    ASSERT_EQ(database.ExecuteText("CREATE TABLE t (a);"), kSQLDone);
  }
  const std::string trace = ReadTestFile(LogPath("db"));
  EXPECT_EQ(trace.find("topsecret"), std::string::npos);
  // SetKeyPragma refuses before it builds the SQL text, so not even the statement without its
  // value reaches the trace.
  EXPECT_EQ(trace.find("PRAGMA key"), std::string::npos);
  EXPECT_EQ(RunSqliteShell(DatabasePath(), ".schema"), "CREATE TABLE t (a);\n");  // in clear
}

TEST_F(SqlDatabaseTest, PragmaAcceptsOnlyNamesAndPlainValues) {
  CSQLDatabase database;
  ASSERT_EQ(database.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
  struct Case {
    const char* name;
    const char* value;
    bool accepted;
  } cases[] = {
      {"cache_size", "-2000", true},
      {"journal_mode", "WAL", true},
      {"main.user_version", "7", true},
      {"vacuum", nullptr, true},
      {"encoding", "'UTF-8'", true},
      {"application_id", "'it''s'", true},
      {"journal_mode", "WAL; DROP TABLE x", false},
      {"journal_mode", "'open", false},
      {"journal_mode", "'a'b'", false},
      {"user version", nullptr, false},
      {"user_version;", nullptr, false},
      {".user_version", nullptr, false},
      {"", "1", false},
  };
  for (const Case& c : cases) {
    const int32_t code = database.Pragma(c.name, c.value);
    EXPECT_EQ(code != kSQLMisuse, c.accepted) << c.name << " = " << (c.value ? c.value : "");
  }
  // Shows that the schema-qualified name reached the engine and that the refused user_version
  // forms did not change the value.
  EXPECT_EQ(QueryText(database, "PRAGMA user_version;"), "7");
  EXPECT_EQ(database.SetCacheSize(500), kSQLDone);
  EXPECT_EQ(QueryText(database, "PRAGMA cache_size;"), "500");
}

TEST_F(SqlDatabaseTest, ClosedConnectionAnswersOneWithoutTouchingTheEngine) {
  CSQLDatabase database;
  CSQLStatement statement;
  statement.SetText("SELECT 1;");
  int32_t changes = -5;
  EXPECT_EQ(database.Execute(statement, &changes), kSQLError);
  EXPECT_EQ(database.Checkpoint(), kSQLError);
  EXPECT_EQ(database.Vacuum(), kSQLError);
  EXPECT_EQ(database.ExecuteText("SELECT 1;"), kSQLError);
  EXPECT_EQ(database.Begin(kSQLBeginPlain), kSQLError);
  EXPECT_EQ(database.GetChanges(), 0);
  EXPECT_EQ(database.GetLastInsertRowId(), 0);
  // Closing a closed connection counts as success, unlike the operations above that need the
  // engine.
  EXPECT_EQ(database.Close(), kSQLOk);
  EXPECT_EQ(statement.Execute(&database, false), kSQLError);
}

TEST_F(SqlDatabaseTest, CommitWithoutTransactionReportsTheEngineError) {
  CSQLDatabase database;
  ASSERT_EQ(database.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
  // The COMMIT is sent even though nothing is open, so the refusal and its message come from the
  // engine.
  EXPECT_EQ(database.Commit(), kSQLError);
  EXPECT_NE(std::string(database.GetLastError().GetTextOrEmpty()).find("no transaction"),
            std::string::npos);
  EXPECT_EQ(database.Begin(kSQLBeginImmediate), kSQLDone);
  // SQLite does not nest BEGIN. The failure leaves the first transaction open, which is why the
  // Rollback that follows succeeds.
  EXPECT_EQ(database.Begin(kSQLBeginDeferred), kSQLError);  // nested
  EXPECT_EQ(database.Rollback(), kSQLDone);
}

// Shared by the batch tests because the hook is a plain function; each test sets it to 0 before
// installing the hook.
int commits = 0;
int CountCommit(void*) {
  commits++;
  // SQLite turns the commit into a rollback when the hook returns anything but 0.
  return 0;
}

TEST_F(SqlDatabaseTest, BatchCommitsOnTheCallThatPassesThousandOperations) {
  CSQLDatabase database;
  ASSERT_EQ(database.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
  ASSERT_EQ(database.ExecuteText("CREATE TABLE t (a);"), kSQLDone);
  commits = 0;
  // Installed after the CREATE TABLE, whose own automatic commit would otherwise be counted.
  sqlite3_commit_hook(database.GetHandle(), CountCommit, nullptr);
  // Call 1 begins the batch with count 0 and calls 2 to 1001 raise it to 1000, which is still
  // within the limit. The inserts run inside the open transaction and commit nothing themselves.
  for (int call = 1; call <= 1001; call++) {
    ASSERT_TRUE(IsSQLSuccess(database.BatchBegin()));
    ASSERT_EQ(database.ExecuteText("INSERT INTO t VALUES (1);"), kSQLDone);
  }
  EXPECT_EQ(commits, 0);
  EXPECT_EQ(database.GetBatchCount(), 1000);
  EXPECT_EQ(sqlite3_get_autocommit(database.GetHandle()), 0);
  // Raises the count to 1001, over the limit: the batch is committed, and a new one begins with
  // count 0.
  ASSERT_TRUE(IsSQLSuccess(database.BatchBegin()));  // the 1002nd call
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(database.GetBatchCount(), 0);
  EXPECT_EQ(sqlite3_get_autocommit(database.GetHandle()), 0);  // a new batch is open

  EXPECT_EQ(database.ExpireBatch(), 0);
  ASSERT_TRUE(IsSQLSuccess(database.BatchBegin()));
  // The batch ended here holds no insert. BEGIN EXCLUSIVE has opened a write transaction all the
  // same, so its commit reaches the hook.
  EXPECT_EQ(commits, 2);
  EXPECT_EQ(database.Commit(), kSQLDone);  // a plain commit ends the batch too
  EXPECT_EQ(database.GetBatchCount(), -1);
  // Commit has already set the count to -1, so this sends no COMMIT and the total stays at 3.
  EXPECT_EQ(database.BatchCommit(), kSQLOk);
  EXPECT_EQ(commits, 3);
}

// Seconds handed out by FakeClock; the timing tests move this value forward instead of waiting.
TimeValue fakeNow = 0;
TimeValue FakeClock() { return fakeNow; }

TEST_F(SqlDatabaseTest, BatchCommitsAfterMoreThanItsSeconds) {
  // Starts from the real time, so the fake clock does not jump back from what the cache may
  // already hold.
  fakeNow = ReadSystemClock();
  SetCachedClockSource(FakeClock);
  for (int call = 0; call < 40; call++) GetCachedTime();  // the cache now holds fakeNow
  CSQLDatabase database;
  ASSERT_EQ(database.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
  commits = 0;
  sqlite3_commit_hook(database.GetHandle(), CountCommit, nullptr);
  // The cached clock reads its source every 32nd call; 40 calls see every change.
  for (int call = 0; call < 40; call++) ASSERT_TRUE(IsSQLSuccess(database.BatchBegin()));
  // The age is now exactly 300 seconds, and BatchBegin commits only beyond that. The 120 calls of
  // this test stay far below the operation limit, so only time can trigger the commit.
  fakeNow += 300;
  for (int call = 0; call < 40; call++) ASSERT_TRUE(IsSQLSuccess(database.BatchBegin()));
  EXPECT_EQ(commits, 0);
  // At 301 seconds the first call that sees the new time commits and begins a batch with a fresh
  // start time, so the remaining calls of the loop only count.
  fakeNow += 1;
  for (int call = 0; call < 40; call++) ASSERT_TRUE(IsSQLSuccess(database.BatchBegin()));
  EXPECT_EQ(commits, 1);
  // The clock source is shared by the whole process, so it is put back for the tests that follow.
  SetCachedClockSource(nullptr);
}

TEST_F(SqlDatabaseTest, TheTimedCommitFiresOnlyForABatchThatIsDue) {
  fakeNow = ReadSystemClock();
  SetCachedClockSource(FakeClock);
  for (int call = 0; call < 40; call++) GetCachedTime();
  CSQLDatabase database;
  // A short limit keeps the numbers small: an age of 1 second is not due, 2 seconds are.
  database.batchMaxSeconds = 2;
  ASSERT_EQ(database.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
  commits = 0;
  sqlite3_commit_hook(database.GetHandle(), CountCommit, nullptr);
  EXPECT_EQ(database.BatchCommitIfDue(), kSQLOk);  // no batch
  ASSERT_TRUE(IsSQLSuccess(database.BatchBegin()));
  fakeNow += 1;
  // BatchCommitIfDue reads the cached time too, so enough calls are made for the cache to take up
  // the new value.
  for (int call = 0; call < 40; call++) GetCachedTime();
  EXPECT_EQ(database.BatchCommitIfDue(), kSQLOk);
  EXPECT_EQ(commits, 0);
  fakeNow += 1;
  for (int call = 0; call < 40; call++) GetCachedTime();
  // Due at exactly 2 seconds, since only an age below the limit is put off; BatchBegin would still
  // have counted on at this age.
  EXPECT_TRUE(IsSQLSuccess(database.BatchCommitIfDue()));
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(database.GetBatchCount(), -1);
  SetCachedClockSource(nullptr);
}

TEST_F(SqlDatabaseTest, DestructionFinalisesLiveStatementsAndClosesTheFile) {
  // Declared outside the inner block so that they outlive the connection and can be examined after
  // its destructor.
  CSQLStatement first;
  CSQLStatement second;
  CSQLStatement third;
  {
    CSQLDatabase database;
    ASSERT_EQ(database.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
    ASSERT_EQ(database.ExecuteText("CREATE TABLE t (a);"), kSQLDone);
    ASSERT_EQ(database.ExecuteText("INSERT INTO t VALUES (1);"), kSQLDone);
    ASSERT_EQ(database.ExecuteText("INSERT INTO t VALUES (2);"), kSQLDone);
    for (CSQLStatement* statement : {&first, &second, &third}) {
      statement->SetText("SELECT a FROM t;");
      // The table has two rows and each statement stops on the first, so all three are in the
      // middle of a read.
      ASSERT_EQ(statement->Execute(&database, false), kSQLRow);
    }
    EXPECT_EQ(database.GetRegisteredCount(), 3);
    // sqlite3_close refuses while statements are live, and Close then keeps the handle, so the
    // connection can still be used and destroyed normally.
    EXPECT_EQ(database.Close(), SQLITE_BUSY);  // statements still live
    EXPECT_TRUE(database.IsOpen());
    first.Finalize();
    EXPECT_EQ(database.GetRegisteredCount(), 2);
    EXPECT_GT(OpenFileCount(DatabasePath()), 0);
  }
  // Two statements were still prepared when the block ended; the file is closed only because the
  // destructor released them before closing the handle.
  EXPECT_EQ(OpenFileCount(DatabasePath()), 0);
  for (CSQLStatement* statement : {&first, &second, &third}) {
    EXPECT_FALSE(statement->IsPrepared());
    EXPECT_EQ(statement->GetDatabase(), nullptr);
    // With null given and no remembered connection there is nothing to run on, so the answer is an
    // error rather than a use of the destroyed object.
    EXPECT_EQ(statement->Execute(nullptr, true), kSQLError);
  }
}

TEST_F(SqlDatabaseTest, DebugLogTracesEachStatementAndItsOutcome) {
  EnableDebugLog();
  {
    CSQLDatabase database;
    ASSERT_EQ(database.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
    CSQLStatement statement;
    for (const char* sql : {"CREATE TABLE t (a);", "INSERT INTO t VALUES (4);",
                            "SELECT a FROM t WHERE a=5;", "SELECT a FROM t;",
                            "UPDATE t SET a=1 WHERE a=9;"}) {
      // The same object runs all five texts, so what is left of the previous one is cleared first.
      statement.Clear();
      statement.SetText(sql);
      ASSERT_TRUE(IsSQLSuccess(database.Execute(statement)));
    }
    EXPECT_EQ(database.ExecuteText("SELEC nothing;"), kSQLError);
  }
  const std::vector<std::string> lines = LogLines("db");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines.front().find(" db Log started."), std::string::npos);
  // The end line is there because the last connection's destructor deletes the shared log, so the
  // log is read after the block.
  EXPECT_NE(lines.back().find(" db Log ended."), std::string::npos);
  // A step trace is logged as "Message", and the address is in lower-case hex without a 0x prefix.
  // regex_match covers the whole line, so nothing may follow the parenthesis.
  const std::regex statementLine(
      "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d Message: Execute\\([0-9a-f]+:INSERT INTO t "
      "VALUES \\(4\\);\\)");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return std::regex_match(line, statementLine); }),
            1);
  EXPECT_EQ(CountLinesContaining(lines, ":DONE[1])"), 1);   // the insert
  // Two open pragmas, the create and the update change nothing; journal_mode and the
  // second select answer a row.
  EXPECT_EQ(CountLinesContaining(lines, ":DONE[0])"), 4);
  // Comes from the query for a=5, which matches no row.
  EXPECT_EQ(CountLinesContaining(lines, ":NOROWS)"), 1);
  EXPECT_EQ(CountLinesContaining(lines, ":ROWS)"), 2);
  EXPECT_EQ(CountLinesContaining(lines, "Error: Execute("), 1);
  // The engine's message is Trace's detail, so it follows the closing parenthesis after a blank.
  EXPECT_EQ(CountLinesContaining(lines, ":SELEC nothing;) near \"SELEC\": syntax error"), 1);
}

TEST_F(SqlDatabaseTest, TraceNeverShowsSecretStatementsOrBoundValues) {
  EnableDebugLog();
  {
    CSQLDatabase database;
    ASSERT_EQ(database.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
    ASSERT_EQ(database.ExecuteText("CREATE TABLE users (name, hash);"), kSQLDone);
    CSQLStatement secret;
    // Hides the whole SQL text from the trace, which is needed here because the value stands in
    // the text as a literal.
    secret.SetSecret(true);
    secret.SetText("INSERT INTO users VALUES ('alice', 'literal-s3cret');");
    ASSERT_EQ(database.Execute(secret), kSQLDone);
    CSQLStatement bound;
    bound.SetText("INSERT INTO users VALUES ($_PRM1, $_PRM2);");
    // Prepared first, because the values are bound to the compiled statement; the trace shows its
    // text with the parameter names only.
    ASSERT_EQ(bound.Prepare(&database, false), kSQLOk);
    ASSERT_EQ(bound.BindText(1, "bob"), kSQLOk);
    ASSERT_EQ(bound.BindText(2, "bound-hunter2"), kSQLOk);
    ASSERT_EQ(database.Execute(bound), kSQLDone);
    // This query is traced with its text, including the pattern '%hunter2'. That is why the check
    // below looks for the full "bound-hunter2", which occurs only as a bound value.
    EXPECT_EQ(QueryText(database, "SELECT count(*) FROM users WHERE hash LIKE '%hunter2';"), "1");
    const char failing[] = "INSERT INTO nowhere VALUES ('failed-s3cret');";
    // The array size includes the terminator, so one is subtracted to get the length of the text.
    EXPECT_EQ(database.ExecuteText(static_cast<int32_t>(sizeof failing - 1), failing, nullptr, true),
              kSQLError);
    // The engine's message names the table, not the values, so it may appear in the failure line
    // as it is.
    EXPECT_NE(std::string(database.GetLastError().GetTextOrEmpty()).find("no such table"),
              std::string::npos);
  }
  const std::string trace = ReadTestFile(LogPath("db"));
  EXPECT_EQ(trace.find("s3cret"), std::string::npos);
  EXPECT_EQ(trace.find("bound-hunter2"), std::string::npos);
  // Shows that the secret statements did leave lines, with the marker in place of their text, so
  // the checks above are not met by an empty log.
  EXPECT_NE(trace.find("<secret statement>"), std::string::npos);
  EXPECT_NE(trace.find("VALUES ($_PRM1, $_PRM2);"), std::string::npos);
}

TEST_F(SqlDatabaseTest, WithoutTheSwitchFileNothingIsTraced) {
  CSQLDatabase database;
  EXPECT_FALSE(database.IsTracing());
  ASSERT_EQ(database.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
  // Even a failing statement writes nothing, and the log file is not created by the attempt.
  EXPECT_EQ(database.ExecuteText("SELEC;"), kSQLError);
  EXPECT_FALSE(std::filesystem::exists(LogPath("db")));
}

TEST_F(SqlDatabaseTest, VersionTextsAndMemoryUse) {
  CXStr version;
  CXStr sourceId;
  int32_t number = 0;
  EXPECT_EQ(GetSQLiteVersion(version, sourceId, number), kSQLDone);
  EXPECT_STREQ(version.GetTextOrEmpty(), sqlite3_libversion());
  EXPECT_STREQ(sourceId.GetTextOrEmpty(), sqlite3_sourceid());
  // SQLite numbers its versions as major * 1000000 + minor * 1000 + patch, so this asks for 3.40.0
  // or later.
  EXPECT_GE(number, 3040000);
  CSQLDatabase database;
  ASSERT_EQ(database.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
  // The figure covers the whole process; an open connection holds engine memory, so it has to be
  // above 0.
  EXPECT_GT(database.GetMemoryUsed(), 0);
}

}  // namespace
