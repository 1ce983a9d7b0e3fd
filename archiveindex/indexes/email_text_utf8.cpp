// The e-mail's subject and body text as UTF-8 for the full-text row (see
// email_text_utf8.h).
#include "archiveindex/indexes/email_text_utf8.h"

#include <memory>
#include <string>

#include "shared/base/strings/utf8_text.h"
#include "shared/email/charsets/charset_converter.h"
#include "shared/email/charsets/charset_ids.h"
#include "shared/email/charsets/charset_label_text.h"
#include "shared/email/html/html_document.h"
#include "shared/email/html/html_to_text.h"
#include "shared/email/mime/mime_part.h"

namespace {

// The content classes and transfer encodings whose text is indexed: plain and HTML text
// in 7bit, 8bit, base64 and quoted-printable.
constexpr int32_t kTextKinds = kContentTextPlain | kContentTextHtml;
constexpr int32_t kTextEncodings =
    kEncoding7Bit | kEncoding8Bit | kEncodingBase64 | kEncodingQuotedPrintable;

bool IsUtf8(const CStr& text) { return IsWellFormedUtf8(text.GetTextOrEmpty(), text.GetLength()); }

// Converts in place; false (the text unchanged) when the converter refuses.
bool Convert(CStr& text, int32_t sourceId) {
  CCharsetConverter converter(sourceId, kCharsetUtf8, -1);
  // A "&#...;" in the source is text, not a character to decode.
  converter.SetEntityMode(false);
  return converter.ConvertString(sourceId, kCharsetUtf8, text) == 0;
}

// One leaf part's text as UTF-8; empty when the part has none.
void PartTextUtf8(CMimeEntity& part, int32_t limit, CStr& out) {
  out.Empty();
  std::unique_ptr<CStr> text = part.GetDecodedText(kTextKinds, kTextEncodings, 0, limit, false);
  if (text == nullptr || text->GetLength() == 0) return;
  const char* charset = part.GetCharset();
  if (!part.IsTextHtml()) {
    ConvertTextToUtf8(*text, charset);
    out.TakeBuffer(*text);
    return;
  }
  // The HTML's charset is the part's, else the one its meta tag declares.
  CHtmlDocument document;
  document.SetText(true, *text);
  if (charset != nullptr && *charset != 0) document.SetCharset(charset);
  CStr name(document.GetCharset(false));
  ConvertTextToUtf8(document, name.GetTextOrEmpty());
  HtmlToTextUtf8(document);
  out.TakeBuffer(document);
}

}  // namespace

void ConvertTextToUtf8(CStr& text, const char* charsetName) {
  if (text.GetLength() == 0) return;
  const int32_t id = CharsetIdFromMimeName(charsetName);
  // A label the table lacks is read by ICU when it knows it (GB18030, KOI8-U, ...).
  std::string decoded;
  if (id == kCharsetUnknown && LabelledTextToUtf8(text.GetTextOrEmpty(), text.GetLength(), charsetName, decoded)) {
    text.SetBytes(static_cast<int32_t>(decoded.size()), decoded.data());
    return;
  }
  const bool declaredUtf8 = id == kCharsetUtf8 || id == kCharsetUsAscii || id == kCharsetUnknown;
  if (declaredUtf8 && IsUtf8(text)) return;
  if (!declaredUtf8 && Convert(text, id)) return;
  Convert(text, kCharsetWindows1252);
}

void AppendBodyTextUtf8(CMimeEntity& entity, int32_t limit, CStr& out) {
  if (out.GetLength() >= limit) return;
  CMimePart* part = entity.IsMultipart(kWalkMessages) ? entity.GetFirstSubPart(kWalkMessages) : nullptr;
  if (part == nullptr) {
    CStr text;
    PartTextUtf8(entity, limit - out.GetLength(), text);
    if (text.GetLength() == 0) return;
    out.AppendCStr(text);
    out.Append("\r\n");
    return;
  }
  for (; part != nullptr && out.GetLength() < limit; part = entity.GetNextSubPart(part, kWalkMessages)) {
    AppendBodyTextUtf8(*part, limit, out);
  }
}
