// AppendWithSingleSeparator: path joins for the WebDAV code (see
// append_with_single_separator.h); the string's own join does the work.
#include "shared/web/http/append_with_single_separator.h"

#include <cstring>

#include "shared/base/strings/str.h"

int32_t AppendWithSingleSeparator(CStr& out, const char* part, bool addTrailing,
                                  char separator) {
  const int32_t count = part != nullptr ? static_cast<int32_t>(std::strlen(part)) : 0;
  return out.AppendWithSeparator(count, part, addTrailing, separator);
}
