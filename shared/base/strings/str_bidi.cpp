// Visual reversal of right-to-left text for displays that only draw left to right:
// single-byte right-to-left letters (the upper half of the code page) come out reversed,
// while embedded numbers, Latin words and their inner punctuation keep their order.
//
// Interface: IsWordBreakChar, IsBidiBreak, StrReverseVisual (str_edit.h).
//
// StrReverseVisual works in place without a scratch buffer: it reverses the whole text,
// then turns every run of non-break bytes back. The break test looks at both neighbours
// and is symmetric in them, so it gives the same answer on the reversed text.
#include <algorithm>
#include <cstring>

#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"

namespace {

constexpr char kWordBreaks[] = "\n\r !\"'(),-./:;={}";

// A neighbour that lets a word-break byte join the run it stands in.
bool JoinsRun(char c) {
  return IsAsciiAlnum(static_cast<unsigned char>(c)) || (IsWordBreakChar(c) && c != '"');
}

char MirroredBracket(char c) {
  switch (c) {
    case '(':
      return ')';
    case ')':
      return '(';
    case '{':
      return '}';
    case '}':
      return '{';
    default:
      return c;
  }
}

}  // namespace

bool IsWordBreakChar(char c) { return c != 0 && std::strchr(kWordBreaks, c) != nullptr; }

bool IsBidiBreak(char c, char before, char after) {
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  if (!IsWordBreakChar(c)) return false;
  return !(JoinsRun(before) && JoinsRun(after));
}

int32_t StrReverseVisual(char* text) {
  if (text == nullptr) return 0;
  int32_t length = static_cast<int32_t>(std::strlen(text));
  std::reverse(text, text + length);
  int32_t runStart = -1;
  char previous = 0;  // the byte before the current one, as it was before any run turned
  for (int32_t i = 0; i < length; ++i) {
    char c = text[i];
    bool isBreak = IsBidiBreak(c, previous, text[i + 1]);
    previous = c;
    if (!isBreak) {
      if (runStart < 0) runStart = i;
      continue;
    }
    if (runStart >= 0) {
      std::reverse(text + runStart, text + i);
      runStart = -1;
    }
    text[i] = MirroredBracket(c);
  }
  if (runStart >= 0) std::reverse(text + runStart, text + length);
  return length;
}
