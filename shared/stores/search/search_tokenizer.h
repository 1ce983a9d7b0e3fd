// CSearchTokenizer: turns a search expression into a CSearchCriteria list in postfix
// order, driven by a table of keywords (operators and criteria with their argument
// kinds).
//
// Interface: SetKeywords, Parse, FindUnquoted, LookupKeyword, ReduceParentheses, and the
// parse state (CSearchTokenizerState).
//
// Grammar: tokens are separated by runs of the separator, outside quotes; with
// parentheses on, '(' and ')' at the start of a token open and close groups, and a token
// also ends at an unquoted ')'. Operators have no precedence: each one first moves every
// operator of its group to the output, so they bind left to right ("a OR b c" is
// "(a OR b) AND c"); NOT applies to the operand after it. Adjacent operands are joined
// by the default connector (AND). A criterion keyword takes its arguments from the
// tokens after it; any other token is a plain word.
//
// Results of Parse: 0; -6 the expression ends with an operator; -7 unbalanced
// parentheses. Terms parsed before an error stay in the list.
#ifndef SHARED_STORES_SEARCH_SEARCH_TOKENIZER_H
#define SHARED_STORES_SEARCH_SEARCH_TOKENIZER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/stores/search/search_criteria.h"

inline constexpr int32_t kSearchOk = 0;
inline constexpr int32_t kSearchMissingOperand = -6;
inline constexpr int32_t kSearchUnbalanced = -7;

// Argument kinds of a keyword.
inline constexpr char kSearchArgumentNone = '0';
inline constexpr char kSearchArgumentText = 'S';
inline constexpr char kSearchArgumentTwoTexts = 'K';
inline constexpr char kSearchArgumentNumber = 'V';
inline constexpr char kSearchArgumentDate = 'D';
// Kind of the operator keywords.
inline constexpr char kSearchArgumentOperator = 'O';

// Codes of plain words: with a wildcard ('*' or '?') and without.
inline constexpr char kSearchPlainWildcard = '*';
inline constexpr char kSearchPlainWord = '=';

struct CSearchKeyword {
  char code;
  char kind;
  const char* text;
};

struct CSearchTokenizerState {
  char separator = ' ';
  char valueSeparator = ' ';
  char quote = 0;  // 0: no quoting
  bool parentheses = true;
  char defaultConnector = kSearchAnd;
  int32_t depth = 0;
  std::vector<char> operators;  // '(' marks the start of a group
  CStr expression;               // the copy being parsed
};

class CSearchTokenizer {
 public:
  void SetKeywords(const std::vector<CSearchKeyword>* table) { keywords = table; }
  int32_t Parse(const char* expression, char separator, char valueSeparator, char quote,
                bool parentheses, CSearchCriteria& out);
  // The end of the token that starts at start: the next separator outside quotes or,
  // with parentheses on, the next ')' outside quotes; the text's length when none.
  size_t FindUnquoted(size_t start, char separator) const;
  // The keyword whose text equals the token ignoring case; null when none does.
  const CSearchKeyword* LookupKeyword(const char* token, size_t length) const;
  // Moves the operators of the current group to the output and pushes the operator.
  void ReduceParentheses(char code, CSearchCriteria& out);

  CSearchTokenizerState state;

 private:
  // The next token from position (separators skipped); false at the end.
  bool NextToken(size_t& position, char separator, size_t& start, size_t& end) const;
  void ReadArguments(const CSearchKeyword& keyword, size_t& position, CSearchTerm& term);
  void CloseGroup(CSearchCriteria& out);

  const std::vector<CSearchKeyword>* keywords = nullptr;  // borrowed
};

#endif  // SHARED_STORES_SEARCH_SEARCH_TOKENIZER_H
