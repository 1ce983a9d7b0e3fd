// Record tags, record declarations and control-character cleaning of incoming XML files
// (see xml_record_scan.h).
#include "archiveindex/xmlindex/xml_record_scan.h"

#include <strings.h>

#include <cstring>
#include <string_view>

namespace {

// Finds records in XML text by plain byte scanning, chooses the declaration they are stored with,
// and tidies control characters and blanks. Tags are recognised from '<' or '</', the name and the
// byte after it, without parsing the XML. Scans that take a length stay within it, so a piece
// needs no terminating zero, while CollapseBlanksOutsideCData reads up to one. Only
// CControlCleaner keeps state between calls, so one object must see the pieces of a file in order.
constexpr char kCDataStart[] = "<![CDATA[";
constexpr size_t kCDataStartLength = sizeof(kCDataStart) - 1;
constexpr char kDeclarationStart[] = "<?xml";
constexpr char kDeclarationEnd[] = "?>";
constexpr char kEncoding[] = "encoding=\"";
constexpr char kStandalone[] = "standalone=\"";
constexpr char kWindows1252[] = "encoding=\"windows-1252\"";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The offset of `needle` in text[0, length), without case, or npos.
size_t FindNoCase(const char* text, size_t length, const char* needle) {
  const size_t needleLength = std::strlen(needle);
  // Written as a sum so that a text shorter than the needle ends the loop at once; length -
  // needleLength would wrap around.
  for (size_t at = 0; at + needleLength <= length; ++at) {
    if (strncasecmp(text + at, needle, needleLength) == 0) return at;
  }
  return std::string::npos;
}

size_t Find(const char* text, size_t length, const char* needle, size_t from = 0) {
  const std::string_view view(text, length);
  return view.find(needle, from);
}

bool OnlyWindows1252Gives(unsigned char byte) {
  return (byte >= 0x82 && byte <= 0x8C) || (byte >= 0x91 && byte <= 0x9C) || byte == 0x9F;
}

}  // namespace

// The tag may be shorter than the name it matches: with "document" in names, <doc> matches with
// tagLength 3, while <documents> is too long. If several names share the beginning, the earliest
// in the vector wins. at and tagLength are written only on a match.
int32_t FindRecordStart(const char* text, size_t length, const std::vector<std::string>& names, size_t& at,
                        size_t& tagLength) {
  for (size_t open = 0; open < length; ++open) {
    if (text[open] != '<') continue;
    size_t end = open + 1;
    while (end < length && !IsBlank(text[end]) && text[end] != '>') end++;
    if (end >= length) return -1;  // the tag goes on in data not read yet
    const size_t nameLength = end - open - 1;
    if (nameLength == 0) continue;
    for (size_t i = 0; i < names.size(); ++i) {
      if (nameLength <= names[i].size() && strncasecmp(text + open + 1, names[i].c_str(), nameLength) == 0) {
        at = open;
        tagLength = nameLength;
        return static_cast<int32_t>(i);
      }
    }
  }
  return -1;
}

int64_t FindRecordEnd(const char* text, size_t length, size_t from, const char* name, size_t nameLength) {
  // The strict < leaves room for at least one byte after the name, the earliest place for '>'.
  for (size_t at = from; at + 2 + nameLength < length; ++at) {
    if (text[at] != '<' || text[at + 1] != '/' || strncasecmp(text + at + 2, name, nameLength) != 0) continue;
    size_t end = at + 2 + nameLength;
    while (end < length && IsBlank(text[end])) end++;
    if (end < length && text[end] == '>') return static_cast<int64_t>(end + 1);
  }
  return -1;
}

std::string BuildRecordDeclaration(const char* piece, size_t length, const std::string& defaultDeclaration) {
  const size_t start = FindNoCase(piece, length, kDeclarationStart);
  if (start == std::string::npos) return defaultDeclaration;
  const size_t close = Find(piece, length, kDeclarationEnd, start);
  if (close == std::string::npos) return std::string();
  const std::string declaration(piece + start, close + 2 - start);
  // Decided before any byte is looked at, since UTF-8 text can hold 0x93 too, as in E2 80 93.
  if (declaration.find(kEncoding) != std::string::npos) return declaration;
  bool windows1252 = false;
  for (size_t i = 0; i < length && !windows1252; ++i) {
    windows1252 = OnlyWindows1252Gives(static_cast<unsigned char>(piece[i]));
  }
  if (!windows1252) return defaultDeclaration;
  // XML wants the encoding ahead of standalone, so it is inserted there rather than at the end.
  const size_t standalone = declaration.find(kStandalone);
  if (standalone != std::string::npos) {
    return declaration.substr(0, standalone) + kWindows1252 + " " + declaration.substr(standalone);
  }
  return declaration.substr(0, declaration.size() - 2) + " " + kWindows1252 + "?>";
}

std::string TextDeclaration(const std::string& text, const std::string& defaultDeclaration) {
  const size_t start = FindNoCase(text.data(), text.size(), kDeclarationStart);
  if (start == std::string::npos) return defaultDeclaration;
  const size_t close = text.find(kDeclarationEnd, start);
  if (close == std::string::npos) return std::string();
  return text.substr(start, close + 2 - start);
}

void CControlCleaner::Clean(char* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const char c = data[i];
    if (inCData) {
      if (c == ']') {
        // Stays at 2 for further brackets, so that "]]]>" still closes the section.
        matched = matched < 2 ? matched + 1 : 2;
      } else if (c == '>' && matched == 2) {
        inCData = false;
        matched = 0;
      } else {
        matched = 0;
      }
      continue;
    }
    if (c == kCDataStart[matched]) {
      if (++matched == kCDataStartLength) {
        inCData = true;
        matched = 0;
      }
    } else {
      // The byte that breaks a match may itself open a marker: in "<<![CDATA[" the second '<'
      // starts again at 1.
      matched = c == '<' ? 1 : 0;
    }
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
    // blanked too.
    if (static_cast<unsigned char>(c) < 32 && c != '\r' && c != '\n') data[i] = ' ';
  }
}

std::string CollapseBlanksOutsideCData(const char* text) {
  std::string out;
  out.reserve(std::strlen(text));
  const char* cursor = text;
  while (*cursor != 0) {
    if (std::strncmp(cursor, kCDataStart, kCDataStartLength) == 0) {
      const char* end = std::strstr(cursor + kCDataStartLength, "]]>");
      // A section without its end marker is copied unchanged to the end of the text.
      const char* after = end != nullptr ? end + 3 : cursor + std::strlen(cursor);
      out.append(cursor, after);
      cursor = after;
    } else if (IsBlank(*cursor)) {
      out.push_back(' ');
      while (IsBlank(*cursor)) cursor++;
    } else {
      out.push_back(*cursor++);
    }
  }
  return out;
}
