// libFuzzer target: the XML index's query parser (CXPathQuery::Parse), which reads the
// query texts of the query port's "xpath" action.
//
// Input: byte 0 chooses the field table (bit 0: none; bit 1: the table also holds
// fields with namespace prefixes and wildcard-looking names); the query is the rest, up
// to the first zero byte.
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - the answer is 0 or one of the parser's codes (-4, -5, -6, -7, -13);
//   - an error's offset lies inside the query, and an error sets a code and a position;
//   - every group of an accepted query has a well-formed postfix list whose operand
//     tokens name fields of the table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "archiveindex/fulltext/field_ref_table.h"
#include "archiveindex/fulltext/xpath_query.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr const char* kFields[] = {"/books/book/author", "/books/book/title", "/books/book/author/@name",
                                   "/books/book/content", "/books/book/@date", "/file/@sbj", "/file/@size"};
constexpr const char* kOddFields[] = {"/soap:Envelope/soap:Body/m:item", "/a/b*c/d?", "/x//y"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const uint8_t flags = data[0];
  std::string query(reinterpret_cast<const char*>(data + 1), size - 1);
  query = query.substr(0, query.find('\0'));

  CFieldRefTable fields(true, false);
  int32_t type = 1;
  for (const char* path : kFields) fields.AddNew(path, type++, 0, nullptr);
  if ((flags & 2) != 0) {
    for (const char* path : kOddFields) fields.AddNew(path, 5, 0, nullptr);
  }
  CXPathQuery parser;
  parser.SetFieldTable((flags & 1) != 0 ? nullptr : &fields);
  CXPathGroups groups;
  const int32_t result = parser.Parse(query.c_str(), groups);
  Check(result == 0 || result == -4 || result == -5 || result == -6 || result == -7 || result == -13,
        "the answer is one of the parser's codes");
  if (result != 0) {
    Check(parser.GetErrorOffset() >= 0 && parser.GetErrorOffset() <= static_cast<int32_t>(query.size()),
          "an error points into the query");
    return 0;
  }
  for (const auto& group : groups) {
    Check(group->IsWellFormed(), "an accepted group's postfix list is well formed");
    for (const CXPathToken& token : group->tokens) {
      if (token.kind == 'F' || token.kind == 'p' || token.kind == '=' || token.kind == 'N') {
        Check(token.fieldId >= 1 && token.fieldId <= fields.GetLastId(), "an operand names a field of the table");
      }
    }
  }
  return 0;
}
