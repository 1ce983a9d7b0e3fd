// CVCardFormat: the property table, the card reader with its parameters and structured
// values, and the writer with its type parameters, escapes and address lines.
#include "shared/web/contacts/vcard_format.h"

#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <strings.h>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/quoted_printable.h"
#include "shared/base/strings/split_text.h"
#include "shared/base/strings/str_search.h"

namespace {

struct VCardProperty {
  const char* name;
  const char* code;
  const char* type;
  const char* kind;
};

constexpr VCardProperty kProperties[] = {
    {"SOURCE", "SRCURL", "", "url"},        {"KIND", "TYPE", "", "text"},
    {"FN", "FULL", "", "text"},             {"N", "FIRST", "", "text"},
    {"NICKNAME", "NICK", "", "text"},       {"PHOTO", "ICON", "", "text"},
    {"BDAY", "BDAY", "", "text"},           {"ANNIVERSARY", "ANNIV", "", "text"},
    {"GENDER", "GENDER", "", "text"},       {"ADR", "ADDR", "", "addr"},
    {"X-ABADR", "ADDRLCC", "", "text"},     {"X-ABUID", "GUID", "", "text"},
    {"TEL", "ADDRPHONE", "voice", "phone"}, {"TEL", "ADDRFAX", "fax", "phone"},
    {"TEL", "PHONEMOB", "cell", "phone"},   {"EMAIL", "ADDREA", "", "ea"},
    {"EMAIL", "EA", "", "text"},            {"IMPP", "ADDRIM", "", "text"},
    {"LANG", "LANG", "", "text"},           {"TZ", "ADDRTZ", "", "text"},
    {"GEO", "ADDRLLL", "", "text"},         {"TITLE", "JOB", "", "text"},
    {"ROLE", "JOB", "", "text"},            {"ORG", "CO", "", "text"},
    {"RELATED", "REL", "", "text"},         {"CATEGORIES", "LABELS", "", "text"},
    {"X-ABLabel", "LABELS", "", "text"},    {"NOTE", "NOTES", "", "text"},
    {"PRODID", "PROD", "", "text"},         {"REV", "REV", "", "text"},
    {"UID", "GUID", "", "text"},            {"URL", "URL", "", "url"},
    {"KEY", "SECKEY", "", "text"},          {"FBURL", "FBURL", "", "url"},
    {"CALADRURI", "CALSCHEDURI", "", "url"}, {"CALURI", "CALURI", "", "url"},
    {"XML", "XML", "", "text"},
};

constexpr char kBegin[] = "BEGIN:VCARD";
constexpr char kEnd[] = "END:VCARD";
constexpr char kAppleLabelPrefix[] = "_$!<";  // "_$!<Work>!$_"
constexpr int32_t kAppleLabelWrap = 4;

// The parts of N and ADR that become fields, in order (null: the part is dropped).
constexpr const char* kNameCodes[] = {"LAST", "FIRST", "MID", "TITLE"};
constexpr const char* kAddressCodes[] = {nullptr, "ADDR", "ADDRLST", "ADDRLLOCAL", "ADDRLREG",
                                         "ADDRLPC", "ADDRLCC"};
// The ADR parts as the writer fills them: post office box first.
constexpr const char* kAddressWriteCodes[] = {"ADDRLPOBOX", "ADDR",    "ADDRLST", "ADDRLLOCAL",
                                              "ADDRLREG",   "ADDRLPC", "ADDRLCC"};

bool StartsNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

bool EqualsNoCase(const CXStr& text, const char* other) {
  return strcasecmp(text.GetTextOrEmpty(), other) == 0;
}

// The value of a "NAME=value" parameter, or null when the parameter has another name.
const char* ParameterValue(const std::string& parameter, const char* name) {
  const size_t length = strlen(name);
  if (parameter.size() <= length || parameter[length] != '=' ||
      strncasecmp(parameter.c_str(), name, length) != 0) {
    return nullptr;
  }
  return parameter.c_str() + length + 1;
}

// Takes "pref" out of a TYPE list ("work,pref" -> "work"), the 3.0 way to mark the
// preferred one of several values; true when it was there.
bool TakePreferredType(std::string& types) {
  std::string kept;
  bool preferred = false;
  size_t start = 0;
  while (start <= types.size()) {
    size_t end = types.find(',', start);
    if (end == std::string::npos) end = types.size();
    const std::string item = types.substr(start, end - start);
    if (strcasecmp(item.c_str(), "pref") == 0) {
      preferred = true;
    } else if (!item.empty()) {
      kept += (kept.empty() ? "" : ",") + item;
    }
    start = end + 1;
  }
  types = kept;
  return preferred;
}

bool HasParameter(const std::vector<std::string>& parameters, const char* word) {
  for (const std::string& parameter : parameters) {
    if (strcasecmp(parameter.c_str(), word) == 0) return true;
  }
  return false;
}

// Decodes backslash escapes in place. Every card's "\:" and "\;" are decoded; with
// allEscapes (vCard 3.0 and 4.0) also "\\", "\," and "\n" / "\N" (a line feed).
void Unescape(CXStr& value, bool allEscapes) {
  char* data = value.Data();
  const int32_t length = value.GetLength();
  int32_t write = 0;
  for (int32_t read = 0; read < length; ++read) {
    char c = data[read];
    if (c == '\\' && read + 1 < length) {
      const char next = data[read + 1];
      if (next == ':' || next == ';' || (allEscapes && (next == '\\' || next == ','))) {
        c = next;
        ++read;
      } else if (allEscapes && (next == 'n' || next == 'N')) {
        c = '\n';
        ++read;
      }
    }
    data[write++] = c;
  }
  value.SetBytes(write, data);
}

// The parts of a structured value between unescaped ";" (empty parts kept), each still
// escaped.
std::vector<CXStr> SplitStructured(const CXStr& value) {
  std::vector<CXStr> parts;
  const char* text = value.GetTextOrEmpty();
  const int32_t length = value.GetLength();
  int32_t start = 0;
  for (int32_t i = 0; i <= length; ++i) {
    if (i < length && text[i] == '\\') {
      ++i;
      continue;
    }
    if (i == length || text[i] == ';') {
      parts.emplace_back(i - start, text + start);
      start = i + 1;
    }
  }
  return parts;
}

// The type text without the bytes that would end a parameter or a line, in the given
// case; commas are kept as the separator of several types.
std::string ParameterText(const char* text, bool upper) {
  std::string out;
  for (const char* c = text; *c != 0; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte < 0x20 || byte == 0x7F || byte == '"' || byte == ':' || byte == ';') continue;
    out += static_cast<char>(upper ? AsciiToUpper(byte) : AsciiToLower(byte));
  }
  return out;
}

