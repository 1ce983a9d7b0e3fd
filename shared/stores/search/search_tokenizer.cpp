// The infix parser of folder search expressions (see search_tokenizer.h).
#include "shared/stores/search/search_tokenizer.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "shared/base/time/date_parse.h"

namespace {

// Turns an infix search expression into postfix terms in one pass with an operator stack. Parse
// handles group marks, cuts a token with NextToken and FindUnquoted, and looks it up in the
// keyword table. Criteria and plain words go straight to the output, while operators wait on the
// stack until the next operator, a closing parenthesis or the end moves them out. The helpers
// share the state member, which Parse sets up first, and the token offsets point into its copy of
// the expression.
bool HasWildcard(const char* text, size_t length) {
  for (size_t i = 0; i < length; i++) {
    if (text[i] == '*' || text[i] == '?') return true;
  }
  return false;
}

}  // namespace

// Quote marks remain part of the token. With a quote of 0 nothing is quoted and a backslash is an
// ordinary character; an unclosed quote runs to the end of the text.
size_t CSearchTokenizer::FindUnquoted(size_t start, char separator) const {
  const char* text = state.expression.GetTextOrEmpty();
  size_t length = static_cast<size_t>(state.expression.GetLength());
  bool quoted = false;
  for (size_t i = start; i < length; i++) {
    char c = text[i];
    if (state.quote != 0 && c == state.quote) {
      quoted = !quoted;
    } else if (quoted && c == '\\' && i + 1 < length) {
      i++;  // an escaped character never ends a quoted piece
    } else if (!quoted && (c == separator || (state.parentheses && c == ')'))) {
      return i;
    }
  }
  return length;
}

bool CSearchTokenizer::NextToken(size_t& position, char separator, size_t& start, size_t& end) const {
  const char* text = state.expression.GetTextOrEmpty();
  size_t length = static_cast<size_t>(state.expression.GetLength());
  while (position < length && text[position] == separator) position++;
  if (position >= length) return false;
  start = position;
  end = FindUnquoted(position, separator);
  // The ending character stays unread, so Parse still sees a ')' and closes the group.
  position = end;
  return true;
}

const CSearchKeyword* CSearchTokenizer::LookupKeyword(const char* token, size_t length) const {
  if (keywords == nullptr || length == 0) return nullptr;
  for (const CSearchKeyword& keyword : *keywords) {
    // The length test rules out prefixes: "TOM" is not "TO". A quoted keyword has its quotes in
    // the token and so is read as a plain word.
    if (strlen(keyword.text) == length && strncasecmp(keyword.text, token, length) == 0) return &keyword;
  }
  return nullptr;
}

// For "a OR b c" the implied AND moves OR out before it is pushed, which gives a b OR c AND.
// Operators below the nearest '(' belong to an outer group and stay.
void CSearchTokenizer::ReduceParentheses(char code, CSearchCriteria& out) {
  while (!state.operators.empty() && state.operators.back() != '(') {
    out.AppendOperator(state.operators.back());
    state.operators.pop_back();
  }
  state.operators.push_back(code);
}

void CSearchTokenizer::CloseGroup(CSearchCriteria& out) {
  while (!state.operators.empty() && state.operators.back() != '(') {
    out.AppendOperator(state.operators.back());
    state.operators.pop_back();
  }
  // Only the '(' is dropped. An operator beneath it, such as the NOT of "NOT (a b)", waits until
  // the whole group has been output.
  if (!state.operators.empty()) state.operators.pop_back();
  state.depth--;
}

void CSearchTokenizer::ReadArguments(const CSearchKeyword& keyword, size_t& position, CSearchTerm& term) {
  int32_t count = keyword.kind == kSearchArgumentNone ? 0 : keyword.kind == kSearchArgumentTwoTexts ? 2 : 1;
  const char* text = state.expression.GetTextOrEmpty();
  for (int32_t n = 0; n < count; n++) {
    size_t start = 0;
    size_t end = 0;
    // Running out of tokens is no error here: the remaining fields keep the values the new term
    // came with.
    if (!NextToken(position, state.valueSeparator, start, end)) return;
    CStr argument;
    argument.AppendBytes(static_cast<int32_t>(end - start), text + start);
    switch (keyword.kind) {
      case kSearchArgumentNumber:
        // Text without leading digits gives 0, and a number out of range is held at the 64-bit
        // limit.
        term.number = strtoll(argument.GetTextOrEmpty(), nullptr, 10);
        break;
      case kSearchArgumentDate:
        term.number = ParseDateTime(argument.GetTextOrEmpty());
        break;
      default:
        argument.UnquoteUnescape();
        if (n == 0) {
          term.text.Assign(argument);
          term.length = term.text.GetLength();
        } else {
          term.secondText.Assign(argument);
        }
    }
  }
}

