// Tests of the scalar SQL functions through real SQLite connections: IWILD in queries
// and conditions, MD5 against md5sum on the same bytes, the e-mail field functions, the
// registrations on closed and busy connections, and a database file used through
// CSQLDatabase across a reopen.
#include "shared/storage/sql/sql_functions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/sql/sql_database.h"
#include "shared/storage/sql/sql_result_codes.h"
#include "shared/storage/sql/testing/sql_test_folder.h"

namespace {

// A bound argument: SQL NULL, text or blob (both with every byte, zeros included).
struct Argument {
  // The default kind makes {} a NULL argument, which is all that Null() returns.
  enum Kind { kNull, kText, kBlob } kind = kNull;
  std::string bytes;
};
Argument Null() { return {}; }
Argument Text(std::string bytes) { return {Argument::kText, std::move(bytes)}; }
Argument Blob(std::string bytes) { return {Argument::kBlob, std::move(bytes)}; }

// Each test gets its own in-memory database with the functions registered on that one connection,
// so tables made by one test are not seen by the next.
class SqlFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SQLite usually hands back a handle even when opening fails, and TearDown closes whatever is
    // stored here. sqlite3_close on a null handle does nothing.
    ASSERT_EQ(sqlite3_open(":memory:", &connection), SQLITE_OK);
    ASSERT_EQ(RegisterWildcardFunctionOn(connection), SQLITE_OK);
    ASSERT_EQ(RegisterMD5FunctionOn(connection), SQLITE_OK);
    ASSERT_EQ(RegisterEmailFunctionsOn(connection), SQLITE_OK);
    ASSERT_EQ(RegisterSubjectFunctionOn(connection), SQLITE_OK);
  }
  // sqlite3_close refuses a connection that still has prepared statements, so Query finalizes its
  // statement before it returns.
  void TearDown() override { sqlite3_close(connection); }

  // The single value of `sql` with the arguments bound to ?1, ?2 ...; nullopt for NULL.
  std::optional<std::string> Query(const std::string& sql, const std::vector<Argument>& args) {
    sqlite3_stmt* statement = nullptr;
    // EXPECT is used because the ASSERT macros need a function returning void. After a failed
    // prepare the statement stays null, and the calls below then fail or do nothing on it.
    EXPECT_EQ(sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(connection);
    for (size_t index = 0; index < args.size(); index++) {
      const Argument& arg = args[index];
      // SQLite numbers parameters from 1, so args[0] goes to ?1.
      const int position = static_cast<int>(index) + 1;
      const int size = static_cast<int>(arg.bytes.size());
      // A kNull argument takes neither branch: a parameter that was never bound reads as NULL.
      if (arg.kind == Argument::kText) {
        // The size is passed explicitly so that zero bytes inside the value are kept. An empty
        // std::string still has a non-null data pointer, so it is bound as empty text and not as
        // NULL. SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
        sqlite3_bind_text(statement, position, arg.bytes.data(), size, SQLITE_TRANSIENT);
      } else if (arg.kind == Argument::kBlob) {
        sqlite3_bind_blob(statement, position, arg.bytes.data(), size, SQLITE_TRANSIENT);
      }
    }
    std::optional<std::string> result;
    EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW) << sql << ": " << sqlite3_errmsg(connection);
    // The type has to be asked for before the value is read as text, because that read may convert
    // the value and the type reported afterwards is undefined.
    if (sqlite3_column_type(statement, 0) != SQLITE_NULL) {
      // Reading as text turns an integer result into its digits, which is why the tests expect "1"
      // and "0" from IWILD. The text is fetched before its byte count, so that the count belongs
      // to the converted value.
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      // Building the string from the byte count keeps results with zero bytes whole, such as
      // "z\0w" in the e-mail test.
      result = std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
    }
    sqlite3_finalize(statement);
    return result;
  }

  // A failed ASSERT leaves only this function. The calling test is marked as failed but runs on.
  void Execute(const char* sql) {
    ASSERT_EQ(sqlite3_exec(connection, sql, nullptr, nullptr, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(connection);
  }

  sqlite3* connection = nullptr;
};

TEST_F(SqlFunctionsTest, WildcardMatchesIgnoringCaseAndGivesNullForNoPattern) {
  struct Case {
    Argument pattern;
    Argument text;
    std::optional<std::string> expected;
  };
  // In "a?c" the question mark stands for exactly one character, so the two in the middle of
  // "abbc" are too many. With " + " both parts have to match: "abcz" satisfies a* and *z, while
  // "abc" satisfies only the first.
  const Case cases[] = {
      {Text("a*c"), Text("ABC"), "1"},
      {Text("a?c"), Text("abbc"), "0"},
      {Text("a* + *z"), Text("abcz"), "1"},
      {Text("a* + *z"), Text("abc"), "0"},
      {Text("*@example.com"), Text("Joe@EXAMPLE.com"), "1"},
      {Text("*"), Null(), "1"},  // a NULL text is the empty text
      {Text("?"), Null(), "0"},
      {Text(""), Text("anything"), std::nullopt},
      {Null(), Text("anything"), std::nullopt},
      {Blob(std::string("a*\0z", 4)), Text("abc"), "1"},  // a blob pattern ends at its zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Query("SELECT IWILD(?1, ?2)", {c.pattern, c.text}), c.expected)
        << c.pattern.bytes << " / " << c.text.bytes;
  }
}

// The user database stores wildcard entries in a column and matches a given text against
// them: an empty entry must never match.
TEST_F(SqlFunctionsTest, WildcardConditionOverStoredPatterns) {
  // Against "ABC" the rows 1, 4 and 6 give 1 and row 5 gives 0. Rows 2 and 3 have no pattern and
  // give NULL, which WHERE treats as not true.
  Execute(
      "CREATE TABLE entries(id INTEGER, pattern TEXT);"
      "INSERT INTO entries VALUES (1, 'a*c'), (2, ''), (3, NULL), (4, '*'), (5, 'x*'),"
      " (6, 'a* + *c');");
  // The inner query sorts the ids before group_concat joins them, so that the expected text does
  // not hang on the order in which the table is scanned.
  EXPECT_EQ(Query("SELECT group_concat(id) FROM (SELECT id FROM entries"
                  " WHERE IWILD(pattern, ?1) ORDER BY id)",
                  {Text("ABC")}),
            "1,4,6");
  EXPECT_EQ(Query("SELECT count(*) FROM entries WHERE NOT IWILD(pattern, ?1)", {Text("ABC")}),
            "1");  // only 'x*': NULL results satisfy neither form of the condition
}

// The text has no b, so the answer is 0, but each of the 500 "*a" parts could be placed at
// thousands of positions. A matcher that went back over every combination of stars would not
// finish in any useful time.
TEST_F(SqlFunctionsTest, HostileWildcardPatternFinishesQuickly) {
  std::string pattern;
  for (int index = 0; index < 500; index++) pattern += "*a";
  pattern += "*b";
  const std::string text(50000, 'a');
  // steady_clock cannot be set back or forward while the test runs. The measured span also covers
  // preparing the statement and binding the 50000 bytes.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Query("SELECT IWILD(?1, ?2)", {Text(pattern), Text(text)}), "0");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// md5sum, run on a file holding exactly the bytes the function hashed.
std::string Md5sumOf(const ScopedTestFolder& folder, const std::string& bytes) {
  // Every call with the same folder overwrites this one file, so the digest has to be taken before
  // the next call.
  const std::string path = folder.Join("value.bin");
  EXPECT_TRUE(WriteTestFile(path, bytes));
  // The single quotes keep a path with spaces together as one argument of the shell command.
  const std::string output = RunCommand("md5sum '" + path + "'");
  // md5sum prints the digest, then a space and the file name, so the part before the first space
  // is the digest. Output without a space is returned whole.
  return output.substr(0, output.find(' '));
}

// md5sum serves as an independent reference: each value is written to a file, hashed there, and
// compared with what the SQL function gives for the same bytes.
TEST_F(SqlFunctionsTest, Md5AgreesWithMd5sumOnTextAndBinaryValues) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  std::string allBytes;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never reach the
  // limit of 256.
  for (int value = 0; value < 256; value++) allBytes += static_cast<char>(value);
  std::string large(1 << 20, '\0');
  // A fixed start value gives the same megabyte of data on every run, so that a failure can be
  // repeated. The unsigned multiplication wraps modulo 2^32 by definition.
  uint32_t state = 12345;
  for (char& byte : large) {
    state = state * 1103515245u + 12345u;
    // The top eight bits are used because the low bits of such a generator repeat after short
    // periods; the lowest one merely alternates.
    byte = static_cast<char>(state >> 24);
  }
  // Values with zero bytes are given an explicit length, since a plain literal would end at its
  // first zero. The Latin-1 entry and the one with all byte values are not valid UTF-8, so the
  // hash has to work on raw bytes.
  const std::string values[] = {
      "", "abc", "The quick brown fox jumps over the lazy dog", std::string("a\0b\0", 4),
      std::string("\0", 1), "\xff\xfe\x80 Latin-1 \xe9", allBytes, large,
  };
  for (const std::string& bytes : values) {
    const std::string expected = Md5sumOf(folder, bytes);
    // A digest has 32 hex digits. If the command failed, the test stops here rather than compare
    // against a meaningless text.
    ASSERT_EQ(expected.size(), 32u);
    SCOPED_TRACE(expected);
    // The same bytes go in once as a blob and once as text, because the digest must depend neither
    // on the storage type nor on zero bytes within the value.
    EXPECT_EQ(Query("SELECT MD5(?1)", {Blob(bytes)}), expected);
    EXPECT_EQ(Query("SELECT MD5(?1)", {Text(bytes)}), expected);
  }
}

TEST_F(SqlFunctionsTest, Md5OfNullIsMd5OfEmptyAndStoredValuesHashInQueries) {
  EXPECT_EQ(Query("SELECT MD5(NULL)", {}), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Query("SELECT MD5('')", {}), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Query("SELECT MD5(12)", {}), "c20ad4d76fe97759aa27a0c99bff6710");  // text "12"
  Execute(
      "CREATE TABLE users(name TEXT, password TEXT);"
      "INSERT INTO users VALUES ('joe', MD5('secret'));");
  // The condition hashes the given text again and compares digests, so the row is found only if
  // MD5 gives the same text in the INSERT and in the WHERE.
  EXPECT_EQ(Query("SELECT name FROM users WHERE password = MD5(?1)", {Text("secret")}), "joe");
  EXPECT_EQ(Query("SELECT password FROM users", {}), "5eb65d433a752f20d1da4eb86c784c8a");
}

TEST_F(SqlFunctionsTest, EmailFieldFunctionsKeepTheRestBehindTheirCharacter) {
  struct Case {
    const char* function;
    Argument value;
    std::optional<std::string> expected;
  };
  // Each function cuts behind the first occurrence of its character: < for EMAILADDR, @ for
  // EMAILDOM and the double quote for EMAILDISP. Nothing is removed at the end, so the closing >
  // stays. A value without the character comes back whole, and one that ends with it gives the
  // empty text. In the blob of 7 bytes the @ is at index 3, which leaves the 3 bytes "z\0w".
  const Case cases[] = {
      {"EMAILADDR", Text("John Doe <john@example.com>"), "john@example.com>"},
      {"EMAILDOM", Text("John Doe <john@example.com>"), "example.com>"},
      {"EMAILDISP", Text("\"John Doe\" <john@example.com>"), "John Doe\" <john@example.com>"},
      {"EMAILADDR", Text("john@example.com"), "john@example.com"},
      {"EMAILDISP", Text("john@example.com"), "john@example.com"},
      {"EMAILDOM", Text("no at sign"), "no at sign"},
      {"EMAILADDR", Text("a <b> <c>"), "b> <c>"},
      {"EMAILADDR", Text("trailing <"), ""},
      {"EMAILDOM", Text(""), ""},
      {"EMAILDOM", Blob(std::string("x\0y@z\0w", 7)), std::string("z\0w", 3)},
      {"EMAILADDR", Null(), std::nullopt},
      {"EMAILDISP", Null(), std::nullopt},
      {"EMAILDOM", Null(), std::nullopt},
  };
  for (const Case& c : cases) {
    // A function name cannot be a bound parameter, so it is put into the SQL text; only the value
    // is bound.
    EXPECT_EQ(Query(std::string("SELECT ") + c.function + "(?1)", {c.value}), c.expected)
        << c.function << "(" << c.value.bytes << ")";
  }
}

TEST_F(SqlFunctionsTest, SubjectFunctionSkipsReplyAndForwardPrefixes) {
  struct Case {
    Argument subject;
    std::optional<std::string> expected;
  };
  // "Re: AW: Hello" loses both prefixes, whereas behind "FW:" the "RE:" is kept. Both spaces after
  // "Fwd:" go as well. "Reply" and "Re" have no colon and stay as they are. The 7 bytes of "Re:
  // a\0b" lose the first four and keep the zero.
  const Case cases[] = {
      {Text("Re: AW: Hello"), "Hello"},
      {Text("FW: RE: x"), "RE: x"},
      {Text("Fwd:  x"), "x"},
      {Text("Reply"), "Reply"},
      {Text("Re"), "Re"},
      {Text(""), ""},
      {Text(std::string("Re: a\0b", 7)), std::string("a\0b", 3)},
      {Null(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Query("SELECT EMAILSUBJ(?1)", {c.subject}), c.expected) << c.subject.bytes;
  }
}

TEST_F(SqlFunctionsTest, ArgumentCountsAreFixed) {
  // SQLite resolves a function by name and argument count while preparing, so a wrong count fails
  // here and no statement has to be run.
  for (const char* sql : {"SELECT MD5()", "SELECT MD5(1, 2)", "SELECT IWILD('a')",
                          "SELECT EMAILADDR('a', 'b')", "SELECT EMAILSUBJ()"}) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr), SQLITE_ERROR) << sql;
    // A failed prepare sets the statement to null, so there is nothing to finalize.
    EXPECT_EQ(statement, nullptr);
  }
}

