// Tests of CSQLStatement: executing and re-running, blob parameters, column reads, the
// collectors, failures (quiet or traced, locked tables) and clearing.
#include "shared/storage/sql/sql_statement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <climits>
#include <string>
#include <vector>

#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_database.h"
#include "shared/storage/sql/sql_table.h"
#include "shared/storage/sql/testing/sql_test_folder.h"

namespace {

// Gives each test its own open connection in the test folder. The connection is a fixture member
// and so outlives the statements a test body declares: they are destroyed first and can still hand
// their engine statements back to it.
class SqlStatementTest : public SqlTestFolder {
 protected:
  void SetUp() override {
    SqlTestFolder::SetUp();
    // A fatal failure here makes gtest skip the test body, so no test runs on a closed connection.
    ASSERT_EQ(database.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
  }

  // Executes a plain text and expects success.
  void Run(const char* sql) { ASSERT_TRUE(IsSQLSuccess(database.ExecuteText(sql))) << sql; }

  // A statement with the text, executed on the connection.
  int32_t Execute(CSQLStatement& statement, const char* sql, bool quiet = false) {
    // Clearing first drops the text and error code of the last run, so one statement object can
    // serve several queries in a test.
    statement.Clear();
    statement.SetText(sql);
    return statement.Execute(&database, quiet);
  }

  CSQLDatabase database;
};

std::vector<std::string> Texts(const CSZList& list) {
  std::vector<std::string> texts;
  // A NULL column is stored as a null entry, and a std::string cannot be built from a null
  // pointer, so a marker stands in for it.
  for (int32_t i = 0; i < list.GetCount(); i++) texts.push_back(list.GetAt(i) ? list.GetAt(i) : "<null>");
  return texts;
}

std::vector<int64_t> Values(const CInt64FixedArray& array) {
  return std::vector<int64_t>(array.items, array.items + array.count);
}

TEST_F(SqlStatementTest, SelectOnEmptyTableIsDoneAndReadsGiveNullAndZero) {
  Run("CREATE TABLE t (a, b);");
  CSQLStatement statement;
  EXPECT_EQ(Execute(statement, "SELECT a, b FROM t;"), kSQLDone);
  EXPECT_TRUE(statement.IsDone());
  EXPECT_EQ(statement.GetColumnText(0), nullptr);
  EXPECT_EQ(statement.GetColumnInt(0), 0);
  EXPECT_EQ(statement.GetFirstColumnInt64(), 0);
  // The column count belongs to the prepared statement and is 2 even without a row. The reads
  // above go by sqlite3_data_count, which is 0 here, hence null and 0.
  EXPECT_EQ(statement.GetColumnCount(), 2);
  CSZList list;
  EXPECT_EQ(statement.CollectColumnByName(false, nullptr, list, false), 0);  // no row: nothing
}

TEST_F(SqlStatementTest, PreparedStatementIsReusedWithBindReset) {
  Run("CREATE TABLE t (id INTEGER PRIMARY KEY, name, size);");
  CSQLStatement insert;
  insert.SetText("INSERT INTO t (name, size) VALUES ($_PRM1, $_PRM2);");
  ASSERT_EQ(insert.Prepare(&database, false), kSQLOk);
  sqlite3_stmt* handle = insert.GetHandle();
  for (int i = 0; i < 5; i++) {
    ASSERT_EQ(insert.BindReset(), kSQLOk);
    ASSERT_EQ(insert.BindText(1, ("n" + std::to_string(i)).c_str()), kSQLOk);
    // The values start at 5000000000, above INT32_MAX, so the reads below can tell the 64-bit path
    // from the clamped 32-bit one.
    ASSERT_EQ(insert.BindInt64(2, int64_t{5000000000} + i), kSQLOk);
    ASSERT_EQ(database.Execute(insert), kSQLDone);
    EXPECT_EQ(insert.GetChanges(), 1);
  }
  EXPECT_EQ(insert.GetHandle(), handle);  // never prepared again
  EXPECT_EQ(database.GetRegisteredCount(), 1);
  ASSERT_EQ(insert.BindReset(), kSQLOk);
  // The text has two parameters, so number 7 is refused by the engine, and the statement keeps
  // both the code and a message.
  EXPECT_EQ(insert.BindInt(7, 1), SQLITE_RANGE);
  EXPECT_EQ(insert.GetErrorCode(), SQLITE_RANGE);
  EXPECT_STRNE(insert.GetErrorText().GetTextOrEmpty(), "");

  CSQLStatement select;
  ASSERT_EQ(Execute(select, "SELECT name, size FROM t ORDER BY id;"), kSQLRow);
  EXPECT_STREQ(select.GetColumnText(0), "n0");
  EXPECT_EQ(select.ColumnInt64(1), 5000000000);
  // The text is parsed as 64 bits and then limited to 2147483647; a plain cast would have given
  // 705032704.
  EXPECT_EQ(select.GetColumnInt(1), INT32_MAX);  // clamped, never wrapped
  ASSERT_EQ(select.Step(true), kSQLRow);
  EXPECT_EQ(select.GetRowIndex(), 1);
  // Reset does more than rewind: it answers kSQLRow because the first row has already been fetched
  // again.
  EXPECT_EQ(select.Reset(), kSQLRow);  // runs again from the first row
  EXPECT_STREQ(select.GetColumnText(0), "n0");
}

// Statements built and dropped per message hand their engine statement back to the
// connection: the next owner of the same text gets it without its old bindings or rows,
// a different text never gets it, and Close still succeeds with statements kept.
TEST_F(SqlStatementTest, DroppedStatementsAreKeptForTheSameTextOnly) {
  Run("CREATE TABLE t (id INTEGER PRIMARY KEY, name);");
  Run("INSERT INTO t (name) VALUES ('a'), ('b');");
  const char* kSelect = "SELECT name FROM t WHERE id=$_PRM1;";
  sqlite3_stmt* first = nullptr;
  // The CREATE and INSERT above may already have left kept statements, so the test compares
  // against this count and not against zero.
  const int32_t keptBefore = database.GetKeptCount();
  {
    CSQLStatement select;
    select.SetText(kSelect);
    ASSERT_EQ(select.Prepare(&database, false), kSQLOk);
    ASSERT_EQ(select.BindInt64(1, 2), kSQLOk);
    ASSERT_EQ(select.Execute(&database, false), kSQLRow);  // left mid-result
    EXPECT_STREQ(select.GetColumnText(0), "b");
    // The pointer is only compared later, never used, because its statement is dropped at the end
    // of this block.
    first = select.GetHandle();
  }
  EXPECT_EQ(database.GetKeptCount(), keptBefore + 1);
  {
    CSQLStatement other;
    ASSERT_EQ(Execute(other, "SELECT name FROM t WHERE id=1;"), kSQLRow);
    EXPECT_NE(other.GetHandle(), first);
    EXPECT_STREQ(other.GetColumnText(0), "a");
  }
  {
    CSQLStatement again;
    // An unbound parameter is NULL and id=NULL is never true, so no row comes back. Had the
    // binding of 2 survived, this would answer kSQLRow with "b".
    ASSERT_EQ(Execute(again, kSelect), kSQLDone);  // the old binding of 2 is gone
    EXPECT_EQ(again.GetHandle(), first);
    ASSERT_EQ(again.BindReset(), kSQLOk);
    ASSERT_EQ(again.BindInt64(1, 1), kSQLOk);
    ASSERT_EQ(again.Execute(&database, false), kSQLRow);
    EXPECT_STREQ(again.GetColumnText(0), "a");
  }
  // A kept statement follows a change of the schema.
  Run("ALTER TABLE t ADD COLUMN size DEFAULT 7;");
  {
    // The star covers three columns at this point: id, name and size. Dropping the statement keeps
    // it with that expansion for the next block.
    CSQLStatement all;
    ASSERT_EQ(Execute(all, "SELECT * FROM t WHERE id=1;"), kSQLRow);
  }
  Run("ALTER TABLE t ADD COLUMN kind DEFAULT 'x';");
  {
    CSQLStatement all;
    ASSERT_EQ(Execute(all, "SELECT * FROM t WHERE id=1;"), kSQLRow);
    // The same text now has to show the added column too; a stale expansion would still report 3.
    EXPECT_EQ(all.GetColumnCount(), 4);
  }
  EXPECT_GT(database.GetKeptCount(), 0);
  // The count above proves that statements are still kept at this moment. Close has to let go of
  // them itself, as the zero afterwards shows.
  EXPECT_EQ(database.Close(), kSQLOk);
  EXPECT_EQ(database.GetKeptCount(), 0);
}

TEST_F(SqlStatementTest, NumbersAreParsedFromColumnText) {
  Run("CREATE TABLE t (a, b, c, d, e);");
  // The columns have no declared type, so SQLite stores these strings unchanged and the number
  // parsing is left to the readers.
  Run("INSERT INTO t VALUES (NULL, '12abc', '-5', ' 42', '');");
  CSQLStatement statement;
  ASSERT_EQ(Execute(statement, "SELECT a, b, c, d, e FROM t;"), kSQLRow);
  EXPECT_EQ(statement.GetColumnInt(0), 0);
  EXPECT_EQ(statement.GetColumnInt(1), 12);
  EXPECT_EQ(statement.ColumnInt64(2), -5);
  EXPECT_EQ(statement.ColumnIntByName("d"), 42);
  EXPECT_EQ(statement.ColumnInt64(4), 0);
  // A missing column gives null text and therefore 0, the same answer as a stored NULL or zero.
  // Use FindColumn where the difference matters.
  EXPECT_EQ(statement.ColumnIntByName("missing"), 0);
  EXPECT_EQ(statement.ColumnTextByName(""), nullptr);
  // Valid indexes are 0 to 4; the range check answers null before the engine is asked.
  EXPECT_EQ(statement.GetColumnText(9), nullptr);
  EXPECT_EQ(statement.GetColumnName(9), nullptr);
  EXPECT_STREQ(statement.GetColumnName(1), "b");
}

// SQL ignores case in column names, but FindColumn compares with strcmp, so callers must spell a
// name exactly as the result does. "Name" does not match "name", nor is it taken as a prefix of
// "Name2".
TEST_F(SqlStatementTest, FindColumnIsCaseSensitive) {
  CSQLStatement statement;
  ASSERT_EQ(Execute(statement, "SELECT 1 AS name, 2 AS Name2;"), kSQLRow);
  EXPECT_EQ(statement.FindColumn("name"), 0);
  EXPECT_EQ(statement.FindColumn("Name"), -1);
  EXPECT_EQ(statement.FindColumn(nullptr), -1);
}

TEST_F(SqlStatementTest, ColumnDescriptorsReadByPositionOrByName) {
  Run("CREATE TABLE items (id INTEGER PRIMARY KEY, title, count);");
  Run("INSERT INTO items VALUES (7, 'seven', '77');");
  CSQLTable table;
  table.SetName(5, "items", false);
  CSQLColumn id, title, count;
  // The columns are defined in the order of the CREATE TABLE, giving positions 0, 1 and 2.
  // FieldText uses the position as the result index, which is right for SELECT * only while both
  // orders agree.
  id.DefineInteger(table, "id", nullptr, nullptr, "PRIMARY KEY");
  title.DefineTyped(table, "title", "VARCHAR(45)", nullptr);
  count.DefineInteger(table, "count", nullptr, nullptr, nullptr);
  CSQLColumn loose;  // not in a table: position -1, read by name
  loose.SetText("count");

  CSQLStatement statement;
  ASSERT_EQ(Execute(statement, "SELECT * FROM items;"), kSQLRow);
  EXPECT_STREQ(statement.FieldText(&title), "seven");
  EXPECT_EQ(statement.FieldInt(&count), 77);
  EXPECT_EQ(statement.FieldInt64(&id), 7);
  EXPECT_EQ(statement.FieldInt(&loose), 77);
  EXPECT_EQ(statement.FieldText(nullptr), nullptr);

  // In this result count is column 0 while its table position is 2, so a read by position would
  // fall outside the two columns and give 0. Partial selects need the ByName readers.
  ASSERT_EQ(Execute(statement, "SELECT count, title FROM items;"), kSQLRow);
  EXPECT_STREQ(statement.FieldTextByName(&title), "seven");
}

TEST_F(SqlStatementTest, BlobsBindToTheirNumberedParameters) {
  Run("CREATE TABLE b (x BLOB, y BLOB);");
  CSQLStatement insert;
  // The parameters are swapped on purpose: x takes list entry 1 and y takes entry 0, which shows
  // that the number in the name decides and not the order in the text.
  insert.SetText("INSERT INTO b (x, y) VALUES ($BLOB1, $BLOB0);");
  // The length is given because the bytes hold a zero; measured as a C string the blob would end
  // after "a".
  insert.blobs.SetAt(-1, new CSQLBlob(std::make_unique<CStr>(3, "a\0b"), -1));
  insert.blobs.SetAt(-1, new CSQLBlob(std::make_unique<CStr>("second"), -1));
  ASSERT_EQ(database.Execute(insert), kSQLDone);
  // Running the statement empties the blob list, so another run needs its blobs added again.
  EXPECT_EQ(insert.blobs.count, 0);
  EXPECT_STREQ(insert.GetErrorText().GetTextOrEmpty(), "");

  CSQLStatement missing;
  missing.SetText("INSERT INTO b (x) VALUES ($BLOB0);");
  missing.blobs.SetAt(-1, new CSQLBlob(5));  // five zero bytes
  // No $BLOB1 exists in the text for this second entry. The insert still completes with kSQLDone,
  // and only the error text reports the blob that found no place.
  missing.blobs.SetAt(-1, new CSQLBlob(std::make_unique<CStr>("lost"), -1));
  ASSERT_EQ(database.Execute(missing), kSQLDone);
  EXPECT_STREQ(missing.GetErrorText().GetTextOrEmpty(), kSQLMissingBlobParameter);

  CSQLStatement select;
  ASSERT_EQ(Execute(select, "SELECT hex(x), y, typeof(y) FROM b ORDER BY rowid;"), kSQLRow);
  EXPECT_STREQ(select.GetColumnText(0), "7365636F6E64");  // "second"
  // The byte count is 3 although the text read of the same column would stop at the embedded zero
  // after one character.
  EXPECT_EQ(sqlite3_column_bytes(select.GetHandle(), 1), 3);
  ASSERT_EQ(select.Step(true), kSQLRow);
  EXPECT_STREQ(select.GetColumnText(0), "0000000000");
  // The second insert names only x, so y stays NULL.
  EXPECT_STREQ(select.GetColumnText(2), "null");
}

// A blob's bytes that say when they are freed.
class TrackedBytes : public CStr {
 public:
  explicit TrackedBytes(bool* freed) : CStr("data"), freed(freed) {}
  // The blob holds its bytes as a CStr, so this destructor is reached through the base class.
  ~TrackedBytes() override { *freed = true; }

