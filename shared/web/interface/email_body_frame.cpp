// The sandboxed frame of an e-mail's HTML body and its document (see email_body_frame.h).
#include "shared/web/interface/email_body_frame.h"

#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>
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
// What a reference to a picture the frame does not draw becomes: a data: URL, which the
// frame's policy lets the browser read without a refusal, of no picture.
constexpr char kNoPicture[] = "data:,x";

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

// A picture part of the e-mail that a body can name (its bytes not yet read).
struct PicturePart {
  CMimePart* part;
};

// Every picture part of the e-mail that a body can name, at any depth.
void CollectPictures(CMimeEntity* entity, int32_t depth, std::vector<PicturePart>& out) {
  if (depth >= kMaxMimeDepth) return;
  for (CMimePart* part = entity->GetFirstSubPart(kWalkMessages); part != nullptr;
       part = entity->GetNextSubPart(part, kWalkMessages)) {
    if (part->IsAttachment(kAttachImages) && part->IsImageType()) out.push_back({part});
    CollectPictures(part, depth + 1, out);
  }
}

// A picture the body names and the frame draws, and whether it is written once, in the
// style its references name (shared), or at each reference.
struct DrawnPicture {
  CMimePart* part = nullptr;
  const char* type = nullptr;
  // Drawn whatever the browser chooses; a picture only a source among others names may
  // not be (another screen or colour scheme takes another), so it stays listed too.
  bool certain = false;
  bool shared = false;
  CStr data;  // its data: URL, once made
};

// The URLs that name the pictures (each picture's Content-ID and Content-Location) and
// the picture each names.
struct PictureNames {
  std::vector<CStr> urls;
  std::vector<size_t> pictureOf;
};

template <typename Picture>
PictureNames NamesOf(const std::vector<Picture>& pictures) {
  PictureNames names;
  for (size_t index = 0; index < pictures.size(); index++) {
    for (CStr& url : PartReferences(*pictures[index].part)) {
      names.urls.push_back(url);
      names.pictureOf.push_back(index);
    }
  }
  return names;
}

// The pictures the body names that the frame draws, in the e-mail's order: each whose
// bytes, with those of the pictures drawn before it, stay within kFramedPicturesMax,
// while fewer than kFramedPicturesCountMax are drawn (the rest are listed); a picture
// named more than once is shared once its copies would bring what copies add to the
// document past kFramedPictureCopiesMax. The references are counted in one pass over
// the body (ReplaceUrlAttributes finds each name through a table) and only the named
// parts up to the bound are read, so the work grows with the mail, never with its
// pictures times its references.
std::vector<DrawnPicture> ChooseDrawnPictures(CEmail& email, const CStr& html) {
  std::vector<PicturePart> pictures;
  CollectPictures(&email, 0, pictures);
  const PictureNames names = NamesOf(pictures);
  std::vector<int64_t> named(pictures.size(), 0);
  std::vector<bool> certain(pictures.size(), false);
  CStr copy(html);
  const std::function<CStr(size_t)> candidate = [&](size_t url) {
    named[names.pictureOf[url]]++;
    return CStr("x");
  };
  const std::function<CStr(size_t)> count = [&](size_t url) {
    certain[names.pictureOf[url]] = true;
    return candidate(url);
  };
  // A link to a picture, or a place the browser draws nothing (an embed, lowsrc, a
  // cursor), draws nothing: the picture it names stays listed.
  ReplaceUrlAttributes(copy, names.urls, count, count, [](size_t) { return CStr("x"); }, candidate);
  std::vector<DrawnPicture> drawn;
  int64_t bytes = 0;
  int64_t copies = 0;
  for (size_t index = 0; index < pictures.size() && drawn.size() < kFramedPicturesCountMax; index++) {
    if (named[index] == 0) continue;
    const int64_t size = pictures[index].part->GetContentLength();
    if (bytes + size > kFramedPicturesMax) continue;
    const char* type = FramedPictureType(*pictures[index].part);
    if (type == nullptr) continue;
    bytes += size;
    DrawnPicture picture;
    picture.part = pictures[index].part;
    picture.type = type;
    picture.certain = certain[index];
    const int64_t added = (named[index] - 1) * size;
    if (copies + added > kFramedPictureCopiesMax) {
      picture.shared = true;
    } else {
      copies += added;
    }
    drawn.push_back(std::move(picture));
  }
  return drawn;
}

const CStr& DataUrlOf(DrawnPicture& drawn) {
  if (drawn.data.GetLength() == 0) {
    CStr bytes;
    drawn.part->DecodeContentTo(bytes);
    drawn.data.AssignCString("data:");
    drawn.data.Append(drawn.type);
    drawn.data.Append(";base64,");
    bytes.ToBase64(false);
    drawn.data.AppendCStr(bytes);
  }
  return drawn.data;
}

