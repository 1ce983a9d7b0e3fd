// CStr::SanitizeFileName: makes a text usable as a file name on any file system the
// program writes to, by replacing separators, wildcards, quotes, shell and URL
// metacharacters, control bytes and every byte from 0x80 up.
//
// Security: names the program builds from message subjects, attachment names and user
// input pass through here before they reach the file system; the result holds no path
// separator, no control byte and no zero byte.
#include <cstring>

#include "shared/base/strings/char_set.h"
#include "shared/base/strings/file_name_sets.h"
#include "shared/base/strings/str.h"


void CStr::SanitizeFileName(bool alsoDot, bool strict) {
  for (int32_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    // A zero byte belongs to every set, so embedded zeros are replaced too.
    bool replace = strict ? (IsSetMember(data[i], kFileNameStrictSet) || (alsoDot && c == '.'))
                          : IsSetMember(data[i], kFileNameLenientSet);
    if (replace || c > 0x7F) {
      data[i] = '_';
    } else if (c >= 0x01 && c <= 0x1F) {
      data[i] = '0';
    }
  }
  DefuseDotNames(length, data);
}

void DefuseDotNames(int32_t count, char* bytes) {
  bool onlyDots = count == 1 || count == 2;
  for (int32_t i = 0; onlyDots && i < count; ++i) onlyDots = bytes[i] == '.';
  if (!onlyDots) return;
  for (int32_t i = 0; i < count; ++i) bytes[i] = '_';
}
