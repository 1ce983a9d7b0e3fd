// Boolean expressions over term tests, as the BOOL( lines of matching expressions use
// them: "wild *viagra* AND wild *ph?rm?cy*" holds for a text that fits both patterns.
//
// Interface:
//   CBoolExprParser::Parse(text, program, syntax, parentheses, tokenSeparator,
//       valueSeparator, quote) compiles an expression into a CBoolExprProgram and answers
//       0 or a negative code (BoolExprErrorText gives its message);
//   CBoolExprProgram::Evaluate(text) runs the program against a text: 0 or 1;
//   CMatchBoolParser is the parser of matching expressions: the keywords AND, OR, NOT and
//       the term kinds of match_term.h, by word and by symbol, found ignoring case.
//
// The infix syntax (0) is the one matching expressions use: operators AND, OR (no
// precedence: left to right within each group), NOT before an operand or a group, and
// parentheses. A token that is no keyword is an operand of its own: a case-insensitive
// wildcard when it holds '*' or '?', else an exact, case-sensitive comparison. Syntax 4
// calls ParseCustom of a derived parser; the other syntaxes answer -2.
//
// Expressions the evaluator could not give a value are rejected: an operator without a
// left operand or an expression that ends waiting for an operand gives -6, two operands
// (or an operand and a group) without an operator between them give -5, unbalanced
// parentheses -7.
//
// A parser is used by one thread at a time; a finished program is only read, except for
// its value stack, so one program is evaluated by one thread at a time.
#ifndef SHARED_BASE_MATCH_EXPR_BOOL_EXPR_H
#define SHARED_BASE_MATCH_EXPR_BOOL_EXPR_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/lists/fixed_array.h"
#include "shared/base/match_expr/match_term.h"
#include "shared/base/strings/str.h"

inline constexpr char kBoolAnd = '&';
inline constexpr char kBoolOr = '|';
inline constexpr char kBoolXor = '^';
inline constexpr char kBoolNot = '!';
inline constexpr char kBoolOpenMark = '(';

// The message for a parser result ("missing operand" for -6, ...).
const char* BoolExprErrorText(int32_t result);

struct CBoolKeyword {
  char kind = 0;
  // '0' no argument, 'V' a number, 'S' a text, 'K' two texts, 'D' a date; 0 takes a text.
  char argumentKind = 0;
  uint16_t extra = 0;
  const char* name = nullptr;  // not owned
};

class CBoolExprProgram {
 public:
  CBoolExprProgram() : valueStack(2) {}
  virtual ~CBoolExprProgram() = default;

  // 1 when the expression holds for the text (a null text fails every operand).
  int32_t Evaluate(const CStr* text);

  // 1 for programs in postfix order (infix syntax), 0 for prefix order.
  int32_t postfix = 1;
  // Operands and operators in program order.
  std::vector<std::unique_ptr<CMatchTerm>> items;
  CIntArray valueStack;
  // The expression as written, for BOOL terms.
  CStr source;
};

class CBoolExprParser {
 public:
  CBoolExprParser() = default;
  virtual ~CBoolExprParser() = default;
  CBoolExprParser(const CBoolExprParser&) = delete;
  CBoolExprParser& operator=(const CBoolExprParser&) = delete;

  // A null or empty text answers 0 and leaves the program alone. The caller deletes a
  // program whose result is not 0.
  int32_t Parse(const char* text, CBoolExprProgram* program, int32_t syntax,
                bool parenthesesAllowed, char tokenSeparator, char valueSeparator,
                char quoteCharacter);
  virtual int32_t ParseCustom(const char* text, CBoolExprProgram* program);

  // Appends the entry for the name and the entry for the one-character name made of the
  // kind symbol.
  void AddKeyword(char kind, const char* name, char argumentKind = 0);
  const CBoolKeyword* FindKeyword(const char* token, int32_t length) const;
  // The first token separator (or ')' when parentheses are allowed) from position on,
  // skipping quoted stretches; the terminating zero when none.
  const char* FindTokenEnd(const char* position) const;

 protected:
  void AppendKeyword(char kind, const char* name, char argumentKind);

  char tokenSeparator = ' ';
  char valueSeparator = ' ';
  char quoteCharacter = 0;
  bool parenthesesAllowed = false;
  char implicitOperator = kBoolAnd;
  std::vector<CBoolKeyword> keywords;

 private:
  int32_t ParseInfix(CBoolExprProgram* program);
  void MoveOperatorsToMark(CBoolExprProgram* program);
  void MoveNotsToProgram(CBoolExprProgram* program);

  std::unique_ptr<char[]> text;
  int32_t groupDepth = 0;
  // Pending operators and '(' marks; only their kind symbols matter.
  std::vector<char> operatorStack;
};

class CMatchBoolParser : public CBoolExprParser {
 public:
  CMatchBoolParser();
};

#endif  // SHARED_BASE_MATCH_EXPR_BOOL_EXPR_H
