// CSQLCondition: the WHERE text of a statement or subquery, built term by term.
//
// Interface: the common head AppendSQLColumnTerm; equality, comparison, LIKE, function,
// range, IN-list, IN-subquery, numeric, bit and date terms; Open/Close for parentheses;
// SetOrderBy/SetLimit for conditions that end a subquery; NeedsConnector. Free functions
// AppendSQLGroupBy and NextPowerOfTwo.
//
// Each term is written with its connector (" AND " or " OR ") when a connector is
// allowed and the text is not empty, optional "NOT ", the column (qualified as
// table "." column when a table is given, "rowid" when no column is given), the operator
// and the value. Open clears the connector flag so that the first term inside a
// parenthesis has none; Close and the ordinary terms set it again. The raw forms
// (AddCompareText, AddEqualsNumberRaw, AddLikeExpression, AddRawTerm) leave it alone.
//
// Security: values are quoted by sql_value_quoting.h (literals always quoted, placeholders
// only as SQLParameter) and numbers are written by the code, so a term's value can never
// change the meaning of the condition. Everything else a caller hands in is SQL text:
// table and column names, operator texts, function names, expressions, select and
// subquery texts, raw terms and ORDER BY columns. Those must be program constants, schema
// descriptors or names checked against a list of known columns; never user input. The
// members whose comment says RAW SQL take whole SQL fragments and are the ones to watch:
// AddRawTerm, AddCompareText and AddLikeExpression (their expression), AppendSQLInSelect,
// AppendSQLInSubquery[Func] and AddCompareSubquery (their select text), SetOrderBy.
#ifndef SHARED_STORAGE_SQL_SQL_CONDITION_H
#define SHARED_STORAGE_SQL_SQL_CONDITION_H

#include <cstdint>

#include "shared/base/strings/xstr.h"
#include "shared/base/time/time_value.h"
#include "shared/storage/sql/sql_value_quoting.h"

class CIntArray;
class CInt64FixedArray;
class CSQLSubQuery;
class CSZList;
class CXSZList;

// The "no default" sentinel of the numeric and date terms: with it the column is compared
// as it is, with any other default it is wrapped in ifnull(column, default).
inline constexpr int32_t kSQLNoDefault = -1234567;

class CSQLCondition : public CXStr {
 public:
  CSQLCondition() = default;
  ~CSQLCondition() override = default;
  CSQLCondition(const CSQLCondition&) = default;
  CSQLCondition& operator=(const CSQLCondition&) = default;

  // --- The common head -------------------------------------------------------------
  // Connector when allowed, "NOT " when negate, sets the connector flag, "(" when open,
  // function "(" when a function name is given, [table "."] column or "rowid", ")" after
  // a function.
  void AppendSQLColumnTerm(const CXStr* table, const CXStr* column, bool useAnd, bool open,
                           bool negate, const char* function);

  // --- Equality and comparison (values quoted, see sql_value_quoting.h) ----------------
  // [t.]c=value [COLLATE NOCASE]
  void AppendSQLEqualsText(const CXStr* table, const CXStr* column, SQLValueRef value, bool useAnd,
                           bool nocase);
  // c=value [COLLATE NOCASE], or c ISNULL for a null literal.
  void AddEqualsOrIsNull(const CXStr* column, SQLValueRef value, bool useAnd, bool nocase);
  // [t.]c<operator>value [COLLATE NOCASE]; the operator is SQL text ("<", ">=", "!=").
  void AppendSQLCompareText(const CXStr* table, const CXStr* column, const char* op,
                            SQLValueRef value, bool useAnd, bool nocase);
  // <expression><operator>'value' [COLLATE NOCASE]; connector only, flag untouched.
  // RAW SQL: the expression must be a program constant (the value is quoted).
  void AddCompareText(const char* expression, const char* op, const char* value, bool useAnd,
                      bool nocase);
  // c='n'
  void AppendSQLEqualsInt64(const CXStr* column, int64_t value, bool useAnd);
  // t.rowid='n'
  void AppendSQLRowIdEquals(const CXStr* table, int64_t value, bool useAnd);
  // [t.]c=n, or [t.]c!=n when equal is false.
  void AppendSQLEqualsNumber(const CXStr* table, const CXStr* column, bool equal, int64_t value,
                             bool useAnd);
  // [t.]c=n; connector only, no negation, flag untouched.
  void AddEqualsNumberRaw(const CXStr* table, const CXStr* column, int64_t value, bool useAnd);
  // t1.c1=t2.c2, or != when equal is false.
  void AppendSQLJoinTerm(const CXStr* table1, const CXStr* column1, bool equal, const CXStr* table2,
                         const CXStr* column2, bool useAnd);
  // [t1.]c1<operator>[t2.]c2
  void AppendSQLCompareColumns(const CXStr* table1, const CXStr* column1, const char* op,
                               const CXStr* table2, const CXStr* column2, bool useAnd);