TEST(SqlFunctionsRegistrationTest, ClosedConnectionsAreRefused) {
  // The refusal codes differ: the e-mail and subject registrations answer 2, the other two
  // kSQLMisuse (21). IsSQLSuccess is false for both.
  EXPECT_EQ(RegisterEmailFunctionsOn(nullptr), 2);
  EXPECT_EQ(RegisterSubjectFunctionOn(nullptr), 2);
  EXPECT_EQ(RegisterWildcardFunctionOn(nullptr), kSQLMisuse);
  EXPECT_EQ(RegisterMD5FunctionOn(nullptr), kSQLMisuse);
}

// Redefining a function while a statement runs is refused by the engine; the failure must
// reach the caller.
TEST(SqlFunctionsRegistrationTest, RegistrationFailureIsReported) {
  sqlite3* connection = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &connection), SQLITE_OK);
  ASSERT_EQ(RegisterEmailFunctionsOn(connection), SQLITE_OK);
  sqlite3_stmt* running = nullptr;
  // The subquery supplies two rows so that the statement is still active after the first step.
  ASSERT_EQ(sqlite3_prepare_v2(connection,
                               "SELECT EMAILADDR('a <b>') FROM (SELECT 1 UNION ALL SELECT 2)",
                               -1, &running, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(running), SQLITE_ROW);
  // The functions already exist on this connection and a running statement may be using them,
  // which is when SQLite answers SQLITE_BUSY to a redefinition.
  EXPECT_EQ(RegisterEmailFunctionsOn(connection), SQLITE_BUSY);
  // Finalizing ends the running statement; the same registration is then accepted, and the
  // connection can be closed.
  sqlite3_finalize(running);
  EXPECT_EQ(RegisterEmailFunctionsOn(connection), SQLITE_OK);
  sqlite3_close(connection);
}

