// Postfix evaluation of a parsed folder search (see search_criteria.h).
#include "shared/stores/search/search_criteria.h"

#include "shared/stores/search/search_message.h"

void CSearchCriteria::Reset() {
  terms.clear();
  stack.clear();
}

// The reference points into the vector, so fill in the term before the next append, which may move
// it.
CSearchTerm& CSearchCriteria::AppendCriterion(char code) {
  CSearchTerm& term = terms.emplace_back();
  term.code = code;
  return term;
}

void CSearchCriteria::AppendOperator(char code) {
  CSearchTerm& term = terms.emplace_back();
  term.code = code;
  term.isOperator = true;
}

bool CSearchCriteria::Evaluate(const Matcher& match) {
  // The stack is a member, so a matcher must not evaluate the same object again.
  stack.clear();
  for (size_t i = 0; i < terms.size(); i++) {
    const CSearchTerm& term = terms[i];
    if (!term.isOperator) {
      // Only the very next term counts. In "x E F & &" with x false, E is still tested because F
      // follows it; F is skipped only if E was false. Before '|' nothing is skipped, as the right
      // side can still make the result true.
      bool skip = i + 1 < terms.size() && terms[i + 1].isOperator && terms[i + 1].code == kSearchAnd &&
                  !stack.empty() && stack.back() == 0;
      stack.push_back(skip ? 0 : (match(term) != 0 ? 1 : 0));
      continue;
    }
    if (term.code == kSearchNot) {
      if (!stack.empty()) stack.back() = stack.back() != 0 ? 0 : 1;
      continue;
    }
    if (stack.size() < 2) continue;
    int32_t right = stack.back();
    stack.pop_back();
    if (term.code == kSearchAnd) {
      stack.back() = (stack.back() != 0 && right != 0) ? 1 : 0;
    } else if (term.code == kSearchOr) {
      stack.back() = (stack.back() != 0 || right != 0) ? 1 : 0;
    }
  }
  return stack.empty() || stack.back() != 0;
}

bool CSearchCriteria::Evaluate(CSearchMessage& message) {
  return Evaluate([&message](const CSearchTerm& term) { return message.MatchCriterion(term); });
}
