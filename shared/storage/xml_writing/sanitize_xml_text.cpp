// SanitizeXMLText (see sanitize_xml_text.h).
#include "shared/storage/xml_writing/sanitize_xml_text.h"

#include <cstring>

#include "shared/base/strings/str.h"

namespace {

// Takes the byte as unsigned, since a signed char would make 0x92 negative and every test would
// miss it. Zero passes through.
char SanitizedByte(unsigned char c) {
  if (c == '`' || c == 0x92) return '\'';
  bool forbiddenControl = c >= 1 && c < 0x20 && c != '\t' && c != '\n' && c != '\r';
  if (forbiddenControl || c == 0x91) return ' ';
  return static_cast<char>(c);
}

}  // namespace

int32_t SanitizeXMLText(CStr& text) {
  char* data = text.GetData();
  if (data == nullptr) return 0;
  const void* markup = memchr(data, '<', static_cast<size_t>(text.GetLength()));
  if (markup != nullptr) {
    text.KeepMid(static_cast<int32_t>(static_cast<const char*>(markup) - data),
                 text.GetLength());
    data = text.GetData();
  }
  for (int32_t i = 0; i < text.GetLength(); ++i) {
    data[i] = SanitizedByte(static_cast<unsigned char>(data[i]));
  }
  // Runs after the byte loop, so a control byte turned blank counts here: byte 1, "&", blank
  // becomes " & ", then " &amp; ". The "&#163;" and "&#176;" come last and stay whole.
  text.ReplaceAll(" & ", " &amp; ");
  text.ReplaceAll("&nbsp;", "&amp;nbsp;");
  text.ReplaceAll("\xA3", "&#163;");
  text.ReplaceAll("\xB0", "&#176;");
  return 0;
}
