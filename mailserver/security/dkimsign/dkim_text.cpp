// Text routines of the DKIM engine (tag lists, decoders, granularity, author address).
#include "mailserver/security/dkimsign/dkim_text.h"

#include <limits>

#include "mailserver/security/dkimsign/dkim_engine_base.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/base64.h"
#include "shared/base/strings/hex_digits.h"

namespace {

// Reads the text of signature headers, key records and From headers without changing its meaning
// silently: malformed tag lists and numbers are refused, while the decoders take any input. The
// tag parser and the splitter return views into the caller's buffer, so that buffer must stay
// alive and unchanged while the results are in use. The routines share no state and can be called
// in any order. Address parsing runs in two stages: one scan strips comments, quotes and blanks
// from an entry, then a helper picks the address out of it.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Unknown tags must be well formed too, but they are only counted, not stored. An empty text is a
// valid list with nothing present. After a false return, result may hold the tags read before the
// error, so callers must not use it.
bool DkimParseTagList(std::string_view text, const std::vector<std::string_view>& knownTags,
                      DkimTagValues& result) {
  result.values.assign(knownTags.size(), std::string_view());
  result.present.assign(knownTags.size(), false);
  result.order.assign(knownTags.size(), 0);
  size_t position = 0;
  size_t tagCount = 0;
  const size_t size = text.size();
  while (true) {
    while (position < size && DkimIsWhitespace(text[position])) position++;
    // This exit accepts a trailing ";" as well, since the loop comes back here after each one. A
    // doubled ";;" fails at the next check, because a tag must start with a letter.
    if (position >= size) return true;
    if (!IsLetter(text[position])) return false;
    const size_t nameStart = position;
    while (position < size &&
           (IsLetter(text[position]) || IsDigit(text[position]) || text[position] == '-')) {
      position++;
    }
    const std::string_view name = text.substr(nameStart, position - nameStart);
    while (position < size && DkimIsWhitespace(text[position])) position++;
    if (position >= size || text[position] != '=') return false;
    position++;
    while (position < size && DkimIsWhitespace(text[position])) position++;
    const size_t valueStart = position;
    // Only ";" ends a value, so a later "=" belongs to it, as base64 padding needs.
    while (position < size && text[position] != ';') {
      const unsigned char c = static_cast<unsigned char>(text[position]);
      if (!(c == '\t' || c == '\r' || c == '\n' || (c >= ' ' && c <= '~'))) return false;
      position++;
    }
    size_t valueEnd = position;
    while (valueEnd > valueStart && DkimIsWhitespace(text[valueEnd - 1])) valueEnd--;
    for (size_t i = 0; i < knownTags.size(); i++) {
      if (knownTags[i] != name) continue;
      if (result.present[i]) return false;
      result.present[i] = true;
      result.values[i] = text.substr(valueStart, valueEnd - valueStart);
      // The position counts unknown tags as well: in "a=1; z=2; v=3" the tag v gets 2 even if z is
      // not known. ParseKeyRecord compares these positions.
      result.order[i] = tagCount;
    }
    tagCount++;
    if (position < size) position++;  // the ";"
  }
}

// Writing into the string being read works because output stays behind input: four characters take
// bits through 6, 12, 10 and 8, giving three bytes. Fewer than 8 bits left at the end are dropped.
void DkimBase64DecodeInPlace(std::string& text) {
  size_t written = 0;
  uint32_t accumulator = 0;
  int bits = 0;
  for (char c : text) {
    const int value = Base64CharValue(c);
    if (value < 0) continue;
    accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      text[written++] = static_cast<char>((accumulator >> bits) & 0xFF);
    }
  }
  text.resize(written);
}

