// CSQLCondition (see sql_condition.h).
#include "shared/storage/sql/sql_condition.h"

#include <bit>
#include <cstring>

#include "shared/base/lists/fixed_array.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/numbers/small_numbers.h"
#include "shared/base/time/date_format.h"
#include "shared/storage/sql/sql_builder_parts.h"
#include "shared/storage/sql/sql_sub_query.h"

namespace {

// Builds an SQL condition by appending term after term to the object itself, which is the string
// being built. A term starts with AppendConnector, writes its left side, often through
// AppendSQLColumnTerm, and then its operator and right side, so calls must come in the order the
// SQL reads. Text values go through AppendSQLValue, while operators, expressions, function names
// and subqueries are copied as given. The terms share connectorAllowed, which Open clears and
// Close sets. SetOrderBy and SetLimit append to the same text and therefore belong after the last
// term.
constexpr char kCollateNoCase[] = " COLLATE NOCASE";

bool Equals(const char* text, const char* expected) {
  return text != nullptr && strcmp(text, expected) == 0;
}

// Compares instead of subtracting, since a difference such as INT32_MIN - 1 would overflow. Its
// address also identifies the order an array was sorted in, which AppendSQLInIntArray checks.
int CompareAscending(const int32_t* first, const int32_t* second) {
  return *first < *second ? -1 : (*first > *second ? 1 : 0);
}

// A bitmask term lists every sub-mask of the mask; past this many mask bits the list
// would be too long to write (2^bits entries) and the equivalent arithmetic test is used.
constexpr int kMaxListedMaskBits = 16;

}  // namespace

void CSQLCondition::AppendConnector(bool useAnd) {
  if (NeedsConnector()) Append(useAnd ? " AND " : " OR ");
}

// Writes only the left side: table t, column name, negate and function lower give "NOT
// lower(t.name)". The caller adds the operator, and because NOT binds more loosely than a
// comparison in SQLite, it negates that whole comparison. With open set, the caller must also
// write the closing parenthesis.
void CSQLCondition::AppendSQLColumnTerm(const CXStr* table, const CXStr* column, bool useAnd,
                                        bool open, bool negate, const char* function) {
  AppendConnector(useAnd);
  if (negate) Append("NOT ");
  connectorAllowed = 1;
  if (open) AppendChar('(');
  const bool hasFunction = function != nullptr && function[0] != 0;
  if (hasFunction) {
    Append(function);
    AppendChar('(');
  }
  AppendSQLQualifiedName(*this, table, column);
  if (hasFunction) AppendChar(')');
}

// --- Equality and comparison ------------------------------------------------------------

void CSQLCondition::AppendSQLEqualsText(const CXStr* table, const CXStr* column, SQLValueRef value,
                                        bool useAnd, bool nocase) {
  AppendSQLColumnTerm(table, column, useAnd, false, false, nullptr);
  AppendChar('=');
  AppendSQLValue(*this, value);
  // COLLATE follows the value, and in SQLite an explicit collation on one operand governs the
  // whole comparison.
  if (nocase) Append(kCollateNoCase);
}

void CSQLCondition::AddEqualsOrIsNull(const CXStr* column, SQLValueRef value, bool useAnd,
                                      bool nocase) {
  AppendSQLColumnTerm(nullptr, column, useAnd, false, false, nullptr);
  // "=" with NULL is never true in SQL, so a null text needs its own test. A parameter keeps "=",
  // since its bound value is not known while the text is built.
  if (!value.IsParameter() && value.Text() == nullptr) {
    Append(" ISNULL");
    return;
  }
  AppendChar('=');
  AppendSQLValue(*this, value);
  if (nocase) Append(kCollateNoCase);
}

void CSQLCondition::AppendSQLCompareText(const CXStr* table, const CXStr* column, const char* op,
                                         SQLValueRef value, bool useAnd, bool nocase) {
  AppendSQLColumnTerm(table, column, useAnd, false, false, nullptr);
  // No spaces are added, so a word used as operator must bring its own; symbols such as "<=" need
  // none.
  Append(op);
  AppendSQLValue(*this, value);
  if (nocase) Append(kCollateNoCase);
}

void CSQLCondition::AddCompareText(const char* expression, const char* op, const char* value,
                                   bool useAnd, bool nocase) {
  AppendConnector(useAnd);
  Append(expression);
  Append(op);
  // A null value is compared as empty text here, unlike in AddEqualsOrIsNull, where it becomes a
  // null test.
  AppendSQLValue(*this, value != nullptr ? value : "");
  if (nocase) Append(kCollateNoCase);
}