// The first "END:VCARD" at the start of a line at or after body; null when none.
const char* FindCardEnd(const char* body) {
  for (const char* found = StrFindNoCaseN(body, kEnd, sizeof(kEnd) - 1); found != nullptr;
       found = StrFindNoCaseN(found + 1, kEnd, sizeof(kEnd) - 1)) {
    if (found > body && (found[-1] == '\n' || found[-1] == '\r')) return found;
  }
  return nullptr;
}

enum ValueEscapes { kStructuredValue, kTextValue, kPlainValue };

// Appends a value escaped for the version so that it stays one value of one line: 3.0 and
// 4.0 write line breaks as "\n" and escape backslashes, and in structured and text values
// commas and semicolons too (not in URLs, e-mail addresses, numbers or category lists);
// 2.1 escapes the semicolons of structured values and leaves line breaks to the
// quoted-printable encoding.
void AppendEscaped(const char* value, ValueEscapes escapes, int32_t version, CStr& out) {
  for (const char* c = value != nullptr ? value : ""; *c != 0; ++c) {
    if (version == CVCardFormat::kVersion21) {
      if (escapes == kStructuredValue && *c == ';') out.AppendChar('\\');
      out.AppendChar(*c);
    } else if (*c == '\r' || *c == '\n') {
      if (*c == '\r' && c[1] == '\n') ++c;
      out.Append("\\n");
    } else if (*c == '\\' || (escapes != kPlainValue && (*c == ',' || *c == ';'))) {
      out.AppendChar('\\');
      out.AppendChar(*c);
    } else {
      out.AppendChar(*c);
    }
  }
}

// ":" and the value, then CR LF; a 2.1 value that holds a line break is written
// quoted-printable, with only "=", CR and LF encoded.
void AppendPropertyValue(const CStr& value, int32_t version, CStr& out) {
  const char* text = value.GetTextOrEmpty();
  if (version != CVCardFormat::kVersion21 || strpbrk(text, "\r\n") == nullptr) {
    out.AppendChar(':');
    out.AppendBytes(value.GetLength(), text);
  } else {
    out.Append(";ENCODING=QUOTED-PRINTABLE:");
    for (const char* c = text; *c != 0; ++c) {
      if (*c == '=') {
        out.Append("=3D");
      } else if (*c == '\r') {
        out.Append("=0D");
      } else if (*c == '\n') {
        out.Append("=0A");
      } else {
        out.AppendChar(*c);
      }
    }
  }
  out.Append("\r\n");
}

