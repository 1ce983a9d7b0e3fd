// X.500 name strings into certificate name fields.
#include "shared/net/certs/x500_name_text.h"

#include <strings.h>

#include <cstring>
#include <string>

namespace {

// CryptoAPI's keys that OpenSSL spells differently.
struct KeyAlias {
  const char* cryptoApiKey;
  const char* openSslName;
};
// Matching ignores case, and a key without an entry is passed on unchanged. SN maps to itself so
// that "sn" still comes out as the "SN" that OpenSSL's case-sensitive lookup expects.
constexpr KeyAlias kKeyAliases[] = {
    {"S", "ST"},          {"E", "emailAddress"}, {"EMAIL", "emailAddress"},
    {"T", "title"},       {"G", "GN"},           {"GIVENNAME", "GN"},
    {"I", "initials"},    {"SN", "SN"},          {"SERIALNUMBER", "serialNumber"},
    {"STREET", "street"},
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trimmed(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

std::string OpenSslAttributeName(const std::string& key) {
  if (key.size() > 4 && strncasecmp(key.c_str(), "OID.", 4) == 0) return key.substr(4);
  for (const KeyAlias& alias : kKeyAliases) {
    if (strcasecmp(key.c_str(), alias.cryptoApiKey) == 0) return alias.openSslName;
  }
  return key;
}

// Reads a quoted value starting at the opening quote; *cursor ends behind the closing
// one. False when it is not closed.
bool ReadQuotedValue(const char** cursor, std::string* value) {
  const char* position = *cursor + 1;
  for (;;) {
    if (*position == 0) return false;
    if (*position == '"') {
      // Only a quote that is not followed by another one ends the value.
      if (position[1] != '"') break;
      ++position;  // a doubled quote stands for one
    }
    value->push_back(*position++);
  }
  *cursor = position + 1;
  return true;
}

bool IsSeparator(char c) { return c == ',' || c == ';'; }

}  // namespace

// Each pass reads one key, its value and at most one separator. Fields read before a malformed
// part stay in the vector, so callers must look at the result first.
bool ParseX500NameText(const char* text, std::vector<CertNameField>* fields) {
  fields->clear();
  if (text == nullptr) return false;
  const char* cursor = text;
  while (*cursor != 0) {
    const char* equals = cursor;
    while (*equals != 0 && *equals != '=' && !IsSeparator(*equals)) ++equals;
    // A separator or the end came before '=', as with the "junk" of "CN=x,junk".
    if (*equals != '=') return false;
    CertNameField field;
    field.attribute = Trimmed(std::string(cursor, static_cast<size_t>(equals - cursor)));
    if (field.attribute.empty()) return false;
    field.attribute = OpenSslAttributeName(field.attribute);
    cursor = equals + 1;
    while (IsBlank(*cursor)) ++cursor;
    if (*cursor == '"') {
      if (!ReadQuotedValue(&cursor, &field.value)) return false;
      while (IsBlank(*cursor)) ++cursor;
      // Only blanks may stand between the closing quote and the separator; otherwise the b of "a"b
      // would be lost silently.
      if (*cursor != 0 && !IsSeparator(*cursor)) return false;
    } else {
      const char* end = cursor;
      while (*end != 0 && !IsSeparator(*end)) ++end;
      field.value = Trimmed(std::string(cursor, static_cast<size_t>(end - cursor)));
      cursor = end;
    }
    fields->push_back(field);
    // A separator at the very end is accepted: "CN=x," ends the loop here with one field.
    if (IsSeparator(*cursor)) ++cursor;
  }
  return !fields->empty();
}
