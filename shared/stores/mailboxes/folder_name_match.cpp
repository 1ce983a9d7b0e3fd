// IMAP LIST pattern matching of folder names.
#include "shared/stores/mailboxes/folder_name_match.h"

#include <cstring>
#include <vector>

#include "shared/base/strings/ascii_case.h"

bool FolderNameMatches(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr) return false;
  const size_t patternLength = std::strlen(pattern);
  const size_t nameLength = std::strlen(name);
  // reachable[j]: the pattern read so far can match the first j characters of the name.
  // One row per pattern character keeps every pattern polynomial, however many
  // wildcards it holds.
  std::vector<char> reachable(nameLength + 1, 0);
  reachable[0] = 1;
  for (size_t i = 0; i < patternLength; i++) {
    const char p = pattern[i];
    std::vector<char> next(nameLength + 1, 0);
    for (size_t j = 0; j <= nameLength; j++) {
      if (p == '*' || p == '%') {
        // A wildcard takes nothing, or extends a match by one more character.
        const bool extends = j > 0 && next[j - 1] && (p == '*' || name[j - 1] != '/');
        next[j] = reachable[j] || extends;
      } else {
        next[j] = j > 0 && reachable[j - 1] && AsciiEqualNoCase(p, name[j - 1]);
      }
    }
    reachable.swap(next);
  }
  return reachable[nameLength] != 0;
}