// The slot of an address part in an ADR value, or -1 for another field.
int32_t AddressPart(const CContactField& field) {
  for (size_t part = 0; part < std::size(kAddressWriteCodes); ++part) {
    if (field.code.CompareNoCase(kAddressWriteCodes[part]) == 0) return static_cast<int32_t>(part);
  }
  return -1;
}

}  // namespace

CVCardFormat::CVCardFormat() {
  for (const VCardProperty& property : kProperties) {
    properties.AddFieldObject(std::make_unique<CContactField>(property.code, property.name,
                                                              property.type, property.kind, 0));
  }
  table = &properties;
}

bool CVCardFormat::Detect(const char* fileName, const char* text) {
  if (text != nullptr) return StrFindNoCaseN(text, kBegin, sizeof(kBegin) - 1) != nullptr;
  return ExtensionBegins(fileName, "vcf", 3) || ExtensionBegins(fileName, "vcard", 5);
}

int32_t CVCardFormat::Read(const char* text) {
  if (text == nullptr) return kContactNothing;
  const size_t before = results != nullptr ? results->size() : 0;
  const char* cursor = text;
  while (const char* begin = StrFindNoCaseN(cursor, kBegin, sizeof(kBegin) - 1)) {
    const char* body = begin + sizeof(kBegin) - 1;
    const char* end = FindCardEnd(body);
    if (end == nullptr) break;  // a card without end, and everything after it, is not read
    ReadCard(body, static_cast<int32_t>(end - body));
    cursor = end + sizeof(kEnd) - 1;
  }
  const size_t after = results != nullptr ? results->size() : 0;
  return after > before ? 0 : kContactNothing;
}

void CVCardFormat::ReadCard(const char* body, int32_t length) {
  typeMappings.DeleteAll();
  while (length > 0 && (*body == '\r' || *body == '\n')) {
    ++body;
    --length;
  }
  CSplitText lines;
  lines.SetBytes(length, body);
  lines.Split(nullptr, "\r\n", " \t");
  // Version 2.1 knows no backslash escapes beyond "\;".
  bool allEscapes = true;
  for (int32_t i = 0; i < lines.GetPartCount(); ++i) {
    const char* line = lines.GetPartAt(i);
    if (line != nullptr && StartsNoCase(line, "VERSION:")) allEscapes = strcmp(line + 8, "2.1") != 0;
  }
  auto contact = std::make_unique<CContact>();
  CardGroups groups;
  for (int32_t i = 0; i < lines.GetPartCount(); ++i) {
    char* line = lines.GetPartAt(i);
    if (line != nullptr) ReadLine(*contact, line, allEscapes, groups);
  }
  if (contact->count == 0) return;
  // A group's label ("item1.X-ABLabel") types every field of the group.
  for (const auto& [index, group] : groups.fields) {
    const auto label = groups.labels.find(group);
    if (label != groups.labels.end()) contact->items[index]->type.SetText(label->second.c_str());
  }
  TakeContact(std::move(contact));
}

