// Form text between a page's charset and Unicode (see form_text_charset.h).
#include "shared/web/interface/form_text_charset.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "shared/base/strings/utf8_text.h"
#include "shared/email/charsets/charset_converter.h"
#include "shared/email/charsets/charset_ids.h"
#include "shared/email/html/html_escape.h"

namespace {

// The code tables hold characters of the Basic Multilingual Plane only.
constexpr uint32_t kTablePlane = 0x10000;
constexpr uint32_t kLastCodePoint = 0x10FFFF;

int32_t CharsetIdOf(const char* name) {
  if (name == nullptr || *name == 0) return kCharsetUnknown;
  const int32_t id = CharsetIdFromMimeName(name);
  return id >= 0 ? id : CharsetIdFromName(name);
}

bool ByteTableOf(int32_t id, int32_t table[256]) {
  const CCharsetConverter converter(id, id, -1);
  return converter.GetByteTable(table);
}

// A reference "&#<decimal>;" or "&#x<hex>;" at `at`: its code point, and in *length the
// bytes it takes; 0 when none stands there (or its number is out of range).
uint32_t ReadReference(const char* at, int32_t* length) {
  if (at[0] != '&' || at[1] != '#') return 0;
  const bool hex = at[2] == 'x' || at[2] == 'X';
  const char* digit = at + (hex ? 3 : 2);
  const char* first = digit;
  uint32_t value = 0;
  for (;; digit++) {
    int32_t next = -1;
    if (*digit >= '0' && *digit <= '9') {
      next = *digit - '0';
    } else if (hex && *digit >= 'a' && *digit <= 'f') {
      next = *digit - 'a' + 10;
    } else if (hex && *digit >= 'A' && *digit <= 'F') {
      next = *digit - 'A' + 10;
    }
    if (next < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(next);
    if (value > kLastCodePoint) return 0;
  }
  if (digit == first || *digit != ';') return 0;
  *length = static_cast<int32_t>(digit + 1 - at);
  return value;
}

// A code point a reference may stand for: none of ASCII (a reference never makes a line
// break or markup), no surrogate.
bool IsDecodable(uint32_t point) { return point >= 0x80 && (point < 0xD800 || point > 0xDFFF); }

// Copies text with every reference that `decode` accepts replaced by its character.
template <typename Accept>
void DecodeReferences(const char* text, CStr& out, Accept decode) {
  for (const char* at = text; *at != 0;) {
    int32_t length = 0;
    const uint32_t point = *at == '&' ? ReadReference(at, &length) : 0;
    if (point != 0 && IsDecodable(point) && decode(point)) {
      AppendCodePointAsUtf8(out, point);
      at += length;
    } else {
      out.AppendChar(*at++);
    }
  }
}

// The next character of UTF-8 text at *at (before end), moving past it; false for a byte
// that starts no well-formed character.
bool NextUtf8Character(const char*& at, const char* end, uint32_t& point) {
  const int32_t length =
      WellFormedUtf8Length(reinterpret_cast<const unsigned char*>(at), static_cast<int32_t>(end - at));
  if (length == 0) return false;
  const auto lead = static_cast<unsigned char>(*at);
  point = length == 1 ? lead : lead & (0x7Fu >> length);
  for (int32_t n = 1; n < length; n++) point = (point << 6) | (static_cast<unsigned char>(at[n]) & 0x3Fu);
  at += length;
  return true;
}

}  // namespace

void DecodePostedText(const char* text, const char* pageCharset, CStr& out) {
  out.Empty();
  if (text == nullptr) return;
  int32_t id = CharsetIdOf(pageCharset);
  if (id == kCharsetUtf8) {
    out.AssignCString(text);
    return;
  }
  // Browsers read both labels as windows-1252, and so does the ISO-8859-1 table.
  if (id < 0 || id == kCharsetUsAscii) id = kCharsetIso88591;
  int32_t table[256];
  if (ByteTableOf(id, table)) {
    std::vector<bool> held(kTablePlane, false);
    for (const int32_t point : table) {
      if (point >= 0 && static_cast<uint32_t>(point) < kTablePlane) held[static_cast<size_t>(point)] = true;
    }
    CStr bytes;
    for (const char* at = text; *at != 0; at++) {
      const int32_t point = table[static_cast<unsigned char>(*at)];
      AppendCodePointAsUtf8(bytes, point > 0 ? static_cast<uint32_t>(point) : static_cast<unsigned char>(*at));
    }
    DecodeReferences(bytes.GetTextOrEmpty(), out,
                     [&held](uint32_t point) { return point >= kTablePlane || !held[point]; });
    return;
  }
  // A multi-byte charset: its converter reads the references of its own plane.
  CStr converted(text);
  CCharsetConverter converter(id, kCharsetUtf8, -1);
  converter.SetEntityMode(false);
  if (converter.ConvertString(id, kCharsetUtf8, converted) != 0) converted.AssignCString(text);
  DecodeReferences(converted.GetTextOrEmpty(), out, [](uint32_t) { return true; });
}

bool EncodeUtf8InCharset(const CStr& utf8, const char* charset, CStr& out) {
  out.Empty();
  const int32_t id = CharsetIdOf(charset);
  if (id == kCharsetUtf8) {
    out.AssignCString(utf8.GetTextOrEmpty());
    return true;
  }
  int32_t table[256];
  if (id < 0 || !CCharsetConverter::IsTableCharset(id) || !ByteTableOf(id, table)) return false;
  const bool ascii = id == kCharsetUsAscii;
  const bool iso = charset != nullptr && strncasecmp(charset, "ISO-8859-", 9) == 0;
  std::vector<int16_t> byteOf(kTablePlane, -1);
  for (int32_t byte = 255; byte >= 0; byte--) {
    const int32_t point = table[byte];
    // In an ISO charset 0x80-0x9F are control characters, whatever the table reads.
    if (iso && byte >= 0x80 && byte <= 0x9F && point != byte) continue;
    if (point >= 0 && static_cast<uint32_t>(point) < kTablePlane) byteOf[static_cast<size_t>(point)] = static_cast<int16_t>(byte);
  }
  const char* end = utf8.GetTextOrEmpty() + utf8.GetLength();
  for (const char* at = utf8.GetTextOrEmpty(); at < end && *at != 0;) {
    uint32_t point = 0;
    if (!NextUtf8Character(at, end, point)) return false;
    if (point < 0x80) {
      out.AppendChar(static_cast<char>(point));
      continue;
    }
    if (ascii || point >= kTablePlane || byteOf[point] < 0) return false;
    out.AppendChar(static_cast<char>(byteOf[point]));
  }
  return true;
}
