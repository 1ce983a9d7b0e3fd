// The XML query parser: one table of queries with the groups they compile to (path and
// postfix tokens with field id, type and scoring flag) or the error they end in (code,
// text, offset); the path rules; the self-test; and the well-formedness of every list
// the parser accepts, over a stream of generated queries.
#include "archiveindex/fulltext/xpath_query.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archiveindex/fulltext/field_ref_table.h"

namespace {

// The fields the queries resolve against, ids 1 to 10 in this order.
struct Field {
  const char* path;
  int32_t type;
};
constexpr Field kFields[] = {
    {"/books/book/author", 1},
    {"/books/book/title", 1},
    {"/books/book/author/@name", 1},
    {"/books/book/content", 1},
    {"/books/book/@date", 4},
    {"/file/@sbj", 1},
    {"/file/@size", 6},
    {"/documents/document/item/title", 1},
    {"/documents/document/item/link", 5},
    {"/archive/file/@sbj", 1},
};

std::unique_ptr<CFieldRefTable> MakeFields() {
  // Ids follow the order of the AddNew calls, and the expected texts below contain them:
  // "=5:128323/4+" is a condition on the fifth row, "/books/book/@date", whose type is 4. A new
  // field therefore goes at the end; one put in the middle shifts the ids of those after it.
  auto table = std::make_unique<CFieldRefTable>(true, false);
  for (const Field& field : kFields) table->AddNew(field.path, field.type, 0, nullptr);
  return table;
}

// "path{tokens}" per group, joined by " | "; an operand token is its kind, field id, ':',
// text, '/', type and '+' when it scores; an operator is its kind.
std::string Render(const CXPathGroups& groups) {
  std::string out;
  for (const auto& group : groups) {
    // The separator depends on the text so far, not on an index. That works because even a group
    // with an empty path and no tokens adds "{}".
    if (!out.empty()) out += " | ";
    out += std::string(group->path.GetTextOrEmpty()) + "{";
    for (size_t index = 0; index < group->tokens.size(); index++) {
      const CXPathToken& token = group->tokens[index];
      if (index > 0) out += ' ';
      // An operator stands for the operands before it and has no field or text worth comparing, so
      // its kind alone is printed.
      if (std::string("&|^!").find(token.kind) != std::string::npos) {
        out += token.kind;
        continue;
      }
      // A scoring "=" token on field 1 with text "test" and type 1 comes out as "=1:test/1+".
      // Quotes that the parser keeps in the text show up too, as in "=1:"test"/1+".
      out += token.kind + std::to_string(token.fieldId) + ":" + token.text.GetTextOrEmpty() + "/" +
             std::to_string(token.fieldType) + (token.scoring != 0 ? "+" : "");
    }
    out += "}";
  }
  return out;
}

struct ParseCase {
  const char* query;
  int32_t code;
  const char* expected;  // the rendered groups, or the error text
  // Compared only when the expected code is not 0; the rows that succeed carry 0 here.
  int32_t offset;        // the error offset
};

// Tokens are in postfix order: operands first, then the operator that joins them. "a or b and c"
// gives a b | c &, that is (a or b) and c, since "and" does not bind tighter than "or". A phrase
// such as "some words" becomes its words joined by &, then a "p" token with the full text, joined
// by another &. Offsets count from 0 at the start of the query: "/books/book[author ftcontains
// test]" fails at 30, where "test" begins, and "/books/book/title" at 17, its length.
const ParseCase kParseCases[] = {
    // The program's sample forms.
    {"/books/book[author=test]", 0, "/books/book{=1:test/1+}", 0},
    {"/books/book[(author=\"test\" and ((author=\"yes\" and author=\"no\")))]", 0,
     "/books/book{=1:\"test\"/1+ =1:\"yes\"/1+ =1:\"no\"/1+ & &}", 0},
    {"/books/book[(author=\"test\" and ((((author=\"yes\" or author=\"no\")))) and author=\"maybe\")]", 0,
     "/books/book{=1:\"test\"/1+ =1:\"yes\"/1+ =1:\"no\"/1+ | & =1:\"maybe\"/1+ &}", 0},
    {"/books/book[@date=128323] | /books/book/[author=test1]/@name", 0,
     "/books/book{=5:128323/4+} | /books/book//@name{=1:test1/1+}", 0},
    {"/documents/document/item/[link=linkstring2 and link=linkstring1]/title", 0,
     "/documents/document/item//title{=9:linkstring2/5+ =9:linkstring1/5+ &}", 0},
    // One precedence, left to right; "not" binds to what follows.
    {"/books/book[author=a or title=b and content=c]", 0, "/books/book{=1:a/1+ =2:b/1+ | =4:c/1+ &}", 0},
    {"/books/book[not author=a and title=b]", 0, "/books/book{=1:a/1+ ! =2:b/1+ &}", 0},
    {"/books/book[author=a and not title=b]", 0, "/books/book{=1:a/1+ =2:b/1+ ! &}", 0},
    {"/books/book[not (author=a or title=b)]", 0, "/books/book{=1:a/1+ =2:b/1+ | !}", 0},
    {"/books/book[author = a xor title!=b]", 0, "/books/book{=1:a/1+ N2:b/1+ ^}", 0},
    {"/books/book[author=a][title=b]/x", 0, "/books/book/x{=1:a/1+ =2:b/1+ &}", 0},
    {"/books/book[(author=a) title=b]", 0, "/books/book{=1:a/1+ =2:b/1+ &}", 0},
    {"/books/book[(author=a) not title=b]", 0, "/books/book{=1:a/1+ =2:b/1+ ! &}", 0},
    // Full-text operands: quoted, grouped and braced.
    {"/books/book[author ftcontains \"test\"]", 0, "/books/book{F1:test/1}", 0},
    {"/books/book[title FTCONTAINS \"some words\" with stemming]", 0,
     "/books/book{F2:some/1 F2:words/1 & p2:some words/0+ &}", 0},
    {"/documents/document/item/[title ftcontains (\"some\" weight 0.2) && (\"text\" weight 0.8)]/title", 0,
     "/documents/document/item//title{F8:some/1 F8:text/1 &}", 0},
    {"/books/book[title ftcontains {\"red car\", blue} all]", 0,
     "/books/book{F2:blue/1+ F2:red/1 F2:car/1 & p2:red car/0+ & &}", 0},
    {"/books/book[title ftcontains {\"red car\", blue} all word]", 0,
     "/books/book{F2:blue/1+ F2:red/1+ F2:car/1+ & &}", 0},
    {"/books/book[title ftcontains {\"red car\", blue} any word]", 0,
     "/books/book{F2:blue/1+ F2:red/1+ F2:car/1+ | |}", 0},
    {"/books/book[title ftcontains {\"red car\", blue}]", 0,
     "/books/book{F2:blue/1+ F2:red/1 F2:car/1 & p2:red car/0+ & |}", 0},
    {"/books/book[title ftcontains {b, a, b} any]", 0, "/books/book{F2:a/1+ F2:b/1+ |}", 0},
    {"/books/book[title ftcontains {quick brown, fox} phrase]", 0,
     "/books/book{F2:quick/1 F2:brown/1 & F2:fox/1 & p2:quick brown fox /0+ &}", 0},
    {"/books/book[title ftcontains \"a\" || (\"b\" && \"c\") ^^ \"d\"]", 0,
     "/books/book{F2:a/1 F2:b/1 F2:c/1 & | F2:d/1 ^}", 0},
    // Paths: a leading predicate, descendant and wildcard steps, normalisation, a path
    // that names several fields (joined by "or"), ranges taken as written.
    {"[/file/@sbj ftcontains {report, budget}]", 0,
     "{F6:budget/1+ F6:report/1+ | F10:budget/1+ F10:report/1+ | |}", 0},
    {"[/file/@size=0-1536]", 0, "{=7:0-1536/6+}", 0},
    {"/books/book[author/@name=smith]", 0, "/books/book{=1:smith/1+ =3:smith/1+ |}", 0},
    {"/books/*[author=a]", 0, "/books/*{=1:a/1+}", 0},
    {"/books/book/x[../title=a and parent::content=b]", 0, "/books/book/x{=2:a/1+ =4:b/1+ &}", 0},
    {"/books/book[SELF::title/.=a]", 0, "/books/book{=2:a/1+}", 0},
    // Errors.
    {"/books/book[author ftcontains test]", -6, "Missing operand", 30},
    {"/documents/document/item/[title ftcontains atitle || btitle]/title", -6, "Missing operand", 43},
    {"/books/book/title", -6, "Missing Operand", 17},
    {"/books/book[author=a] | /books/book", -6, "Missing Operand", 35},
    {"/books/book[author like test]", -5, "Unknown Operator: like", 19},
    {"/books/book[author]", -5, "Unknown Operator: ", 18},
    {"/books/book[title ftcontains \"cats and dogs\"]", -4, "Bad format operand", 34},
    {"/books/book[title ftcontains \"\"]", -4, "Bad format operand", 29},
    {"/books/book[title ftcontains {a, b]", -7, "Mismatched brace }", 34},
    {"/books/book[title ftcontains { , } all]", -4, "Bad format operand", 29},
    {"/books/book[]", -4, "", 12},
    {"/books/book[ ]", -4, "", 13},
    {"/books/book[author=a and ]", -4, "", 25},
    {"/books/book[()]", -4, "", 13},
    {"/books/book]", -7, "Mismatched predicate brace:]", 11},
    {"/books/book[author=a]]x", -7, "Mismatched predicate brace:author=a]]x", 12},
    {"/books/book[(author=test]", -5, "Mismatched brace:(author=test", 12},
    {"/books/book[author=a) or title=b]", -5, "Mismatched brace:author=a", 20},
    {"/books/book[author ftcontains (\"a\" || \"b\"]", -5, "Mismatched brace: (\"a\" || \"b\"", 30},
    {"/books/book[writer=x]", -13, "Unknown node: /books/book/writer", 18},
    {"/books/book[author=a]|/books/book[title=b]", -13, "Unknown node: /books/book|/books/book/title", 39},
    {"/books/book/au[thor=a]", -13, "Unknown node: /books/book/au/thor", 19},
};

TEST(XPathQuery, QueriesCompileToTheirGroupsOrEndInTheirErrors) {
  std::unique_ptr<CFieldRefTable> fields = MakeFields();
  // One parser serves all rows in turn, successes and errors mixed, so anything an earlier query
  // leaves behind in it can show up as a wrong result in a later row.
  CXPathQuery parser;
  parser.SetFieldTable(fields.get());
  for (const ParseCase& row : kParseCases) {
    // A fresh list for each row, so that Render sees the groups of this query alone.
    CXPathGroups groups;
    const int32_t code = parser.Parse(row.query, groups);
    // The error text is added to the failure message because a query that should have compiled but
    // did not is best explained by the parser's own words.
    EXPECT_EQ(code, row.code) << row.query << "\n" << parser.GetErrorText();
    if (row.code == 0) {
      EXPECT_EQ(Render(groups), row.expected) << row.query;
    } else {
      // After an error the groups are not looked at; the contract tested here is the code, the
      // text and the offset.
      EXPECT_STREQ(parser.GetErrorText(), row.expected) << row.query;
      EXPECT_EQ(parser.GetErrorOffset(), row.offset) << row.query;
    }
  }
}

TEST(XPathQuery, WithoutAFieldTableNoConditionResolves) {
  CXPathQuery parser;
  CXPathGroups groups;
  EXPECT_EQ(parser.Parse("/books/book[author=test]", groups), -13);
  EXPECT_STREQ(parser.GetErrorText(), "No nodes indexed: /books/book/author");
  // The offset lies just behind the name that could not be resolved: "/books/book[" is 12
  // characters and "author" 6 more, which makes 18.
  EXPECT_EQ(parser.GetErrorOffset(), 18);
  // Emptied so that the last check depends only on the two queries that follow, whatever the
  // failed one left in the list.
  groups.clear();
  EXPECT_EQ(parser.Parse("", groups), 0);
  // A null query is treated like an empty one: success, with no groups added and no field table
  // needed.
  EXPECT_EQ(parser.Parse(nullptr, groups), 0);
  EXPECT_TRUE(groups.empty());
}

struct PathCase {
  const char* field;
  const char* query;
  bool matches;
};

TEST(XPathQuery, FieldPathsMatchQueryPathsStepByStep) {
  // The two paths are not treated alike. A query may go on below the field, so
  // "/books/book/author/x" still matches the field "/books/book/author", but a query that stops
  // above it, "/books/book", does not. "*" stands for one step of any name, "//" skips any number
  // of steps, and names are compared with case. Argument order matters for the same reason: field
  // first, query second.
  const PathCase cases[] = {
      {"/books/book/author", "/books/book/author", true},
      {"/books/book/author", "/books/*/author", true},
      {"/books/book/author", "//author", true},
      {"/books/book/author", "/books//author", true},
      {"/books/book/author", "/books/book/author/x", true},
      {"/books/book/author/@name", "/books/book/author/@name", true},
      {"/file/@sbj", "//file/@sbj", true},
      {"/archive/file/@sbj", "//file/@sbj", true},
      {"/a/b/c", "//*", true},
      {"/books/book/author", "/books/book", false},
      {"/books/book/author", "/Books/book/author", false},
      {"/books/book/author", "/books/*/title", false},
      // A descendant step and the rest of the query are whole steps.
      {"/books/book/coauthor", "//author", false},
      {"/books/book/author", "//auth", false},
      {"/books/book/au", "/books/book/author", false},
  };
  for (const PathCase& row : cases) {
    EXPECT_EQ(CXPathQuery::MatchFieldPath(row.field, row.query), row.matches) << row.field << " ~ " << row.query;
  }
}

TEST(XPathQuery, PathsLoseParentSelfAndTrailingDotSteps) {
  // A parent step removes itself and the step before it, written as ".." or "parent::"; at the
  // start of a path, where there is no step before it, it is just dropped. "self::" disappears in
  // either case of its first letter, while "descendant::" is left as it is. In "a/b/../c/../d"
  // only the first parent step is folded, so the result still has one: "a/c/../d".
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/../c", "a/c"},
      {"a/b/parent::c", "a/c"},
      {"a/b/c/.", "a/b/c"},
      {"a/self::b/Self::c", "a/b/c"},
      {"a/b/../c/../d", "a/c/../d"},
      {"../x", "x"},
      {"a/descendant::b", "a/descendant::b"},
  };
  for (const auto& [before, after] : cases) {
    // NormalisePath changes its argument in place, so each case works on a copy of the literal.
    std::string path = before;
    CXPathQuery::NormalisePath(path);
    EXPECT_EQ(path, after) << before;
  }
}