void CVCardFormat::ReadLine(CContact& contact, char* line, bool allEscapes, CardGroups& groups) {
  std::string group;
  const size_t nameEnd = strcspn(line, ";:");
  if (const char* dot = static_cast<const char*>(memchr(line, '.', nameEnd))) {
    group.assign(line, static_cast<size_t>(dot - line));
    line += dot - line + 1;
    if (strncmp(line, "X-ABLabel:", 10) == 0 && strncmp(line + 10, kAppleLabelPrefix, 4) == 0) {
      const std::string label(line + 10 + kAppleLabelWrap);
      if (label.size() >= static_cast<size_t>(kAppleLabelWrap)) {
        groups.labels[group] = label.substr(0, label.size() - kAppleLabelWrap);
      }
    }
  }
  int32_t nameLength = 0;
  const CContactField* row = FindTableRow(properties, line, ":;", &nameLength);
  if (row == nullptr) return;  // VERSION and properties without a row

  CXStr code(row->code);
  CXStr type(row->type);
  CXStr kind(row->kind);
  uint32_t flags = row->flags;
  std::vector<std::string> parameters;
  char* cursor = line + nameLength;
  while (*cursor == ';') {
    const char* start = ++cursor;
    while (*cursor != 0 && !((*cursor == ':' || *cursor == ';') && cursor[-1] != '\\')) ++cursor;
    parameters.emplace_back(start, static_cast<size_t>(cursor - start));
  }
  CXStr value(*cursor == ':' ? cursor + 1 : "");

  if (!parameters.empty()) {
    if (HasParameter(parameters, "voice")) {
      kind.SetText("phone");
      if (HasParameter(parameters, "cell")) {
        code.SetText("PHONEMOB");
        if (EqualsNoCase(type, "voice")) type.Empty();
      } else {
        code.SetText("ADDRPHONE");
      }
    } else if (HasParameter(parameters, "fax")) {
      code.SetText("ADDRFAX");
    } else if (HasParameter(parameters, "pager")) {
      code.SetText("PAGER");
    }
    for (const std::string& parameter : parameters) {
      const char* text = parameter.c_str();
      if (const char* typeValue = ParameterValue(parameter, "TYPE")) {
        std::string types(typeValue);
        // A 4.0 type list in double quotes: the quotes are not part of the type.
        if (types.size() >= 2 && types.front() == '"' && types.back() == '"') {
          types = types.substr(1, types.size() - 2);
        }
        const bool preferred = TakePreferredType(types);
        if (preferred) flags |= CContactField::kPreferred;
        // "TYPE=work;TYPE=pref" keeps the type the first one gave.
        if (!types.empty() || !preferred) type.SetText(types.c_str());
      } else if (const char* kindValue = ParameterValue(parameter, "VALUE")) {
        kind.SetText(kindValue);
      } else if (const char* encoding = ParameterValue(parameter, "ENCODING")) {
        if (StartsNoCase(encoding, "BASE64") || strcasecmp(encoding, "b") == 0) {
          kind.SetText("base64");
        } else if (StartsNoCase(encoding, "QUOTED-PRINTABLE") && value.GetLength() > 0) {
          value.SetBytes(QuotedPrintableDecode(value.GetLength(), value.Data(), false), value.Data());
        }
      } else if (StartsNoCase(text, "BASE64")) {
        kind.SetText("base64");
      } else if (const char* preference = ParameterValue(parameter, "PREF")) {
        // 4.0: PREF=1 (most) to PREF=100 (least preferred); any of them marks the value.
        const long rank = strtol(preference, nullptr, 10);
        if (rank >= 1 && rank <= 100) flags |= CContactField::kPreferred;
      } else if (strcasecmp(text, "PREF") == 0) {
        flags |= CContactField::kPreferred;
      } else if (strncasecmp(text, "work", 4) == 0) {
        type.SetText("Work");
      } else if (strncasecmp(text, "home", 4) == 0) {
        type.SetText("Home");
      }
    }
  }
  const int32_t firstNew = contact.count;
  auto addPart = [&](const char* partCode, CXStr part) {
    Unescape(part, allEscapes);
    part.TrimLeftChars(" \t\r\n");
    part.Trim();
    if (part.GetLength() > 0) {
      contact.AddField(partCode, part.GetTextOrEmpty(), type.GetTextOrEmpty(),
                       kind.GetTextOrEmpty(), flags, false);
    }
  };
  const CXStr& property = row->value;
  if (EqualsNoCase(property, "N")) {
    const std::vector<CXStr> parts = SplitStructured(value);
    for (size_t i = 0; i < parts.size() && i < std::size(kNameCodes); ++i) addPart(kNameCodes[i], parts[i]);
  } else if (EqualsNoCase(property, "ADR")) {
    const std::vector<CXStr> parts = SplitStructured(value);
    for (size_t i = 1; i < parts.size() && i < std::size(kAddressCodes); ++i) {
      addPart(kAddressCodes[i], parts[i]);
    }
  } else if (EqualsNoCase(property, "ORG")) {
    addPart(code.GetTextOrEmpty(), SplitStructured(value)[0]);
  } else {
    if (EqualsNoCase(property, "X-ABLabel") && strncmp(value.GetTextOrEmpty(), kAppleLabelPrefix, 4) == 0 &&
        value.GetLength() >= 2 * kAppleLabelWrap) {
      value.SetBytes(value.GetLength() - 2 * kAppleLabelWrap, value.GetTextOrEmpty() + kAppleLabelWrap);
    }
    addPart(code.GetTextOrEmpty(), value);
  }
  if (!group.empty()) {
    for (int32_t index = firstNew; index < contact.count; ++index) groups.fields.emplace_back(index, group);
  }
}