std::string DkimQuotedPrintableDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    // "=40" becomes "@". An "=" without two hex digits after it, as in a final "=4", is copied
    // unchanged rather than refused.
    if (text[i] == '=' && i + 2 < text.size() && IsHexDigit(text[i + 1]) &&
        IsHexDigit(text[i + 2])) {
      out.push_back(static_cast<char>(HexPairValue(text[i + 1], text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool DkimParseUnsigned(std::string_view text, uint64_t* value, bool* overflow) {
  *value = 0;
  if (overflow) *overflow = false;
  if (text.empty()) return false;
  uint64_t result = 0;
  bool over = false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so result never wraps. With result 1844674407370955161 a next
    // digit 5 still fits, and 6 sets over. The loop then goes on, because a later non-digit must
    // still make the whole text invalid.
    if (result > (std::numeric_limits<uint64_t>::max() - digit) / 10) over = true;
    if (!over) result = result * 10 + digit;
  }
  *value = over ? std::numeric_limits<uint64_t>::max() : result;
  if (overflow) *overflow = over;
  return true;
}

// The comparison is case-sensitive. Only the first "*" is a wildcard; a second one is matched
// literally as part of the tail.
bool DkimMatchGranularity(std::string_view pattern, std::string_view localPart) {
  if (pattern.empty()) return false;
  const size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == localPart;
  const std::string_view head = pattern.substr(0, star);
  const std::string_view tail = pattern.substr(star + 1);
  // Keeps head and tail from sharing characters: "a*a" needs at least two, so it does not match
  // "a".
  if (localPart.size() < head.size() + tail.size()) return false;
  return localPart.substr(0, head.size()) == head &&
         localPart.substr(localPart.size() - tail.size()) == tail;
}

bool DkimEqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         AsciiMemEqualNoCase(a.data(), b.data(), static_cast<int32_t>(a.size()));
}

bool DkimIsSameOrSubdomain(std::string_view a, std::string_view b) {
  if (DkimEqualNoCase(a, b)) return true;
  if (b.empty() || a.size() <= b.size()) return false;
  // The dot test stops a match in mid-label: for "badexample.org" and "example.org" the index is
  // 14 - 11 - 1 = 2, which is "d", so the answer is false.
  return a[a.size() - b.size() - 1] == '.' && DkimEqualNoCase(a.substr(a.size() - b.size()), b);
}

// Empty parts are kept: "a::b" gives three parts, and an empty text gives one empty part.
std::vector<std::string_view> DkimSplit(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

namespace {

// One entry of an address list with its comments, blanks and quotes gone: the address
// inside the last "<...>", else the text after a leading group name; "" without "@".
std::string AddressOfEntry(const std::string& entry) {
  std::string address = entry;
  const size_t open = entry.rfind('<');
  if (open != std::string::npos) {
    const size_t close = entry.find('>', open);
    address = entry.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                 : close - open - 1);
  } else {
    const size_t colon = entry.find(':');
    const size_t at = entry.find('@');
    if (colon != std::string::npos && (at == std::string::npos || colon < at)) {
      address = entry.substr(colon + 1);
    }
  }
  return address.find('@') == std::string::npos ? std::string() : address;
}

}  // namespace

std::string DkimParseAddressList(std::string_view value) {
  std::string entry;
  int commentDepth = 0;
  bool quoted = false;
  for (size_t i = 0; i <= value.size(); i++) {
    // The loop runs one step past the end and sees a comma there, so the last entry is closed by
    // the same branch as the others.
    const char c = i < value.size() ? value[i] : ',';
    if (quoted) {
      if (c == '\\' && i + 1 < value.size()) {
        entry.push_back(value[++i]);
      } else if (c == '"') {
        quoted = false;
      } else if (i == value.size()) {
        quoted = false;
        i--;  // an unclosed quote ends at the end of the value
      } else if (!DkimIsWhitespace(c)) {
        entry.push_back(c);
      }
      continue;
    }
    if (commentDepth > 0) {
      if (c == '(') commentDepth++;
      if (c == ')') commentDepth--;
      // Stepping back makes the loop visit the end again outside the comment, where the added
      // comma can close the entry.
      if (i == value.size()) commentDepth = 0, i--;
      continue;
    }
    if (c == '(') {
      commentDepth = 1;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',' || c == ';') {
      std::string address = AddressOfEntry(entry);
      if (!address.empty()) return address;
      entry.clear();
    } else if (!DkimIsWhitespace(c)) {
      entry.push_back(c);
    }
  }
  return std::string();
}