// What a URL attribute naming the shared picture holds: a transparent dot of its own,
// which the style replaces by the picture.
CStr SharedPlaceholder(size_t index) {
  CStr placeholder("data:image/gif;qzvpic=");
  placeholder.AppendInt64(static_cast<int64_t>(index));
  placeholder.Append(";base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
  return placeholder;
}

CStr SharedVariable(size_t index) {
  CStr variable("--qzvpic");
  variable.AppendInt64(static_cast<int64_t>(index));
  return variable;
}

// The style that draws the shared pictures: each data: URL once, in a property of the
// document that the pictures' places name (a CSS url() through var(), a picture element
// or a background attribute through its placeholder).
void AppendSharedStyle(std::vector<DrawnPicture>& drawn, CStr& out) {
  for (size_t index = 0; index < drawn.size(); index++) {
    if (!drawn[index].shared) continue;
    const CStr variable = SharedVariable(index);
    const CStr placeholder = SharedPlaceholder(index);
    if (out.GetLength() == 0) out.Append("<style>");
    out.Append(":root{");
    out.AppendCStr(variable);
    out.Append(":url(");
    out.AppendCStr(DataUrlOf(drawn[index]));
    out.Append(")}[src=\"");
    out.AppendCStr(placeholder);
    out.Append("\"],[srcset*=\"qzvpic=");
    out.AppendInt64(static_cast<int64_t>(index));
    out.Append(";\"]{content:var(");
    out.AppendCStr(variable);
    out.Append(")}[background=\"");
    out.AppendCStr(placeholder);
    out.Append("\"]{background-image:var(");
    out.AppendCStr(variable);
    out.Append(")}");
  }
  if (out.GetLength() > 0) out.Append("</style>");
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

std::vector<CMimePart*> FramedPictureParts(CEmail& email, const CStr& html) {
  std::vector<CMimePart*> parts;
  for (const DrawnPicture& drawn : ChooseDrawnPictures(email, html)) {
    if (drawn.certain) parts.push_back(drawn.part);
  }
  return parts;
}

namespace {

// A link to a picture of the e-mail leads nowhere: the frame's policy refuses a data: URL
// as a place to go, and the browser would put an error page in place of the mail. The
// picture is in the page's list (or drawn), where it opens and downloads.
void MakePictureLinksInert(CEmail& email, CStr& html) {
  std::vector<PicturePart> pictures;
  CollectPictures(&email, 0, pictures);
  const PictureNames names = NamesOf(pictures);
  ReplaceUrlAttributes(html, names.urls, nullptr, nullptr, [](size_t) { return CStr("#"); });
}

}  // namespace

void EmbedInlinePictures(CEmail& email, CStr& html) {
  MakePictureLinksInert(email, html);
  std::vector<DrawnPicture> drawn = ChooseDrawnPictures(email, html);
  // Each reference names its picture; the pictures are decoded once and only when named.
  // A picture the frame does not draw (the page lists it) loads nothing: a reference to
  // it would be a fetch the frame's policy refuses, and tens of thousands of refusals
  // hold a browser for minutes, so it names a data: URL that is no picture instead.
  std::vector<PicturePart> named;
  for (const DrawnPicture& picture : drawn) named.push_back({picture.part});
  std::vector<PicturePart> all;
  CollectPictures(&email, 0, all);
  std::unordered_set<CMimePart*> isDrawn;
  for (const DrawnPicture& picture : drawn) isDrawn.insert(picture.part);
  for (const PicturePart& picture : all) {
    if (isDrawn.count(picture.part) == 0) named.push_back(picture);
  }
  if (named.empty()) return;
  const PictureNames names = NamesOf(named);
  ReplaceUrlAttributes(
      html, names.urls,
      [&](size_t url) {
        const size_t index = names.pictureOf[url];
        if (index >= drawn.size()) return CStr(kNoPicture);
        return drawn[index].shared ? SharedPlaceholder(index) : DataUrlOf(drawn[index]);
      },
      [&](size_t url) {
        const size_t index = names.pictureOf[url];
        CStr value(index >= drawn.size() || !drawn[index].shared ? "url(" : "var(");
        if (index >= drawn.size()) {
          value.Append(kNoPicture);
        } else {
          value.AppendCStr(drawn[index].shared ? SharedVariable(index) : DataUrlOf(drawn[index]));
        }
        value.AppendChar(')');
        return value;
      });
  CStr style;
  AppendSharedStyle(drawn, style);
  if (style.GetLength() == 0) return;
  style.AppendCStr(html);
  html.TakeBuffer(style);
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
