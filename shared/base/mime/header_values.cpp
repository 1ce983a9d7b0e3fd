// Header value helpers (see header_values.h).
#include "shared/base/mime/header_values.h"

#include <cstring>

#include "shared/base/strings/str.h"
#include "shared/base/strings/str_search.h"

int32_t RemoveCrLfTab(CStr& text) {
  text.ReplaceAll("\r\n\t", "");
  return text.GetLength();
}

const char* FindValueAfterName(const char* text, int32_t offset, const char* name) {
  if (text == nullptr || name == nullptr || *name == 0) return nullptr;
  const char* hit = StrFindNoCaseN(text, name, static_cast<int32_t>(std::strlen(name)));
  if (hit == nullptr) return nullptr;
  const char* position = hit;
  if (offset < 0) {
    const int64_t back = hit - text;
    position = -int64_t{offset} > back ? text : hit + offset;
  } else {
    // strnlen bounds the walk by the offset, so a huge offset reads no further than the
    // text's end.
    position = hit + strnlen(hit, static_cast<size_t>(offset));
  }
  while (*position == ' ' || *position == '\t') position++;
  return position;
}
