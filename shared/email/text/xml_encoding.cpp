// XML encoding declarations (see xml_encoding.h).
#include "shared/email/text/xml_encoding.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "shared/email/charsets/charset_ids.h"
#include "shared/platform/file_system.h"

namespace {

// Finds the encoding name in an XML declaration by plain substring search, without an XML parser,
// and maps it to a character-set id. The file reader takes one line and hands it to the text
// reader, so both accept the same forms. The rewriter goes the other way, from ids to MIME names,
// and edits the document in place.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"";
constexpr char kDeclarationApostrophes[] = "<?xml version='1.0' encoding='";
constexpr char kEncodingAttribute[] = "encoding=\"";
// The first line of a file is read up to this many bytes.
constexpr int32_t kFirstLineBytes = 1023;

}  // namespace

int32_t GetXmlEncodingId(const char* text) {
  if (text == nullptr) return -1;
  const char* found = strstr(text, kDeclaration);
  size_t prefix = sizeof(kDeclaration) - 1;
  if (found == nullptr) {
    found = strstr(text, kDeclarationApostrophes);
    prefix = sizeof(kDeclarationApostrophes) - 1;
  }
  if (found == nullptr) return -1;
  const char* name = found + prefix;
  // Either quote character ends the name, whichever one opened it.
  const char* close = strpbrk(name, "\"'");
  if (close == nullptr) return -1;
  return CharsetIdFromMimeName(std::string(name, close - name).c_str());
}

int32_t ReadXmlFileEncoding(const char* path) {
  FILE* file = FsOpenStream(path, "rb");
  if (file == nullptr) return -1;
  char line[kFirstLineBytes + 1];
  const char* read = fgets(line, sizeof(line), file);
  fclose(file);
  return read != nullptr ? GetXmlEncodingId(line) : -1;
}

void SetXmlEncoding(CStr& document, int32_t oldId, int32_t newId) {
  const char* text = document.GetData();
  if (text == nullptr) return;
  const char* start = strstr(text, "<?xml");
  if (start == nullptr) return;
  const char* end = strstr(start, "?>");
  if (end == nullptr) return;
  const char* attribute = strstr(start, kEncodingAttribute);
  // An encoding=" that lies beyond the declaration's ?> belongs to an element and does not count.
  if (attribute == nullptr || attribute >= end) return;
  const char* value = attribute + sizeof(kEncodingAttribute) - 1;
  const size_t oldLength = strlen(CharsetMimeName(oldId));
  // The old name is taken from the document itself, so utf-8 is matched in the case it was written
  // in. strnlen stops at the document's end when less text is left than the old name is long.
  const std::string old(value, strnlen(value, oldLength));
  const std::string replacement = CharsetMimeName(newId);
  document.ReplaceAll(old.c_str(), replacement.c_str());
}
