// Text values of TNEF properties (see tnef_text.h).
#include "shared/email/tnef/tnef_text.h"

#include <cstring>
#include <string>

#include "shared/platform/code_page.h"

namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code units behind the library's text: one UTF-8 sequence of one to three bytes per
// unit. At most `limit` bytes are looked at. False for a sequence the library does not
// write.
bool ReadUnits(const unsigned char* text, int64_t limit, std::u16string& units) {
  int64_t position = 0;
  while (position < limit && text[position] != 0) {
    const unsigned char lead = text[position];
    int32_t extra = 0;
    uint32_t unit = 0;
    if (lead < 0x80) {
      unit = lead;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
      extra = 1;
      unit = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      unit = lead & 0x0F;
    } else {
      return false;
    }
    if (limit - position <= extra) return false;
    for (int32_t i = 1; i <= extra; ++i) {
      const unsigned char next = text[position + i];
      if ((next & 0xC0) != 0x80) return false;
      unit = (unit << 6) | (next & 0x3F);
    }
    units.push_back(static_cast<char16_t>(unit));
    position += 1 + extra;
  }
  return true;
}

bool IsWellFormedUtf16(const std::u16string& units) {
  for (size_t i = 0; i < units.size(); ++i) {
    if (IsHighSurrogate(units[i])) {
      if (i + 1 >= units.size() || !IsLowSurrogate(units[i + 1])) return false;
      ++i;
    } else if (IsLowSurrogate(units[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool TnefString8Text(const unsigned char* data, int32_t size, CStr& text) {
  text.Empty();
  if (data == nullptr || size < 0) return false;
  const void* zero = std::memchr(data, 0, static_cast<size_t>(size));
  const int32_t length =
      zero != nullptr ? static_cast<int32_t>(static_cast<const unsigned char*>(zero) - data) : size;
  text.SetBytes(length, data);
  return text.GetLength() == length;
}

bool TnefUnicodeText(const unsigned char* libraryText, int32_t size, CStr& text) {
  text.Empty();
  if (libraryText == nullptr || size < 0) return false;
  // The library's text holds at most size / 2 units of at most 3 bytes and its zero.
  std::u16string units;
  if (!ReadUnits(libraryText, static_cast<int64_t>(size / 2) * 3 + 1, units)) return false;

  if (size % 2 == 0 && IsWellFormedUtf16(units)) {
    if (units.empty()) {
      text.SetBytes(0, "");
      return true;
    }
    const int32_t count = static_cast<int32_t>(units.size());
    const int32_t needed = Utf16ToAnsi(units.data(), count, nullptr, 0);
    if (needed <= 0) return false;
    std::string converted(static_cast<size_t>(needed), '\0');
    if (Utf16ToAnsi(units.data(), count, converted.data(), needed) != needed) return false;
    text.SetBytes(needed, converted.data());
    return text.GetLength() == needed;
  }
  // Not UTF-16: the value's own bytes, as an 8-bit text.
  std::string bytes;
  for (char16_t unit : units) {
    if ((unit & 0xFF) == 0) break;
    bytes.push_back(static_cast<char>(unit & 0xFF));
    if ((unit >> 8) == 0) break;
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  text.SetBytes(static_cast<int32_t>(bytes.size()), bytes.data());
  return text.GetLength() == static_cast<int32_t>(bytes.size());
}
