// MatchTermTest and the kind tables of matching expressions (see match_term.h).
#include "shared/base/match_expr/match_term.h"

#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"

namespace {

// Texts from this length on (whole message bodies) are searched with the quick search.
constexpr int32_t kQuickSearchLength = 1024;

// One pair of the table below: the symbol a term stores in its kind and the word that
// configuration text uses for it.
struct KindName {
  char symbol;
  const char* word;
};

// A new kind needs an entry both here and in kWordOrder: without this one its name comes out as
// "OFF", without the other its word is not recognized at the start of a text.
constexpr KindName kKindNames[] = {
    {kMatchWordSensitive, "WORD"}, {kMatchWord, "word"},      {kMatchWildSensitive, "WILD"},
    {kMatchWild, "wild"},          {kMatchSubSensitive, "SUB"}, {kMatchSub, "sub"},
    {kMatchCmpSensitive, "CMP"},   {kMatchCmp, "cmp"},        {kMatchRegSensitive, "REG"},
    {kMatchReg, "reg"},            {kMatchBool, "BOOL"},      {kMatchOff, "OFF"},
};

// The order in which kind words are tried at the start of a text.
constexpr char kWordOrder[] = {kMatchOff, kMatchRegSensitive, kMatchReg, kMatchBool,
                               kMatchWordSensitive, kMatchWord, kMatchWildSensitive,
                               kMatchWild, kMatchSubSensitive, kMatchSub,
                               kMatchCmpSensitive, kMatchCmp};

// strncmp stops at the terminator of a text shorter than the prefix, so such a text is unequal and
// is not read past its end.
bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  return AsciiStrEqualNoCaseN(text, prefix, static_cast<int32_t>(std::strlen(prefix)));
}

bool IsBlank(char c) { return c == ' '; }

// The lengths are compared first, so the byte compare stays inside both buffers. A text without
// buffer counts as empty and equals an empty term.
bool EqualsText(const CStr& text, const char* term, bool caseSensitive) {
  const int32_t termLength = static_cast<int32_t>(std::strlen(term));
  if (text.GetLength() != termLength) return false;
  const char* data = text.GetData() != nullptr ? text.GetData() : "";
  return caseSensitive ? std::memcmp(data, term, termLength) == 0
                       : AsciiMemEqualNoCase(data, term, termLength);
}

}  // namespace

// A term without text fails for every kind that uses a pattern; only the kinds of the default
// branch ignore it.
bool MatchTermTest(const CStr& text, const CMatchTerm& term) {
  const char* pattern = term.text.GetData();
  const char* data = text.GetData() != nullptr ? text.GetData() : "";
  const int32_t length = text.GetLength();
  switch (static_cast<char>(term.kind)) {
    case kMatchWildSensitive:
    case kMatchWild:
      return pattern != nullptr &&
             WildcardMatch(pattern, data, term.kind == kMatchWildSensitive);
    case kMatchSubSensitive:
      if (pattern == nullptr) return false;
      // A text of 1023 bytes still goes through CStr's own search; one of 1024 bytes takes the
      // quick search, which is given both lengths.
      if (length < kQuickSearchLength) return text.FindText(pattern) != nullptr;
      return SundayFind(data, length, pattern, static_cast<int32_t>(std::strlen(pattern)),
                        nullptr) != nullptr;
    case kMatchSub:
      if (pattern == nullptr) return false;
      if (length < kQuickSearchLength) return text.FindTextNoCase(pattern) != nullptr;
      return SundayFindNoCase(data, length, pattern,
                              static_cast<int32_t>(std::strlen(pattern)), nullptr) != nullptr;
    case kMatchWordSensitive:
    case kMatchWord:
      return pattern != nullptr &&
             text.FindWord(pattern, term.kind == kMatchWordSensitive, kMatchWordSeparators) !=
                 nullptr;
    case kMatchCmpSensitive:
    case kMatchCmp:
      return pattern != nullptr && EqualsText(text, pattern, term.kind == kMatchCmpSensitive);
    case kMatchRegSensitive:
    case kMatchReg:
      // A text without buffer fails here even if the expression could match an empty text, unlike
      // the CMP kinds, which treat it as "".
      return pattern != nullptr && text.GetData() != nullptr &&
             text.RegexFind(pattern, nullptr, nullptr, nullptr,
                            term.kind == kMatchRegSensitive) != nullptr;
    // BOOL and OFF end here as well as unknown symbols, so a caller must not take true for a term
    // of these kinds as a text match.
    default:
      return true;
  }
}

const char* GetMatchKindName(char symbol) {
  for (const KindName& kind : kKindNames) {
    if (kind.symbol == symbol) return kind.word;
  }
  return "OFF";
}

// Only the beginning is compared, so "wordy" also gives ';'. Case tells the two variants of a kind
// apart ("WORD" gives ':'), and "Word" falls to the default; BOOL has no variant and is accepted
// in any case.
char GetMatchKindFromWord(const char* text, char defaultSymbol) {
  if (text == nullptr || *text == 0) return defaultSymbol;
  for (char symbol : kWordOrder) {
    const char* word = GetMatchKindName(symbol);
    if (symbol == kMatchBool ? StartsWithNoCase(text, word) : StartsWith(text, word)) {
      return symbol;
    }
  }
  return defaultSymbol;
}

const char* GetMatchExprKindName(const char* line, char defaultSymbol) {
  if (line == nullptr || *line == 0) return GetMatchKindName(defaultSymbol);
  // An OFF line is reported as "disabled" rather than by its table word, which is why the loop
  // skips kMatchOff.
  if (StartsWith(line, "OFF(")) return "disabled";
  for (char symbol : kWordOrder) {
    if (symbol == kMatchOff) continue;
    CStr prefix(GetMatchKindName(symbol));
    // The parenthesis is part of the prefix, so a plain line such as "subject" is not taken for a
    // "sub(" expression.
    prefix.AppendChar('(');
    const char* text = prefix.GetTextOrEmpty();
    if (symbol == kMatchBool ? StartsWithNoCase(line, text) : StartsWith(line, text)) {
      return GetMatchKindName(symbol);
    }
  }
  // Reached only without a kind prefix: "sub(a*b)" has already returned "sub", while "a*b" becomes
  // "wild".
  if (std::strpbrk(line, "*?") != nullptr) return "wild";
  const size_t length = std::strlen(line);
  // The line is not empty here, so length - 1 is a valid index. " cat " gives "word", and so does
  // a single blank, which is both first and last character.
  if (IsBlank(line[0]) && IsBlank(line[length - 1])) return "word";
  return GetMatchKindName(defaultSymbol);
}