TEST(XPathQuery, OperandGroupsNestSixtyFourDeepAtTheMost) {
  std::unique_ptr<CFieldRefTable> fields = MakeFields();
  CXPathQuery parser;
  parser.SetFieldTable(fields.get());
  // 64 is the last depth accepted and 65 the first refused. 100000 shows that the depth of the
  // input does not matter beyond the limit: the parser stops there instead of descending through
  // all the parentheses, which could exhaust the stack.
  for (const int depth : {64, 65, 100000}) {
    const std::string query = "/books/book[title ftcontains " + std::string(static_cast<size_t>(depth), '(') +
                              "\"a\"" + std::string(static_cast<size_t>(depth), ')') + "]";
    CXPathGroups groups;
    const int32_t code = parser.Parse(query.c_str(), groups);
    if (depth == 64) {
      EXPECT_EQ(code, 0);
      // The parentheses leave no trace in the tokens; 64 pairs around "a" give the same single
      // operand as none.
      EXPECT_EQ(Render(groups), "/books/book{F2:a/1}");
    } else {
      EXPECT_EQ(code, -4) << depth;
      EXPECT_STREQ(parser.GetErrorText(), "Bad format operand");
      // "/books/book[title ftcontains " is 29 characters, so the first parenthesis is at offset 29
      // and the 65th, the first one too many, at 29 + 64 = 93. The offset is the same for 65 and
      // 100000.
      EXPECT_EQ(parser.GetErrorOffset(), 29 + 64) << depth;
    }
  }
}

