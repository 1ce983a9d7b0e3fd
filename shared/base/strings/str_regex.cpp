// Regular-expression search and replace on a CStr: CStr::RegexFind and
// CStr::RegexReplaceAll over the system's own CRegExp.
//
// Interface: see str.h. Both compile the expression for the call; the text is searched
// as a zero-terminated text, so bytes behind an embedded zero are never matched.
//
// A search from inside the string keeps '^' for the string's start. Replace-all resumes
// each search behind the replacement it has just put in, in the edited copy, so "^a"
// replaces one leading 'a', not every 'a'. An empty match moves the search one byte on,
// so patterns such as "x*" end (each gap is replaced once).
//
// Security: expressions come from administrators and texts from mail; CRegExp bounds
// the work of every search, and a search that passes its bound counts as no match.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "shared/base/regex/reg_exp.h"
#include "shared/base/strings/str.h"

char* CStr::RegexFind(const char* expression, int32_t* offset, int32_t* matchLength,
                      const char* from, bool caseSensitive) const {
  if (offset != nullptr) *offset = 0;
  if (matchLength != nullptr) *matchLength = 0;
  if (expression == nullptr || data == nullptr) return nullptr;
  int32_t start = 0;
  if (from != nullptr) {
    if (from < data || from > data + length) return nullptr;
    start = static_cast<int32_t>(from - data);
  }
  CRegExp regex;
  regex.SetCaseSensitive(caseSensitive);
  if (regex.RegComp(expression) == nullptr) return nullptr;
  int32_t found = regex.RegFindFrom(data, start);
  if (found < 0) return nullptr;
  if (offset != nullptr) *offset = found;
  if (matchLength != nullptr) *matchLength = regex.GetMatchLength();
  return data + found;
}

int32_t CStr::RegexReplaceAll(const char* expression, const char* replacement,
                              bool caseSensitive) {
  if (expression == nullptr || data == nullptr) return 0;
  if (replacement == nullptr) replacement = "";
  CRegExp regex;
  regex.SetCaseSensitive(caseSensitive);
  if (regex.RegComp(expression) == nullptr) return 0;

  CStr copy(*this);
  if (copy.GetLength() != length || copy.GetData() == nullptr) return 0;
  int32_t replaced = 0;
  int32_t position = 0;
  while (position <= copy.length) {
    int32_t matchStart = regex.RegFindFrom(copy.data, position);
    if (matchStart < 0) break;
    int32_t matched = regex.GetMatchLength();
    char* expansion = regex.GetReplaceString(replacement);
    if (expansion == nullptr) return 0;
    int32_t expansionLength = static_cast<int32_t>(std::strlen(expansion));
    int64_t expected = static_cast<int64_t>(copy.length) - matched + expansionLength;
    copy.ReplaceRange(matched, matchStart, expansionLength, expansion);
    free(expansion);
    if (copy.length != expected) return 0;  // out of memory: the string stays as it was
    ++replaced;
    position = matchStart + expansionLength;
    if (matched == 0) {
      if (position >= copy.length) break;
      ++position;
    }
  }
  if (replaced > 0) *this = std::move(copy);
  return replaced;
}