void CSQLCondition::AppendSQLEqualsInt64(const CXStr* column, int64_t value, bool useAnd) {
  AppendSQLColumnTerm(nullptr, column, useAnd, false, false, nullptr);
  // The quoted number is a text literal. SQLite converts it for a column of INTEGER or NUMERIC
  // affinity; in a column without affinity a stored integer 5 would not equal '5'.
  Append("='");
  AppendInt64(value);
  AppendChar('\'');
}

void CSQLCondition::AppendSQLRowIdEquals(const CXStr* table, int64_t value, bool useAnd) {
  // The null column makes AppendSQLQualifiedName write rowid, as in files.rowid='7'.
  AppendSQLColumnTerm(table, nullptr, useAnd, false, false, nullptr);
  Append("='");
  AppendInt64(value);
  AppendChar('\'');
}

void CSQLCondition::AppendSQLEqualsNumber(const CXStr* table, const CXStr* column, bool equal,
                                          int64_t value, bool useAnd) {
  AppendSQLColumnTerm(table, column, useAnd, false, false, nullptr);
  Append(equal ? "=" : "!=");
  AppendSQLNumber(*this, value);
}

void CSQLCondition::AddEqualsNumberRaw(const CXStr* table, const CXStr* column, int64_t value,
                                       bool useAnd) {
  AppendConnector(useAnd);
  AppendSQLQualifiedName(*this, table, column);
  AppendChar('=');
  AppendSQLNumber(*this, value);
}

void CSQLCondition::AppendSQLJoinTerm(const CXStr* table1, const CXStr* column1, bool equal,
                                      const CXStr* table2, const CXStr* column2, bool useAnd) {
  AppendSQLColumnTerm(table1, column1, useAnd, false, false, nullptr);
  Append(equal ? "=" : "!=");
  // A null column2 compares with the second table's rowid, as a null column1 does on the left.
  AppendSQLQualifiedName(*this, table2, column2);
}

void CSQLCondition::AppendSQLCompareColumns(const CXStr* table1, const CXStr* column1,
                                            const char* op, const CXStr* table2,
                                            const CXStr* column2, bool useAnd) {
  AppendSQLColumnTerm(table1, column1, useAnd, false, false, nullptr);
  Append(op);
  AppendSQLQualifiedName(*this, table2, column2);
}

// --- LIKE and function terms --------------------------------------------------------------

void CSQLCondition::AddLike(const CXStr* table, const CXStr* column, const char* pattern,
                            bool useAnd) {
  AppendSQLColumnTerm(table, column, useAnd, false, false, nullptr);
  Append(" LIKE ");
  // A null pattern becomes an empty one, which matches only empty text and not every row.
  AppendSQLValue(*this, pattern != nullptr ? pattern : "");
}

void CSQLCondition::AddLikeExpression(const char* expression, const char* pattern, bool useAnd) {
  AppendConnector(useAnd);
  Append(expression);
  Append(" LIKE ");
  AppendSQLValue(*this, pattern != nullptr ? pattern : "");
}

// Writes the call itself, because AppendSQLColumnTerm closes the parenthesis right after the
// column and a second argument has to follow. The function's result is the condition: instr on a
// column and a text is true where the position found is not 0.
void CSQLCondition::AddFunctionTerm(const char* function, const CXStr* table, const CXStr* column,
                                    const char* value, bool useAnd, bool negate) {
  AppendConnector(useAnd);
  if (negate) Append("NOT ");
  connectorAllowed = 1;
  Append(function);
  AppendChar('(');
  AppendSQLQualifiedName(*this, table, column);
  AppendChar(',');
  AppendSQLValue(*this, value != nullptr ? value : "");
  AppendChar(')');
}

// Puts the value first for functions whose argument order matters: SQLite's like(pattern, text)
// expects the pattern before the text.
void CSQLCondition::AddFunctionTermReversed(const char* function, const char* value,
                                            const CXStr* table, const CXStr* column, bool useAnd,
                                            bool negate) {
  AppendConnector(useAnd);
  if (negate) Append("NOT ");
  connectorAllowed = 1;
  Append(function);
  AppendChar('(');
  AppendSQLValue(*this, value != nullptr ? value : "");
  AppendChar(',');
  AppendSQLQualifiedName(*this, table, column);
  AppendChar(')');
}

// --- Ranges and IN lists ------------------------------------------------------------------

