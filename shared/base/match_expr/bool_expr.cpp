// Boolean expressions of matching expressions: the infix parser and the evaluator (see
// bool_expr.h).
#include "shared/base/match_expr/bool_expr.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/strings/ascii_case.h"

namespace {

// These values must stay in step with the cases of BoolExprErrorText, which turns them into
// messages.
constexpr int32_t kMissingOperator = -5;
constexpr int32_t kMissingOperand = -6;
constexpr int32_t kMismatchedBrace = -7;
constexpr int32_t kNotImplemented = -2;

// NOT is left out because it works on one value, so both the parser and the evaluator handle it
// separately.
bool IsBinaryOperator(char kind) {
  return kind == kBoolAnd || kind == kBoolOr || kind == kBoolXor;
}

// One-character names for every symbol, for the keyword table to point at.
struct SymbolNames {
  // The second byte of a row stays zero from the initialisation, which makes the row a terminated
  // one-character string.
  char names[256][2];
  constexpr SymbolNames() : names() {
    for (int i = 0; i < 256; ++i) names[i][0] = static_cast<char>(i);
  }
};
// Static storage matters: keyword entries keep pointers into this table, so it has to outlive the
// parsers.
constexpr SymbolNames kSymbolNames;

}  // namespace

// Codes without a case of their own, 0 and -3 among them, give "unspecified".
const char* BoolExprErrorText(int32_t result) {
  switch (result) {
    case -13: return "bad field";
    case -12: return "bad condition";
    case -11: return "end";
    case -10: return "close brace";
    case -9: return "open brace";
    case -8: return "recursion overflow";
    case -7: return "mismmatched brace";
    case -6: return "missing operand";
    case -5: return "missing operator";
    case -4: return "bad format";
    case -2: return "not implemented";
    case -1: return "unknown";
    default: return "unspecified";
  }
}

// --- Evaluation ------------------------------------------------------------------------

int32_t CBoolExprProgram::Evaluate(const CStr* text) {
  // Terms push 0 or 1 and operators replace the values on top, so clearing the stack first lets
  // one program be evaluated again and again.
  valueStack.RemoveAll3();
  const CStr empty;
  const CStr& subject = text != nullptr ? *text : empty;
  auto push = [this](int32_t value) { valueStack.SetAtGrow(valueStack.count, value); };
  auto test = [&](const CMatchTerm& term) {
    // Without a text no term is tested and a term counts as false, but operators still run, so NOT
    // applied to a term then gives 1.
    return text != nullptr && MatchTermTest(subject, term) ? 1 : 0;
  };
  const int32_t count = static_cast<int32_t>(items.size());
  for (int32_t step = 0; step < count; ++step) {
    // A prefix program is read from its end, so that operands are on the stack before their
    // operator is reached.
    const int32_t i = postfix ? step : count - 1 - step;
    const CMatchTerm& item = *items[static_cast<size_t>(i)];
    const char kind = static_cast<char>(item.kind);
    // Fetched anew in each step because a push may grow the stack and move its array.
    int32_t* values = valueStack.items;
    const int32_t depth = valueStack.count;
    if (kind == kBoolNot) {
      if (depth >= 1) values[depth - 1] = !values[depth - 1];
    } else if (IsBinaryOperator(kind)) {
      // The parser never makes a program that lacks a value here; a hand-made one fails.
      if (depth < 2) return 0;
      // In a postfix program the right operand was pushed last and lies on top; reading a prefix
      // program backwards leaves the left one on top.
      const int32_t b = postfix ? values[depth - 1] : values[depth - 2];
      const int32_t a = postfix ? values[depth - 2] : values[depth - 1];
      int32_t result = 0;
      if (kind == kBoolAnd) {
        result = a && b;
      } else if (kind == kBoolOr || !postfix) {
        result = a || b;
      } else {
        result = (a != 0) != (b != 0);
      }
      values[depth - 2] = result;
      // The result has overwritten the lower operand, so dropping the top slot turns two values
      // into one.
      valueStack.count = depth - 1;
    } else if (postfix && i + 1 < count && items[static_cast<size_t>(i + 1)]->kind == kBoolAnd &&
               depth > 0 && values[depth - 1] == 0) {
      // The AND that follows cannot become true: the operand is not tested.
      push(0);
    } else {
      // The shortcut above looks only at the very next item. In "a b AND" a false a spares testing
      // b, but in "a b NOT AND" the item after b is NOT, so b is tested here.
      push(test(item));
    }
  }
  // An empty program leaves no value and answers 0.
  return valueStack.count > 0 ? (valueStack.items[valueStack.count - 1] != 0 ? 1 : 0) : 0;
}

