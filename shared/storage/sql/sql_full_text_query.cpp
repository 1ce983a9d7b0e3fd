// CSQLFullTextQuery (see sql_full_text_query.h).
#include "shared/storage/sql/sql_full_text_query.h"

#include "shared/storage/sql/sql_builder_parts.h"
#include "shared/storage/sql/sql_value_quoting.h"

void CSQLFullTextQuery::BeginFullTextRankQuery(const CXStr& table, const CXStr* rank) {
  SetText("SELECT rowid");
  rankTable = rank;
  if (rank != nullptr) {
    Append(",rank(matchinfo(");
    AppendStr(*rank);
    Append(")) AS rank ");
  }
  Append(" FROM ");
  AppendStr(table);
  Append(" WHERE ");
  AppendStr(table);
  Append(" MATCH '");
  termsStart = GetLength();
}

void CSQLFullTextQuery::AddFullTextTerm(const CXStr* column, const char* term, bool useAnd) {
  // Whether a term came before is known from the length, not from the text's last
  // character: a term may itself end with a (doubled) quote.
  if (GetLength() != termsStart) Append(useAnd ? " AND " : " OR ");
  if (IsSQLNameGiven(column)) {
    AppendStr(*column);
    AppendChar(':');
  }
  AppendSQLEscaped(*this, term);
}

void CSQLFullTextQuery::EndFullTextRankQuery() {
  AppendChar('\'');
  if (rankTable != nullptr) Append(" ORDER BY rank DESC");
  termsStart = -1;
}
