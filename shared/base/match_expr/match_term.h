// CMatchTerm and the term kinds of matching expressions: one test of a text (whole word,
// wildcard, substring, equality, regular expression), named by a one-character symbol.
//
// Interface:
//   CMatchTerm                    a kind symbol and its text (also the operand record of
//                                 the boolean programs, bool_expr.h);
//   MatchTermTest(text, term)     the test of one term against a text;
//   GetMatchKindName(symbol)      the kind word ("word", "WILD", ...; "OFF" otherwise);
//   GetMatchKindFromWord(text, d) the symbol whose kind word begins the text, else d;
//   GetMatchExprKindName(line, d) the kind word a configuration line stands for.
//
// Kinds: ':' WORD / ';' word (whole word), '#' WILD / '*' wild (the whole text fits the
// wildcard pattern), '-' SUB / '_' sub (anywhere), '=' CMP / '~' cmp (the whole text),
// 'R' REG / 'r' reg (regular expression), '%' BOOL (boolean expression), '0' OFF. The
// upper-case word is the case-sensitive kind. "Ignoring case" folds A-Z only.
#ifndef SHARED_BASE_MATCH_EXPR_MATCH_TERM_H
#define SHARED_BASE_MATCH_EXPR_MATCH_TERM_H

#include <cstdint>

#include "shared/base/strings/str.h"

inline constexpr char kMatchWordSensitive = ':';
inline constexpr char kMatchWord = ';';
inline constexpr char kMatchWildSensitive = '#';
inline constexpr char kMatchWild = '*';
inline constexpr char kMatchSubSensitive = '-';
inline constexpr char kMatchSub = '_';
inline constexpr char kMatchCmpSensitive = '=';
inline constexpr char kMatchCmp = '~';
inline constexpr char kMatchRegSensitive = 'R';
inline constexpr char kMatchReg = 'r';
inline constexpr char kMatchBool = '%';
inline constexpr char kMatchOff = '0';

// The bytes that end a word for the word kinds: white space and punctuation; hyphen,
// underscore, '<', '>', '&', digits and letters belong to words.
inline constexpr char kMatchWordSeparators[] =
    " \r\n\t.?!\"'`\x92\xA3\x80$;:,\xAC%^*+=@~#/|\\(){}[]";

class CMatchTerm {
 public:
  CMatchTerm() = default;
  CMatchTerm(char kind, const char* text) : kind(kind), text(text) {}
  virtual ~CMatchTerm() = default;

  // The kind symbol, kept in a 32-bit slot.
  int32_t kind = 0;
  int32_t extra = 0;
  // A string without buffer stands for "no text".
  CStr text;
  CStr secondText;
  int32_t number = 0;
  int32_t length = 0;
};

// True when the term's test holds for the text (kinds the table does not know: true).
bool MatchTermTest(const CStr& text, const CMatchTerm& term);

const char* GetMatchKindName(char symbol);
char GetMatchKindFromWord(const char* text, char defaultSymbol);
const char* GetMatchExprKindName(const char* line, char defaultSymbol);

#endif  // SHARED_BASE_MATCH_EXPR_MATCH_TERM_H