// --- Parser ----------------------------------------------------------------------------

void CBoolExprParser::AppendKeyword(char kind, const char* name, char argumentKind) {
  CBoolKeyword keyword;
  keyword.kind = kind;
  keyword.argumentKind = argumentKind;
  keyword.name = name;
  keywords.push_back(keyword);
}

// Registers the keyword twice, under its word and under its single character. The cast to unsigned
// char keeps the table index within 0 to 255 for negative char values.
void CBoolExprParser::AddKeyword(char kind, const char* name, char argumentKind) {
  AppendKeyword(kind, name, argumentKind);
  AppendKeyword(kind, kSymbolNames.names[static_cast<unsigned char>(kind)], argumentKind);
}

const CBoolKeyword* CBoolExprParser::FindKeyword(const char* token, int32_t length) const {
  if (token == nullptr || length < 0) return nullptr;
  for (const CBoolKeyword& keyword : keywords) {
    // The token is not terminated, so the lengths must agree before the bytes are compared. This
    // also keeps "AND" from matching the start of "ANDY". Among equal names the one registered
    // first wins.
    if (std::strlen(keyword.name) == static_cast<size_t>(length) &&
        AsciiMemEqualNoCase(keyword.name, token, length)) {
      return &keyword;
    }
  }
  return nullptr;
}

// Separators and closing parentheses inside quotes do not end the token. The quote characters stay
// part of it, and an unclosed quote runs to the end of the text.
const char* CBoolExprParser::FindTokenEnd(const char* position) const {
  bool quoted = false;
  for (; *position != 0; ++position) {
    if (quoteCharacter != 0 && *position == quoteCharacter) {
      quoted = !quoted;
    } else if (!quoted &&
               (*position == tokenSeparator || (parenthesesAllowed && *position == ')'))) {
      break;
    }
  }
  return position;
}

int32_t CBoolExprParser::ParseCustom(const char* /*text*/, CBoolExprProgram* /*program*/) {
  return kNotImplemented;
}

// A null or empty expression answers 0 and leaves the program untouched. Otherwise items are
// appended to what the program already holds, and on an error those added so far remain.
int32_t CBoolExprParser::Parse(const char* expression, CBoolExprProgram* program,
                               int32_t syntax, bool parentheses, char newTokenSeparator,
                               char newValueSeparator, char newQuoteCharacter) {
  if (expression == nullptr || *expression == 0 || program == nullptr) return 0;
  parenthesesAllowed = parentheses;
  tokenSeparator = newTokenSeparator;
  valueSeparator = newValueSeparator;
  quoteCharacter = newQuoteCharacter;
  // Together with clearing the operator stack this discards what a previous parse left behind when
  // it returned early with an error.
  groupDepth = 0;
  const size_t length = std::strlen(expression);
  text = std::make_unique<char[]>(length + 1);
  std::memcpy(text.get(), expression, length + 1);
  operatorStack.clear();
  program->postfix = 1;
  switch (syntax) {
    case 0: return ParseInfix(program);
    case 4: return ParseCustom(text.get(), program);
    case 1:
    case 2:
    case 3: return kNotImplemented;
    default: return 0;
  }
}

// Leaves the open mark itself in place, so operators outside a group wait until the group is
// closed.
void CBoolExprParser::MoveOperatorsToMark(CBoolExprProgram* program) {
  while (!operatorStack.empty() && operatorStack.back() != kBoolOpenMark) {
    program->items.push_back(std::make_unique<CMatchTerm>(operatorStack.back(), nullptr));
    operatorStack.pop_back();
  }
}

// Runs as soon as an operand or group is complete, so NOT binds tighter than the binary operators:
// "NOT a AND b" becomes a NOT b AND.
void CBoolExprParser::MoveNotsToProgram(CBoolExprProgram* program) {
  while (!operatorStack.empty() && operatorStack.back() == kBoolNot) {
    program->items.push_back(std::make_unique<CMatchTerm>(kBoolNot, nullptr));
    operatorStack.pop_back();
  }
}

