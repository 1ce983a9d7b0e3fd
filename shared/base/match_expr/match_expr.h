// CMatchExpr: a configuration list of texts to look for (blocked senders, phrases,
// subjects, rule conditions), compiled into one object that tests a text against every
// line and names the first line that matched.
//
// Interface:
//   Build(defaultKind, lines, errors)  one term per line (adds to what is there; Clear
//                                      first); 0, or -2 when a line was rejected or the
//                                      list is empty (the error texts, each followed by
//                                      ", ", are appended to errors);
//   Match(text, &index, matchedText)   0 and the term's number and text when a term
//                                      matched, 1 when none did, -2 for an empty text;
//   GetTermCount, GetTermKind, GetTermTextAt, GetTermText, GetTermDisplayText, ToLines,
//   JoinTerms, GetMemoryUsage; the adders AddTerm, AddSubstring, AddRegex, AddBoolean.
//
// Line syntax: a prefix chooses the kind, "word(x)", "WORD(x)", "wild(x)", "WILD(x)",
// "sub(x)", "SUB(x)", "cmp(x)", "CMP(x)", "reg(x)", "REG(x)", "BOOL(x)" (any case) and
// "OFF(x)" (no term); prefixes other than BOOL( are exact ("Word(x)" has none). A line
// without a prefix is a case-insensitive wildcard when it holds '*' or '?', a
// case-insensitive whole word when it begins and ends with a blank, and otherwise of the
// default kind (match_term.h).
//
// Term numbers: the word terms first (0 to W-1, every kind but substring, regular
// expression and boolean), then the regular expressions (W to W+R-1), the boolean terms
// (W+R to W+R+B-1) and the substring entries. A match names a substring entry as W+R+B
// plus its key in the substring index, which GetTermText turns back into the entry.
// Stores are tried substring index first, then word terms, regular expressions and
// boolean terms.
//
// A regular-expression search that passes its bounds (reg_exp.h) counts as no match for
// that term; the first such search of each term is written to the diagnostic log, so that
// a rule that texts slip past does not stay unnoticed.
//
// An expression is built once and then only read, by one thread at a time (Match uses
// a scratch text and the regular expressions' match state).
#ifndef SHARED_BASE_MATCH_EXPR_MATCH_EXPR_H
#define SHARED_BASE_MATCH_EXPR_MATCH_EXPR_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/match_expr/bool_expr.h"
#include "shared/base/match_expr/match_term.h"
#include "shared/base/match_expr/substring_index.h"
#include "shared/base/regex/reg_exp.h"
#include "shared/base/strings/str.h"

class CSZList;

class CMatchExpr {
 public:
  CMatchExpr() = default;
  virtual ~CMatchExpr() = default;
  CMatchExpr(const CMatchExpr&) = delete;
  CMatchExpr& operator=(const CMatchExpr&) = delete;

  int32_t Build(char defaultKind, const CSZList* lines, CStr& errors);
  void Clear();

  int32_t Match(const char* text, int32_t* index, CStr* matchedText);
  int32_t Match(const CStr& text, int32_t* index, CStr* matchedText);

  int32_t GetTermCount() const;
  char GetTermKind(int32_t number) const;
  const char* GetTermTextAt(int32_t number) const;
  int32_t GetTermText(int32_t number, CStr& out) const;
  int32_t GetTermDisplayText(int32_t number, CStr& out) const;
  // One "kind(text)" line per term, in enumeration order; null when there is none.
  std::unique_ptr<CSZList> ToLines() const;
  void JoinTerms(CStr& out, const char* separator) const;
  int64_t GetMemoryUsage() const;

  int32_t AddTerm(char kind, const char* text, CStr& errors);
  int32_t AddSubstring(const char* text, bool caseSensitive, CStr& errors);
  int32_t AddRegex(const char* text, CStr& errors, bool caseSensitive);
  int32_t AddBoolean(CBoolExprParser& parser, const char* text, CStr& errors);

 private:
  struct RegexTerm {
    std::unique_ptr<CRegExp> expression;
    // The search bound was passed once and logged; later ones are not.
    bool abortLogged = false;
  };

  int32_t AddLine(const char* line, CBoolExprParser& parser, CStr& errors);
  int32_t WordCount() const { return static_cast<int32_t>(wordTerms.size()); }
  int32_t RegexCount() const { return static_cast<int32_t>(regexTerms.size()); }
  int32_t BoolCount() const { return static_cast<int32_t>(boolTerms.size()); }

  std::vector<RegexTerm> regexTerms;
  std::vector<std::unique_ptr<CBoolExprProgram>> boolTerms;
  std::vector<std::unique_ptr<CMatchTerm>> wordTerms;
  std::unique_ptr<CSubstringIndex> substrings;
  CStr scratch;
  char defaultKind = kMatchSubSensitive;
};

// Self-test: builds an expression of default kind '_' from two lines that match nothing
// around the given line and matches the text; the result of Match, or that of Build when
// it failed.
int32_t TestMatchExpr(const char* line, const char* text);

#endif  // SHARED_BASE_MATCH_EXPR_MATCH_EXPR_H
