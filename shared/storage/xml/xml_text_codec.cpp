// Text conversions of the XML tree (see xml_text_codec.h).
#include "shared/storage/xml/xml_text_codec.h"

#include <cstring>

#include "shared/base/strings/escapes.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/utf8_text.h"

namespace {

// The length of the well-formed UTF-8 sequence of an XML character at text[0] (2 to 4
// bytes; U+FFFE and U+FFFF are no characters of XML), or 0 when there is none.
int32_t XmlUtf8SequenceAt(const unsigned char* text, int32_t available) {
  if (text[0] < 0x80) return 0;
  const int32_t length = WellFormedUtf8Length(text, available);
  if (length == 3 && text[0] == 0xEF && text[1] == 0xBF && (text[2] == 0xBE || text[2] == 0xBF)) return 0;
  return length;
}

void AppendLatin1AsUtf8(CStr& out, unsigned char c) {
  char pair[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  out.AppendBytes(2, pair);
}

}  // namespace

void AppendUtf8As8Bit(CStr& out, const char* bytes, int32_t count) {
  // Most parser text is ASCII, which stays as it is.
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
  int32_t ascii = 0;
  while (ascii < count && in[ascii] < 0x80) ++ascii;
  if (ascii == count) {
    out.AppendBytes(count, bytes);
    return;
  }
  // UTF-8 sequences never contain '&', so cutting the input at each '&' keeps every
  // sequence whole while the conversion sees no reference to resolve.
  const char* cursor = bytes;
  const char* end = bytes + (count > 0 ? count : 0);
  while (cursor < end) {
    const char* ampersand = static_cast<const char*>(memchr(cursor, '&', end - cursor));
    const char* stop = ampersand != nullptr ? ampersand : end;
    if (stop > cursor) {
      out.AppendEscaped(static_cast<int32_t>(stop - cursor), cursor, kXmlUnescapeToLatin1);
    }
    if (ampersand == nullptr) break;
    out.AppendChar('&');
    cursor = ampersand + 1;
  }
}

void AppendRawTextEscaped(CStr& out, const char* text, int32_t count) {
  // ASCII runs take the minimal escape; runs of bytes from 0x80 up hold whole UTF-8
  // sequences (their bytes are all >= 0x80) and take the code-point references.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  int32_t start = 0;
  // Control bytes other than TAB, LF and CR cannot stand in XML at all, not even as
  // references; a text set from outside the parser (a file name) may hold them.
  const auto isControl = [](unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; };
  while (start < count) {
    if (isControl(bytes[start])) {
      out.AppendChar(' ');
      ++start;
      continue;
    }
    bool high = bytes[start] >= 0x80;
    int32_t end = start + 1;
    while (end < count && (bytes[end] >= 0x80) == high && !isControl(bytes[end])) ++end;
    out.AppendEscaped(end - start, text + start, high ? kXmlEscapeUtf8 : kHtmlMinimalEscape);
    start = end;
  }
}

void AppendCDataSection(CStr& out, const char* text, int32_t count, bool utf8Text) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  out.Append("<![CDATA[");
  int32_t i = 0;
  while (i < count) {
    unsigned char c = bytes[i];
    if (c == ']' && i + 2 < count && bytes[i + 1] == ']' && bytes[i + 2] == '>') {
      out.Append("]]]]><![CDATA[>");
      i += 3;
    } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out.AppendChar(' ');
      ++i;
    } else if (c < 0x80) {
      out.AppendChar(static_cast<char>(c));
      ++i;
    } else if (int32_t length = utf8Text ? XmlUtf8SequenceAt(bytes + i, count - i) : 0) {
      out.AppendBytes(length, text + i);
      i += length;
    } else {
      AppendLatin1AsUtf8(out, c);
      ++i;
    }
  }
  out.Append("]]>");
}