// Turns infix into postfix: operands go straight to the program, operators wait on the stack. "a
// AND (b OR c)" becomes a b c OR AND. operandCompleted records whether a value has just ended,
// which decides whether an operator or an operand may come next.
int32_t CBoolExprParser::ParseInfix(CBoolExprProgram* program) {
  bool operandCompleted = false;
  const char* cursor = text.get();
  // The zero check keeps the skipping loops from running past the terminator when the token
  // separator is itself zero.
  auto isSeparator = [this](char c) { return c != 0 && c == tokenSeparator; };
  while (*cursor != 0) {
    while (isSeparator(*cursor)) ++cursor;
    if (*cursor == 0) break;
    while (parenthesesAllowed && *cursor == '(') {
      if (operandCompleted) return kMissingOperator;
      operatorStack.push_back(kBoolOpenMark);
      ++groupDepth;
      ++cursor;
      while (isSeparator(*cursor)) ++cursor;
    }
    const char* tokenEnd = FindTokenEnd(cursor);
    const int32_t tokenLength = static_cast<int32_t>(tokenEnd - cursor);
    if (tokenLength > 0) {
      const CBoolKeyword* keyword = FindKeyword(cursor, tokenLength);
      const char kind = keyword != nullptr ? keyword->kind : 0;
      if (IsBinaryOperator(kind)) {
        if (!operandCompleted) return kMissingOperand;
        // Waiting operators are written out before the new one is stacked, so binary operators
        // have equal rank and group from the left: "a OR b AND c" becomes a b OR c AND.
        MoveOperatorsToMark(program);
        operatorStack.push_back(kind);
        operandCompleted = false;
      } else if (kind == kBoolNot) {
        if (operandCompleted) return kMissingOperator;
        operatorStack.push_back(kind);
        operandCompleted = false;
      } else {
        if (operandCompleted) return kMissingOperator;
        auto term = std::make_unique<CMatchTerm>();
        if (keyword != nullptr) {
          term->kind = keyword->kind;
          term->extra = keyword->extra;
          // The character '0' marks a keyword without an argument. A numeric zero is a different
          // value and leads to a text argument.
          if (keyword->argumentKind != '0') {
            const char* argument = tokenEnd;
            while (*argument != 0 && *argument == valueSeparator) ++argument;
            const char* argumentEnd = FindTokenEnd(argument);
            if (keyword->argumentKind == 'V') {
              term->number = static_cast<int32_t>(std::strtol(argument, nullptr, 10));
            } else {
              term->text.SetBytes(static_cast<int32_t>(argumentEnd - argument), argument);
            }
            // Moves the cursor past the argument; otherwise it would be read as a second operand
            // and fail with kMissingOperator.
            tokenEnd = argumentEnd;
          }
        } else {
          // A token that is no keyword is itself the operand: "ab*" becomes a wildcard term, "abc"
          // a case-sensitive comparison.
          const bool wild = std::memchr(cursor, '*', tokenLength) != nullptr ||
                            std::memchr(cursor, '?', tokenLength) != nullptr;
          term->kind = wild ? kMatchWild : kMatchCmpSensitive;
          term->text.SetBytes(tokenLength, cursor);
        }
        program->items.push_back(std::move(term));
        MoveNotsToProgram(program);
        operandCompleted = true;
      }
    }
    cursor = tokenEnd;
    while (parenthesesAllowed && *cursor == ')') {
      // An empty group or one that ends after an operator has no value.
      if (!operandCompleted) return kMissingOperand;
      MoveOperatorsToMark(program);
      // With no group open the stack is already empty here, as in "a)". The depth then drops to -1
      // and the next line reports it.
      if (!operatorStack.empty()) operatorStack.pop_back();
      if (--groupDepth < 0) return kMismatchedBrace;
      // Applies a NOT written before the group to its whole value: "NOT (a OR b)" becomes a b OR
      // NOT.
      MoveNotsToProgram(program);
      ++cursor;
    }
  }
  while (!operatorStack.empty()) {
    if (operatorStack.back() != kBoolOpenMark) {
      program->items.push_back(std::make_unique<CMatchTerm>(operatorStack.back(), nullptr));
    }
    operatorStack.pop_back();
  }
  // Marks of unclosed groups were dropped silently above, so the depth is what reveals them. It is
  // checked first, so "(a AND" reports the brace and "a AND" the operand.
  if (groupDepth != 0) return kMismatchedBrace;
  if (!operandCompleted) return kMissingOperand;
  return 0;
}

CMatchBoolParser::CMatchBoolParser() {
  implicitOperator = kMatchCmp;
  // AppendKeyword registers just the word, so these three operators get no one-character form
  // here.
  AppendKeyword(kBoolAnd, "AND", 0);
  AppendKeyword(kBoolOr, "OR", 0);
  AppendKeyword(kBoolNot, "NOT", 0);
  for (char kind : {kMatchCmp, kMatchCmpSensitive, kMatchSub, kMatchSubSensitive, kMatchWord,
                    kMatchWordSensitive, kMatchWild, kMatchWildSensitive, kMatchRegSensitive,
                    kMatchReg, kMatchBool}) {
    // The zero argument kind is not '0', so these keywords take the token after them as their
    // text.
    AddKeyword(kind, GetMatchKindName(kind), 0);
  }
}
