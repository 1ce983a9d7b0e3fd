// The file-name sanitisers: the lenient form here, the strict one shared with CStr.
#include "shared/base/files/file_name_sanitise.h"

#include <cstdint>

#include "shared/base/strings/char_set.h"
#include "shared/base/strings/file_name_sets.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"

namespace {

// Makes a text usable as a file name in place, by the same two routes for both string classes. The
// strict route hands over to the class's own sanitiser; the lenient one turns each byte of its set
// into '_' and then deals with "." and "..".
void ReplaceLenientBytes(int32_t count, char* bytes) {
  // Goes by the count and not by a terminator, so a zero byte inside the text is replaced too.
  for (int32_t i = 0; i < count; ++i) {
    if (IsSetMember(bytes[i], kFileNameLenientSet)) bytes[i] = '_';
  }
}

}  // namespace

void SanitiseFileNameBuf(CXStr& text, bool alsoDot, bool strict) {
  if (strict) {
    text.SanitizeFileName(alsoDot, true);
  } else {
    // alsoDot has no effect on this route.
    ReplaceLenientBytes(text.GetLength(), text.Data());
    DefuseDotNames(text.GetLength(), text.Data());
  }
}

void SanitiseFileName(CStr& text, bool alsoDot, bool strict) {
  if (strict) {
    text.SanitizeFileName(alsoDot, true);
  } else {
    ReplaceLenientBytes(text.GetLength(), text.GetData());
    DefuseDotNames(text.GetLength(), text.GetData());
  }
}
