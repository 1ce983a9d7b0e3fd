// CSearchCriteria: a parsed folder search as a list of terms in postfix order (criteria
// and the operators NOT '!', AND '&', OR '|'), and its evaluation on one message.
//
// Interface: Reset, AppendCriterion, AppendOperator, GetCount, GetAt, Evaluate.
//
// Evaluate walks the list with a stack of truth values: a criterion pushes the match
// answer for the message, '!' negates the top, '&' and '|' pop one value and combine it
// with the new top. A criterion directly followed by '&' while the top is already false
// is not tested and pushes false, so costly body searches are skipped. The list comes
// from a parse that may have stopped at a syntax error, so an operator that finds too
// few values leaves the stack as it is instead of reading below it; an empty list
// matches every message.
#ifndef SHARED_STORES_SEARCH_SEARCH_CRITERIA_H
#define SHARED_STORES_SEARCH_SEARCH_CRITERIA_H

#include <cstdint>
#include <functional>
#include <vector>

#include "shared/base/strings/str.h"

inline constexpr char kSearchNot = '!';
inline constexpr char kSearchAnd = '&';
inline constexpr char kSearchOr = '|';

// One term. A criterion carries its code and its arguments; an operator only its code.
struct CSearchTerm {
  char code = 0;
  bool isOperator = false;
  int32_t extra = 0;
  CStr text;
  CStr secondText;  // the header value of HEADER
  int64_t number = 0;  // a size, a parsed number or a date (seconds since 1970)
  int32_t length = 0;  // of text
};

class CSearchMessage;

class CSearchCriteria {
 public:
  using Matcher = std::function<int32_t(const CSearchTerm&)>;

  void Reset();
  CSearchTerm& AppendCriterion(char code);
  void AppendOperator(char code);
  int32_t GetCount() const { return static_cast<int32_t>(terms.size()); }
  const CSearchTerm& GetAt(int32_t index) const { return terms[static_cast<size_t>(index)]; }

  // match answers 1 when the message meets a criterion, else 0.
  bool Evaluate(const Matcher& match);
  bool Evaluate(CSearchMessage& message);

 private:
  std::vector<CSearchTerm> terms;
  std::vector<int32_t> stack;  // reused by every evaluation
};

#endif  // SHARED_STORES_SEARCH_SEARCH_CRITERIA_H
