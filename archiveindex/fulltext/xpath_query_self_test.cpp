// The query parser's self-test (the archive index service's "-testexpressions"): nine
// queries on a small table of book fields, parsed into one group list and discarded.
#include "archiveindex/fulltext/field_ref_table.h"
#include "archiveindex/fulltext/xpath_query.h"

namespace {

// Feeds a fixed list of queries to the parser, resolved against a small table of field paths, and
// counts the ones it refuses. The groups are compared with nothing, so a result of 0 says that
// each query was accepted, not that it compiled to the right tokens.
constexpr const char* kSelfTestFields[] = {"/books/book/author", "/books/book/title", "/books/book/author/@name",
                                           "/books/book/content", "/books/book/@date"};

constexpr const char* kSelfTestQueries[] = {
    "/books/book[author=test]",
    "/books/book[(author=\"test\" and ((author=\"yes\" and author=\"no\")))]",
    "/books/book[(author=\"test\" and ((((author=\"yes\" or author=\"no\")))) and author=\"maybe\")]",
    "/books/book[@date=128323] | /books/book/[author=test1]/@name",
    "/books/book[author ftcontains \"test\"]",
    "/books/book[title ftcontains {\"red car\", blue} all]",
    "/books/book[content ftcontains {b, a, b} any word]",
    "/books/book[not author=test and title != \"x\"]",
    "/books/book[author/@name=smith or content ftcontains (\"some words\" || \"other\")]",
};

}  // namespace

int32_t CXPathQuery::SelfTest() {
  CFieldRefTable fields(true, false);
  for (const char* path : kSelfTestFields) fields.AddNew(path, kFieldTypeText, 0, nullptr);
  CXPathQuery parser;
  // The parser gets only the table's address; the table is declared first and so is destroyed
  // after the parser.
  parser.SetFieldTable(&fields);
  CXPathGroups groups;
  int32_t failed = 0;
  for (const char* query : kSelfTestQueries) {
    // A refused query does not stop the loop, so the result runs from 0 to 9.
    if (parser.Parse(query, groups) != 0) failed++;
  }
  return failed;
}
