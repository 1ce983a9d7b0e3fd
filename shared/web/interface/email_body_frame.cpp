// The sandboxed frame of an e-mail's HTML body and its document (see email_body_frame.h).
#include "shared/web/interface/email_body_frame.h"

#include <cstring>

#include "shared/base/strings/escapes.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/html/html_document.h"
#include "shared/email/html/html_safe.h"
#include "shared/email/html/html_to_text.h"
#include "shared/email/message/email.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/text_with_code_table.h"

namespace {

constexpr uint32_t kFramedBodySafety = kSafeMarkImages | kSafeMarkEvents | kSafeMarkScripts;

// A text shown as it is: every byte that could start or end markup escaped (also past a
// zero byte), the lines kept.
void ShowAsText(CStr& text) {
  CStr shown("<pre style=\"white-space:pre-wrap\">");
  shown.AppendEscaped(text.GetLength(), text.GetData(), kHtmlTextEscape);
  shown.Append("</pre>");
  text.TakeBuffer(shown);
}

// A Content-ID that can stand for itself in a search of the filtered body: one that
// holds a quote, a blank or markup could, replaced, change how the body is read.
bool IsPlainContentId(const CStr& id) {
  if (id.GetLength() == 0) return false;
  for (const char* c = id.GetTextOrEmpty(); *c != 0; c++) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte <= 0x20 || byte >= 0x7F || std::strchr("\"'<>&=`\\", byte) != nullptr) return false;
  }
  return id.GetLength() == static_cast<int32_t>(std::strlen(id.GetTextOrEmpty()));
}

// The media type of a picture from its first bytes, for its data: URL.
const char* PictureMediaType(const CStr& bytes) {
  struct Signature {
    const char* start;
    size_t length;
    const char* type;
  };
  static const Signature kSignatures[] = {{"\x89PNG", 4, "image/png"}, {"GIF8", 4, "image/gif"},
                                          {"\xFF\xD8\xFF", 3, "image/jpeg"}, {"BM", 2, "image/bmp"},
                                          {"RIFF", 4, "image/webp"}, {"<", 1, "image/svg+xml"}};
  for (const Signature& signature : kSignatures) {
    if (static_cast<size_t>(bytes.GetLength()) >= signature.length &&
        std::memcmp(bytes.GetData(), signature.start, signature.length) == 0) {
      return signature.type;
    }
  }
  return "image/png";
}

}  // namespace

bool ReadSafeHtmlBody(CEmail& email, CStr& out, const char* pageCharset) {
  CHtmlDocument document;
  CStr charset;
  email.GetBodyHtml(document, &charset, 0, nullptr);
  if (document.GetLength() == 0) return false;
  const bool html = document.IsHtml();
  out.SetBytes(document.GetLength(), document.GetData());
  const auto filter = [html](CStr& text) {
    if (html) {
      MakeHtmlSafe(text, kFramedBodySafety);
    } else {
      ShowAsText(text);
    }
  };
  if (pageCharset == nullptr) {
    filter(out);
  } else if (!ConvertForPageThenFilter(out, charset.GetTextOrEmpty(), pageCharset, filter)) {
    // A charset that cannot be converted shows the text, never the markup.
    if (html) HtmlToText(out);
    ShowAsText(out);
  }
  return true;
}

bool FrameShowsPicture(const CStr& html, const CStr& contentId) {
  if (!IsPlainContentId(contentId)) return false;
  CStr reference("cid:");
  reference.AppendCStr(contentId);
  return html.FindTextNoCase(reference.GetTextOrEmpty()) != nullptr;
}

void EmbedInlinePictures(CEmail& email, CStr& html) {
  CHtmlDocument document;
  email.GetBodyHtml(document, nullptr, kBodyInlineImages, nullptr);
  const CInlineImageList* pictures = document.GetInlineImages();
  for (int32_t index = 0; pictures != nullptr && index < pictures->count; index++) {
    const CInlineImage* picture = pictures->items[index];
    if (picture == nullptr || !FrameShowsPicture(html, picture->GetContentId())) continue;
    CStr reference("cid:");
    reference.AppendCStr(picture->GetContentId());
    CStr url("data:");
    url.Append(PictureMediaType(picture->GetData()));
    url.Append(";base64,");
    CStr encoded(picture->GetData());
    encoded.ToBase64(false);
    url.AppendCStr(encoded);
    html.ReplaceAllUsing(reference.GetTextOrEmpty(), url.GetTextOrEmpty(), StrFindNoCaseForwarder);
  }
}

void WriteEmailBodyFrame(const char* source, const char* cssClass, CStr& out) {
  out.Append("<iframe class=\"");
  AppendHtmlValue(cssClass, out);
  out.Append("\" sandbox=\"\" referrerpolicy=\"no-referrer\" title=\"Message\" src=\"");
  AppendHtmlValue(source, out);
  out.Append("\"></iframe>");
}

void WriteEmailBodyDocument(const CStr& safeHtml, CStr& headers, CStr& out) {
  headers.Append(kEmailBodyFramePolicy);
  out.Append("<!DOCTYPE html><html><head><title>Message</title></head><body>");
  out.AppendCStr(safeHtml);
  out.Append("</body></html>");
}
