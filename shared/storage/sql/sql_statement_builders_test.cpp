// The SELECT, INSERT, UPDATE and DELETE builders of CSQLStatement and
// CSQLDatabase::GetOrCreateId: exact texts, and what the built statements do to a real
// database when values are hostile.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_functions.h"
#include "shared/storage/sql/sql_selftest.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/storage/sql/sql_table.h"
#include "shared/storage/sql/testing/sql_builder_fixture.h"

namespace {

// t (a INTEGER PRIMARY KEY AUTOINCREMENT, b TEXT, c INTEGER, d TEXT)
struct Schema {
  Schema() {
    table.Set("t", nullptr);
    a.DefineInteger(table, "a", nullptr, nullptr, "PRIMARY KEY AUTOINCREMENT");
    b.DefineTyped(table, "b", "TEXT", nullptr);
    c.DefineInteger(table, "c", nullptr, nullptr, nullptr);
    d.DefineTyped(table, "d", "TEXT", nullptr);
  }
  CSQLTable table;
  CSQLColumn a, b, c, d;
};

TEST(SqlStatementBuilders, SelectTexts) {
  Schema s;
  CSQLStatement statement;
  statement.BeginSelect(false);
  EXPECT_EQ(statement.AddSelectColumnWhere(s.table, s.a, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(statement.AddSelectCount(s.table, s.b, "n", false), 1);
  statement.condition.AppendSQLEqualsNumber(&s.table, &s.c, true, 4, true);
  statement.AddGroupBy(s.b, &s.table, false);
  statement.AddGroupBy(s.c, nullptr, true);
  statement.AddHaving("count(t.b)", ">", "1", false);
  statement.AddOrderBy(s.b, &s.table, false, true);
  statement.AddOrderBy(s.c, nullptr, true, false);
  statement.AddOrderByExpr("length(t.d)", true, true);
  statement.AddOrderByText("t.a");
  statement.SetLimit(5, 10);
  statement.AppendFromWhere();
  EXPECT_EQ(Text(statement),
            "SELECT t.a,count(t.b) AS n FROM t WHERE t.c=4 GROUP BY t.b COLLATE NOCASE,c "
            "HAVING count(t.b)>'1' ORDER BY t.b DESC,c COLLATE NOCASE, length(t.d), t.a "
            "LIMIT 10,5");

  statement.BeginSelectCount(s.table, nullptr, "n", false);
  EXPECT_EQ(Text(statement), "SELECT COUNT(*) AS n FROM t");
  statement.BeginSelectCount(s.table, &s.b, nullptr, true);
  EXPECT_EQ(Text(statement), "SELECT COUNT(DISTINCT t.b) FROM t");
  statement.BuildSelectAllWhere(s.table, s.b, "O'Neil");
  EXPECT_EQ(Text(statement), "SELECT * FROM t WHERE b='O''Neil';");
  statement.BuildSelectMaxRowId(s.table);
  EXPECT_EQ(Text(statement), "SELECT max(rowid) FROM t;");
  statement.BuildDropView("v");
  EXPECT_EQ(Text(statement), "DROP VIEW IF EXISTS \"v\"");

  CSQLTable alias("t2", &s.table);
  CXStr other("u");
  statement.BeginSelect(true);
  statement.AddSelectAll(&alias);  // an alias descriptor is not registered by its name
  statement.RegisterTable(&s.table, "t2");
  statement.AddSelectSum(s.table, s.c, "*2", "total");
  statement.AddSelectSumExpr(s.table, s.c, "-", other, s.a, nullptr);
  statement.AddSelectSumColumn(s.table, s.c, nullptr);
  statement.AddSelectGroupConcat(s.table, s.b, "all");
  statement.AddSelectCountExpr("t.b", nullptr, true);
  statement.AppendSelectCountItem(s.table, nullptr, nullptr, false);
  statement.AddSelectConcat(s.table, s.b, s.d, "bd", "it's");
  statement.AddSelectIfNull("t.b", "x", "-- '");
  statement.AppendSelectIfNull(CXStr("t.b"), CXStr("t.d"), nullptr);
  statement.AppendSelectItem(CXStr("1"), "one");
  statement.AddJoin(s.table, s.a, other, s.c, true);
  statement.AppendFromWhere();
  EXPECT_EQ(Text(statement),
            "SELECT DISTINCT t2.*,sum(t.c*2) AS total,sum(t.c-u.a),sum(t.c),"
            "group_concat(t.b) AS all,count(DISTINCT t.b),COUNT(*),"
            "ifnull(t.b||t.d,'it''s') AS bd,ifnull((t.b),'-- ''') AS x,ifnull((t.b),(t.d)),"
            "1 AS one FROM t AS t2,t WHERE t.a=u.c");
}

TEST(SqlStatementBuilders, JoinedColumnsOfAView) {
  Schema s;
  CXStr other("u");
  CXStr userId("uid");
  CXStr dotted("t.a");
  CSQLStatement statement;
  statement.BeginCreateView("both");
  statement.AddJoinedColumn(s.table, s.a, nullptr, nullptr, nullptr);
  statement.AddJoinedColumn(other, s.b, &userId, &s.a, "ub");
  statement.AddJoinedColumn(other, s.c, &dotted, &userId, nullptr);
  statement.AppendFromWhere();
  EXPECT_EQ(Text(statement),
            "CREATE VIEW IF NOT EXISTS \"both\" AS SELECT t.a,u.b AS ub,u.c FROM t,u "
            "WHERE u.uid=t.a AND t.a=t.uid");
}

TEST(SqlStatementBuilders, InsertUpdateDeleteTexts) {
  Schema s;
  CSQLStatement statement;
  statement.BeginDelete(s.table);
  statement.condition.AppendSQLEqualsText(nullptr, &s.b, "x", true, false);
  statement.AppendFromWhereAll();
  EXPECT_EQ(Text(statement), "DELETE FROM t WHERE b='x'");
  statement.BeginDelete(s.table);
  statement.AppendFromWhereAll();
  EXPECT_EQ(Text(statement), "DELETE FROM t WHERE ");

  statement.BeginUpdate(s.table);
  statement.AppendSQLIncrement(s.c, 1);
  statement.AppendSQLAssignText(s.d, "O'Neil");
  statement.AppendSQLAssignText(s.b, nullptr);
  statement.AppendSQLAssignValue(s.b, 3, "abcdef");
  statement.AppendSQLAssignText(s.b, SQLParameter{2});
  statement.condition.AppendSQLRowIdEquals(&s.table, 1, true);
  statement.AppendWhere();
  EXPECT_EQ(Text(statement),
            "UPDATE t SET c=c+1,d='O''Neil',b='',b='abc',b=$_PRM2 WHERE t.rowid='1'\n");

  struct Case {
    void (*build)(CSQLStatement&, const CXStr&);
    const char* expected;
  };
  const Case assignments[] = {
      {[](CSQLStatement& st, const CXStr& col) { st.AppendSQLIncrement(col, -2); }, "c=c+-2,"},
      {[](CSQLStatement& st, const CXStr& col) { st.AppendSQLDecrement(col, 1); }, "c=c-1,"},
      {[](CSQLStatement& st, const CXStr& col) { st.AppendSQLDecrement(col, -2); }, "c=c-(-2),"},
      {[](CSQLStatement& st, const CXStr& col) { st.AppendSQLAssignOp(col, '*', 3); }, "c=c*3,"},
      {[](CSQLStatement& st, const CXStr& col) { st.AppendSQLAssignOp64(col, '-', -1); },
       "c=c-(-1),"},
      {[](CSQLStatement& st, const CXStr& col) { st.AppendSQLAssignInt(col, -7); }, "c=-7,"},
      {[](CSQLStatement& st, const CXStr& col) { st.AppendSQLAssignColumn(col, CXStr("a")); },
       "c=a,"},
      {[](CSQLStatement& st, const CXStr& col) { st.AppendSQLBitSet(col, 6); }, "c=c|6,"},
      {[](CSQLStatement& st, const CXStr& col) { st.AppendSQLBitClear(col, 6); }, "c=c&-7,"},
      {[](CSQLStatement& st, const CXStr& col) { st.AppendSQLSetFlags(col, 5, -1); }, "c=5,"},
      {[](CSQLStatement& st, const CXStr& col) { st.AppendSQLSetFlags(col, 5, 6); }, "c=(c&-7)|4,"},
      {[](CSQLStatement& st, const CXStr& col) { st.AppendSQLSetFlags64(col, 1LL << 40, -1); },
       "c=1099511627776,"},
      {[](CSQLStatement& st, const CXStr& col) { st.AppendSQLAssignMasked(col, 5, 6); },
       "c=((c&(~6))|(5&6)),"},
  };
  for (const Case& c : assignments) {
    CSQLStatement update;
    c.build(update, s.c);
    EXPECT_EQ(Text(update), c.expected);
  }

  statement.BeginInsert(s.table);
  statement.BuildInsert();
  EXPECT_EQ(Text(statement), "");  // no values: nothing
  statement.BeginInsert(s.table);
  statement.AddValueText(s.b, SQLParameter{2});
  statement.AddValueText(s.d, "$_PRM2");
  statement.AddValueInt64(s.c, 0);
  statement.AddValueInt64Always(s.a, 0);
  statement.AddValueInt(s.c, -1);
  statement.AddValueSubquery(s.d, "SELECT 1");
  statement.AddValueLookup(s.b, s.d, s.table, s.b, "x'");
  statement.AddBlobValue(s.d, std::make_unique<CStr>("data"), 0);
  statement.AddBlobValue(s.d, nullptr, 16);
  statement.BuildInsert();
  EXPECT_EQ(Text(statement),
            "INSERT INTO t (b,d,a,c,d,b,d,d) VALUES($_PRM2,'$_PRM2',0,-1,(SELECT 1),"
            "(SELECT d FROM t WHERE b='x'''),$BLOB0,$BLOB1);\n");
  EXPECT_EQ(statement.blobs.count, 2);
  EXPECT_EQ(statement.blobs.items[1]->GetBindSize(), 16);

  CSQLStatement noTable;
  noTable.AddValueInt(s.c, 1);
  noTable.BuildInsert();
  EXPECT_EQ(Text(noTable), "");

  statement.BuildCopyRow(s.table, s.c, 3, 9);
  EXPECT_EQ(Text(statement), "INSERT INTO t (b,c,d) SELECT b,9,d FROM t WHERE c='3'");
}

TEST(SqlStatementBuilders, SelfTestBuildsWithoutADatabase) { EXPECT_TRUE(SQLSelfTest()); }

using SqlStatementBuildersDatabase = SqlBuilderTest;

TEST_F(SqlStatementBuildersDatabase, HostileValuesStayValues) {
  Schema s;
  ASSERT_TRUE(IsSQLSuccess(db.CreateTable(s.table)));
  const std::vector<std::string> values = HostileValues();
  for (const std::string& value : values) {
    CSQLStatement insert;
    insert.BeginInsert(s.table);
    insert.AddValueText(s.b, value.c_str());
    insert.AddValueInt(s.c, 1);
    insert.BuildInsert();
    ASSERT_EQ(db.Execute(insert), kSQLDone) << Text(insert);
  }
  EXPECT_EQ(Rows("SELECT count(*) FROM t"),
            std::vector<std::string>{std::to_string(values.size())});

  for (const std::string& value : values) {
    const std::string stored = value.c_str();
    CSQLStatement select;
    select.BeginSelect(false);
    select.AddSelectColumnWhere(s.table, s.b, "b", value.c_str(), nullptr);
    select.AppendFromWhere();
    EXPECT_EQ(Rows(Text(select)), std::vector<std::string>{stored}) << Text(select);

    CSQLStatement update;
    update.BeginUpdate(s.table);
    update.AppendSQLAssignText(s.d, value.c_str());
    update.AppendSQLDecrement(s.c, -2);  // c-(-2): the WHERE below stays in force
    update.condition.AppendSQLEqualsText(nullptr, &s.b, value.c_str(), true, false);
    update.AppendWhere();
    int32_t changes = 0;
    ASSERT_EQ(db.Execute(update, &changes), kSQLDone) << Text(update);
    EXPECT_EQ(changes, 1) << Text(update);
  }
  // Every row was updated once, by its own statement, with its own value.
  EXPECT_EQ(Rows("SELECT count(*) FROM t WHERE c=3 AND b=d"),
            std::vector<std::string>{std::to_string(values.size())});

  CSQLStatement remove;
  remove.BeginDelete(s.table);
  remove.condition.AppendSQLEqualsText(nullptr, &s.b, "a'; DROP TABLE t; --", true, false);
  remove.AppendFromWhereAll();
  ASSERT_EQ(db.Execute(remove), kSQLDone);
  EXPECT_EQ(Rows("SELECT count(*) FROM t"),
            std::vector<std::string>{std::to_string(values.size() - 1)});

  // A DELETE whose condition stayed empty is refused rather than emptying the table.
  CSQLStatement everything;
  everything.BeginDelete(s.table);
  everything.AppendFromWhereAll();
  EXPECT_FALSE(IsSQLSuccess(db.Execute(everything)));
  EXPECT_EQ(Rows("SELECT count(*) FROM t"),
            std::vector<std::string>{std::to_string(values.size() - 1)});
}

TEST_F(SqlStatementBuildersDatabase, ValuesPlaceholdersBlobsAndCopies) {
  Schema s;
  ASSERT_TRUE(IsSQLSuccess(db.CreateTable(s.table)));
  CSQLStatement insert;
  insert.BeginInsert(s.table);
  insert.AddValueText(s.b, SQLParameter{1});
  insert.AddValueText(s.d, "$_PRM1");
  insert.AddValueInt(s.c, 7);
  insert.BuildInsert();
  ASSERT_EQ(insert.Prepare(&db, false), kSQLOk);
  ASSERT_EQ(insert.BindText(1, "bound"), kSQLOk);
  ASSERT_EQ(db.Execute(insert), kSQLDone);
  EXPECT_EQ(Rows("SELECT a, b, c, d FROM t"), std::vector<std::string>{"1|bound|7|$_PRM1"});

  CSQLStatement copy;
  copy.BuildCopyRow(s.table, s.c, 7, 8);
  ASSERT_EQ(db.Execute(copy), kSQLDone) << Text(copy);
  EXPECT_EQ(Rows("SELECT a, b, c, d FROM t ORDER BY a"),
            (std::vector<std::string>{"1|bound|7|$_PRM1", "2|bound|8|$_PRM1"}));

  CSQLStatement blob;
  blob.BeginUpdate(s.table);
  blob.AddBlobAssignment(s.d, std::make_unique<CStr>(3, "x\0y"), 0);
  blob.condition.AppendSQLRowIdEquals(&s.table, 2, true);
  blob.AppendWhere();
  ASSERT_EQ(db.Execute(blob), kSQLDone) << Text(blob);
  EXPECT_EQ(Rows("SELECT hex(d) FROM t WHERE a=2"), std::vector<std::string>{"780079"});

  CSQLStatement limited;
  limited.BeginSelect(false);
  limited.AddSelectColumnWhere(s.table, s.a, nullptr, nullptr, nullptr);
  limited.AddOrderBy(s.a, &s.table, true, true);
  limited.SetLimitText("1");
  limited.AppendFromWhere();
  EXPECT_EQ(Rows(Text(limited)), std::vector<std::string>{"1"});
}

// The MD5 value goes into the statement as its digest only, the same digest the MD5 SQL
// function computes, and the clear text appears nowhere in the SQL.
TEST_F(SqlStatementBuildersDatabase, MD5ValueIsHashedBeforeItEntersTheSQL) {
  Schema s;
  ASSERT_TRUE(IsSQLSuccess(db.CreateTable(s.table)));
  ASSERT_EQ(RegisterMD5FunctionOn(db.GetHandle()), kSQLOk);
  const char* secret = "pa'ss\x92word";
  CSQLStatement insert;
  insert.BeginInsert(s.table);
  ASSERT_TRUE(insert.AddValueMD5(s.b, secret));
  ASSERT_TRUE(insert.AddValueMD5(s.d, ""));  // nothing for an empty text
  insert.BuildInsert();
  EXPECT_EQ(Text(insert).find("pa"), std::string::npos) << Text(insert);
  ASSERT_EQ(db.Execute(insert), kSQLDone);
  EXPECT_EQ(Rows("SELECT count(*) FROM t WHERE b=MD5('pa''ss\x92word') AND d ISNULL"),
            std::vector<std::string>{"1"});

  CSQLStatement known;
  known.BeginInsert(s.table);
  known.AddValueMD5(s.b, "abc");
  known.BuildInsert();
  EXPECT_EQ(Text(known), "INSERT INTO t (b) VALUES('900150983cd24fb0d6963f7d28e17f72');\n");
}

TEST_F(SqlStatementBuildersDatabase, GetOrCreateId) {
  CSQLTable names("names", nullptr);
  CSQLColumn id, name, uses;
  id.DefineInteger(names, "id", nullptr, nullptr, "PRIMARY KEY AUTOINCREMENT");
  name.DefineTyped(names, "name", "VARCHAR(45)", nullptr);
  uses.DefineInteger(names, "uses", nullptr, nullptr, nullptr);
  ASSERT_TRUE(IsSQLSuccess(db.CreateTable(names)));

  int64_t first = 0, again = 0, empty = 0, hostile = 0, plain = 0;
  EXPECT_TRUE(IsSQLSuccess(db.GetOrCreateId(names, name, "O'Neil", first, &uses, 1)));
  EXPECT_TRUE(IsSQLSuccess(db.GetOrCreateId(names, name, "O'Neil", again, &uses, 2)));
  EXPECT_TRUE(IsSQLSuccess(db.GetOrCreateId(names, name, "", empty, &uses, 1)));
  EXPECT_TRUE(IsSQLSuccess(db.GetOrCreateId(names, name, "x' OR '1'='1", hostile, &uses, 1)));
  EXPECT_EQ(db.GetOrCreateId(names, name, "O'Neil", plain, nullptr, 1), kSQLRow);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(again, 1);
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(empty, 2);
  EXPECT_EQ(hostile, 3);
  EXPECT_EQ(Rows("SELECT id, name, uses FROM names ORDER BY id"),
            (std::vector<std::string>{"1|O'Neil|3", "2|_NA_|1", "3|x' OR '1'='1|1"}));
}

}  // namespace