// The first column of the first row, as text ("" for none or NULL).
std::string Scalar(CSQLDatabase& database, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  std::string result;
  // A failed prepare is returned as text so that a test can compare the engine's message. The
  // statement is null in that case and needs no finalize.
  if (sqlite3_prepare_v2(database.GetHandle(), sql, -1, &statement, nullptr) != SQLITE_OK) {
    return "(error) " + std::string(sqlite3_errmsg(database.GetHandle()));
  }
  if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
    // The text is read up to its first zero byte, unlike in Query, which goes by the byte count.
    result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  return result;
}

int32_t RegisterAll(sqlite3* connection) {
  for (int32_t (*registration)(sqlite3*) : {RegisterWildcardFunctionOn, RegisterMD5FunctionOn,
                                            RegisterEmailFunctionsOn, RegisterSubjectFunctionOn}) {
    // The first failure ends the loop and is returned; functions registered before it remain on
    // the connection.
    const int32_t code = registration(connection);
    if (code != kSQLOk) return code;
  }
  return kSQLOk;
}

using SqlFunctionsDatabaseTest = SqlTestFolder;

// The functions work in statements on a database file, what MD5 stored is what md5sum
// computes, and the registrations are gone after a reopen until they are repeated.
TEST_F(SqlFunctionsDatabaseTest, FunctionsServeAFileDatabaseUntilItIsReopened) {
  CSQLDatabase database;
  EXPECT_EQ(RegisterEmailFunctionsOn(database.GetHandle()), 2);  // not open yet
  ASSERT_EQ(database.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
  ASSERT_EQ(RegisterAll(database.GetHandle()), kSQLOk);
  ASSERT_TRUE(IsSQLSuccess(
      database.ExecuteText("CREATE TABLE mail (sender TEXT, subject TEXT, digest TEXT);")));
  ASSERT_TRUE(IsSQLSuccess(database.ExecuteText(
      "INSERT INTO mail VALUES ('Ann <ann@example.org>', 'Re: AW: Plans', MD5('Plans'));")));
  EXPECT_EQ(Scalar(database,
                   "SELECT EMAILADDR(sender) || '|' || EMAILDOM(sender) || '|' ||"
                   " EMAILSUBJ(subject) FROM mail WHERE digest = MD5(EMAILSUBJ(subject))"
                   " AND IWILD('ann <*@EXAMPLE.org>', sender)"),
            "ann@example.org>|example.org>|Plans");
  // The database is closed first so that the shell below reads what has reached the file. It needs
  // no MD5 function, since the digest was computed at the INSERT and is stored as plain text.
  ASSERT_EQ(database.Close(), kSQLOk);

  ScopedTestFolder scratch;
  // The shell ends its output line with a newline, which the expected text has to include.
  EXPECT_EQ(RunSqliteShell(DatabasePath(), "SELECT digest FROM mail;"),
            Md5sumOf(scratch, "Plans") + "\n");

  ASSERT_EQ(database.Open(DatabasePath().c_str()), kSQLOk);
  // SQLite keeps such functions with the connection and not in the file, so the new connection
  // does not know MD5, although the digests it produced are still in the table.
  EXPECT_EQ(Scalar(database, "SELECT MD5('x')"), "(error) no such function: MD5");
  // The connection's own members register the same functions.
  ASSERT_EQ(database.RegisterWildcardFunction(), kSQLOk);
  ASSERT_EQ(database.RegisterMD5Function(), kSQLOk);
  ASSERT_EQ(database.RegisterEmailFunctions(), kSQLOk);
  ASSERT_EQ(database.RegisterSubjectFunction(), kSQLOk);
  EXPECT_EQ(Scalar(database, "SELECT count(*) FROM mail WHERE digest = MD5('Plans')"), "1");
  // "Fw: x" gives "x" and the match gives 1, which the || operator joins as text to "x1".
  EXPECT_EQ(Scalar(database, "SELECT EMAILSUBJ('Fw: x') || IWILD('A*', 'abc')"), "x1");
}

}  // namespace
