// Emoticons and rules in a subject (see subject_word_neutral.h).
#include "mailserver/spam/subject_word_neutral.h"

#include <unicode/uchar.h>

#include <cstring>

namespace {

// A rule is at least this many of one line character.
constexpr int32_t kRuleLength = 3;
// Arms and waves behind an Eastern face ("(^_^)/~~", "(^o^)v") count up to this many.
constexpr int32_t kTrailingArms = 3;

constexpr char kRuleCharacters[] = "-=_~";
constexpr char kEasternEyes[] = "^-><T;oO*~@xXuU'";
constexpr char kEasternMouths[] = "_.-oOwv0 ";
constexpr char kWesternEyes[] = ":;=8";
constexpr char kWesternNoses[] = "-o'^";
constexpr char kWesternMouths[] = ")(][DPpO/\\|*3$@";
constexpr char kArms[] = "/\\~vV";

bool IsOneOf(const char* set, UChar32 c) { return c > 0 && c < 0x80 && std::strchr(set, static_cast<char>(c)) != nullptr; }

UChar32 At(const icu::UnicodeString& text, int32_t at) { return at >= 0 && at < text.length() ? text.charAt(at) : 0; }

bool IsRuleCharacter(UChar32 c) { return IsOneOf(kRuleCharacters, c) || u_charType(c) == U_DASH_PUNCTUATION; }

// A run of one rule character, at least kRuleLength long.
int32_t RuleLength(const icu::UnicodeString& text, int32_t at) {
  const UChar32 c = At(text, at);
  if (!IsRuleCharacter(c)) return 0;
  int32_t end = at;
  while (end < text.length() && text.charAt(end) == c) end++;
  return end - at >= kRuleLength ? end - at : 0;
}

// "^_^", "^^", "-_-", "T_T", ">_<", "o_O": two eyes around at most one mouth; a face of
// eyes alone needs the '^' ("^^"), and a bare face that could be a rule ("---") is none.
int32_t FaceLength(const icu::UnicodeString& text, int32_t at) {
  const UChar32 left = At(text, at);
  if (!IsOneOf(kEasternEyes, left)) return 0;
  const UChar32 mouth = At(text, at + 1);
  if (IsOneOf(kEasternMouths, mouth) && IsOneOf(kEasternEyes, At(text, at + 2)) &&
      !(left == mouth && mouth == At(text, at + 2))) {
    return 3;
  }
  return left == '^' && mouth == '^' ? 2 : 0;
}

int32_t TrailingArms(const icu::UnicodeString& text, int32_t at) {
  int32_t arms = 0;
  while (arms < kTrailingArms && IsOneOf(kArms, At(text, at + arms))) arms++;
  return arms;
}

// "(^_^)", "\(^o^)/", "m(_ _)m", "(^_^;)", "(*^_^*)" with their arms; a bare face.
int32_t EasternLength(const icu::UnicodeString& text, int32_t at) {
  int32_t cursor = at;
  if (IsOneOf("\\/m", At(text, cursor)) && At(text, cursor + 1) == '(') cursor++;
  if (At(text, cursor) == '(') {
    int32_t inner = cursor + 1;
    if (At(text, inner) == '*') inner++;
    int32_t face = FaceLength(text, inner);
    if (face == 0 && At(text, inner) == '_' && At(text, inner + 1) == ' ' && At(text, inner + 2) == '_') face = 3;
    if (face == 0) return 0;
    inner += face;
    if (IsOneOf("*;", At(text, inner))) inner++;
    if (At(text, inner) != ')') return 0;
    inner++;
    if (At(text, inner) == 'm' && At(text, cursor - 1) == 'm') inner++;
    return inner + TrailingArms(text, inner) - at;
  }
  const int32_t face = FaceLength(text, at);
  return face > 0 ? face + TrailingArms(text, at + face) : 0;
}

// ":-)", ";)", ":'(", "=)", "8-)", ":-D", "<3".
int32_t WesternLength(const icu::UnicodeString& text, int32_t at) {
  if (At(text, at) == '<' && At(text, at + 1) == '3') return 2;
  if (!IsOneOf(kWesternEyes, At(text, at))) return 0;
  const int32_t nose = IsOneOf(kWesternNoses, At(text, at + 1)) ? 1 : 0;
  return IsOneOf(kWesternMouths, At(text, at + 1 + nose)) ? 2 + nose : 0;
}

}  // namespace

int32_t WordNeutralLengthAt(const icu::UnicodeString& text, int32_t at) {
  if (at < 0 || at >= text.length()) return 0;
  if (const int32_t eastern = EasternLength(text, at)) return eastern;
  if (const int32_t western = WesternLength(text, at)) return western;
  return RuleLength(text, at);
}
