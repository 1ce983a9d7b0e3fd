// CSQLFullTextQuery: a full-text (FTS3) query, "SELECT rowid ... WHERE t MATCH '...'",
// optionally ranked by the SQL function rank over matchinfo.
//
// Interface: BeginFullTextRankQuery (table, rank table or null), AddFullTextTerm (column
// or null, term, and/or), EndFullTextRankQuery. The query is the object's own text.
//
// Terms keep the full-text query syntax (column filters "col:term", OR, quoted phrases,
// prefix "*"); the first term gets no connector, every further one " AND " or " OR ".
// The rank function is registered by the owner of the connection, not here.
//
// Security: the whole MATCH expression is one SQL string literal, so every single quote
// of a term is doubled; a term can change what the full-text search looks for, never the
// SQL statement around it. Table and column names are SQL text from the program.
#ifndef SHARED_STORAGE_SQL_SQL_FULL_TEXT_QUERY_H
#define SHARED_STORAGE_SQL_SQL_FULL_TEXT_QUERY_H

#include <cstdint>

#include "shared/base/strings/xstr.h"

class CSQLFullTextQuery : public CXStr {
 public:
  CSQLFullTextQuery() = default;
  ~CSQLFullTextQuery() override = default;
  CSQLFullTextQuery(const CSQLFullTextQuery&) = delete;
  CSQLFullTextQuery& operator=(const CSQLFullTextQuery&) = delete;

  // "SELECT rowid" [",rank(matchinfo(<rank table>)) AS rank "] " FROM t WHERE t MATCH '".
  void BeginFullTextRankQuery(const CXStr& table, const CXStr* rank);
  // Connector unless this is the first term, then [column ":"] and the term, its quotes
  // doubled.
  void AddFullTextTerm(const CXStr* column, const char* term, bool useAnd);
  // "'" and, for a ranked query, " ORDER BY rank DESC".
  void EndFullTextRankQuery();

  const CXStr* rankTable = nullptr;  // null: the query is not ranked

 private:
  int32_t termsStart = -1;  // the length of the text when the first term would begin
};

#endif  // SHARED_STORAGE_SQL_SQL_FULL_TEXT_QUERY_H