void CSQLCondition::AppendSQLRange(const CXStr* table, const CXStr* column, int32_t low,
                                   int32_t high, bool useAnd) {
  AppendSQLColumnTerm(table, column, useAnd, true, false, nullptr);
  // Both bounds are exclusive: low 5 and high 10 select 6 to 9 in an integer column. A low of 0 or
  // less drops the lower test, so 0 and negative values pass as well.
  if (low > 0) {
    AppendChar('>');
    AppendSQLNumber(*this, low);
    Append(" AND ");
    AppendSQLQualifiedName(*this, table, column);
  }
  AppendChar('<');
  AppendSQLNumber(*this, high);
  AppendChar(')');
}

void CSQLCondition::AppendSQLInSelect(const CXStr* table, const CXStr* column, const char* select,
                                      bool useAnd) {
  AppendSQLColumnTerm(table, column, useAnd, false, false, nullptr);
  Append(" IN (");
  Append(select);
  AppendChar(')');
}

void CSQLCondition::AppendSQLInSubquery(const CXStr* table, const CXStr* column, bool positive,
                                        const char* subquery, bool useAnd, bool caseSensitive) {
  AppendSQLInSubqueryFunc(nullptr, table, column, positive, subquery, useAnd, caseSensitive);
}

void CSQLCondition::AppendSQLInSubqueryFunc(const char* function, const CXStr* table,
                                            const CXStr* column, bool positive,
                                            const char* subquery, bool useAnd, bool caseSensitive) {
  AppendSQLColumnTerm(table, column, useAnd, false, false, function);
  // Has to stand before IN, because SQLite compares the list using the collation of the left
  // operand.
  if (!caseSensitive) Append(kCollateNoCase);
  // NOT IN is never true once the subquery yields a NULL, so the selected column should not
  // contain any.
  if (!positive) Append(" NOT");
  Append(" IN (");
  Append(subquery);
  AppendChar(')');
}

void CSQLCondition::AddInSubquery(const CXStr* column, const CSQLSubQuery& subquery, bool useAnd,
                                  bool caseSensitive) {
  AppendSQLColumnTerm(nullptr, column, useAnd, false, false, nullptr);
  if (!caseSensitive) Append(kCollateNoCase);
  Append(" IN (");
  AppendStr(subquery);
  AppendChar(')');
}

void CSQLCondition::AppendSQLInSubSelectColumn(const CXStr* table, const CXStr* column,
                                               bool positive, const CXStr* table2,
                                               const CXStr* column2, bool useAnd) {
  AppendSQLColumnTerm(table, column, useAnd, false, false, nullptr);
  if (!positive) Append(" NOT");
  Append(" IN (SELECT ");
  // A null column2 selects the rowid of table2.
  AppendSQLQualifiedName(*this, table2, column2);
  Append(" FROM ");
  if (table2 != nullptr) AppendStr(*table2);
  AppendChar(')');
}

// Serves both list classes, which need only GetCount and a GetAt that gives a text. An empty list
// is written as IN (''), so the parentheses are not left empty, and null entries are written as
// empty text.
template <class List>
void CSQLCondition::AppendQuotedTextList(const List& list) {
  Append(" IN (");
  const int32_t count = list.GetCount();
  if (count == 0) Append("''");
  for (int32_t index = 0; index < count; index++) {
    if (index > 0) AppendChar(',');
    const char* text = list.GetAt(index);
    AppendSQLValue(*this, text != nullptr ? text : "");
  }
  AppendChar(')');
}

void CSQLCondition::AppendSQLInList(const CXStr* column, bool positive, const CXSZList& list,
                                    bool useAnd) {
  AppendSQLInTextList(nullptr, column, positive, list, useAnd);
}

void CSQLCondition::AppendSQLInTextList(const CXStr* table, const CXStr* column, bool positive,
                                        const CXSZList& list, bool useAnd) {
  AppendSQLColumnTerm(table, column, useAnd, false, false, nullptr);
  if (!positive) Append(" NOT");
  AppendQuotedTextList(list);
}

void CSQLCondition::AppendSQLInTextListPlain(const CXStr* column, bool positive,
                                             const CSZList& list, bool useAnd) {
  AppendSQLColumnTerm(nullptr, column, useAnd, false, false, nullptr);
  if (!positive) Append(" NOT");
  AppendQuotedTextList(list);
}

