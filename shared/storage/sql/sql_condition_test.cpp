/*
 * Checks the exact SQL text that the condition builders write, then runs some of that text against
 * a real database to see which rows it selects. The text tests build into fresh conditions and
 * compare strings, so spacing, quoting and the place of each connector are all part of the
 * contract. The database tests use the SqlBuilderTest fixture: they create and fill a table
 * through Exec, put a built condition behind WHERE and compare what Rows returns. They cover what
 * a string comparison can't show, such as a quoted value staying a value and two different
 * spellings selecting the same rows.
 */
#include "shared/storage/sql/sql_condition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/base/lists/fixed_array.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/storage/sql/sql_sub_query.h"
#include "shared/storage/sql/testing/sql_builder_fixture.h"

namespace {

// Shared by the tests and passed by address, because a null table or column has a meaning of its
// own: no qualifier, or "rowid".
const CXStr kTable("t");
const CXStr kName("name");
const CXStr kFlags("flags");

TEST(SqlCondition, ConnectorsParenthesesAndRawTerms) {
  CSQLCondition condition;
  condition.AppendSQLEqualsText(nullptr, &kName, "O'Neil", true, true);
  EXPECT_EQ(Text(condition), "name='O''Neil' COLLATE NOCASE");
  condition.AppendSQLEqualsText(nullptr, &kName, "x", false, false);
  EXPECT_EQ(Text(condition), "name='O''Neil' COLLATE NOCASE OR name='x'");

  // The connector in front of "NOT (" is still written, since the flag is cleared only after it.
  condition.Open(true, true);
  EXPECT_FALSE(condition.NeedsConnector());
  condition.AddRawTerm("a=1", true);  // no connector right after Open, flag stays clear
  // The flag is still clear here, so this term gets no connector either; being an ordinary term,
  // it sets the flag again.
  condition.AppendSQLEqualsNumber(&kTable, &kFlags, false, 3, true);
  condition.Close();
  condition.AppendSQLRowIdEquals(&kTable, 7, true);
  // The text is compared and never executed, so "a=1t.flags!=3" running together is the expected
  // proof that the raw term left the flag clear.
  EXPECT_EQ(Text(condition),
            "name='O''Neil' COLLATE NOCASE OR name='x' AND NOT (a=1t.flags!=3) AND "
            "t.rowid='7'");

  // The other raw forms leave the flag alone as well.
  CSQLCondition raw;
  raw.Open(true, false);
  raw.AddCompareText("length(name)", ">", "3", true, false);
  // With neither table nor column the head falls back to "rowid".
  raw.AddEqualsNumberRaw(nullptr, nullptr, 5, true);
  raw.AddLikeExpression("lower(name)", "a%", true);
  EXPECT_EQ(Text(raw), "(length(name)>'3'rowid=5lower(name) LIKE 'a%'");
}

TEST(SqlCondition, TermTexts) {
  // The builders are lambdas without captures, which convert to a plain function pointer; they can
  // still use kTable, kName and kFlags because those have static storage.
  struct Case {
    void (*build)(CSQLCondition&);
    const char* expected;
  };
  // In the bit tests the value is first cut by the mask: 6 and 3 give 2, hence "flags&2=2", while
  // ">" keeps the 6 and masks the column instead. For bitmask type 1, value 2 under mask 3 lists
  // the sub-masks 2 and 3; value 4 shares no bit with mask 3, so the list is (0).
  const Case cases[] = {
      {[](CSQLCondition& c) {
         // A parameter is written bare, while the next case passes the same characters as a
         // literal and must get them quoted.
         c.AppendSQLEqualsText(nullptr, &kName, SQLParameter{1}, true, false);
       },
       "name=$_PRM1"},
      {[](CSQLCondition& c) { c.AppendSQLEqualsText(nullptr, &kName, "$_PRM1", true, false); },
       "name='$_PRM1'"},
      {[](CSQLCondition& c) { c.AddEqualsOrIsNull(&kName, nullptr, true, true); }, "name ISNULL"},
      {[](CSQLCondition& c) { c.AppendSQLCompareText(&kTable, &kName, ">=", "b'", true, true); },
       "t.name>='b''' COLLATE NOCASE"},
      {[](CSQLCondition& c) { c.AppendSQLEqualsInt64(&kFlags, -5, true); }, "flags='-5'"},
      {[](CSQLCondition& c) { c.AddLike(&kTable, &kName, "it's%", true); }, "t.name LIKE 'it''s%'"},
      {[](CSQLCondition& c) { c.AddFunctionTerm("IWILD", nullptr, &kName, "a'*", true, true); },
       "NOT IWILD(name,'a''*')"},
      {[](CSQLCondition& c) {
         c.AddFunctionTermReversed("IWILD", "a'*", &kTable, &kName, true, false);
       },
       "IWILD('a''*',t.name)"},
      {[](CSQLCondition& c) { c.AppendSQLRange(nullptr, &kFlags, 0, 9, true); }, "(flags<9)"},
      {[](CSQLCondition& c) { c.AppendSQLRange(&kTable, &kFlags, 5, 9, true); },
       "(t.flags>5 AND t.flags<9)"},
      {[](CSQLCondition& c) {
         c.AppendSQLJoinTerm(&kTable, nullptr, false, &kName, &kFlags, true);
       },
       "t.rowid!=name.flags"},
      {[](CSQLCondition& c) {
         // The collation belongs to the column, so it comes before NOT IN.
         c.AppendSQLInSubquery(&kTable, &kName, false, "SELECT 1", true, false);
       },
       "t.name COLLATE NOCASE NOT IN (SELECT 1)"},
      {[](CSQLCondition& c) {
         c.AppendSQLInSubqueryFunc("lower", nullptr, &kName, true, "SELECT 1", true, true);
       },
       "lower(name) IN (SELECT 1)"},
      {[](CSQLCondition& c) {
         c.AppendSQLInSubSelectColumn(&kTable, &kName, false, &kName, &kFlags, true);
       },
       "t.name NOT IN (SELECT name.flags FROM name)"},
      {[](CSQLCondition& c) { c.AddCompareSubquery(nullptr, &kFlags, "SELECT 2", false, true); },
       "flags!=(SELECT 2)"},
      {[](CSQLCondition& c) {
         // "&" writes no comparison: a nonzero result already counts as true in SQL.
         c.AddNumericTerm(&kTable, &kFlags, "&", 4, true, false, kSQLNoDefault);
       },
       "t.flags&4"},
      {[](CSQLCondition& c) { c.AddNumericTermPlain(&kFlags, "&=", 4, true, false); }, "flags&4=4"},
      {[](CSQLCondition& c) { c.AddNumericTermPlain(&kFlags, "&=0", 4, true, true); },
       "NOT flags&4=0"},
      {[](CSQLCondition& c) { c.AddNumericTerm(nullptr, &kFlags, "=", 3, true, false, 0); },
       "ifnull(flags,0)=3"},
      {[](CSQLCondition& c) {
         // 2^40 does not fit in 32 bits, so this fails if the value is narrowed on its way into
         // the text.
         c.AppendSQLNumericTerm64Plain(&kFlags, "<", 1LL << 40, true, false);
       },
       "flags<1099511627776"},
      {[](CSQLCondition& c) { c.AppendSQLBitTest(nullptr, &kFlags, "&=", 6, 3, true, false); },
       "flags&2=2"},
      {[](CSQLCondition& c) { c.AppendSQLBitTest64(nullptr, &kFlags, ">", 6, 3, true, false); },
       "flags&3>6"},
      {[](CSQLCondition& c) { c.AppendSQLBitmaskTerm(nullptr, &kFlags, 0, 5, 0, 0, true, false); },
       "flags&5=5"},
      {[](CSQLCondition& c) { c.AppendSQLBitmaskTerm(nullptr, &kFlags, 1, 2, 0, 3, true, false); },
       "flags IN (2,3)"},
      {[](CSQLCondition& c) { c.AppendSQLBitmaskTerm(nullptr, &kFlags, 1, 4, 0, 3, true, false); },
       "flags IN (0)"},
      {[](CSQLCondition& c) { c.AppendSQLBitmaskTerm(nullptr, &kFlags, 1, 4, 0, 0, true, false); },
       "flags&4"},
      {[](CSQLCondition& c) { c.AppendSQLBitmaskTerm(nullptr, &kFlags, 2, 1, 3, 0, true, false); },
       "flags&3=1"},
      {[](CSQLCondition& c) { c.AppendSQLBitmaskTerm(nullptr, &kFlags, 3, 8, 0, 0, true, true); },
       "NOT flags&8=0"},
      {[](CSQLCondition& c) { c.AppendSQLBitmaskTerm(nullptr, &kFlags, 9, 8, 0, 0, true, true); },
       ""},
      {[](CSQLCondition& c) {
         c.AddDateTerm(&kTable, &kFlags, ">=", 1055876580, true, false, kSQLNoDefault);
       },
       "t.flags>='2003-06-17T19:03:00Z'"},
      {[](CSQLCondition& c) { c.AddDateTerm(nullptr, &kFlags, "<", 0, true, false, 86400); },
       "ifnull(flags,'1970-01-02T00:00:00Z')<'1970-01-01T00:00:00Z'"},
      {[](CSQLCondition& c) {
         c.AddDateTerm(nullptr, &kFlags, "&", 0, true, false, kSQLNoDefault);
       },
       "flags"},
      {[](CSQLCondition& c) {
         // The count is the first argument, but SQL's comma form puts the offset first: (10, 20)
         // becomes "20,10".
         c.SetOrderBy("name", false);
         c.SetLimit(10, 20);
       },
       " ORDER BY name DESC LIMIT 20,10"},
  };
  // A new condition for each case keeps the text empty at the start, so no connector from an
  // earlier case shows up.
  for (const Case& c : cases) {
    CSQLCondition condition;
    c.build(condition);
    EXPECT_EQ(Text(condition), c.expected);
  }
  CXStr groupBy;
  AppendSQLGroupBy(groupBy, &kTable, kName, false);
  EXPECT_EQ(Text(groupBy), " GROUP BY t.name COLLATE NOCASE");
}

TEST(SqlCondition, InLists) {
  CIntArray numbers(2);
  // Index -1 appends. The repeated 5 and the unsorted order check that the term removes duplicates
  // and sorts: 5,0,5,2 becomes 0,2,5.
  for (int32_t value : {5, 0, 5, 2}) numbers.SetAtGrow(-1, value);
  CSQLCondition condition;
  condition.AppendSQLInIntArray(nullptr, &kFlags, true, numbers, true);
  EXPECT_EQ(Text(condition), "flags IN (0,2,5)");

  // An array kept sorted under another order is sorted again.
  CIntArray descending(2);
  for (int32_t value : {9, 4, 4, -1}) descending.SetAtGrow(-1, value);
  // Reversed operands give descending order, so the array is 9,4,4,-1 when the term receives it.
  descending.compare = [](const int32_t* a, const int32_t* b) { return *b - *a; };
  descending.Sort();
  CSQLCondition sorted;
  sorted.AppendSQLInIntArray(&kTable, &kFlags, false, descending, true);
  EXPECT_EQ(Text(sorted), "t.flags NOT IN (-1,4,9)");

  CXSZList texts;
  texts.AddCopy("O'Neil");
  texts.AddCopy("x");
  CSQLCondition list;
  list.AppendSQLInList(&kName, false, texts, true);
  EXPECT_EQ(Text(list), "name NOT IN ('O''Neil','x')");
  CSZList plain;
  CSQLCondition empty;
  empty.AppendSQLInTextListPlain(&kName, true, plain, true);
  EXPECT_EQ(Text(empty), "name IN ('')");

  // Unlike the int array, 64-bit values keep their stored order, so -3 stays behind the larger
  // number.
  CInt64FixedArray big(2);
  big.SetAtGrow(-1, int64_t{1} << 40);
  big.SetAtGrow(-1, -3);
  CSQLCondition quoted;
  quoted.AppendSQLInQuotedInt64(&kTable, &kFlags, true, big, true);
  quoted.AppendSQLInNumbers(&kFlags, big, false);
  EXPECT_EQ(Text(quoted), "t.flags IN ('1099511627776','-3') OR flags IN (1099511627776,-3)");
}

TEST(SqlCondition, NextPowerOfTwo) {
  // 0x80000001 would need 2^32, which a uint32_t can't hold, so the result is 0.
  const uint32_t cases[][2] = {
      {0, 0}, {1, 1}, {3, 4}, {4, 4}, {1799, 2048}, {0x80000000u, 0x80000000u}, {0x80000001u, 0}};
  for (const auto& c : cases) EXPECT_EQ(NextPowerOfTwo(c[0]), c[1]) << c[0];
}

using SqlConditionDatabase = SqlBuilderTest;

// Each hostile value selects exactly its own row (or, past a zero byte, the row of the
// text before it) through the quoted terms, and nothing else runs.
TEST_F(SqlConditionDatabase, HostileValuesSelectOnlyTheirRow) {
  ASSERT_EQ(Exec("CREATE TABLE t (name TEXT, flags INTEGER);"
                 "INSERT INTO t VALUES('other', 1);"),
            SQLITE_OK);
  const std::vector<std::string> values = HostileValues();
  for (const std::string& value : values) {
    CXStr insert("INSERT INTO t VALUES(");
    // Passing c_str() ends the value at its first zero byte, so only the text before it is stored.
    AppendSQLValue(insert, value.c_str());
    insert.Append(", 2);");
    ASSERT_EQ(Exec(Text(insert)), SQLITE_OK);
  }
  // Runs after all rows are in, so a condition that matches too much returns extra rows and fails.
  for (const std::string& value : values) {
    // The same cut as on insert. Exactly one row is expected back, so the cut texts must differ
    // from each other and from 'other'.
    const std::string stored = value.c_str();
    CSQLCondition equals;
    equals.AppendSQLEqualsText(&kTable, &kName, value.c_str(), true, false);
    CSQLCondition function;
    // instr('value',name) is nonzero for each row whose name occurs inside the value, so the
    // equality term is needed to narrow it to one row.
    function.AddFunctionTermReversed("instr", value.c_str(), nullptr, &kName, true, false);
    function.AppendSQLCompareText(nullptr, &kName, "=", value.c_str(), true, false);
    CXSZList list;
    list.AddCopy(value.c_str());
    CSQLCondition in;
    in.AppendSQLInList(&kName, true, list, true);
    CSQLCondition like;
    like.AddLike(nullptr, &kName, value.c_str(), true);
    // A value containing % or _ acts as a wildcard pattern and may match other rows; the equality
    // leaves just its own.
    like.AddCompareText("name", "=", value.c_str(), true, false);
    for (const CSQLCondition* condition : {&equals, &function, &in, &like}) {
      const std::string sql = "SELECT name FROM t WHERE " + Text(*condition);
      EXPECT_EQ(Rows(sql), std::vector<std::string>{stored}) << sql;
    }
  }
  // The extra one is the 'other' row. A different count would mean that a value had run as SQL and
  // added or removed rows.
  EXPECT_EQ(Rows("SELECT count(*) FROM t"),
            std::vector<std::string>{std::to_string(values.size() + 1)});
}

// A mask with many bits is written as the arithmetic test, which selects the same rows
// as the list of its sub-masks would.
TEST_F(SqlConditionDatabase, WideBitmaskSelectsWhatTheListWould) {
  ASSERT_EQ(Exec("CREATE TABLE t (flags INTEGER);"), SQLITE_OK);
  // Bits 0 to 16 and bit 18; bit 17 is left out on purpose to give a gap inside the mask.
  const int32_t mask = 0x5FFFF;  // 18 bits
  const int32_t value = 0x40003;
  // 0 and 4 have none of the value's bits; 0x20000, 0x7FFFF, 0x100000003 and -1 have bits outside
  // the mask.
  for (int64_t flags :
       {0LL, 1LL, 2LL, 3LL, 4LL, 0x40000LL, 0x20000LL, 0x5FFFFLL, 0x7FFFFLL, 0x100000003LL, -1LL}) {
    ASSERT_EQ(Exec("INSERT INTO t VALUES(" + std::to_string(flags) + ");"), SQLITE_OK);
  }
  CSQLCondition condition;
  condition.AppendSQLBitmaskTerm(nullptr, &kFlags, 1, value, 0, mask, true, false);
  // -393216 is ~0x5FFFF. Being negative, it extends with ones to 64 bits, so bits above 31 are
  // rejected too, as in 0x100000003.
  EXPECT_EQ(Text(condition), "(flags&-393216=0 AND flags&262147!=0)");
  // The sub-masks that share a bit with the value: a row belongs when it has no bit
  // outside the mask and one of the value's bits.
  const std::vector<std::string> expected{"1", "2", "3", "262144", "393215"};
  EXPECT_EQ(Rows("SELECT flags FROM t WHERE " + Text(condition) + " ORDER BY flags"), expected);
  // The list written out the long way: mask AND i for every i below the next power of
  // two that shares a bit with value and mask.
  std::string list;
  // The bound is 0x80000, so i also takes values with bit 17 set; mask & i drops that bit and
  // yields duplicates, which IN ignores. The list has 458752 entries, against two short
  // comparisons in the arithmetic form.
  for (uint32_t i = 0; i < NextPowerOfTwo(mask); i++) {
    if ((value & i & mask) != 0) list += (list.empty() ? "" : ",") + std::to_string(mask & i);
  }
  EXPECT_EQ(Rows("SELECT flags FROM t WHERE flags IN (" + list + ") ORDER BY flags"), expected);

  // Two mask bits are few enough for the list form, here "flags IN (2,3)".
  CSQLCondition narrow;
  narrow.AppendSQLBitmaskTerm(nullptr, &kFlags, 1, 2, 0, 3, true, false);
  EXPECT_EQ(Rows("SELECT flags FROM t WHERE " + Text(narrow) + " ORDER BY flags"),
            (std::vector<std::string>{"2", "3"}));
}

TEST_F(SqlConditionDatabase, SubqueryOperand) {
  ASSERT_EQ(Exec("CREATE TABLE t (name TEXT, flags INTEGER);"
                 "CREATE TABLE u (name TEXT, kind TEXT);"
                 "INSERT INTO t VALUES('a', 1), ('B', 2), ('c', 3);"
                 "INSERT INTO u VALUES('A', 'x''y'), ('b', 'z'), ('c', '$_PRM1');"),
            SQLITE_OK);
  const CXStr user("u");
  const CXStr kind("kind");
  CSQLSubQuery subquery;
  subquery.BeginSelect(true);
  // Besides selecting u.name, this call adds the condition u.kind='x''y', which the next term
  // joins with OR.
  subquery.AddSelectColumn(&user, kName, &kind, "x'y", nullptr);
  subquery.condition.AppendSQLEqualsText(&user, &kind, "$_PRM1", false, false);
  // Given before AppendFromWhereGroup, yet it ends up last in the text, behind FROM and WHERE.
  subquery.AddOrderBy(kName, &user, true, true);
  subquery.AppendFromWhereGroup();
  EXPECT_EQ(Text(subquery),
            "SELECT DISTINCT u.name FROM u WHERE u.kind='x''y' OR u.kind='$_PRM1'  "
            "ORDER BY u.name");
  CSQLCondition condition;
  // The subquery yields 'A' and 'c'. Case-insensitive matching lets 'a' find 'A'; 'B' stays out
  // because the row 'b' has kind 'z'.
  condition.AddInSubquery(&kName, subquery, true, false);
  EXPECT_EQ(Rows("SELECT name FROM t WHERE " + Text(condition) + " ORDER BY name"),
            (std::vector<std::string>{"a", "c"}));
}

}  // namespace
