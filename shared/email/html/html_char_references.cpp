// Character references decoded as a browser does (see html_char_references.h).
#include "shared/email/html/html_char_references.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "shared/email/charsets/builtin_byte_tables.h"
#include "shared/email/charsets/charset_ids.h"
#include "shared/email/html/html_entity_table.h"
#include "shared/email/html/html_escape.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;
// The longest name of either table, with its ';'.
constexpr int32_t kNameWindow = 32;

void AppendUtf8(std::string& out, uint32_t codePoint) {
  CStr character;
  AppendCodePointAsUtf8(character, codePoint);
  out.append(character.GetTextOrEmpty(), static_cast<size_t>(character.GetLength()));
}

int32_t DigitValue(char c, bool hexadecimal) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hexadecimal) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A numeric reference behind "&#": its character, and the bytes read behind the '&' (0:
// none). Leading zeros and long numbers cost one step per digit.
size_t ReadNumeric(std::string_view rest, uint32_t* codePoint) {
  size_t at = 1;
  const bool hexadecimal = at < rest.size() && (rest[at] == 'x' || rest[at] == 'X');
  if (hexadecimal) at++;
  const size_t digitsStart = at;
  uint64_t value = 0;
  for (; at < rest.size(); at++) {
    const int32_t digit = DigitValue(rest[at], hexadecimal);
    if (digit < 0) break;
    if (value <= 0x10FFFF) value = value * (hexadecimal ? 16 : 10) + static_cast<uint64_t>(digit);
  }
  if (at == digitsStart) return 0;
  if (at < rest.size() && rest[at] == ';') at++;
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    *codePoint = kReplacement;
  } else if (value >= 0x80 && value <= 0x9F) {
    const uint32_t* windows1252 = BuiltinByteTable(kCharsetWindows1252);
    *codePoint = windows1252 != nullptr && windows1252[value] != 0 ? windows1252[value] : static_cast<uint32_t>(value);
  } else {
    *codePoint = static_cast<uint32_t>(value);
  }
  return at;
}

constexpr size_t kLongestLegacyName = 6;

// The legacy names (those a browser reads without their ';'), each with its row: the
// names of the table's Latin-1 rows and of '"', '&', '<' and '>', and the upper-case forms
// "AMP", "COPY", "GT", "LT", "QUOT", "REG"; none is longer than six letters.
const std::unordered_map<std::string_view, const HtmlEntityRow*>& LegacyNames() {
  static const std::unordered_map<std::string_view, const HtmlEntityRow*> names = [] {
    std::unordered_map<std::string_view, const HtmlEntityRow*> map;
    for (const HtmlEntityRow& row : kHtmlEntityTable) {
      const uint32_t code = row.codePoint;
      if ((code >= 160 && code <= 255) || code == '"' || code == '&' || code == '<' || code == '>') {
        map.emplace(row.name, &row);
      }
    }
    constexpr const char* kUpperCase[][2] = {{"AMP", "amp"}, {"COPY", "copy"}, {"GT", "gt"},
                                             {"LT", "lt"},   {"QUOT", "quot"}, {"REG", "reg"}};
    for (const auto& [upper, lower] : kUpperCase) map.emplace(upper, map.at(lower));
    return map;
  }();
  return names;
}

// The longest legacy name that begins the text, as its row, and its length in *length;
// null when none does.
const HtmlEntityRow* ReadLegacyName(std::string_view rest, size_t* length) {
  const size_t window = std::min(rest.size(), kLongestLegacyName);
  size_t letters = 0;
  while (letters < window && std::isalnum(static_cast<unsigned char>(rest[letters]))) letters++;
  const auto& names = LegacyNames();
  for (size_t size = letters; size >= 2; size--) {
    const auto found = names.find(rest.substr(0, size));
    if (found != names.end()) {
      *length = size;
      return found->second;
    }
  }
  return nullptr;
}

size_t ReadNamed(std::string_view rest, HtmlReferenceContext context, uint32_t* codePoint) {
  const int32_t window = static_cast<int32_t>(std::min<size_t>(rest.size(), kNameWindow));
  const HtmlEntityRow* row = LookupHtmlEntity(rest.data(), window);
  if (row == nullptr) row = LookupHtmlSupplementEntity(rest.data(), window);
  size_t read = row != nullptr ? std::strlen(row->name) + 1 : 0;
  if (row == nullptr) {
    row = ReadLegacyName(rest, &read);
    if (row == nullptr) return 0;
    // In an attribute value a legacy name before a letter, digit or '=' is no reference
    // (the "&copy=" of a link's query).
    const char next = read < rest.size() ? rest[read] : 0;
    if (context == HtmlReferenceContext::kAttribute &&
        (std::isalnum(static_cast<unsigned char>(next)) || next == '=')) {
      return 0;
    }
  }
  *codePoint = row->codePoint;
  // "bull", "ndash" and "mdash" stand in the table at their Windows-1252 positions.
  if (*codePoint >= 0x80 && *codePoint <= 0x9F) {
    const uint32_t* windows1252 = BuiltinByteTable(kCharsetWindows1252);
    if (windows1252 != nullptr) *codePoint = windows1252[*codePoint];
  }
  return read;
}

}  // namespace

std::string DecodeHtmlCharacterReferences(std::string_view text, HtmlReferenceContext context) {
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    const std::string_view rest = text.substr(at + 1);
    uint32_t codePoint = 0;
    const size_t read =
        !rest.empty() && rest[0] == '#' ? ReadNumeric(rest, &codePoint) : ReadNamed(rest, context, &codePoint);
    if (read == 0) continue;
    out.append(text, done, at - done);
    AppendUtf8(out, codePoint);
    done = at + 1 + read;
    at = done - 1;
  }
  out.append(text, done, std::string_view::npos);
  return out;
}
