// Test helper: one search of the e-mail index as the query port runs it, from the query
// variables to the reply XML, and the Message-IDs of the e-mails a reply lists.
//
// Interface: RunEmailSearch(index, query) -> the reply ("<results ...>" and its rows), or
// "error: <error>: <engine text>" when the statement fails; the query is the part after
// "action=query&index=eml&". FoundMessageIds(index, reply) -> the Message-IDs of its rows.
// ColumnOf(index, sql) -> the first column of every row.
#ifndef ARCHIVEINDEX_TESTING_EMAIL_SEARCH_H
#define ARCHIVEINDEX_TESTING_EMAIL_SEARCH_H

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "archiveindex/indexes/email_index.h"
#include "archiveindex/indexes/email_index_query.h"
#include "archiveindex/testing/test_request.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/web/http/http_request.h"

inline std::string RunEmailSearch(CEmailIndex& index, const std::string& query) {
  TestRequest loaded("/?action=query&index=eml&" + query);
  CHTTPRequest& request = loaded.request;
  int32_t start = 0;
  int32_t length = 0;
  int32_t sort = 0;
  index.GetQueryOptions(request, &start, &length, nullptr, &sort);
  CEmailIndexQuery search(index);
  search.PrepareSearch(request, start, length, 0, sort);
  CStr error;
  CStr detail;
  if (search.Execute(error, detail) != 0) {
    return std::string("error: ") + error.GetTextOrEmpty() + ": " + detail.GetTextOrEmpty();
  }
  CStr out;
  search.WriteResults(out);
  return out.GetTextOrEmpty();
}

inline std::vector<std::string> ColumnOf(CEmailIndex& index, const char* sql) {
  std::vector<std::string> values;
  CSQLStatement statement;
  statement.SetText(sql);
  for (int32_t code = statement.Execute(&index.GetDatabase(), false); code == kSQLRow;
       code = statement.Step(true)) {
    if (statement.GetColumnText(0) != nullptr) values.push_back(statement.GetColumnText(0));
  }
  return values;
}

inline std::set<std::string> FoundMessageIds(CEmailIndex& index, const std::string& reply) {
  std::set<std::string> ids;
  for (size_t at = reply.find(" ref=\""); at != std::string::npos;
       at = reply.find(" ref=\"", at + 1)) {
    CSQLStatement statement;
    statement.SetText(
        "SELECT r.szID FROM tabEmail e JOIN tabRefs r ON r.uid=e.uidMsgID WHERE e.uidData=?1");
    statement.Prepare(&index.GetDatabase(), false);
    statement.BindInt64(1, std::atoll(reply.c_str() + at + 6));
    if (statement.Execute(&index.GetDatabase(), false) == kSQLRow &&
        statement.GetColumnText(0) != nullptr) {
      ids.insert(statement.GetColumnText(0));
    }
  }
  return ids;
}

#endif  // ARCHIVEINDEX_TESTING_EMAIL_SEARCH_H
