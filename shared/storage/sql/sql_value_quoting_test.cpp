#include "shared/storage/sql/sql_value_quoting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/storage/sql/testing/sql_builder_fixture.h"

namespace {

std::string Value(SQLValueRef value) {
  CXStr out;
  AppendSQLValue(out, value);
  return Text(out);
}

std::string Like(const char* pattern, bool wildcards) {
  CXStr out;
  AppendSQLLikePattern(out, pattern, wildcards);
  return Text(out);
}

TEST(SqlValueQuoting, LiteralsAreAlwaysQuotedAndParametersBare) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"O'Neil", "'O''Neil'"},
      {"''", "''''''"},
      {nullptr, "''"},
      {"", "''"},
      {"$_PRM1", "'$_PRM1'"},  // a text that looks like a placeholder stays a text
      {"(SELECT 1)", "'(SELECT 1)'"},
      {"a\x92"
       "b",
       "'a\x92"
       "b'"},  // Windows-1252 quotation mark: no SQL quote
  };
  for (const Case& c : cases) EXPECT_EQ(Value(c.text), c.expected) << c.expected;
  EXPECT_EQ(Value(SQLParameter{1}), "$_PRM1");
  EXPECT_EQ(Value(SQLParameter{12}), "$_PRM12");

  CXStr escaped;
  AppendSQLEscaped(escaped, nullptr);
  AppendSQLEscapedIf(escaped, 0, "skipped");
  AppendSQLEscapedIf(escaped, 3, "it's");
  EXPECT_EQ(Text(escaped), "it''s");
}

TEST(SqlValueQuoting, NegativeNumberNeverFormsACommentAfterMinus) {
  CXStr text("c=c-");
  AppendSQLNumber(text, -3);
  EXPECT_EQ(Text(text), "c=c-(-3)");
  CXStr plus("c=c+");
  AppendSQLNumber(plus, -3);
  EXPECT_EQ(Text(plus), "c=c+-3");
}

TEST(SqlValueQuoting, LikePatternTexts) {
  struct Case {
    const char* pattern;
    bool wildcards;
    const char* expected;
  };
  const Case cases[] = {
      {"a*b_c", true, "'a%b\\_c' ESCAPE '\\'"},
      {"a*b", true, "'a%b'"},
      {"?x%", true, "'_x\\%' ESCAPE '\\'"},
      {"O'N*", true, "'O''N%'"},
      {"a\\b*", true, "'a\\b%'"},                  // no escape clause: the backslash is literal
      {"a\\_*", true, "'a\\\\\\_%' ESCAPE '\\'"},  // with one it is doubled
      {"O'N%", false, "'O''N%'"},
      {nullptr, true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Like(c.pattern, c.wildcards), c.expected);
}

using SqlValueQuotingDatabase = SqlBuilderTest;

// Every hostile value, inserted and compared through AppendSQLValue, stays one value: the
// statement is a single statement, the stored text is the value up to its first zero byte,
// and the table is untouched otherwise.
TEST_F(SqlValueQuotingDatabase, HostileValuesRoundTripAsData) {
  ASSERT_EQ(Exec("CREATE TABLE t (x TEXT);"), SQLITE_OK);
  for (const std::string& value : HostileValues()) {
    ASSERT_EQ(Exec("DELETE FROM t;"), SQLITE_OK);
    CXStr insert("INSERT INTO t VALUES(");
    AppendSQLValue(insert, value.c_str());
    insert.Append(");");
    int code = 0;
    Rows(Text(insert), &code);
    ASSERT_EQ(code, SQLITE_DONE) << Text(insert);

    const std::string expected = value.c_str();  // ends at the first zero byte
    EXPECT_EQ(Rows("SELECT x FROM t"), std::vector<std::string>{expected});
    CXStr select("SELECT count(*) FROM t WHERE x=");
    AppendSQLValue(select, value.c_str());
    EXPECT_EQ(Rows(Text(select)), std::vector<std::string>{"1"}) << Text(select);
  }
}

// Wildcard patterns match exactly what the file-name wildcards mean, quotes and
// backslashes included, and never anything else.
TEST_F(SqlValueQuotingDatabase, LikePatternsMatchLiterally) {
  ASSERT_EQ(Exec("CREATE TABLE t (x TEXT);"), SQLITE_OK);
  const char* rows[] = {"a%b",     "axb",         "a_b",       "O'Neil",
                        "O'Brien", "back\\slash", "backslash", "x' OR '1'='1"};
  for (const char* row : rows) {
    CXStr insert("INSERT INTO t VALUES(");
    AppendSQLValue(insert, row);
    insert.Append(");");
    ASSERT_EQ(Exec(Text(insert)), SQLITE_OK);
  }
  struct Case {
    const char* pattern;
    std::vector<std::string> matches;
  };
  const Case cases[] = {
      {"a%b", {"a%b"}},
      {"a_b", {"a_b"}},
      {"a?b", {"a%b", "a_b", "axb"}},
      {"O'*", {"O'Brien", "O'Neil"}},
      {"back\\*", {"back\\slash"}},
      {"*' OR '1'='1", {"x' OR '1'='1"}},
      {"%' OR '1'='1", {}},
  };
  for (const Case& c : cases) {
    CXStr select("SELECT x FROM t WHERE x LIKE ");
    AppendSQLLikePattern(select, c.pattern, true);
    select.Append(" ORDER BY x");
    EXPECT_EQ(Rows(Text(select)), c.matches) << Text(select);
  }
}

}  // namespace