TEST(XPathQuery, TheSelfTestParsesAllItsQueries) { EXPECT_EQ(CXPathQuery::SelfTest(), 0); }

TEST(XPathQuery, EveryAcceptedQueryGivesWellFormedListsAndErrorsPointIntoTheQuery) {
  // Fragments of the query language, many with their own blanks, so that random joins give valid
  // queries as well as near misses: unbalanced brackets, operators without operands, names run
  // together.
  const char* pieces[] = {"/books/book", "[", "]", "(", ")", " and ", " or ", " not ", "not ", " xor ", "author",
                          "title", "=", "!=", " ftcontains ", "\"a b\"", "\"x\"", "{a, \"b c\"}", " all", " any word",
                          " phrase", " && ", " || ", " ^^ ", " | ", "/@name", "x", " ", "//", "*", "../"};
  // The seed is fixed and the C++ standard defines the numbers mt19937 gives, so each run tries
  // the same queries and a failure can be repeated.
  std::mt19937 random(20240611);
  std::unique_ptr<CFieldRefTable> fields = MakeFields();
  CXPathQuery parser;
  parser.SetFieldTable(fields.get());
  int32_t accepted = 0;
  for (int round = 0; round < 20000; round++) {
    // The start is a complete condition lacking only its "]". With no pieces added and the bracket
    // closed, the query is "/books/book[author=a]", which is valid.
    std::string query = "/books/book[author=a";
    // From 0 to 11 pieces.
    const int pieceCount = static_cast<int>(random() % 12);
    for (int n = 0; n < pieceCount; n++) query += pieces[random() % std::size(pieces)];
    // Only half of the queries are closed here, so a missing "]" is tried often; a piece may also
    // have closed the predicate already.
    if (random() % 2 == 0) query += "]";
    CXPathGroups groups;
    const int32_t code = parser.Parse(query.c_str(), groups);
    if (code != 0) {
      EXPECT_GE(parser.GetErrorOffset(), 0) << query;
      // The length itself is allowed, since an error can be found at the end of the query, as with
      // "/books/book/title" at offset 17 in the table above.
      EXPECT_LE(parser.GetErrorOffset(), static_cast<int32_t>(query.size())) << query;
      continue;
    }
    accepted++;
    // The right tokens are unknown for a random query, so only their structure is checked, group
    // by group.
    for (const auto& group : groups) EXPECT_TRUE(group->IsWellFormed()) << query << " -> " << Render(groups);
  }
  // Without this the test would also pass if the parser refused everything. About one round in 24,
  // some 833 of 20000, is the bare "/books/book[author=a]", so the bound also requires longer
  // queries to be accepted.
  EXPECT_GT(accepted, 1000);
}

}  // namespace