int32_t CVCardFormat::Write(CContactList* contacts, CStr* out) {
  if (contacts == nullptr || out == nullptr) return kContactNothing;
  table = &properties;
  ClearWrittenMarks(*contacts);
  for (const auto& contact : *contacts) {
    if (contact != nullptr) WriteCard(*contact, *out);
  }
  return 0;
}

void CVCardFormat::WriteTypeParameters(const char* type, CStr& out) const {
  if (type == nullptr || *type == 0) return;
  const bool several = strchr(type, ',') != nullptr;
  if (version == kVersion21) {
    const std::string text = ParameterText(type, true);
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(',', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) {
        out.AppendChar(';');
        out.AppendBytes(static_cast<int32_t>(end - start), text.data() + start);
      }
      start = end + 1;
    }
  } else if (version == kVersion30) {
    out.Append(";TYPE=");
    out.Append(ParameterText(type, true).c_str());
  } else {
    out.Append(several ? ";TYPE=\"" : ";TYPE=");
    out.Append(ParameterText(type, false).c_str());
    if (several) out.AppendChar('"');
  }
}

void CVCardFormat::WriteCard(CContact& contact, CStr& out) const {
  static const char* const kVersionLines[] = {"VERSION:2.1\r\n", "VERSION:3.0\r\n",
                                              "VERSION:4.0\r\n"};
  out.Append("BEGIN:VCARD\r\n");
  out.Append(kVersionLines[version >= kVersion21 && version <= kVersion40 ? version : kVersion21]);
  CStr name;
  for (size_t i = 0; i < std::size(kNameCodes); ++i) {
    if (i > 0) name.AppendChar(';');
    AppendEscaped(contact.GetFieldValue(kNameCodes[i], nullptr, true), kStructuredValue, version,
                  name);
  }
  out.AppendChar('N');
  AppendPropertyValue(name, version, out);
  WriteAddresses(contact, out);
  for (int32_t index = 0; index < contact.count; ++index) {
    CContactField* field = contact.items[index];
    if (field == nullptr || field->IsWritten()) continue;
    const CContactField* row = FindRowByCode(field->code.GetTextOrEmpty());
    if (row == nullptr) continue;
    out.AppendBytes(row->value.GetLength(), row->value.GetTextOrEmpty());
    WriteTypeParameters(field->type.GetTextOrEmpty(), out);
    WriteTypeParameters(row->type.GetTextOrEmpty(), out);
    CStr value;
    const bool text = (EqualsNoCase(field->kind, "text") || EqualsNoCase(field->kind, "string")) &&
                      !EqualsNoCase(row->value, "CATEGORIES");
    AppendEscaped(field->value.GetTextOrEmpty(), text ? kTextValue : kPlainValue, version, value);
    AppendPropertyValue(value, version, out);
    field->flags |= CContactField::kWritten;
  }
  out.Append("END:VCARD\r\n");
}

void CVCardFormat::WriteAddresses(CContact& contact, CStr& out) const {
  // The address parts of each type (ignoring case), in list order per part.
  constexpr size_t kParts = std::size(kAddressWriteCodes);
  std::unordered_map<std::string, std::array<std::deque<CContactField*>, kParts>> byType;
  for (int32_t index = 0; index < contact.count; ++index) {
    CContactField* field = contact.items[index];
    if (field == nullptr || field->IsWritten()) continue;
    const int32_t part = AddressPart(*field);
    if (part >= 0) byType[ParameterText(field->type.GetTextOrEmpty(), false)][part].push_back(field);
  }
  // One ADR line per address: at the first unwritten part, from the first unwritten part
  // of each kind of that type.
  for (int32_t index = 0; index < contact.count; ++index) {
    const CContactField* first = contact.items[index];
    if (first == nullptr || first->IsWritten() || AddressPart(*first) < 0) continue;
    const CXStr type(first->type);
    auto& parts = byType[ParameterText(type.GetTextOrEmpty(), false)];
    CStr value;
    for (size_t part = 0; part < kParts; ++part) {
      if (part > 0) value.AppendChar(';');
      if (parts[part].empty()) continue;
      CContactField* field = parts[part].front();
      parts[part].pop_front();
      AppendEscaped(field->value.GetTextOrEmpty(), kStructuredValue, version, value);
      field->flags |= CContactField::kWritten;
    }
    out.Append("ADR");
    WriteTypeParameters(type.GetTextOrEmpty(), out);
    AppendPropertyValue(value, version, out);
  }
}
