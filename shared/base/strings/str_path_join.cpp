// Path texts: dot-segment removal and joining with a caller's separator.
//
// Interface: PathRemoveDotSegments (str_edit.h); CStr::TruncateToRoot,
// AppendWithSeparator, AppendPath (str.h).
//
// Security: none of these confine a path. PathRemoveDotSegments keeps a leading "../"
// and AppendPath happily joins "/.." parts; code that serves files below a root must
// canonicalise the joined path and compare it with the root before opening anything.
#include <cstring>

#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"

namespace {

void RemoveBytes(char* text, int32_t* length, int32_t position, int32_t count) {
  std::memmove(text + position, text + position + count,
               static_cast<size_t>(*length - position - count) + 1);
  *length -= count;
}

// "./" at the start of a segment goes; "./" anywhere else ("x./", "../") is part of a
// name and stays.
void RemoveDotSegments(char* path, int32_t* length) {
  int32_t i = 0;
  while (i + 1 < *length) {
    if (path[i] == '.' && path[i + 1] == '/' && (i == 0 || path[i - 1] == '/')) {
      RemoveBytes(path, length, i, 2);
    } else {
      ++i;
    }
  }
}

void RemoveDotDotSegments(char* path, int32_t* length) {
  int32_t from = 0;
  while (char* hit = std::strstr(path + from, "/../")) {
    int32_t position = static_cast<int32_t>(hit - path);
    int32_t slash = position - 1;  // the '/' before the segment, or -1
    while (slash >= 0 && path[slash] != '/') --slash;
    int32_t segment = slash + 1;
    if (position - segment == 2 && path[segment] == '.' && path[segment + 1] == '.') {
      from = position + 1;  // "../.." climbs twice: nothing to cancel here
    } else if (position == 0) {
      RemoveBytes(path, length, 0, 3);  // "/../x" is "/x"
      from = 0;
    } else if (slash >= 0) {
      RemoveBytes(path, length, slash, position + 3 - slash);
      from = slash;
    } else {
      RemoveBytes(path, length, 0, position + 4);
      from = 0;
    }
  }
}

}  // namespace

int32_t PathRemoveDotSegments(char* path) {
  if (path == nullptr) return 0;
  int32_t length = static_cast<int32_t>(std::strlen(path));
  RemoveDotSegments(path, &length);
  RemoveDotDotSegments(path, &length);
  return length;
}

bool CStr::TruncateToRoot(char separator) {
  bool cut = false;
  while (data != nullptr && length > 0) {
    char* last = MemChrLast(data, length, separator);
    if (last == nullptr || last == data || last[-1] == separator) break;
    length = static_cast<int32_t>(last - data);
    data[length] = 0;
    cut = true;
  }
  return cut;
}

int32_t CStr::AppendWithSeparator(int32_t count, const char* part, bool trailing,
                                  char separator) {
  if (part == nullptr || count < 0) count = 0;
  // A part taken from this string would move when the separator grows the buffer.
  CStr own;
  if (count > 0 && data != nullptr && part >= data && part < data + capacity) {
    if (own.SetBytes(count, part) != count) return length;
    part = own.GetData();
  }
  bool endsWithSeparator = length > 0 && data[length - 1] == separator;
  bool partBeginsWithSeparator = count > 0 && part[0] == separator;
  if (endsWithSeparator && partBeginsWithSeparator) {
    ++part;
    --count;
  } else if (!endsWithSeparator && !partBeginsWithSeparator) {
    AppendChar(separator);
  }
  AppendBytes(count, part);
  if (trailing && LastChar() != separator) AppendChar(separator);
  return length;
}

int32_t CStr::AppendPath(const char* part, char separator) {
  if (part == nullptr) return length;
  // A copy: the part may be this string's own text, which TruncateToRoot cuts.
  CStr own(part);
  int32_t partLength = own.GetLength();
  if (partLength == 0 && *part != 0) return length;
  if (partLength > 0 && own.GetData()[0] == separator) {
    TruncateToRoot(separator);
    return AppendBytes(partLength, own.GetData());
  }
  return AppendWithSeparator(partLength, own.GetData(), false, separator);
}