// Sorts the caller's array in place and leaves its comparison set to CompareAscending, so a caller
// that needs its own order must keep a copy.
void CSQLCondition::AppendSQLInIntArray(const CXStr* table, const CXStr* column, bool positive,
                                        CIntArray& values, bool useAnd) {
  AppendSQLColumnTerm(table, column, useAnd, false, false, nullptr);
  if (!positive) Append(" NOT");
  Append(" IN (");
  // An order kept under another comparison is no ascending order: sort again.
  if (values.compare != &CompareAscending) {
    values.compare = &CompareAscending;
    values.sorted = 0;
  }
  values.Sort();
  if (values.count == 0) AppendChar('0');
  for (int32_t index = 0; index < values.count; index++) {
    // Sorting has put equal values side by side, so looking one back finds every repeat: 3, 1, 3
    // becomes IN (1,3). The first value is never skipped, which keeps the commas right.
    if (index > 0 && values.items[index] == values.items[index - 1]) continue;
    if (index > 0) AppendChar(',');
    AppendInt64(values.items[index]);
  }
  AppendChar(')');
}

void CSQLCondition::AppendSQLInInt64(const CXStr* table, const CXStr* column,
                                     const CInt64FixedArray& values, bool useAnd) {
  AppendSQLColumnTerm(table, column, useAnd, false, false, nullptr);
  Append(" IN (");
  // Order and repeats are kept. An empty array leaves IN (), which SQLite accepts and which
  // matches no row.
  for (int32_t index = 0; index < values.count; index++) {
    if (index > 0) AppendChar(',');
    AppendInt64(values.items[index]);
  }
  AppendChar(')');
}

void CSQLCondition::AppendSQLInNumbers(const CXStr* column, const CInt64FixedArray& values,
                                       bool useAnd) {
  AppendSQLInInt64(nullptr, column, values, useAnd);
}

void CSQLCondition::AppendSQLInQuotedInt64(const CXStr* table, const CXStr* column, bool positive,
                                           const CInt64FixedArray& values, bool useAnd) {
  AppendSQLColumnTerm(table, column, useAnd, false, false, nullptr);
  if (!positive) Append(" NOT");
  Append(" IN ('");
  // The separators carry the inner quotes: 4 and 9 give IN ('4','9').
  for (int32_t index = 0; index < values.count; index++) {
    if (index > 0) Append("','");
    AppendInt64(values.items[index]);
  }
  Append("')");
}

// The subquery counts as a single value, that of its first row. Without a row it is NULL, and then
// neither "=" nor "!=" is true.
void CSQLCondition::AddCompareSubquery(const CXStr* table, const CXStr* column,
                                       const char* subquery, bool equal, bool useAnd) {
  AppendSQLColumnTerm(table, column, useAnd, false, false, nullptr);
  Append(equal ? "=(" : "!=(");
  Append(subquery);
  AppendChar(')');
}

// --- Numeric, bit and date terms ----------------------------------------------------------

void CSQLCondition::AppendIfNullHead(const CXStr* table, const CXStr* column, bool useAnd,
                                     bool negate, const CXStr& defaultText) {
  AppendConnector(useAnd);
  if (negate) Append("NOT ");
  connectorAllowed = 1;
  Append("ifnull(");
  AppendSQLQualifiedName(*this, table, column);
  AppendChar(',');
  AppendStr(defaultText);
  AppendChar(')');
}

// Relies on & binding tighter than "=" in SQLite: "&=" with 6 means (flags&6)=6, all bits set. "&"
// with 6 is true when at least one bit is shared, "&=0" when none is. Another op, such as ">=", is
// copied in front of the value.
void CSQLCondition::AppendNumericTail(const char* op, int64_t value) {
  if (Equals(op, "&=")) {
    AppendChar('&');
    AppendSQLNumber(*this, value);
    AppendChar('=');
    AppendSQLNumber(*this, value);
  } else if (Equals(op, "&")) {
    AppendChar('&');
    AppendSQLNumber(*this, value);
  } else if (Equals(op, "&=0")) {
    AppendChar('&');
    AppendSQLNumber(*this, value);
    Append("=0");
  } else {
    Append(op);
    AppendSQLNumber(*this, value);
  }
}

void CSQLCondition::AddNumericTerm(const CXStr* table, const CXStr* column, const char* op,
                                   int32_t value, bool useAnd, bool negate, int32_t defaultValue) {
  AppendSQLNumericTerm64(table, column, op, value, useAnd, negate, defaultValue);
}

