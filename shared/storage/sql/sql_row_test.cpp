/*
 * Checks how CSQLRow writes rows, first as SQL text and then by running that text. The text test
 * compares complete statements for a new row, a keyed row and a row without columns. The database
 * test sends difficult values through an INSERT and an UPDATE and reads the table back. Both use
 * RowSchema, and as rows keep only pointers to its tables and columns, it has to outlive them.
 */
#include "shared/storage/sql/sql_row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/storage/sql/sql_table.h"
#include "shared/storage/sql/testing/sql_builder_fixture.h"

namespace {

// users (uid, name, kind) and kinds (id, label): a row looks its kind up by label.
struct RowSchema {
  // Each table gets its name before the columns are defined on it.
  RowSchema() {
    users.Set("users", nullptr);
    uid.DefineInteger(users, "uid", nullptr, nullptr, "PRIMARY KEY AUTOINCREMENT");
    name.DefineTyped(users, "name", "TEXT", nullptr);
    kind.DefineInteger(users, "kind", nullptr, nullptr, nullptr);
    kinds.Set("kinds", nullptr);
    id.DefineInteger(kinds, "id", nullptr, nullptr, "PRIMARY KEY");
    label.DefineTyped(kinds, "label", "TEXT", nullptr);
  }
  CSQLTable users, kinds;
  CSQLColumn uid, name, kind, id, label;
};

TEST(SqlRow, UpsertTexts) {
  RowSchema s;
  CSQLStatement statement;
  CSQLRow insert;
  insert.Set(&s.users, nullptr, nullptr);
  insert.AddText(&s.name, "O'Neil");
  insert.AddInt(&s.kind, -1);
  // A null column must take its value with it; a value left behind would shift the pairs or add a
  // third entry to VALUES.
  insert.AddText(nullptr, "ignored");
  insert.BuildUpsert(statement);
  EXPECT_EQ(Text(statement), "INSERT INTO users (name,kind) VALUES('O''Neil','-1');\n");

  CSQLRow update;
  update.SetInt64Key(&s.users, &s.uid, 42);
  update.AddText(&s.name, "(SELECT 1)");  // a text, whatever it begins with
  update.AddLookup(&s.kind, s.id, s.kinds, s.label, "it's");
  update.BuildUpsert(statement);
  EXPECT_EQ(Text(statement),
            "UPDATE users SET name='(SELECT 1)',kind=(SELECT id FROM kinds WHERE "
            "label='it''s') WHERE users.uid='42'");

  // The statement still holds the UPDATE text from above, so the empty result also shows that
  // BuildUpsert clears it.
  CSQLRow empty;
  empty.Set(&s.users, nullptr, nullptr);
  empty.BuildUpsert(statement);
  EXPECT_EQ(Text(statement), "");
}

using SqlRowDatabase = SqlBuilderTest;

TEST_F(SqlRowDatabase, UpsertsWriteHostileValuesAsData) {
  RowSchema s;
  ASSERT_TRUE(IsSQLSuccess(db.CreateTable(s.users)));
  ASSERT_TRUE(IsSQLSuccess(db.CreateTable(s.kinds)));
  // The doubled quotes store the label x' OR '1'='1 under id 5, which is exactly the text the
  // lookup below asks for.
  ASSERT_EQ(Exec("INSERT INTO kinds VALUES(5, 'x'' OR ''1''=''1');"
                 "INSERT INTO kinds VALUES(6, 'other');"),
            SQLITE_OK);
  for (const std::string& value : HostileValues()) {
    // Each round starts with an empty table, so the single row read back and the change count of 1
    // belong to this value.
    ASSERT_EQ(Exec("DELETE FROM users;"), SQLITE_OK);
    CSQLStatement statement;
    CSQLRow insert;
    insert.Set(&s.users, nullptr, nullptr);
    insert.AddText(&s.name, value.c_str());
    insert.AddLookup(&s.kind, s.id, s.kinds, s.label, "x' OR '1'='1");
    insert.BuildUpsert(statement);
    ASSERT_EQ(db.Execute(statement), kSQLDone) << Text(statement);
    // AddText takes a C string, so the expected text is cut at the first zero byte in the same
    // way.
    const std::string stored = value.c_str();
    EXPECT_EQ(Rows("SELECT name, kind FROM users"), std::vector<std::string>{stored + "|5"});

    CXStr key(value.c_str());
    CSQLRow update;
    // The difficult value now serves as the key, and the UPDATE has to find precisely the row that
    // was just inserted with it.
    update.Set(&s.users, &s.name, &key);
    // Run as a subquery this would store "other"; the row must hold the text itself.
    update.AddText(&s.name, "(SELECT label FROM kinds WHERE id=6)");
    update.BuildUpsert(statement);
    int32_t changes = 0;
    ASSERT_EQ(db.Execute(statement, &changes), kSQLDone) << Text(statement);
    EXPECT_EQ(changes, 1) << Text(statement);
    EXPECT_EQ(Rows("SELECT name FROM users"),
              std::vector<std::string>{"(SELECT label FROM kinds WHERE id=6)"});
  }
}

}  // namespace
