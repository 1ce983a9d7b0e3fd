// Schema descriptors (CSQLTable, CSQLColumn, CSQLTrigger), the CREATE builders and
// CSQLDatabase::CreateTable against a real database and the sqlite3 shell's view of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/base/lists/xsz_list.h"
#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/storage/sql/sql_table.h"
#include "shared/storage/sql/sql_trigger.h"
#include "shared/storage/sql/testing/sql_builder_fixture.h"

namespace {

// Pins the exact SQL that table, column and trigger descriptors turn into, then runs such
// descriptors against a real database. Defining a column or setting a trigger attaches it to its
// table, so the order of column definitions is the order in the generated text. The text tests
// build with CSQLStatement and compare strings, while the database tests go through
// CSQLDatabase::CreateTable and read the outcome back with Shell and Rows. CreateTableText copies
// the table's options into the statement between the build and end calls.
std::string CreateTableText(CSQLTable& table) {
  CSQLStatement statement;
  statement.BuildCreateTable(table);
  statement.tableOptions.Assign(table.options);
  statement.EndCreateTable();
  return Text(statement);
}

TEST(SqlSchema, ColumnPredicatesAndTypes) {
  CSQLTable table("t", nullptr);
  CSQLColumn key, flag, name;
  key.DefineInteger(table, "a", nullptr, nullptr, "PRIMARY KEY AUTOINCREMENT");
  flag.DefineTyped(table, "f", "FLAG", nullptr);
  name.DefineTyped(table, "n", "VARCHAR(45) COLLATE NOCASE", "INDEX");
  // Positions count from 0 in order of definition, so key has 0 and flag has 1.
  EXPECT_EQ(flag.position, 1);
  EXPECT_TRUE(flag.IsFlag());
  // FLAG exists only in the descriptors; the SQL text declares such a column as INTEGER.
  EXPECT_STREQ(flag.GetSQLType(), "INTEGER");
  EXPECT_TRUE(key.IsPrimaryKey() && key.IsAutoIncrementKey() && !key.HasIndex());
  EXPECT_TRUE(name.HasIndex() && !name.IsPrimaryKey());
  EXPECT_TRUE(ContainsDot("t.a"));
  EXPECT_FALSE(ContainsDot("a"));
  // A null column is refused with 0 and adds nothing, so the count stays at the three defined
  // columns.
  EXPECT_EQ(table.AddColumn(nullptr), 0);
  EXPECT_EQ(table.columns.count, 3);
}

TEST(SqlSchema, CreateTableTexts) {
  CSQLTable referenced("u", nullptr);
  CSQLColumn referencedId;
  referencedId.DefineInteger(referenced, "id", nullptr, nullptr, nullptr);

  CSQLTable table("t", nullptr);
  CSQLColumn a, b;
  a.DefineInteger(table, "a", nullptr, nullptr, "PRIMARY KEY AUTOINCREMENT");
  // The numbers are the lengths of the texts that follow them: 1 for b, 11 for VARCHAR(45) and 5
  // for INDEX. INDEX leaves no trace in the table text, since an index needs its own CREATE INDEX.
  b.Define(table, 1, "b", &referenced, &referencedId, 11, "VARCHAR(45)", 5, "INDEX");
  table.AppendUnique(&b, nullptr, nullptr, nullptr, "REPLACE");
  EXPECT_EQ(CreateTableText(table),
            "CREATE TABLE IF NOT EXISTS t (a INTEGER PRIMARY KEY AUTOINCREMENT,b VARCHAR(45) "
            ",FOREIGN KEY(b) REFERENCES u(id), UNIQUE (b) ON CONFLICT REPLACE);");

  CSQLTable pairs("p", nullptr);
  CSQLColumn first, second, flag;
  first.DefineInteger(pairs, "a", nullptr, nullptr, "PRIMARY KEY");
  // SQL allows one PRIMARY KEY clause per table, so with two key columns the builder takes it out
  // of both and writes PRIMARY KEY(a, b) after the last column, ahead of the foreign keys.
  second.DefineInteger(pairs, "b", &referenced, &referencedId, "PRIMARY KEY");
  flag.DefineTyped(pairs, "f", "FLAG", nullptr);
  EXPECT_EQ(CreateTableText(pairs),
            "CREATE TABLE IF NOT EXISTS p (a INTEGER ,b INTEGER ,f INTEGER,PRIMARY KEY(a, b),"
            "FOREIGN KEY(b) REFERENCES u(id));");

  CSQLTable fullText;
  fullText.SetName("f", true);
  CSQLColumn subject, body;
  subject.DefineTyped(fullText, "a", "TEXT", nullptr);
  body.DefineTyped(fullText, "b", "TEXT", nullptr);
  CSQLStatement statement;
  statement.BuildCreateVirtualTable(fullText);
  statement.EndCreateVirtualTable();
  EXPECT_EQ(Text(statement), "CREATE VIRTUAL TABLE IF NOT EXISTS f USING fts3(a TEXT,b TEXT);");

  statement.BuildAddColumn(pairs, flag);
  EXPECT_EQ(Text(statement), "ALTER TABLE p ADD COLUMN f INTEGER;");
  CSQLColumn nocase;
  nocase.DefineTyped(pairs, "n", "VARCHAR(45) COLLATE NOCASE", "INDEX");
  // The index name joins ind, the table and the column: ind + p + n. The collation is lifted out
  // of the column's type and repeated in the index.
  statement.BuildCreateIndex(pairs, nocase, nullptr);
  statement.EndCreateIndex();
  EXPECT_EQ(Text(statement),
            "CREATE INDEX IF NOT EXISTS \"main\".\"indpn\" ON \"p\" (\"n\" COLLATE NOCASE ASC);");
  // A second column extends both the name, ind + p + a + n, and the column list.
  statement.BuildCreateIndex(pairs, first, &nocase);
  statement.EndCreateIndex();
  EXPECT_EQ(Text(statement),
            "CREATE INDEX IF NOT EXISTS \"main\".\"indpan\" ON \"p\" "
            "(\"a\",\"n\" COLLATE NOCASE ASC);");
}

TEST(SqlSchema, TriggerTexts) {
  CSQLTable table("t", nullptr);
  CSQLColumn counter, key;
  counter.DefineInteger(table, "c", nullptr, nullptr, nullptr);
  key.DefineInteger(table, "k", nullptr, nullptr, nullptr);

  CSQLTrigger onInsert;
  onInsert.Set(table, kSQLTriggerInsert, kSQLTriggerAfter, nullptr, nullptr);
  // With a null last argument the target row is found by rowid; passing a column, as the next call
  // does, matches on that column instead and gives t.k=new.k.
  onInsert.AppendTriggerUpdateCountIf(table, counter, 1, key, true, nullptr);
  onInsert.AppendTriggerUpdateCountIf(table, counter, -1, key, true, &key);
  onInsert.AppendTriggerUpdateCount(table, counter, 0, key, true, nullptr);
  EXPECT_EQ(Text(onInsert),
            "UPDATE t SET c=c+1 WHERE t.rowid=new.k;UPDATE t SET c=c-1 WHERE t.k=new.k;"
            "UPDATE t SET c=c+0 WHERE t.rowid=old.k;");

  CSQLTrigger onUpdate;
  onUpdate.Set(table, kSQLTriggerUpdate, kSQLTriggerBefore, &counter, "new.c>0");
  onUpdate.AppendTriggerUpdateFromIf(table, key, key, true, nullptr, counter);
  CXSZList columns, values;
  columns.AddCopy("c");
  // Values name columns of the row that fired the trigger, so k is written as new.k, while c in
  // the column list stays bare.
  values.AddCopy("k");
  onUpdate.AppendTriggerInsert(table, columns, values);
  onUpdate.AppendTriggerDelete(table, counter, key);
  onUpdate.AppendTriggerDeleteRow(table);
  EXPECT_EQ(Text(onUpdate),
            "UPDATE t SET k=t.c WHERE t.rowid=old.k;INSERT INTO t (c) VALUES (new.k);"
            "DELETE  FROM t WHERE t.c=old.k;DELETE  FROM t WHERE t.rowid=old.rowid;");
  EXPECT_EQ(table.triggers.count, 2);

  CSQLStatement statement;
  // Only the header comes from onUpdate, with the name made of trg + upd + t + c. The body is what
  // AppendStatement adds, so the text collected in onUpdate does not appear.
  statement.BeginTrigger(table, onUpdate.event, onUpdate.timing, onUpdate.column,
                         onUpdate.when.GetTextOrEmpty());
  statement.AppendStatement("SELECT 1");
  statement.EndTrigger();
  EXPECT_EQ(Text(statement),
            "CREATE TRIGGER IF NOT EXISTS trgupdtc BEFORE UPDATE OF c ON t FOR EACH ROW "
            "WHEN new.c>0 BEGIN SELECT 1; END");
}

// A small user database as its owner would describe it, in two versions: the second adds
// a flag column, a text column, an index and two triggers.
struct UserSchema {
  // Defines groups before users because group_id needs groups and groupId as its foreign key
  // target.
  explicit UserSchema(bool upgraded) {
    groups.Set("groups", nullptr);
    groupId.DefineInteger(groups, "uid", nullptr, nullptr, "PRIMARY KEY AUTOINCREMENT");
    groupName.DefineTyped(groups, "name", "VARCHAR(45)", nullptr);
    members.DefineInteger(groups, "members", nullptr, nullptr, nullptr);

    users.Set("users", nullptr);
    userId.DefineInteger(users, "uid", nullptr, nullptr, "PRIMARY KEY AUTOINCREMENT");
    userName.DefineTyped(users, "name", "VARCHAR(45) COLLATE NOCASE", upgraded ? "INDEX" : nullptr);
    userGroup.DefineInteger(users, "group_id", &groups, &groupId, nullptr);
    if (upgraded) {
      flags.DefineTyped(users, "flags", "FLAG", nullptr);
      note.DefineTyped(users, "note", "VARCHAR(45)", nullptr);
      added.Set(users, kSQLTriggerInsert, kSQLTriggerAfter, nullptr, nullptr);
      // The row prefix follows the event: this insert trigger matches groups.uid with
      // new.group_id, while the delete trigger below, given the same arguments otherwise, uses
      // old.group_id.
      added.AppendTriggerUpdateCountIf(groups, members, 1, userGroup, true, &groupId);
      removed.Set(users, kSQLTriggerDelete, kSQLTriggerAfter, nullptr, nullptr);
      removed.AppendTriggerUpdateCountIf(groups, members, -1, userGroup, true, &groupId);
    }
    // The true argument makes this a virtual full-text table, created with fts3 instead of a plain
    // CREATE TABLE.
    docs.SetName("docs", true);
    subject.DefineTyped(docs, "subject", "TEXT", nullptr);
    body.DefineTyped(docs, "body", "TEXT", nullptr);
  }
  // Stops at the first table that fails and returns its code, so later tables are not attempted.
  int32_t CreateAll(CSQLDatabase& db) {
    for (CSQLTable* table : {&groups, &users, &docs}) {
      const int32_t code = db.CreateTable(*table);
      if (!IsSQLSuccess(code)) return code;
    }
    return kSQLDone;
  }
  CSQLTable groups, users, docs;
  CSQLColumn groupId, groupName, members, userId, userName, userGroup, flags, note;
  CSQLColumn subject, body;
  CSQLTrigger added, removed;
};

using SqlSchemaDatabase = SqlBuilderTest;

TEST_F(SqlSchemaDatabase, CreateThenUpgradeAnOlderDatabase) {
  {
    UserSchema old(false);
    ASSERT_TRUE(IsSQLSuccess(old.CreateAll(db)));
    // The first group gets uid 1, which the user's group_id relies on. This version has no
    // triggers, so members stays 0 although the group has a user.
    ASSERT_EQ(Exec("INSERT INTO groups (name, members) VALUES('staff', 0);"
                   "INSERT INTO users (name, group_id) VALUES('O''Neil', 1);"),
              SQLITE_OK);
  }
  UserSchema current(true);
  ASSERT_TRUE(IsSQLSuccess(current.CreateAll(db)));
  // Owners create every table after every open: a second run changes nothing.
  ASSERT_TRUE(IsSQLSuccess(current.CreateAll(db)));

  // Columns added by the upgrade stand after group_id but ahead of the FOREIGN KEY clause, where
  // SQLite places them in the stored text.
  EXPECT_EQ(Shell(".schema users"),
            "CREATE TABLE users (uid INTEGER PRIMARY KEY AUTOINCREMENT,name VARCHAR(45) "
            "COLLATE NOCASE,group_id INTEGER, flags INTEGER, note VARCHAR(45),"
            "FOREIGN KEY(group_id) REFERENCES groups(uid));\n"
            "CREATE INDEX \"indusersname\" ON \"users\" (\"name\" COLLATE NOCASE ASC);\n"
            "CREATE TRIGGER trginsusers AFTER INSERT ON users FOR EACH ROW BEGIN UPDATE groups "
            "SET members=members+1 WHERE groups.uid=new.group_id; END;\n"
            "CREATE TRIGGER trgdelusers AFTER DELETE ON users FOR EACH ROW BEGIN UPDATE groups "
            "SET members=members-1 WHERE groups.uid=old.group_id; END;\n");
  EXPECT_EQ(Shell(".schema docs"),
            "CREATE VIRTUAL TABLE docs USING fts3(subject TEXT,body TEXT)\n"
            "/* docs(subject,body) */;\n");
  EXPECT_EQ(Shell("PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(Shell("PRAGMA foreign_key_check;"), "");

  // The old row kept its data; the new columns and triggers work.
  EXPECT_EQ(Rows("SELECT uid, name, group_id, flags, note FROM users"),
            std::vector<std::string>{"1|O'Neil|1|NULL|NULL"});
  ASSERT_EQ(Exec("INSERT INTO users (name, group_id, flags) VALUES('b', 1, 3);"
                 "INSERT INTO users (name, group_id) VALUES('c', 1);"
                 "DELETE FROM users WHERE name='b';"),
            SQLITE_OK);
  // The count starts at 0, gains 1 each for b and c and loses 1 when b is deleted: 0+1+1-1 = 1.
  // The first user predates the triggers and is not counted.
  EXPECT_EQ(Rows("SELECT members FROM groups"), std::vector<std::string>{"1"});
  // Matches despite the different case because the column itself was declared COLLATE NOCASE.
  EXPECT_EQ(Rows("SELECT name FROM users WHERE name='o''neil'"),
            std::vector<std::string>{"O'Neil"});
}

TEST_F(SqlSchemaDatabase, FailuresStopTheSequence) {
  CSQLTable bad("select", nullptr);  // a keyword: CREATE TABLE fails
  CSQLColumn indexed;
  indexed.DefineTyped(bad, "n", "TEXT", "INDEX");
  EXPECT_FALSE(IsSQLSuccess(db.CreateTable(bad)));

  CSQLTable table("t", nullptr);
  CSQLColumn column;
  column.DefineTyped(table, "n", "TEXT", "INDEX");
  CSQLTrigger broken, later;
  broken.Set(table, kSQLTriggerInsert, kSQLTriggerAfter, nullptr, nullptr);
  broken.Append("UPDATE nowhere SET");
  later.Set(table, kSQLTriggerDelete, kSQLTriggerAfter, nullptr, nullptr);
  later.AppendTriggerDeleteRow(table);
  EXPECT_FALSE(IsSQLSuccess(db.CreateTable(table)));
  // The table and its index are made before the triggers and stay in place when a trigger fails.
  // The broken trigger ends the sequence, so the valid one set after it is missing too.
  EXPECT_EQ(Rows("SELECT type, name FROM sqlite_master ORDER BY name"),
            (std::vector<std::string>{"index|indtn", "table|t"}));
}

}  // namespace
