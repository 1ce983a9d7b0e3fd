/*
 * Checks the SQL text built for full-text queries, then runs such queries against a real SQLite
 * table. The fixture fills a five-row table before each of its tests. Unranked queries are
 * compared with expected rows twice, once through the connection and once through a hand-typed
 * query in the sqlite3 shell. The ranked query runs only through the connection, because it needs
 * a rank function registered there first.
 */
#include "shared/storage/sql/sql_full_text_query.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_table.h"
#include "shared/storage/sql/testing/sql_builder_fixture.h"

namespace {

const CXStr kDocs("docs");
const CXStr kSubject("subject");
const CXStr kBody("body");

TEST(SqlFullTextQuery, Texts) {
  CSQLFullTextQuery query;
  // The table name is copied into the text at once, so a temporary will do; the rank name is also
  // kept as a pointer that EndFullTextRankQuery tests for null. Using two different names shows
  // that the rank name reaches matchinfo only.
  query.BeginFullTextRankQuery(CXStr("f"), &kDocs);
  // The first term ignores useAnd, so true adds nothing here; the false on the next term gives "
  // OR ".
  query.AddFullTextTerm(&kSubject, "x", true);
  query.AddFullTextTerm(&kBody, "y", false);
  query.EndFullTextRankQuery();
  EXPECT_EQ(Text(query),
            "SELECT rowid,rank(matchinfo(docs)) AS rank  FROM f WHERE f MATCH "
            "'subject:x OR body:y' ORDER BY rank DESC");

  // A term that ends with a quote still gets its connector behind it.
  CSQLFullTextQuery quoted;
  quoted.BeginFullTextRankQuery(kDocs, nullptr);
  quoted.AddFullTextTerm(nullptr, "o'", true);
  quoted.AddFullTextTerm(&kBody, "it's", true);
  quoted.EndFullTextRankQuery();
  EXPECT_EQ(Text(quoted), "SELECT rowid FROM docs WHERE docs MATCH 'o'' AND body:it''s'");
}

// A rank function for the tests: the number of phrase hits in the row, from matchinfo's
// default "pcx" form (phrases, columns, then three numbers per phrase and column of
// which the first is the hits in this row).
void CountHits(sqlite3_context* context, int, sqlite3_value** arguments) {
  const auto* info = static_cast<const unsigned int*>(sqlite3_value_blob(arguments[0]));
  const unsigned int phrases = info[0];
  const unsigned int columns = info[1];
  int hits = 0;
  // The hit counts start behind the two header numbers, three apart. For one phrase and two
  // columns, info[2] and info[5] are added: row 2 of docs gives 0 + 2 = 2 for "hello".
  for (unsigned int cell = 0; cell < phrases * columns; cell++) hits += info[2 + cell * 3];
  sqlite3_result_int(context, hits);
}

class SqlFullTextQueryDatabase : public SqlBuilderTest {
 protected:
  void SetUp() override {
    SqlBuilderTest::SetUp();
    docs.SetName("docs", true);
    subject.DefineTyped(docs, "subject", "TEXT", nullptr);
    body.DefineTyped(docs, "body", "TEXT", nullptr);
    ASSERT_TRUE(IsSQLSuccess(db.CreateTable(docs)));
    // Rowids follow the order of insertion, 1 to 5, and the expected rows below rely on that. The
    // last subject ends in a lone byte E9, which is not valid UTF-8.
    ASSERT_EQ(Exec("INSERT INTO docs VALUES('hello world', 'plain body');"
                   "INSERT INTO docs VALUES('second', 'hello hello again');"
                   "INSERT INTO docs VALUES('o''neil writes', 'it''s here');"
                   "INSERT INTO docs VALUES('drop', 'table docs -- x');"
                   "INSERT INTO docs VALUES('caf\xe9', 'world peace');"),
              SQLITE_OK);
  }

