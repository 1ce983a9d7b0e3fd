// CStr::SetRandomText: random texts of letters and digits for passwords, tokens and
// names, free of the words of the reject list.
//
// Security: every draw comes from the operating system's random source (getrandom via
// the platform layer), never from rand(), because callers use these texts as passwords
// and tokens. Draws are unbiased (rejection sampling). When the source fails, the text
// stays empty rather than being made from anything predictable.
//
// A reject word found in the text is replaced by drawing its characters again, and the
// scan goes on a word's length before that place, so the text is clean at the end. This
// keeps the work linear in the text's length; drawing the whole text again, for a long
// text, would almost never end.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/base/stored_formats.h"
#include "shared/platform/os_random.h"

namespace {

constexpr char kVowels[] = "aeiou";
// Far more than any text needs: a text still unclean after this many redraws is given up.
constexpr int64_t kRedrawsPerCharacter = 64;

class RandomDraws {
 public:
  // A value in [0, bound), uniformly; false when the random source failed.
  bool Draw(uint32_t bound, uint32_t* value) {
    const uint32_t rejectFrom = 0u - (0u - bound) % bound;  // largest multiple of bound
    for (;;) {
      uint32_t word = 0;
      if (!NextWord(&word)) return false;
      if (rejectFrom == 0 || word < rejectFrom) {
        *value = word % bound;
        return true;
      }
    }
  }

 private:
  bool NextWord(uint32_t* word) {
    if (used + sizeof(*word) > sizeof(buffer)) {
      if (!FillRandomBytes(buffer, sizeof(buffer))) return false;
      used = 0;
    }
    std::memcpy(word, buffer + used, sizeof(*word));
    used += sizeof(*word);
    return true;
  }

  unsigned char buffer[256];
  size_t used = sizeof(buffer);
};

bool IsExcluded(char c, const char* excluded) {
  return excluded != nullptr && std::strchr(excluded, c) != nullptr;
}

// True when some character the flags can give is not excluded.
bool HasCandidate(int32_t flags, const char* excluded) {
  if ((flags & CStr::kRandomLetters) != 0) {
    for (char c = 'a'; c <= 'z'; ++c) {
      if (!IsExcluded(c, excluded)) return true;
    }
  }
  if ((flags & CStr::kRandomDigits) != 0) {
    for (char c = '1'; c <= '9'; ++c) {
      if (!IsExcluded(c, excluded)) return true;
    }
  }
  return false;
}

// One character: with letters and digits 20% vowels, 30% digits 1-9, the rest any
// letter; letters alone 40% vowels; digits alone 1-9. Drawn again while excluded.
bool DrawCharacter(RandomDraws& random, int32_t flags, const char* excluded, char* out) {
  const bool letters = (flags & CStr::kRandomLetters) != 0;
  const bool digits = (flags & CStr::kRandomDigits) != 0;
  uint32_t kind = 0;
  uint32_t pick = 0;
  do {
    if (letters && !random.Draw(100, &kind)) return false;
    const uint32_t vowelBelow = digits ? 20 : 40;
    if (!letters || (digits && kind >= 70)) {
      if (!random.Draw(9, &pick)) return false;
      *out = static_cast<char>('1' + pick);
    } else if (kind < vowelBelow) {
      if (!random.Draw(5, &pick)) return false;
      *out = kVowels[pick];
    } else {
      if (!random.Draw(26, &pick)) return false;
      *out = static_cast<char>('a' + pick);
    }
  } while (IsExcluded(*out, excluded));
  return true;
}

// The length of the reject word that begins at text[position], or 0.
int32_t RejectWordAt(const char* text, int32_t length, int32_t position) {
  for (const char* word : kRandomTextRejectWords) {
    const int32_t wordLength = static_cast<int32_t>(std::strlen(word));
    if (position + wordLength <= length &&
        AsciiMemEqualNoCase(text + position, word, wordLength)) {
      return wordLength;
    }
  }
  return 0;
}

int32_t LongestRejectWord() {
  int32_t longest = 0;
  for (const char* word : kRandomTextRejectWords) {
    longest = std::max(longest, static_cast<int32_t>(std::strlen(word)));
  }
  return longest;
}

bool RemoveRejectWords(RandomDraws& random, int32_t flags, const char* excluded, char* text,
                       int32_t length) {
  const int32_t back = LongestRejectWord() - 1;
  int64_t redrawsLeft = kRedrawsPerCharacter * length + 1024;
  int32_t position = 0;
  while (position < length) {
    const int32_t wordLength = RejectWordAt(text, length, position);
    if (wordLength == 0) {
      ++position;
      continue;
    }
    if ((redrawsLeft -= wordLength) < 0) return false;
    for (int32_t i = position; i < position + wordLength; ++i) {
      if (!DrawCharacter(random, flags, excluded, &text[i])) return false;
    }
    position = std::max(0, position - back);
  }
  return true;
}

// Upper-cases each letter with even odds, except where the upper-case form is excluded
// (an excluded "O" or "I" must not come back through an upper-cased "o" or "i").
bool UpperCaseHalf(RandomDraws& random, const char* excluded, char* text, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    uint32_t coin = 0;
    if (!random.Draw(100, &coin)) return false;
    const char upper = static_cast<char>(AsciiToUpper(static_cast<unsigned char>(text[i])));
    if (coin < 50 && !IsExcluded(upper, excluded)) text[i] = upper;
  }
  return true;
}

}  // namespace

int32_t CStr::SetRandomText(int32_t n, int32_t flags, const char* excluded) {
  Empty();
  flags &= kRandomLetters | kRandomDigits;
  if (n <= 0 || flags == 0 || !HasCandidate(flags, excluded)) return 0;
  char* text = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (text == nullptr) return 0;
  RandomDraws random;
  bool made = true;
  for (int32_t i = 0; made && i < n; ++i) made = DrawCharacter(random, flags, excluded, &text[i]);
  made = made && RemoveRejectWords(random, flags, excluded, text, n);
  if (made && flags == (kRandomLetters | kRandomDigits)) {
    made = UpperCaseHalf(random, excluded, text, n);
  }
  if (made) SetBytes(n, text);
  std::free(text);
  return length;
}