  // --- LIKE and function terms ----------------------------------------------------------
  // [t.]c LIKE 'pattern' (a LIKE pattern, quoted).
  void AddLike(const CXStr* table, const CXStr* column, const char* pattern, bool useAnd);
  // <expression> LIKE 'pattern'; connector only, flag untouched. RAW SQL: the expression
  // must be a program constant (the pattern is quoted).
  void AddLikeExpression(const char* expression, const char* pattern, bool useAnd);
  // [NOT ]function([t.]c,'value'); the function name is SQL text.
  void AddFunctionTerm(const char* function, const CXStr* table, const CXStr* column,
                       const char* value, bool useAnd, bool negate);
  // [NOT ]function('value',[t.]c)
  void AddFunctionTermReversed(const char* function, const char* value, const CXStr* table,
                               const CXStr* column, bool useAnd, bool negate);

  // --- Ranges and IN lists ----------------------------------------------------------------
  // ([t.]c<high) when low <= 0, else ([t.]c>low AND [t.]c<high).
  void AppendSQLRange(const CXStr* table, const CXStr* column, int32_t low, int32_t high,
                      bool useAnd);
  // [t.]c IN (<select>). RAW SQL: the select must be a program constant or builder output.
  void AppendSQLInSelect(const CXStr* table, const CXStr* column, const char* select, bool useAnd);
  // [t.]c[ COLLATE NOCASE][ NOT] IN (<subquery>). RAW SQL: the subquery must come from a
  // builder (CSQLSubQuery) or be a program constant.
  void AppendSQLInSubquery(const CXStr* table, const CXStr* column, bool positive,
                           const char* subquery, bool useAnd, bool caseSensitive);
  // The same with function(...) around the column.
  void AppendSQLInSubqueryFunc(const char* function, const CXStr* table, const CXStr* column,
                               bool positive, const char* subquery, bool useAnd,
                               bool caseSensitive);
  // c[ COLLATE NOCASE] IN (<subquery's text>)
  void AddInSubquery(const CXStr* column, const CSQLSubQuery& subquery, bool useAnd,
                     bool caseSensitive);
  // [t.]c[ NOT] IN (SELECT t2.c2 FROM t2)
  void AppendSQLInSubSelectColumn(const CXStr* table, const CXStr* column, bool positive,
                                  const CXStr* table2, const CXStr* column2, bool useAnd);
  // c[ NOT] IN ('a','b'): each text quoted; an empty list gives ('').
  void AppendSQLInList(const CXStr* column, bool positive, const CXSZList& list, bool useAnd);
  void AppendSQLInTextList(const CXStr* table, const CXStr* column, bool positive,
                           const CXSZList& list, bool useAnd);
  void AppendSQLInTextListPlain(const CXStr* column, bool positive, const CSZList& list,
                                bool useAnd);
  // [t.]c[ NOT] IN (distinct values ascending); sorts the array. An empty array gives (0).
  void AppendSQLInIntArray(const CXStr* table, const CXStr* column, bool positive,
                           CIntArray& values, bool useAnd);
  // [t.]c IN (values in stored order); an empty array gives () (no row matches).
  void AppendSQLInInt64(const CXStr* table, const CXStr* column, const CInt64FixedArray& values,
                        bool useAnd);
  void AppendSQLInNumbers(const CXStr* column, const CInt64FixedArray& values, bool useAnd);
  // [t.]c[ NOT] IN ('1','2'); an empty array gives ('').
  void AppendSQLInQuotedInt64(const CXStr* table, const CXStr* column, bool positive,
                              const CInt64FixedArray& values, bool useAnd);
  // [t.]c=(<subquery>) or !=. RAW SQL: the subquery must come from a builder.
  void AddCompareSubquery(const CXStr* table, const CXStr* column, const char* subquery, bool equal,
                          bool useAnd);

