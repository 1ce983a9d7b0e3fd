// The sandboxed frame of an e-mail's HTML body and its document (see email_body_frame.h).
#include "shared/web/interface/email_body_frame.h"

#include <cstring>
#include <memory>
#include <vector>

#include "shared/base/strings/escapes.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/html/html_document.h"
#include "shared/email/html/html_safe.h"
#include "shared/email/html/html_to_text.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/content_decoder.h"
#include "shared/email/mime/mime_part.h"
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

// A header value of the part as a reference names it: after "<" and blanks, up to the
// last ">", unfolded and trimmed; empty when the part has none.
CStr ReferenceHeader(CMimePart& part, const char* header) {
  const char* value = part.FindHeaderValue(static_cast<int32_t>(std::strlen(header)), header);
  CStr id;
  if (value == nullptr) return id;
  while (*value == '<' || *value == ' ' || *value == '\t') value++;
  id.AssignCString(value);
  const char* close = std::strrchr(id.GetTextOrEmpty(), '>');
  if (close != nullptr) id.KeepMid(0, static_cast<int32_t>(close - id.GetTextOrEmpty()));
  id.ReplaceAll("\r\n", "");
  id.Trim();
  return id;
}

// The URLs by which an HTML body names a part: "cid:" and its Content-ID (RFC 2392), and
// its Content-Location (RFC 2557).
std::vector<CStr> PartReferences(CMimePart& part) {
  std::vector<CStr> urls;
  const CStr id = ReferenceHeader(part, "Content-ID:");
  if (id.GetLength() > 0) {
    CStr url("cid:");
    url.AppendCStr(id);
    urls.push_back(url);
  }
  CStr location = ReferenceHeader(part, "Content-Location:");
  if (location.GetLength() > 0) urls.push_back(location);
  return urls;
}

// The media type of a picture from its first bytes, for its data: URL: always a raster
// type, which a browser only ever decodes as a picture; null for any other bytes. SVG is
// none of them: as a data: URL in a link it would be a document that runs its scripts.
const char* PictureMediaType(const CStr& bytes) {
  struct Signature {
    const char* start;
    size_t length;
    const char* type;
  };
  static const Signature kSignatures[] = {{"\x89PNG", 4, "image/png"}, {"GIF8", 4, "image/gif"},
                                          {"\xFF\xD8\xFF", 3, "image/jpeg"}, {"BM", 2, "image/bmp"},
                                          {"RIFF", 4, "image/webp"}};
  for (const Signature& signature : kSignatures) {
    if (static_cast<size_t>(bytes.GetLength()) >= signature.length &&
        std::memcmp(bytes.GetData(), signature.start, signature.length) == 0) {
      return signature.type;
    }
  }
  return nullptr;
}

// The type the frame shows a picture part under, from the first bytes of its content
// (a few base64 lines hold far more than a signature); null for a part that is no
// picture, or whose bytes are none the frame shows (SVG, anything else) or too many to
// embed: such a part stays in the page's list of attachments, where it downloads.
const char* FramedPictureType(CMimePart& part) {
  constexpr int32_t kHeadBytes = 256;
  if (!part.IsImageType() || part.GetContentLength() > kInlineImageMax) return nullptr;
  std::unique_ptr<CStr> raw = part.ReadContent(0, kHeadBytes);
  if (!raw) return nullptr;
  CStr head;
  CContentDecoder decoder(part.ClassifyTransferEncoding());
  decoder.Feed(raw->GetLength(), raw->GetData(), head);
  return PictureMediaType(head);
}

// A picture part the frame shows and the type of its data: URL.
struct FramedPicture {
  CMimePart* part;
  const char* type;
};

// Every picture part of the e-mail that a body can name and the frame shows, at any depth.
void CollectPictures(CMimeEntity* entity, int32_t depth, std::vector<FramedPicture>& out) {
  if (depth >= kMaxMimeDepth) return;
  for (CMimePart* part = entity->GetFirstSubPart(kWalkMessages); part != nullptr;
       part = entity->GetNextSubPart(part, kWalkMessages)) {
    const char* type = part->IsAttachment(kAttachImages) ? FramedPictureType(*part) : nullptr;
    if (type != nullptr) out.push_back({part, type});
    CollectPictures(part, depth + 1, out);
  }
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

bool FrameShowsPicture(const CStr& html, CMimePart& part) {
  if (FramedPictureType(part) == nullptr) return false;
  CStr copy(html);
  return ReplaceUrlAttributes(copy, PartReferences(part), [](size_t) { return CStr("x"); }) > 0;
}

void EmbedInlinePictures(CEmail& email, CStr& html) {
  std::vector<FramedPicture> pictures;
  CollectPictures(&email, 0, pictures);
  // Each reference names its picture; the pictures are decoded once and only when named.
  // A picture the frame does not show keeps its reference, which loads nothing.
  std::vector<CStr> urls;
  std::vector<size_t> pictureOf;
  for (size_t index = 0; index < pictures.size(); index++) {
    for (CStr& url : PartReferences(*pictures[index].part)) {
      urls.push_back(url);
      pictureOf.push_back(index);
    }
  }
  std::vector<CStr> dataUrls(pictures.size());
  ReplaceUrlAttributes(html, urls, [&](size_t url) {
    CStr& data = dataUrls[pictureOf[url]];
    if (data.GetLength() == 0) {
      const FramedPicture& picture = pictures[pictureOf[url]];
      CStr bytes;
      picture.part->DecodeContentTo(bytes);
      data.AssignCString("data:");
      data.Append(picture.type);
      data.Append(";base64,");
      bytes.ToBase64(false);
      data.AppendCStr(bytes);
    }
    return data;
  });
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
