// Converting, shortening and escaping a text for a page (see text_with_code_table.h).
#include "shared/web/interface/text_with_code_table.h"

#include "shared/base/strings/str.h"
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

}  // namespace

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
