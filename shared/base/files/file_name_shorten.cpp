// Cutting a file name to the file system's limit (see file_name_shorten.h).
#include "shared/base/files/file_name_shorten.h"

#include <cstring>
#include <string>

#include "shared/base/strings/str.h"

bool ShortenFileName(CStr& name, int32_t maxBytes) {
  const int32_t length = name.GetLength();
  if (length <= maxBytes || maxBytes <= 0) return false;
  const std::string text(name.GetTextOrEmpty(), static_cast<size_t>(length));
  std::string extension;
  const size_t dot = text.rfind('.');
  if (dot != std::string::npos && dot > 0 && text.size() - dot <= static_cast<size_t>(kMaxKeptExtensionBytes) &&
      static_cast<int32_t>(text.size() - dot) < maxBytes) {
    extension = text.substr(dot);
  }
  size_t cut = static_cast<size_t>(maxBytes) - extension.size();
  // A byte 10xxxxxx continues the character before it: cut in front of that character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut--;
  const std::string shortened = text.substr(0, cut) + extension;
  name.SetBytes(static_cast<int32_t>(shortened.size()), shortened.data());
  return true;
}
