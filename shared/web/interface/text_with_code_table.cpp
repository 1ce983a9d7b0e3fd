// Converting, shortening and escaping a text for a page (see text_with_code_table.h).
#include "shared/web/interface/text_with_code_table.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/escapes.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"
#include "shared/email/charsets/charset_converter.h"
#include "shared/email/charsets/charset_ids.h"
#include "shared/email/html/html_escape.h"

namespace {

// The length of text cut to at most maxLength bytes, in UTF-8 never inside a character.
int32_t CutLength(const CStr& text, int32_t maxLength, bool utf8) {
  int32_t cut = maxLength;
  if (utf8) {
    const char* bytes = text.GetData();
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
  }
  return cut;
}

// A charset's id from its MIME name, or from its internal name.
int32_t CharsetId(const char* name) {
  if (name == nullptr || *name == 0) return kCharsetUnknown;
  const int32_t id = CharsetIdFromMimeName(name);
  return id >= 0 ? id : CharsetIdFromName(name);
}

// The next code point of UTF-8 text at *at, moving *at past it; a stray byte stands for
// itself.
uint32_t NextCodePoint(const unsigned char*& at, const unsigned char* end) {
  const uint32_t lead = *at++;
  int32_t more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (lead < 0x80 || more == 0) return lead;
  uint32_t point = lead & (0x3F >> more);
  for (; more > 0 && at < end && (*at & 0xC0) == 0x80; more--) point = (point << 6) | (*at++ & 0x3F);
  return point;
}

// Every byte that begins no well-formed UTF-8 sequence becomes "?", so that no later
// decoder takes a byte after it (a quote, a "<") into a character; so does every zero
// byte, behind which the zero-terminated edits of a filter would stop while a browser
// reads on.
void KeepWellFormedUtf8(CStr& text) {
  char* bytes = text.GetData();
  for (int32_t at = 0; at < text.GetLength();) {
    const int32_t length = bytes[at] == 0 ? 0 : Utf8SequenceLength(bytes + at);
    if (length == 0) {
      bytes[at++] = '?';
    } else {
      at += length;
    }
  }
}

}  // namespace

bool ConvertForPageThenFilter(CStr& text, const char* sourceCharset, const char* pageCharset,
                              const std::function<void(CStr&)>& filter) {
  const bool named = sourceCharset != nullptr && *sourceCharset != 0;
  const int32_t from = CharsetId(named ? sourceCharset : pageCharset);
  if (from < 0) return false;
  if (from != kCharsetUtf8 && text.GetLength() > 0) {
    CCharsetConverter converter(from, kCharsetUtf8, -1);
    converter.SetEntityMode(false);
    if (converter.ConvertString(from, kCharsetUtf8, text) != 0) return false;
  }
  if (text.GetLength() > 0) KeepWellFormedUtf8(text);
  filter(text);
  ConvertToPageCharset(text, "UTF-8", pageCharset);
  return true;
}

void CharsetOfContentType(const char* contentType, CStr& out) {
  out.Empty();
  for (const char* at = contentType; at != nullptr && (at = std::strchr(at, ';')) != nullptr;) {
    at++;
    while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') at++;
    if (strncasecmp(at, "charset", 7) != 0) continue;
    const char* value = at + 7;
    while (*value == ' ' || *value == '\t') value++;
    if (*value != '=') continue;
    value++;
    while (*value == ' ' || *value == '\t' || *value == '"' || *value == '\'') value++;
    out.SetBytes(static_cast<int32_t>(std::strcspn(value, "\"' \t;\r\n")), value);
    return;
  }
}

void ConvertToPageCharset(CStr& text, const char* sourceCharset, const char* pageCharset) {
  const int32_t from = CharsetId(sourceCharset);
  const int32_t to = CharsetId(pageCharset);
  if (from < 0 || to < 0 || from == to || text.GetLength() == 0) return;
  CCharsetConverter converter(from, to, -1);
  converter.SetEntityMode(false);
  int32_t table[256];
  CCharsetConverter reverse(to, to, -1);
  if (!CCharsetConverter::IsTableCharset(to) || to == kCharsetUsAscii || !reverse.GetByteTable(table)) {
    converter.ConvertString(from, to, text);
    return;
  }
  // Through UTF-8, then each character as the page's byte or as a reference.
  CStr utf8(text.GetLength(), text.GetData());
  if (from != kCharsetUtf8 && converter.ConvertString(from, kCharsetUtf8, utf8) != 0) return;
  std::vector<int16_t> byteOf(0x10000, -1);
  for (int32_t byte = 255; byte >= 0; byte--) {
    if (table[byte] >= 0 && table[byte] < 0x10000) byteOf[static_cast<size_t>(table[byte])] = static_cast<int16_t>(byte);
  }
  CStr result;
  const auto* at = reinterpret_cast<const unsigned char*>(utf8.GetData());
  const unsigned char* end = at + utf8.GetLength();
  while (at < end) {
    if (*at < 0x80) {
      result.AppendChar(static_cast<char>(*at++));
      continue;
    }
    const uint32_t point = NextCodePoint(at, end);
    if (point < 0x10000 && byteOf[point] >= 0) {
      result.AppendChar(static_cast<char>(byteOf[point]));
    } else {
      result.Append("&#");
      result.AppendInt(static_cast<int32_t>(point));
      result.AppendChar(';');
    }
  }
  text.TakeBuffer(result);
}

void AppendHtmlInPageCharset(const char* utf8, const char* pageCharset, CStr& out) {
  if (utf8 == nullptr || *utf8 == 0) return;
  CStr shown;
  shown.AppendEscaped(static_cast<int32_t>(std::strlen(utf8)), utf8, kHtmlTextEscape);
  ConvertToPageCharset(shown, "UTF-8", pageCharset);
  out.AppendCStr(shown);
}

void ConvertEachToUtf8(CSZList& texts, const char* pageCharset) {
  for (int32_t index = 0; index < texts.GetCount(); index++) {
    CStr utf8(texts.GetAt(index));
    ConvertToPageCharset(utf8, pageCharset, "UTF-8");
    texts.ReplaceTextAt(index, utf8.GetTextOrEmpty());
  }
}

void WriteTextWithCodeTable(int32_t toCharset, int32_t fromCharset, int32_t length,
                            const char* text, CStr& out, int32_t flags, int32_t maxLength,
                            const char* ellipsis) {
  if (text == nullptr || length <= 0) return;
  CStr result(length, text);
  if ((flags & kTextConvert) != 0 && toCharset != fromCharset) {
    // Characters come out as bytes, never as entities: escaping is the kTextEscape step's
    // job, and an entity made here would be escaped there a second time.
    CCharsetConverter converter(fromCharset, toCharset, -1);
    converter.SetEntityMode(false);
    converter.ConvertString(fromCharset, toCharset, result);
  }
  const bool shortened = maxLength > 0 && result.GetLength() > maxLength;
  if (shortened) {
    result.KeepMid(0, CutLength(result, maxLength, toCharset == kCharsetUtf8));
  }
  if ((flags & kTextEscape) != 0) {
    CStr escaped;
    AppendHtmlEscaped(escaped, toCharset, result.GetLength(), result.GetData(),
                      (flags & kTextSpacesAsNbsp) != 0);
    escaped.ReplaceAll("'", "&#39;");
    result.TakeBuffer(escaped);
  }
  if (shortened && ellipsis != nullptr) result.Append(ellipsis);
  if ((flags & kTextLineBreaks) != 0) result.ReplaceAll("\r\n", "<BR>");
  out.AppendCStr(result);
}
