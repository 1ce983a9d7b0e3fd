// Wildcard matching of zero-terminated texts: "*" is any run of bytes (none included),
// "?" exactly one byte.
//
// Interface: WildcardMatch, WildcardMatchRecursive, WildcardMatchAll, WildcardMatchAny
// (declared in str_search.h).
//
// Pattern syntax: in a pattern without "?", every run of "*" is one wildcard. In a pattern
// that holds a "?", "**" stands for a literal "*" and "*?" for a literal "?" in the text,
// so that such patterns can still name those two bytes. WildcardMatchAll joins patterns
// that must all match with " + "; WildcardMatchAny takes a list of such patterns split at
// delimiter bytes.
//
// Security: patterns come from settings and from users (filters, address lists); texts from
// mail. Matching is iterative and keeps only the position behind the last "*": a match
// always takes at most (pattern length x text length) steps and constant stack, so a
// pattern such as "*a*a*a*a*a*b" against a long text cannot take exponential time or
// exhaust the stack the way backtracking through every "*" would. The result is the same
// as trying every split: after a mismatch only the most recent "*" needs to absorb one
// more byte, because any choice an earlier "*" could make is covered by the later one.
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"

namespace {

enum class TokenKind { kLiteral, kAnyByte, kStar };

struct Token {
  TokenKind kind;
  char byte;      // for kLiteral
  int32_t width;  // pattern bytes the token takes
};

// Reads the token at `position` of the pattern [position, end). `escapes` enables the
// "**" and "*?" literals of patterns that hold a "?".
Token ReadToken(const char* position, const char* end, bool escapes) {
  if (*position == '?') return {TokenKind::kAnyByte, 0, 1};
  if (*position == '*') {
    if (escapes && position + 1 < end && (position[1] == '*' || position[1] == '?')) {
      return {TokenKind::kLiteral, position[1], 2};
    }
    return {TokenKind::kStar, 0, 1};
  }
  return {TokenKind::kLiteral, *position, 1};
}

bool BytesMatch(char patternByte, char textByte, bool caseSensitive) {
  return caseSensitive ? patternByte == textByte : AsciiEqualNoCase(patternByte, textByte);
}

// Matches the pattern [pattern, patternEnd) against the whole zero-terminated text.
bool MatchTokens(const char* pattern, const char* patternEnd, const char* text,
                 bool caseSensitive, bool escapes) {
  const char* patternPosition = pattern;
  const char* textPosition = text;
  const char* afterStar = nullptr;  // pattern position behind the last "*" seen
  const char* starText = nullptr;   // text position where that "*" currently ends
  for (;;) {
    if (patternPosition < patternEnd) {
      const Token token = ReadToken(patternPosition, patternEnd, escapes);
      if (token.kind == TokenKind::kStar) {
        patternPosition += token.width;
        afterStar = patternPosition;
        starText = textPosition;
        continue;
      }
      if (*textPosition != 0 &&
          (token.kind == TokenKind::kAnyByte ||
           BytesMatch(token.byte, *textPosition, caseSensitive))) {
        patternPosition += token.width;
        ++textPosition;
        continue;
      }
    } else if (*textPosition == 0) {
      return true;
    }
    // Mismatch, or pattern used up before the text: the last "*" takes one more byte.
    if (afterStar == nullptr || *starText == 0) return false;
    ++starText;
    textPosition = starText;
    patternPosition = afterStar;
  }
}

// One pattern piece, with the syntax chosen by whether the piece holds a "?".
bool MatchPiece(const char* pattern, const char* patternEnd, const char* text,
                bool caseSensitive) {
  const bool hasQuestionMark =
      MemChr(pattern, static_cast<int32_t>(patternEnd - pattern), '?') != nullptr;
  return MatchTokens(pattern, patternEnd, text, caseSensitive, hasQuestionMark);
}

// Every non-empty piece between " + " separators must match; a pattern made only of
// separators matches nothing.
bool MatchAllPieces(const char* pattern, const char* patternEnd, const char* text,
                    bool caseSensitive) {
  static const char kSeparator[] = " + ";
  const int32_t separatorLength = 3;
  const char* from = pattern;
  if (MemFind(from, static_cast<int32_t>(patternEnd - from), kSeparator, separatorLength) ==
      nullptr) {
    return MatchPiece(pattern, patternEnd, text, caseSensitive);
  }
  bool anyPiece = false;
  for (;;) {
    const char* separator =
        MemFind(from, static_cast<int32_t>(patternEnd - from), kSeparator, separatorLength);
    const char* pieceEnd = separator != nullptr ? separator : patternEnd;
    if (pieceEnd > from) {
      anyPiece = true;
      if (!MatchPiece(from, pieceEnd, text, caseSensitive)) return false;
    }
    if (separator == nullptr) break;
    from = separator + separatorLength;
  }
  return anyPiece;
}

}  // namespace

bool WildcardMatch(const char* pattern, const char* text, bool caseSensitive) {
  if (pattern == nullptr || text == nullptr) return false;
  return MatchPiece(pattern, pattern + std::strlen(pattern), text, caseSensitive);
}

bool WildcardMatchRecursive(const char* pattern, const char* text, bool caseSensitive) {
  if (pattern == nullptr || text == nullptr) return false;
  return MatchTokens(pattern, pattern + std::strlen(pattern), text, caseSensitive, true);
}

bool WildcardMatchAll(const char* pattern, const char* text, bool caseSensitive) {
  if (pattern == nullptr || text == nullptr) return false;
  return MatchAllPieces(pattern, pattern + std::strlen(pattern), text, caseSensitive);
}

bool WildcardMatchAny(const char* patterns, const char* text, const char* delimiters,
                      bool caseSensitive) {
  const bool noPatterns = patterns == nullptr || *patterns == 0;
  const bool noText = text == nullptr || *text == 0;
  if (noPatterns) return noText;
  if (text == nullptr) return false;
  // Pieces are matched where they lie in `patterns`; nothing is copied.
  const char* position = patterns;
  while (*position != 0) {
    const char* pieceEnd = position;
    while (*pieceEnd != 0 &&
           (delimiters == nullptr || std::strchr(delimiters, *pieceEnd) == nullptr)) {
      ++pieceEnd;
    }
    if (pieceEnd > position && MatchAllPieces(position, pieceEnd, text, caseSensitive)) {
      return true;
    }
    position = *pieceEnd != 0 ? pieceEnd + 1 : pieceEnd;
  }
  return false;
}
