// SQL value quoting: how ordinary values are written into SQL text.
//
// Interface:
//   SQLParameter{n}                  names the bound parameter "$_PRM<n>";
//   SQLValueRef                      a literal text or an SQLParameter, as handed to the
//                                    builders (converts implicitly from both);
//   AppendSQLEscaped(out, text)      the text with every "'" doubled (null: nothing);
//   AppendSQLEscapedIf(out, length, text)   the same, nothing when length <= 0;
//   AppendSQLValue(out, value)       a literal as "'", escaped text, "'" (null gives '');
//                                    a parameter as its bare placeholder;
//   AppendSQLParameter(out, n)       the bare placeholder "$_PRM<n>";
//   AppendSQLNumber(out, n)          a decimal number that cannot start a comment;
//   AppendSQLLikePattern(out, pattern, wildcards)   a complete LIKE pattern operand.
//
// Security: values are written into the statement text rather than bound, so these
// functions are the line between data and SQL. A literal is always quoted, whatever it
// holds: a value that merely looks like a placeholder ("$_PRM1") or like SQL ("(SELECT",
// "--", ";") stays a string literal. Placeholders exist only as SQLParameter, never as
// text. Texts are zero-terminated: a value ends at its first zero byte, since a string
// literal in SQLite's SQL text cannot hold one. Other bytes (Windows-1252 included) are
// copied unchanged; only the single quote is special inside a literal.
#ifndef SHARED_STORAGE_SQL_SQL_VALUE_QUOTING_H
#define SHARED_STORAGE_SQL_SQL_VALUE_QUOTING_H

#include <cstdint>

class CXStr;

// The prefix of the numbered placeholders bound by the statement's Bind operations.
inline constexpr char kSQLParameterPrefix[] = "$_PRM";

// A numbered placeholder: written as "$_PRM" followed by the number.
struct SQLParameter {
  int32_t number;
};

// A value for the builders: a literal text (quoted when written) or a placeholder (bare).
// Implicit conversions keep call sites short: "O'Neil" and SQLParameter{1} both pass.
class SQLValueRef {
 public:
  SQLValueRef(const char* text) : text_(text) {}  // NOLINT(google-explicit-constructor)
  SQLValueRef(SQLParameter parameter)             // NOLINT(google-explicit-constructor)
      : parameterNumber_(parameter.number), isParameter_(true) {}

  bool IsParameter() const { return isParameter_; }
  // The literal text (may be null); null for a parameter.
  const char* Text() const { return text_; }
  int32_t ParameterNumber() const { return parameterNumber_; }
  // True for a null or empty literal (never for a parameter).
  bool IsEmptyText() const { return !isParameter_ && (text_ == nullptr || text_[0] == 0); }

 private:
  const char* text_ = nullptr;
  int32_t parameterNumber_ = 0;
  bool isParameter_ = false;
};

// Appends text with every "'" doubled; a null text appends nothing. Answers the new length.
int32_t AppendSQLEscaped(CXStr& out, const char* text);
// As AppendSQLEscaped, but nothing when length <= 0 or the text is null (the length only
// gates: the text is read up to its zero byte).
int32_t AppendSQLEscapedIf(CXStr& out, int32_t length, const char* text);
// A literal: "'", the escaped text, "'" (null gives ''); a parameter: "$_PRM<n>".
int32_t AppendSQLValue(CXStr& out, SQLValueRef value);
// "$_PRM<n>".
int32_t AppendSQLParameter(CXStr& out, int32_t number);

// Appends n in decimal. A negative number that would follow a "-" is put in parentheses,
// so that "c=c-" and -3 never read as "c=c--3" (whose "--" comments out the rest of the
// statement, its WHERE clause included).
int32_t AppendSQLNumber(CXStr& out, int64_t value);

// Appends a quoted LIKE operand. Without wildcards the pattern is a LIKE pattern already
// ("%" and "_" keep their meaning) and is written as a quoted literal. With wildcards the
// pattern uses the file-name wildcards: "*" becomes "%", "?" becomes "_", a literal "%" or
// "_" is escaped with "\" and then " ESCAPE '\'" follows the closing quote (a literal "\"
// is doubled in that case, so that it stays literal). A null pattern appends nothing.
int32_t AppendSQLLikePattern(CXStr& out, const char* pattern, bool wildcards);

#endif  // SHARED_STORAGE_SQL_SQL_VALUE_QUOTING_H