  // --- Numeric, bit and date terms ------------------------------------------------------
  // Operators "&=" (all bits of value set), "&" (any bit), "&=0" (none), or any other
  // comparison operator text followed by the value. A default other than kSQLNoDefault
  // compares ifnull(column, default) instead of the column.
  void AddNumericTerm(const CXStr* table, const CXStr* column, const char* op, int32_t value,
                      bool useAnd, bool negate, int32_t defaultValue);
  void AddNumericTermPlain(const CXStr* column, const char* op, int32_t value, bool useAnd,
                           bool negate);
  void AppendSQLNumericTerm64(const CXStr* table, const CXStr* column, const char* op,
                              int64_t value, bool useAnd, bool negate, int64_t defaultValue);
  void AppendSQLNumericTerm64Plain(const CXStr* column, const char* op, int64_t value, bool useAnd,
                                   bool negate);
  // The bit operators applied to value AND mask; any other operator: c&mask<op>value.
  void AppendSQLBitTest(const CXStr* table, const CXStr* column, const char* op, int32_t value,
                        int32_t mask, bool useAnd, bool negate);
  void AppendSQLBitTest64(const CXStr* table, const CXStr* column, const char* op, int64_t value,
                          int64_t mask, bool useAnd, bool negate);
  // type 0: c&v=v; 1: c IN (the sub-masks of mask that share a bit with v; (0) when none),
  // for a mask of more than 16 bits the equivalent test (c&~mask=0 AND c&(v&mask)!=0),
  // and c&v without a mask; 2: c[&operand]=v; 3: c&v=0; any other type writes nothing.
  // The connector of type 1 with a mask is always AND and it is never negated.
  void AppendSQLBitmaskTerm(const CXStr* table, const CXStr* column, int32_t type, int32_t value,
                            int32_t operand, int32_t mask, bool useAnd, bool negate);
  // [t.]c<op>'<ISO date>' (UTC); the bit operators write the head only. A default other
  // than kSQLNoDefault compares ifnull(column,'<ISO default>').
  void AddDateTerm(const CXStr* table, const CXStr* column, const char* op, TimeValue time,
                   bool useAnd, bool negate, TimeValue defaultValue);

  // --- Raw text, parentheses, tail ----------------------------------------------------
  // Connector and the text when the text is not empty; flag untouched. RAW SQL: the whole
  // term is written as it is; pass only program constants, never text from input.
  void AddRawTerm(const char* text, bool useAnd);
  // Connector when allowed, "NOT " when negate, "("; clears the connector flag.
  void Open(bool useAnd, bool negate);
  // ")"; sets the connector flag.
  void Close();
  // " ORDER BY <column>[ DESC]". RAW SQL: the column must be a descriptor's name or a name
  // checked against the known columns, never a sort key taken from a request as it is.
  void SetOrderBy(const char* column, bool ascending);
  // " LIMIT [offset,]count"
  void SetLimit(int32_t count, int32_t offset);
  // A connector would be written before the next term.
  bool NeedsConnector() const { return connectorAllowed != 0 && GetLength() > 0; }

  // 1 on construction; a connector is written only while this is set and the text is not
  // empty.
  uint8_t connectorAllowed = 1;

 private:
  // Connector when allowed and the text is not empty.
  void AppendConnector(bool useAnd);
  // The ifnull head of the numeric and date terms; the default text is written as is.
  void AppendIfNullHead(const CXStr* table, const CXStr* column, bool useAnd, bool negate,
                        const CXStr& defaultText);
  void AppendBitOperator(const char* op, int64_t value, int64_t mask);
  void AppendNumericTail(const char* op, int64_t value);
  template <class List>
  void AppendQuotedTextList(const List& list);
};

// " GROUP BY [table.]column[ COLLATE NOCASE]"; the collation unless case-sensitive.
void AppendSQLGroupBy(CXStr& out, const CXStr* table, const CXStr& column, bool caseSensitive);

// The smallest power of two not below value; 0 for 0 (and for values past 2^31).
uint32_t NextPowerOfTwo(uint32_t value);

#endif  // SHARED_STORAGE_SQL_SQL_CONDITION_H