void CSQLCondition::AddNumericTermPlain(const CXStr* column, const char* op, int32_t value,
                                        bool useAnd, bool negate) {
  AddNumericTerm(nullptr, column, op, value, useAnd, negate, kSQLNoDefault);
}

void CSQLCondition::AppendSQLNumericTerm64(const CXStr* table, const CXStr* column, const char* op,
                                           int64_t value, bool useAnd, bool negate,
                                           int64_t defaultValue) {
  // kSQLNoDefault is reserved: it selects the bare column and so cannot itself be a substitute for
  // NULL.
  if (defaultValue == kSQLNoDefault) {
    AppendSQLColumnTerm(table, column, useAnd, false, negate, nullptr);
  } else {
    CXStr defaultText;
    defaultText.AppendInt64(defaultValue);
    AppendIfNullHead(table, column, useAnd, negate, defaultText);
  }
  AppendNumericTail(op, value);
}

void CSQLCondition::AppendSQLNumericTerm64Plain(const CXStr* column, const char* op, int64_t value,
                                                bool useAnd, bool negate) {
  AppendSQLNumericTerm64(nullptr, column, op, value, useAnd, negate, kSQLNoDefault);
}

// The three bit operators use only the value's bits inside the mask: value 5 and mask 6 make "&="
// test flags&4=4. Other operators mask the column and keep the value whole, so with "=" the value
// must lie inside the mask; flags&6=5 is never true.
void CSQLCondition::AppendBitOperator(const char* op, int64_t value, int64_t mask) {
  const int64_t masked = value & mask;
  if (Equals(op, "&=") || Equals(op, "&") || Equals(op, "&=0")) {
    AppendNumericTail(op, masked);
    return;
  }
  AppendChar('&');
  AppendSQLNumber(*this, mask);
  Append(op);
  AppendSQLNumber(*this, value);
}

void CSQLCondition::AppendSQLBitTest(const CXStr* table, const CXStr* column, const char* op,
                                     int32_t value, int32_t mask, bool useAnd, bool negate) {
  // Widening keeps the sign, so a mask of -1 still covers all 64 bits.
  AppendSQLBitTest64(table, column, op, value, mask, useAnd, negate);
}

void CSQLCondition::AppendSQLBitTest64(const CXStr* table, const CXStr* column, const char* op,
                                       int64_t value, int64_t mask, bool useAnd, bool negate) {
  AppendSQLColumnTerm(table, column, useAnd, false, negate, nullptr);
  AppendBitOperator(op, value, mask);
}

// type selects the test: 0 wants all bits of value set, 3 wants none, and 2 compares the column
// with value, masking it first unless operand is 0. Type 1 lists the accepted column values, or
// with mask 0 asks for one shared bit. Another type adds nothing, not even a connector.
void CSQLCondition::AppendSQLBitmaskTerm(const CXStr* table, const CXStr* column, int32_t type,
                                         int32_t value, int32_t operand, int32_t mask, bool useAnd,
                                         bool negate) {
  switch (type) {
    case 0:
      AppendSQLColumnTerm(table, column, useAnd, false, negate, nullptr);
      AppendNumericTail("&=", value);
      return;
    case 1:
      break;
    case 2:
      AppendSQLColumnTerm(table, column, useAnd, false, negate, nullptr);
      if (operand != 0) {
        AppendChar('&');
        AppendSQLNumber(*this, operand);
      }
      AppendChar('=');
      AppendSQLNumber(*this, value);
      return;
    case 3:
      AppendSQLColumnTerm(table, column, useAnd, false, negate, nullptr);
      AppendNumericTail("&=0", value);
      return;
    default:
      return;
  }
  if (mask == 0) {
    AppendSQLColumnTerm(table, column, useAnd, false, negate, nullptr);
    AppendNumericTail("&", value);
    return;
  }
  // The values of mask AND i for every i below NextPowerOfTwo(mask) that shares a bit
  // with value and mask: exactly the sub-masks of the mask's bits below that power of two
  // that share a bit with value. Walking those sub-masks gives the same list without
  // visiting every i up to the mask.
  const uint32_t limit = NextPowerOfTwo(static_cast<uint32_t>(mask));
  // limit - 1 has all bits below the power of two: mask 6 gives limit 8 and 6 & 7 = 6. As limit is
  // at most 2^31, each sub-mask fits a positive int32_t, which the cast in the loop needs.
  const uint32_t reachable = limit == 0 ? 0 : static_cast<uint32_t>(mask) & (limit - 1);
  const uint32_t wanted = static_cast<uint32_t>(value) & reachable;
  if (wanted != 0 && CountBits(reachable) > kMaxListedMaskBits) {
    // The column holds only those bits and shares one with value: what the list says.
    AppendSQLColumnTerm(table, column, true, true, false, nullptr);
    AppendChar('&');
    // Widened before the complement so that bits 32 to 63 of the column are tested too; for
    // reachable 6 this writes -7.
    AppendInt64(~int64_t{reachable});
    Append("=0 AND ");
    AppendSQLQualifiedName(*this, table, column);
    AppendChar('&');
    AppendInt64(wanted);
    Append("!=0)");
    return;
  }
  CIntArray parts(2);
  // Subtracting 1 and masking again steps down through the sub-masks and ends before 0: 6, 4, 2
  // for reachable 6. With wanted 2, the parts 6 and 2 are kept and come out sorted as IN (2,6).
  for (uint32_t part = reachable; part != 0; part = (part - 1) & reachable) {
    if ((part & wanted) != 0) parts.SetAtGrow(-1, static_cast<int32_t>(part));
  }
  AppendSQLInIntArray(table, column, true, parts, true);
}