  // The rows of the built query and of the same query typed into the sqlite3 shell.
  void ExpectSameRowsAsTheShell(const CSQLFullTextQuery& query, const std::string& typed,
                                const std::vector<std::string>& expected) {
    // Only unranked queries fit here: a ranked one already ends in ORDER BY, and a second such
    // clause is a syntax error.
    std::vector<std::string> built = Rows(Text(query) + " ORDER BY rowid");
    EXPECT_EQ(built, expected) << Text(query);
    std::string shellRows;
    for (const std::string& row : expected) shellRows += row + "\n";
    EXPECT_EQ(Shell(typed + " ORDER BY rowid;"), shellRows) << typed;
  }

  CSQLTable docs;
  CSQLColumn subject, body;
};

TEST_F(SqlFullTextQueryDatabase, SameRowsAsTheShell) {
  struct Term {
    const CXStr* column;
    const char* term;
    bool useAnd;
  };
  struct Case {
    std::vector<Term> terms;
    const char* typed;
    std::vector<std::string> rows;
  };
  // The typed text has its quotes doubled by hand, independently of the builder. "hel*" finds
  // "hello" in rows 1 and 2; the DROP term finds row 4, whose words are spread over both columns.
  const Case cases[] = {
      {{{&kSubject, "hello", true}, {&kBody, "hello", false}},
       "SELECT rowid FROM docs WHERE docs MATCH 'subject:hello OR body:hello'",
       {"1", "2"}},
      {{{nullptr, "world", true}, {&kBody, "peace", true}},
       "SELECT rowid FROM docs WHERE docs MATCH 'world AND body:peace'",
       {"5"}},
      {{{&kSubject, "o'neil", true}},
       "SELECT rowid FROM docs WHERE docs MATCH 'subject:o''neil'",
       {"3"}},
      {{{nullptr, "\"it's here\"", true}},
       "SELECT rowid FROM docs WHERE docs MATCH '\"it''s here\"'",
       {"3"}},
      {{{nullptr, "hel*", true}}, "SELECT rowid FROM docs WHERE docs MATCH 'hel*'", {"1", "2"}},
      // SQL-looking terms only ever search for their words: unquoted, the first would
      // end the MATCH text and select every row.
      {{{nullptr, "x' OR rowid>0 --", true}},
       "SELECT rowid FROM docs WHERE docs MATCH 'x'' OR rowid>0 --'",
       {}},
      {{{nullptr, "'; DROP TABLE docs; --", true}},
       "SELECT rowid FROM docs WHERE docs MATCH '''; DROP TABLE docs; --'",
       {"4"}},
  };
  for (const Case& c : cases) {
    CSQLFullTextQuery query;
    query.BeginFullTextRankQuery(kDocs, nullptr);
    for (const Term& term : c.terms) query.AddFullTextTerm(term.column, term.term, term.useAnd);
    query.EndFullTextRankQuery();
    ExpectSameRowsAsTheShell(query, c.typed, c.rows);
  }
  // All five rows must remain, which shows that the DROP TABLE term was only searched for.
  EXPECT_EQ(Rows("SELECT count(*) FROM docs"), std::vector<std::string>{"5"});
}

TEST_F(SqlFullTextQueryDatabase, RankedQueryOrdersByRank) {
  // Functions belong to one connection, so rank must be registered on the one that runs the query.
  ASSERT_EQ(sqlite3_create_function(db.GetHandle(), "rank", 1, SQLITE_UTF8, nullptr, &CountHits,
                                    nullptr, nullptr),
            SQLITE_OK);
  CSQLFullTextQuery query;
  query.BeginFullTextRankQuery(kDocs, &kDocs);
  query.AddFullTextTerm(nullptr, "hello", true);
  query.EndFullTextRankQuery();
  // Row 2 has two hits and row 1 has one, so descending rank reverses the rowid order.
  EXPECT_EQ(Rows(Text(query)), (std::vector<std::string>{"2|2", "1|1"}));
}

}  // namespace
