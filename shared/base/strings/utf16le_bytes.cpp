// AppendUtf16LeBytes through the code page converter (see utf16le_bytes.h).
#include "shared/base/strings/utf16le_bytes.h"

#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/strings/wide_str.h"

bool AppendUtf16LeBytes(int32_t length, const char* text, CStr& out) {
  if (length <= 0) return true;
  // The call without a buffer only asks for the number of units. The second call must give the
  // same number, and out is touched only after both have succeeded.
  const int32_t units = MultiByteToWideAcp(text, length, nullptr, 0);
  if (units <= 0) return false;
  std::vector<char16_t> wide(static_cast<size_t>(units));
  if (MultiByteToWideAcp(text, length, wide.data(), units) != units) return false;
  std::vector<char> bytes(2 * wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    // The low byte goes first whatever the host's byte order: U+20AC becomes AC 20.
    bytes[2 * i] = static_cast<char>(wide[i] & 0xff);
    bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
  }
  out.AppendBytes(static_cast<int32_t>(bytes.size()), bytes.data());
  return true;
}
