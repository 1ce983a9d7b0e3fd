// InlineContentType (see inline_content_type.h).
#include "mailserver/app/processes/inline_content_type.h"

#include <cstring>

#include "shared/base/mime/mime_type_table.h"

namespace {

// Looks up the MIME type for the extension after a name's last dot.
constexpr size_t kMaximumExtension = 8;

}  // namespace

const char* InlineContentType(const char* name) {
  const char* dot = name != nullptr ? strrchr(name, '.') : nullptr;
  // "a.tar.gz" is judged by "gz"; "photo." has an empty extension and gives null.
  if (dot == nullptr || strlen(dot + 1) == 0 || strlen(dot + 1) > kMaximumExtension) return nullptr;
  const char* type = CMimeTypeTable::TypeForExtension(dot + 1);
  if (type == nullptr || strcmp(type, "application/octet-stream") == 0) return nullptr;
  return type;
}