void CSQLCondition::AddDateTerm(const CXStr* table, const CXStr* column, const char* op,
                                TimeValue time, bool useAnd, bool negate, TimeValue defaultValue) {
  if (defaultValue == kSQLNoDefault) {
    AppendSQLColumnTerm(table, column, useAnd, false, negate, nullptr);
  } else {
    // The default gets the same format and quotes as the time below, so op compares like with
    // like.
    CXStr defaultText("'");
    FormatUtcIsoDate(defaultValue, defaultText);
    defaultText.AppendChar('\'');
    AppendIfNullHead(table, column, useAnd, negate, defaultText);
  }
  if (Equals(op, "&=") || Equals(op, "&") || Equals(op, "&=0")) return;
  Append(op);
  AppendChar('\'');
  FormatUtcIsoDate(time, *this);
  AppendChar('\'');
}

// --- Raw text, parentheses, tail ------------------------------------------------------

void CSQLCondition::AddRawTerm(const char* text, bool useAnd) {
  // Returns before the connector is written, since an AND with no term behind it would break the
  // statement.
  if (text == nullptr || text[0] == 0) return;
  AppendConnector(useAnd);
  Append(text);
}

void CSQLCondition::Open(bool useAnd, bool negate) {
  AppendConnector(useAnd);
  if (negate) Append("NOT ");
  AppendChar('(');
  // Keeps the first term inside from starting with AND or OR directly after the parenthesis. Close
  // sets the flag again so the next term can be joined to the group.
  connectorAllowed = 0;
}

void CSQLCondition::Close() {
  AppendChar(')');
  connectorAllowed = 1;
}

// Writes the whole ORDER BY for one column, so it fits once per statement, and before SetLimit, as
// SQL expects LIMIT after it.
void CSQLCondition::SetOrderBy(const char* column, bool ascending) {
  Append(" ORDER BY ");
  Append(column);
  if (!ascending) Append(" DESC");
}

void CSQLCondition::SetLimit(int32_t count, int32_t offset) {
  Append(" LIMIT ");
  // SQLite's two-number form puts the offset first: count 10 and offset 20 give LIMIT 20,10, which
  // skips 20 rows and returns up to 10.
  if (offset > 0) {
    AppendInt64(offset);
    AppendChar(',');
  }
  AppendInt64(count);
}

// Writes the qualifier itself, so an empty column is not turned into rowid as
// AppendSQLQualifiedName would do. With NOCASE, values that differ only in ASCII letter case fall
// into one group.
void AppendSQLGroupBy(CXStr& out, const CXStr* table, const CXStr& column, bool caseSensitive) {
  out.Append(" GROUP BY ");
  if (IsSQLNameGiven(table)) {
    out.AppendStr(*table);
    out.AppendChar('.');
  }
  out.AppendStr(column);
  if (!caseSensitive) out.Append(kCollateNoCase);
}

// Gives the smallest power of two not below value: 5 gives 8, and 8 stays 8. Above 2^31 the result
// would not fit and std::bit_ceil would be undefined, so the answer is 0; it is also 0 for 0,
// where bit_ceil gives 1.
uint32_t NextPowerOfTwo(uint32_t value) {
  if (value == 0 || value > (uint32_t{1} << 31)) return 0;
  return std::bit_ceil(value);
}