int32_t CSearchTokenizer::Parse(const char* expression, char separator, char valueSeparator, char quote,
                                bool parentheses, CSearchCriteria& out) {
  // The default connector is not set here, so one chosen by the caller stays in force. Terms are
  // appended to out, which is never cleared.
  state.separator = separator;
  state.valueSeparator = valueSeparator;
  state.quote = quote;
  state.parentheses = parentheses;
  // An unbalanced expression can leave a nonzero depth behind, so each parse starts afresh.
  state.depth = 0;
  state.operators.clear();
  state.expression.AssignCString(expression);
  if (state.expression.GetLength() == 0) return kSearchOk;

  const char* text = state.expression.GetTextOrEmpty();
  size_t length = static_cast<size_t>(state.expression.GetLength());
  bool operandRead = false;
  bool lastWasOperator = false;
  bool unbalanced = false;  // a ')' without its '(' (a later '(' must not hide it)
  size_t position = 0;
  while (position < length) {
    // Group marks at the start of a token, and the separators around them.
    while (position < length &&
           (text[position] == separator || (parentheses && (text[position] == '(' || text[position] == ')')))) {
      if (text[position] == separator) {
        position++;
        continue;
      }
      if (text[position] == '(') {
        // A group after an operand needs the connector as well: "a (b c)" becomes a b c AND AND.
        if (operandRead) ReduceParentheses(state.defaultConnector, out);
        state.operators.push_back('(');
        state.depth++;
        operandRead = false;
      } else {
        if (state.depth == 0) unbalanced = true;
        CloseGroup(out);
        // A closed group counts as an operand, so "(a) b" gets a connector.
        operandRead = true;
      }
      lastWasOperator = false;
      position++;
    }
    size_t start = 0;
    size_t end = 0;
    if (!NextToken(position, separator, start, end)) break;
    if (start == end) continue;  // a ')' that ends the token comes next

    const CSearchKeyword* keyword = LookupKeyword(text + start, end - start);
    if (keyword != nullptr && keyword->kind == kSearchArgumentOperator) {
      if (keyword->code == kSearchNot) {
        // NOT is unary: it belongs to the operand after it, so it stacks above the
        // operator before it ("a OR NOT b") or the connector ("a NOT b" is "a AND NOT b")
        // instead of flushing them; the next binary operator flushes it.
        if (operandRead) ReduceParentheses(state.defaultConnector, out);
        // For "a NOT b" the stack holds AND, then NOT; popping gives a b NOT AND, so NOT takes
        // only b.
        state.operators.push_back(keyword->code);
      } else {
        ReduceParentheses(keyword->code, out);
      }
      operandRead = false;
      lastWasOperator = true;
      continue;
    }
    if (operandRead) ReduceParentheses(state.defaultConnector, out);
    if (keyword != nullptr) {
      // The reference is filled in before anything else is appended to out.
      CSearchTerm& term = out.AppendCriterion(keyword->code);
      ReadArguments(*keyword, position, term);
    } else {
      bool wildcard = HasWildcard(text + start, end - start);
      CSearchTerm& term = out.AppendCriterion(wildcard ? kSearchPlainWildcard : kSearchPlainWord);
      term.text.AppendBytes(static_cast<int32_t>(end - start), text + start);
      term.length = term.text.GetLength();
    }
    operandRead = true;
    lastWasOperator = false;
  }
  while (!state.operators.empty()) {
    // A '(' still open here is dropped, never output; depth reports it below.
    if (state.operators.back() != '(') out.AppendOperator(state.operators.back());
    state.operators.pop_back();
  }
  // Tested first, so "(a OR" reports the parentheses, not the missing operand.
  if (state.depth != 0 || unbalanced) return kSearchUnbalanced;
  if (lastWasOperator) return kSearchMissingOperand;
  return kSearchOk;
}
