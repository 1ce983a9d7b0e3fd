// Reply and forward prefixes of subject lines (see subject_prefixes.h).
#include "shared/base/mime/subject_prefixes.h"

#include "shared/base/strings/ascii_case.h"

namespace {

// Tested byte by byte rather than with strchr: strchr would count the terminating zero
// as a separator and step over the end of the text.
bool IsSeparator(char c) {
  switch (static_cast<unsigned char>(c)) {
    case ' ':
    case ':':
    case '_':
    case '\r':
    case '\n':
    case '\t':
    case 0xA0:
      return true;
    default:
      return false;
  }
}

bool IsReplyPrefix(const char* text) {
  static const char kReplyPrefixes[][3] = {"RE", "AW", "SV", "WG", "VB", "VS", "FS", "RV"};
  for (const char* prefix : kReplyPrefixes) {
    if (AsciiEqualNoCase(text[0], prefix[0]) && AsciiEqualNoCase(text[1], prefix[1])) {
      return true;
    }
  }
  return false;
}

const char* SkipSeparators(const char* text) {
  while (IsSeparator(*text)) text++;
  return text;
}

}  // namespace

int32_t StripSubjectPrefixes(const char** position) {
  if (position == nullptr || *position == nullptr) return 0;
  const char* start = *position;
  const char* text = start;
  // The prefix tests read the second byte only after the first matched a letter, and the
  // third only after two letters, so they never read past the terminating zero.
  while (*text != 0) {
    if (IsReplyPrefix(text)) {
      if (!IsSeparator(text[2])) break;
      text = SkipSeparators(text + 3);
      continue;
    }
    if (AsciiEqualNoCase(text[0], 'F') && AsciiEqualNoCase(text[1], 'W')) {
      if (IsSeparator(text[2])) {
        text = SkipSeparators(text + 3);
      } else if (AsciiEqualNoCase(text[2], 'D') && IsSeparator(text[3])) {
        text = SkipSeparators(text + 4);
      }
    }
    break;
  }
  *position = text;
  return text != start ? 1 : 0;
}