 private:
  // Points at a flag of the test, which must outlive this object because the destructor writes to
  // it.
  bool* freed;
};

// The list takes ownership of the blobs added to it. Even when the statement never reaches Prepare
// or Execute, its destructor has to free them.
TEST_F(SqlStatementTest, UnboundBlobsAreFreedWithTheStatement) {
  bool freed = false;
  {
    CSQLStatement statement;
    statement.SetText("never prepared");
    statement.blobs.SetAt(-1, new CSQLBlob(std::make_unique<TrackedBytes>(&freed), -1));
    EXPECT_FALSE(freed);
  }
  EXPECT_TRUE(freed);
}

// Tracing needs logs/db.log before the first connection: no fixture connection here.
using SqlStatementTraceTest = SqlTestFolder;

TEST_F(SqlStatementTraceTest, FailuresAreTracedUnlessQuiet) {
  EnableDebugLog();
  {
    CSQLDatabase traced;
    ASSERT_EQ(traced.OpenOrCreate(folder.Join("traced.db").c_str()), kSQLOk);
    CSQLStatement statement;
    // The misspelled keyword makes the engine reject the text while preparing it. The quiet run
    // still fills the error code and text; quiet only keeps the failure out of the trace.
    statement.SetText("SELEC quiet;");
    EXPECT_EQ(statement.Execute(&traced, true), kSQLError);
    EXPECT_EQ(statement.GetErrorCode(), kSQLError);
    EXPECT_NE(std::string(statement.GetErrorText().GetTextOrEmpty()).find("syntax error"),
              std::string::npos);
    statement.Clear();
    statement.SetText("SELEC loud;");
    EXPECT_EQ(statement.Execute(&traced, false), kSQLError);
    // A failed prepare leaves neither a handle nor a registration with the connection.
    EXPECT_FALSE(statement.IsPrepared());
    EXPECT_EQ(traced.GetRegisteredCount(), 0);
  }
  const std::string trace = ReadTestFile(LogPath("db"));
  // Equal first and last positions mean a single match, but both are also npos when nothing was
  // traced, so the next check is needed to rule that out.
  EXPECT_EQ(trace.find("Error: Execute("), trace.rfind("Error: Execute("));  // exactly one
  EXPECT_NE(trace.find("Error: Execute("), std::string::npos);
}

TEST_F(SqlStatementTest, WithoutConnectionExecuteAnswersOne) {
  CSQLStatement statement;
  statement.SetText("SELECT 1;");
  EXPECT_EQ(statement.Execute(nullptr, false), kSQLError);
  EXPECT_STREQ(statement.GetErrorText().GetTextOrEmpty(), "");
  // Only the quiet run leaves the "No DB" text; the loud one before it returns the same code with
  // an empty error text.
  EXPECT_EQ(statement.Execute(nullptr, true), kSQLError);
  EXPECT_STREQ(statement.GetErrorText().GetTextOrEmpty(), "No DB");
  EXPECT_EQ(statement.Reset(), kSQLOk);
  EXPECT_EQ(statement.RowReset(), kSQLError);
  EXPECT_EQ(statement.BindReset(), kSQLError);
  EXPECT_EQ(statement.BindText(1, "x"), kSQLError);
  EXPECT_EQ(statement.Prepare(nullptr, false), kSQLError);
}

// SQLite prepares a text without any SQL successfully but returns no statement. The layer reports
// that as kSQLMisuse so that a caller cannot mistake it for a finished run.
TEST_F(SqlStatementTest, EmptyTextIsAFailureNotASuccess) {
  CSQLStatement statement;
  EXPECT_EQ(Execute(statement, "-- only a comment"), kSQLMisuse);
  EXPECT_EQ(Execute(statement, ""), kSQLMisuse);
}

TEST_F(SqlStatementTest, LockedTableFinalisesAndBindsSurviveTheRePrepare) {
  Run("CREATE TABLE t (a);");
  database.Close();
  CSQLDatabase writer;
  CSQLDatabase reader;
  // Connections of one process that share a cache lock single tables against each other, which
  // yields SQLITE_LOCKED; separate caches would give SQLITE_BUSY instead.
  writer.sharedCache = 1;
  reader.sharedCache = 1;
  ASSERT_EQ(writer.Open(DatabasePath().c_str()), kSQLOk);
  ASSERT_EQ(reader.Open(DatabasePath().c_str()), kSQLOk);

  CSQLStatement insert;
  insert.SetText("INSERT INTO t VALUES ($_PRM1);");
  // Prepared before the writer takes its lock, so the failure below comes from running the
  // statement and not from preparing it.
  ASSERT_EQ(insert.Prepare(&reader, false), kSQLOk);
  ASSERT_EQ(writer.Begin(kSQLBeginImmediate), kSQLDone);
  ASSERT_EQ(writer.ExecuteText("INSERT INTO t VALUES ('w');"), kSQLDone);
  ASSERT_EQ(insert.BindText(1, "first"), kSQLOk);
  EXPECT_EQ(insert.Execute(&reader, true), kSQLLocked);
  // The lock costs the statement its handle, and the bound "first" goes with it. The text stays,
  // so the statement can be prepared again.
  EXPECT_FALSE(insert.IsPrepared());
  EXPECT_STRNE(insert.GetErrorText().GetTextOrEmpty(), "");
  ASSERT_EQ(writer.Commit(), kSQLDone);

  // The owner's usual re-run: reset, bind, execute. The value must arrive, not NULL.
  ASSERT_EQ(insert.BindReset(), kSQLOk);
  ASSERT_EQ(insert.BindText(1, "second"), kSQLOk);
  ASSERT_EQ(insert.Execute(&reader, false), kSQLDone);
  CSQLStatement select;
  select.SetText("SELECT group_concat(a, '|') FROM t;");
  ASSERT_EQ(select.Execute(&reader, false), kSQLRow);
  // group_concat skips NULL, so a binding lost in the new prepare would show as "w" alone. The
  // locked run must not have left "first" in the table either.
  EXPECT_STREQ(select.GetColumnText(0), "w|second");
  select.Finalize();
  insert.Finalize();
  // The setting holds for the whole process and would otherwise affect connections opened by later
  // tests.
  sqlite3_enable_shared_cache(0);
}

TEST_F(SqlStatementTest, RowTextRowListAndSplitColumn) {
  CSQLStatement statement;
  ASSERT_EQ(Execute(statement, "SELECT 'a', NULL, 'x,\"y,z\",,w';"), kSQLRow);
  CXStr row("start:");
  EXPECT_EQ(statement.GetRowText(row), 0);
  // The text is appended to what the string held, and each column adds a comma, including the NULL
  // one and the last.
  EXPECT_STREQ(row.GetTextOrEmpty(), "start:a,,x,\"y,z\",,w,");

  std::unique_ptr<CXSZList> list = statement.GetRowList();
  ASSERT_EQ(list->GetCount(), 3);
  EXPECT_STREQ(list->GetAt(0), "a");
  // A NULL column stays a null entry in the list, apart from an empty string.
  EXPECT_EQ(list->GetAt(1), nullptr);
  CXSZList small(1);  // fewer slots than columns: grows
  statement.GetRowList(small);
  EXPECT_EQ(small.GetCount(), 3);
  EXPECT_STREQ(small.GetAt(2), "x,\"y,z\",,w");

  std::unique_ptr<CXSZList> pieces = statement.SplitColumn(2);
  ASSERT_NE(pieces, nullptr);
  // The pieces are x, "y,z" and w: quotes protect the comma inside them and stay in the piece, and
  // the empty piece between the two commas is dropped.
  ASSERT_EQ(pieces->GetCount(), 3);
  EXPECT_STREQ(pieces->GetAt(1), "\"y,z\"");
  EXPECT_EQ(statement.SplitColumn(1), nullptr);
}

// An empty piece before a comma counts as 0, so "3,,7" gives 3, 0, 7. A trailing comma adds
// nothing, because the loop ends at the terminator: "3,7," gives 3, 7. A piece without digits,
// such as x, also reads as 0.
TEST(ParseIntListTest, CommasAndEmptyPieces) {
  struct Case {
    const char* text;
    std::vector<int64_t> values;
  } cases[] = {
      {"3,,7", {3, 0, 7}},   {"3,7,", {3, 7}},          {",3", {0, 3}},
      {"", {}},              {nullptr, {}},             {"-2,x,9", {-2, 0, 9}},
      {"4294967297", {4294967297}},  // row ids pass 32 bits
  };
  for (const Case& c : cases) {
    CInt64FixedArray array(2);
    array.SetAtGrow(-1, int64_t{99});  // appends after what is there
    // The result is the size of the whole array and not the number of values added, hence the 1
    // for the 99 already there.
    EXPECT_EQ(ParseIntList(c.text, array), 1 + static_cast<int32_t>(c.values.size()));
    std::vector<int64_t> expected{99};
    expected.insert(expected.end(), c.values.begin(), c.values.end());
    EXPECT_EQ(Values(array), expected) << (c.text ? c.text : "null");
  }
}

TEST_F(SqlStatementTest, CollectorsWalkTheRestOfTheResult) {
  Run("CREATE TABLE t (id INTEGER PRIMARY KEY, name, ids);");
  Run("INSERT INTO t VALUES (1, 'a', '10,11'), (2, 'b', ''), (3, 'a', '12');");
  CSQLStatement statement;

  CSZList unique;
  ASSERT_EQ(Execute(statement, "SELECT name FROM t ORDER BY id;"), kSQLRow);
  EXPECT_EQ(statement.CollectColumnByName(true, "name", unique, true), 2);
  EXPECT_EQ(Texts(unique), (std::vector<std::string>{"a", "b"}));
  // No row is current any more, so nothing is added; the answer is still 2 because collectors
  // return the size of the list.
  EXPECT_EQ(statement.CollectColumnByName(true, "name", unique, true), 2);  // walked to the end

  CSZList all;
  ASSERT_EQ(Execute(statement, "SELECT id, name FROM t ORDER BY id;"), kSQLRow);
  // Without a descriptor every column of each row is taken, row by row: 3 rows of 2 columns make 6
  // entries.
  EXPECT_EQ(statement.CollectColumn(nullptr, all, false), 6);
  EXPECT_EQ(Texts(all), (std::vector<std::string>{"1", "a", "2", "b", "3", "a"}));

  CSQLTable table;
  table.SetName(1, "t", false);
  CSQLColumn id, name;
  id.DefineInteger(table, "id", nullptr, nullptr, "PRIMARY KEY");
  name.DefineTyped(table, "name", "VARCHAR(45)", nullptr);
  CSZList byDescriptor;
  // name is column 1 of the table but column 0 of this result: read by name.
  ASSERT_EQ(Execute(statement, "SELECT name FROM t ORDER BY id;"), kSQLRow);
  EXPECT_EQ(statement.CollectColumn(&name, byDescriptor, false), 3);
  EXPECT_EQ(Texts(byDescriptor), (std::vector<std::string>{"a", "b", "a"}));

  CInt64FixedArray ids(2);
  ASSERT_EQ(Execute(statement, "SELECT id FROM t WHERE id > 1 ORDER BY id;"), kSQLRow);
  // Execute already stands on the row with id 2, and the collector reads before it steps, so that
  // first row is not lost.
  EXPECT_EQ(statement.CollectInt64ByName("id", ids), 2);
  EXPECT_EQ(Values(ids), (std::vector<int64_t>{2, 3}));

  CInt64FixedArray first(2), second(2);
  // The alias gives the computed column the name the descriptor looks for, so the second array
  // gets 100, 200, 300 and not the stored names.
  ASSERT_EQ(Execute(statement, "SELECT id, id * 100 AS name FROM t ORDER BY id;"), kSQLRow);
  EXPECT_EQ(statement.CollectRowIdPairs(&id, first, &name, second), 3);
  EXPECT_EQ(Values(second), (std::vector<int64_t>{100, 200, 300}));

  CInt64FixedArray listed(2);
  ASSERT_EQ(Execute(statement, "SELECT ids FROM t WHERE id = 1;"), kSQLRow);
  EXPECT_EQ(statement.ColumnIntListByName("ids", listed), 2);
  // Reading a list does not step the statement, so the same "10,11" is parsed again and appended,
  // which makes 4.
  EXPECT_EQ(statement.ColumnIntList(0, listed), 4);
}

TEST_F(SqlStatementTest, ClearEmptiesTheStatementButKeepsItsOptions) {
  CSQLStatement statement;
  ASSERT_EQ(Execute(statement, "SELEC broken;", true), kSQLError);
  statement.tableOptions.SetText(", UNIQUE (a)");
  statement.insertColumns.SetText("a,");
  statement.condition.SetText("a=1");
  statement.tables.AddCopy("t");
  statement.selectCount = 3;
  statement.Clear();
  EXPECT_EQ(statement.GetLength(), 0);
  EXPECT_EQ(statement.GetErrorCode(), 0);
  // Clear resets the error code but leaves the message, so the text alone does not show that the
  // last run failed.
  EXPECT_STRNE(statement.GetErrorText().GetTextOrEmpty(), "");
  EXPECT_STREQ(statement.tableOptions.GetTextOrEmpty(), ", UNIQUE (a)");
  EXPECT_EQ(statement.insertColumns.GetLength(), 0);
  EXPECT_EQ(statement.condition.GetLength(), 0);
  EXPECT_EQ(statement.tables.GetCount(), 0);
  EXPECT_EQ(statement.selectCount, 0);
}

}  // namespace
