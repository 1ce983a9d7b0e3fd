// CWebMailMessageView's attachment list: the images a body shows in place, the entries
// from the attachment template or the built-in HTML (see web_mail_message_view.h).
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "mailserver/webapps/webmail/web_mail_message_export.h"
#include "mailserver/webapps/webmail/web_mail_message_view.h"
#include "mailserver/webapps/webmail/web_mail_past_bounds.h"
#include "mailserver/webapps/webmail/web_mail_template_tags.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"
#include "shared/web/interface/download_media_type.h"
#include "shared/web/interface/email_body_frame.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/text_with_code_table.h"
#include "shared/web/interface/web_request_context.h"
#include "shared/web/templates/template.h"

namespace {

constexpr char kWinmailComment[] = "<!-- winmail.dat attached -->";
// The most pictures of one list shown in place: each is a request that loads the mail
// again, so a mail of thousands of tiny pictures would have the reader's browser keep
// the server busy for an hour. The pictures beyond are listed as downloads.
constexpr int32_t kListedPicturePreviewsMax = 100;
// The most attachments the requests of the pictures shown in place make the server walk
// in all: each loads the mail again, at a cost that grows with its attachments, so a mail
// of many shows fewer (a mail of 64,000 none, and its page opens as fast as a mail of a
// few hundred; before, its 100 pictures held the page and its frame for minutes).
constexpr int64_t kPreviewedAttachmentsMax = int64_t{kListedPicturePreviewsMax} * 300;
// The most attachments one page lists: a mail of tens of thousands of parts makes a page
// of the size of an honest mail's, which a browser finishes loading. The rest come with
// the whole message, which the page offers as one download.
constexpr int32_t kListedAttachmentsMax = 300;
constexpr char kIdentifierUnsafe[] = " \t\r\n\"'<>&%#?/\\:;,=+()[]{}|`!@$^*~";

// A link to the download at url, its title and text HTML of the page already.
void AppendDownloadLink(const CStr& url, const CStr& titleHtml, const CStr& textHtml, CStr& out) {
  out.Append("<a href=\"");
  out.AppendCStr(url);
  out.Append("\" title=\"");
  out.AppendCStr(titleHtml);
  out.Append("\">\r\n");
  out.AppendCStr(textHtml);
  out.Append("</a>\r\n");
}

// A picture the page can show: one of a type the download serves as bytes (SVG) would
// show broken, so it is listed.
bool IsShownPicture(CMimePart& part) {
  if (!part.IsImageType()) return false;
  CStr mediaType;
  part.GetMediaType(mediaType);
  return !IsActiveMediaType(mediaType.GetTextOrEmpty());
}

}  // namespace

// The line of a mail with parts past the bounds the page reads it within: they are
// neither listed nor shown, and the download of the whole message holds them. Forward
// offers the whole message as an attachment of its own, ticked.
void CWebMailboxComponent::WritePastBoundsNote(CWebRequestContext& ctx, int32_t viewMode, CStr& out) const {
  out.Append("<div class=\"atchmore\">");
  if (viewMode == kViewModeForward) {
    out.Append("<input type=\"checkbox\" name=\"");
    out.Append(kWholeMessageField);
    out.Append("\" CHECKED> The whole message is attached: some of its parts lie past what this page reads and are "
               "not listed.</div>\r\n");
    return;
  }
  CStr download;
  BuildDirectURL(ctx, "eml", "all", download, true);
  out.Append("Some parts of this message lie past what this page reads and are not shown: <a href=\"");
  out.AppendCStr(download);
  out.Append("\">download the whole message</a></div>\r\n");
}

// The line after a list cut at its bound: how many attachments it leaves out and the
// download of the whole message, which holds them all.
void CWebMailboxComponent::WriteUnlistedNote(CWebRequestContext& ctx, int32_t unlisted, CStr& out) const {
  CStr download;
  BuildDirectURL(ctx, "eml", "all", download, true);
  out.Append("<div class=\"atchmore\">");
  out.AppendInt(unlisted);
  out.Append(unlisted == 1 ? " more attachment is" : " more attachments are");
  out.Append(" not listed: <a href=\"");
  out.AppendCStr(download);
  out.Append("\">download the whole message</a></div>\r\n");
}

CMimePart* ListedAttachmentAt(CEmail& email, int32_t index, const char* name) {
  if (index < 0 || name == nullptr) return nullptr;
  int32_t number = 0;
  for (CMimePart* part = email.FindFirstAttachment(kViewListSelection); part != nullptr;
       part = email.FindNextAttachment(part, kViewListSelection)) {
    CStr partName;
    AppendDecodedAttachmentName(*part, partName);
    if (partName.FindTextNoCase("winmail.dat") != nullptr) continue;
    if (number++ < index) continue;
    return strcasecmp(partName.GetTextOrEmpty(), name) == 0 ? part : nullptr;
  }
  return nullptr;
}

namespace {

// An attachment the page lists: the part, its number among the attachments, its
// reference.
struct ListedAttachment {
  CMimePart* part;
  int32_t number;
  CStr ref;
};

// How many listed pictures a page of a mail of `attachments` shows in place.
int32_t PicturePreviewsFor(int32_t attachments) {
  if (attachments <= 0) return kListedPicturePreviewsMax;
  return static_cast<int32_t>(std::min<int64_t>(kListedPicturePreviewsMax, kPreviewedAttachmentsMax / attachments));
}

}  // namespace

void CWebMailboxComponent::WriteAttachmentList(CWebRequestContext& ctx, CTemplate* entryTemplate, int32_t viewMode,
                                              CEmail& email, bool working, const char* widthExpression, CStr& out,
                                              CStr& inlineOut, const CStr* framedBody) const {
  int32_t number = 0;
  int32_t unlisted = 0;
  // The pictures the framed body draws in place (it names them by "cid:" or by their
  // Content-Location) are not listed. The page itself resolves no reference: the body's
  // own document does, in its URL values alone.
  std::unordered_set<CMimePart*> drawn;
  if (framedBody != nullptr) {
    for (CMimePart* part : FramedPictureParts(email, *framedBody)) drawn.insert(part);
  }
  // Kept for the message being composed: a forward's and a draft's attachments, a
  // reply's only once the user kept them in a working message.
  const bool kept = viewMode == kViewModeForward || viewMode == kViewModeEdit ||
                    ((viewMode == kViewModeReply || viewMode == kViewModeReplyAll) && working);
  // Read whole before any is written: how many pictures show in place depends on how
  // many attachments the mail has.
  std::vector<ListedAttachment> listed;
  for (CMimePart* part = email.FindFirstAttachment(kViewListSelection); part != nullptr;
       part = email.FindNextAttachment(part, kViewListSelection)) {
    CStr name;
    AppendDecodedAttachmentName(*part, name);
    if (name.FindTextNoCase("winmail.dat") != nullptr) {
      out.Append(kWinmailComment);
      continue;
    }
    if (drawn.count(part) != 0) {
      number++;
      continue;
    }
    if (viewMode == kViewModeView && static_cast<int32_t>(listed.size()) >= kListedAttachmentsMax) {
      unlisted++;
    } else {
      CStr ref;
      BuildAttachmentRef(name.GetTextOrEmpty(), email, number, ref);
      listed.push_back({part, number, std::move(ref)});
    }
    number++;
  }
  const int32_t previewsMax = PicturePreviewsFor(number);
  int32_t previews = 0;
  for (const ListedAttachment& entry : listed) {
    const bool previewed = previews < previewsMax && IsShownPicture(*entry.part);
    if (previewed && viewMode == kViewModeView) previews++;
    WriteAttachmentEntry(ctx, entryTemplate, viewMode, *entry.part, entry.number, entry.ref, kept, previewed,
                         widthExpression, out, inlineOut);
  }
  if (unlisted > 0) WriteUnlistedNote(ctx, unlisted, out);
  // A forward of a working message has taken over what it attached.
  if ((viewMode == kViewModeView || (viewMode == kViewModeForward && !working)) && HasPartsPastBounds(email)) {
    WritePastBoundsNote(ctx, viewMode, out);
  }
}

void CWebMailboxComponent::WriteInlineImage(CWebRequestContext& ctx, const char* name, const char* identifier,
                                           const CStr& ref, bool withLink, const char* widthExpression,
                                           CStr& out) const {
  CStr image;
  WriteDirectImage(ctx, name, "atch", identifier, ref.GetTextOrEmpty(), image, true, withLink);
  if (widthExpression != nullptr && *widthExpression != '\0') {
    // The page works the width out once the picture is there, as the template's
    // expression says (in pixels); the mail's own values never reach this script.
    char* img = std::strstr(image.GetData(), "<img ");
    if (img != nullptr) {
      const int32_t at = static_cast<int32_t>(img - image.GetTextOrEmpty()) + 5;
      CStr sized;
      sized.SetBytes(at, image.GetTextOrEmpty());
      if (UsesInlineScripts()) {
        sized.Append("onload=\"this.style.maxWidth=Math.max(0,(");
        AppendHtmlValue(widthExpression, sized);
        sized.Append("))+'px'\" ");
      } else {
        // The page's script file works the expression out (scr/components.js).
        sized.Append("data-maxwidth=\"");
        AppendHtmlValue(widthExpression, sized);
        sized.Append("\" ");
      }
      sized.Append(image.GetTextOrEmpty() + at);
      image.TakeBuffer(sized);
    }
  }
  out.AppendCStr(image);
}

void CWebMailboxComponent::WriteAttachmentEntry(CWebRequestContext& ctx, CTemplate* entryTemplate, int32_t viewMode,
                                               CMimePart& part, int32_t number, const CStr& ref, bool kept,
                                               bool previewed, const char* widthExpression, CStr& out,
                                               CStr& inlineOut) const {
  CStr name;
  AppendDecodedAttachmentName(part, name);
  const bool composing = viewMode != kViewModeView;
  // A picture shown in place; one beyond the bound is listed as any other download.
  const bool image = previewed;
  const bool message = part.IsMessageRfc822();
  // The extension, lower case, of letters and digits only: it names an icon file.
  CStr extension;
  const char* dot = std::strrchr(name.GetTextOrEmpty(), '.');
  for (const char* c = dot != nullptr ? dot + 1 : ""; *c != 0; c++) {
    if (std::isalnum(static_cast<unsigned char>(*c)) != 0) extension.AppendChar(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
  }
  CStr icon("<img src=\"img/types/");
  icon.Append(extension.GetLength() > 0 ? extension.GetTextOrEmpty() : "unknown");
  icon.Append(".gif\" alt=\"");
  if (extension.GetLength() > 0) {
    CStr capital(extension);
    capital.GetData()[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital.GetData()[0])));
    icon.AppendCStr(capital);
    icon.Append(" Attachment");
  } else {
    icon.Append("Attachment");
  }
  icon.Append("\">\r\n");
  // The name (UTF-8) as the page shows it: escaped, then in the page's charset with the
  // characters that charset cannot hold as references; shown as plain text where a writer
  // escapes for itself.
  CStr nameHtml;
  AppendHtmlValue(name.GetTextOrEmpty(), nameHtml);
  ConvertToPageCharset(nameHtml, "UTF-8", GetCharsetName());
  CStr shown(name);
  ConvertToPageCharset(shown, "UTF-8", GetCharsetName());
  CStr solid(nameHtml);
  solid.ReplaceAll(" ", "&nbsp;");
  CStr download;
  BuildDirectURL(ctx, "atch", ref.GetTextOrEmpty(), download, true);
  CStr identifier(name);
  for (char* c = identifier.GetData(); c != nullptr && *c != 0; c++) {
    if (std::strchr(kIdentifierUnsafe, *c) != nullptr || static_cast<unsigned char>(*c) >= 0x80) *c = '_';
  }
  if (entryTemplate != nullptr) {
    if (image && !composing) {
      inlineOut.Append("<div class=\"emlinlineimg\">");
      WriteInlineImage(ctx, shown.GetTextOrEmpty(), identifier.GetTextOrEmpty(), ref, true, widthExpression, inlineOut);
      inlineOut.Append("</div>\r\n");
    }
    entryTemplate->ReloadIfChanged();
    CTemplate& page = *entryTemplate;
    int32_t hiddenUntil = -1;
    const auto skip = [&page](int32_t index, const char* endTag) {
      for (int32_t next = index + 1; next < page.GetPieceCount(); next++) {
        const char* token = page.GetTagName(next);
        if (token != nullptr && std::strcmp(token, endTag) == 0) return next;
      }
      return page.GetPieceCount();
    };
    // The last piece's token closes the template.
    const int32_t last = page.GetPieceCount() - 1;
    for (int32_t index = 0; index <= last; index++) {
      if (index <= hiddenUntil) continue;
      page.WriteLiteralPart(index, out);
      const char* token = page.GetTagName(index);
      if (token == nullptr || index == last) continue;
      if (IsWebMailTag(token, "QZV_EMAIL_ATTACH_IMAGEHIDE")) {
        if (image) hiddenUntil = skip(index, "QZV_EMAIL_ATTACH_IMAGEHIDEEND");
      } else if (IsWebMailTag(token, "QZV_EMAIL_ATTACH_!IMAGEHIDE")) {
        if (!image) hiddenUntil = skip(index, "QZV_EMAIL_ATTACH_!IMAGEHIDEEND");
      } else if (IsWebMailTag(token, "QZV_EMAIL_ATTACH_MSGHIDE")) {
        if (message) hiddenUntil = skip(index, "QZV_EMAIL_ATTACH_MSGHIDEEND");
      } else if (IsWebMailTag(token, "QZV_EMAIL_ATTACH_!MSGHIDE")) {
        if (!message) hiddenUntil = skip(index, "QZV_EMAIL_ATTACH_!MSGHIDEEND");
      } else if (IsWebMailTag(token, "QZV_EMAIL_ATTACH_EDITHIDE")) {
        if (composing) hiddenUntil = skip(index, "QZV_EMAIL_ATTACH_EDITHIDEEND");
      } else if (IsWebMailTag(token, "QZV_EMAIL_ATTACH_EDIT")) {
        // The compose page's checkbox ("frmsend" and the reference); nothing in view mode.
        std::unique_ptr<CSZList> parts = composing ? WebMailTagOptions(page, index) : nullptr;
        for (int32_t n = 0; parts != nullptr && n < parts->GetCount(); n++) {
          const char* piece = parts->GetAt(n);
          if (std::strcmp(piece, "QZV_ESCNAME") == 0) {
            AppendHtmlValue(ref.GetTextOrEmpty(), out);
          } else if (std::strcmp(piece, "QZV_CHECKED") == 0) {
            if (kept) out.Append("CHECKED");
          } else {
            out.Append(piece);
          }
        }
      } else if (IsWebMailTag(token, "QZV_EMAIL_ATTACH_IDNUM")) {
        out.AppendInt(number);
      } else if (IsWebMailTag(token, "QZV_EMAIL_ATTACH_IDNAME")) {
        AppendHtmlValue(identifier.GetTextOrEmpty(), out);
      } else if (IsWebMailTag(token, "QZV_EMAIL_ATTACH_SOLIDNAME")) {
        out.AppendCStr(solid);
      } else if (IsWebMailTag(token, "QZV_EMAIL_ATTACH_EXT")) {
        out.Append(extension.GetLength() > 0 ? extension.GetTextOrEmpty() : "unknown");
      } else if (IsWebMailTag(token, "QZV_EMAIL_ATTACH_LINKDIRECT") || IsWebMailTag(token, "QZV_EMAIL_ATTACH_LINK")) {
        const bool direct = IsWebMailTag(token, "QZV_EMAIL_ATTACH_LINKDIRECT");
        // The link text is the template's parts with the name and extension in place,
        // each escaped (the name is HTML of the page already).
        std::unique_ptr<CSZList> parts = WebMailTagOptions(page, index);
        CStr text;
        for (int32_t n = 0; parts != nullptr && n < parts->GetCount(); n++) {
          const char* piece = parts->GetAt(n);
          if (std::strcmp(piece, "QZV_EMAIL_ATTACH_SOLIDNAME") == 0) {
            text.AppendCStr(nameHtml);
          } else if (std::strcmp(piece, "QZV_EMAIL_ATTACH_EXT") == 0) {
            text.Append(extension.GetLength() > 0 ? extension.GetTextOrEmpty() : "unknown");
          } else {
            AppendHtmlValue(piece, text);
          }
        }
        if (direct) {
          AppendDownloadLink(download, nameHtml, text, out);
        } else {
          CStr viewed("viewatch");
          viewed.AppendInt(number);
          WriteActionLink(text.GetTextOrEmpty(), "eml", viewed.GetTextOrEmpty(), out, shown.GetTextOrEmpty(), nullptr, false);
        }
      } else if (std::strncmp(token, "QZV_EMAIL_ATTACH_", 17) == 0) {
        // The ends of shown sections.
      } else {
        page.RenderToken(index, out);
      }
    }
    return;
  }

  out.Append("<div class=\"atch\">\r\n");
  if (composing) {
    out.Append("<input type=\"checkbox\" name=\"frmsend");
    AppendHtmlValue(ref.GetTextOrEmpty(), out);
    out.Append(kept ? "\" CHECKED>" : "\" >");
  }
  if (!image || composing) {
    // The icon is markup of our own.
    AppendDownloadLink(download, nameHtml, icon, out);
    out.Append("<label>");
    AppendDownloadLink(download, nameHtml, nameHtml, out);
    out.Append("</label>\r\n");
  } else {
    CStr anchor("<a href=\"#");
    AppendHtmlValue(identifier.GetTextOrEmpty(), anchor);
    anchor.Append("\" title=\"");
    anchor.AppendCStr(solid);
    anchor.Append("\">");
    out.AppendCStr(anchor);
    out.AppendCStr(icon);
    out.Append("</a>\r\n<label>");
    out.AppendCStr(anchor);
    out.AppendCStr(solid);
    out.Append("</a></label>\r\n");
    inlineOut.Append("<div class=\"inline\">");
    WriteInlineImage(ctx, shown.GetTextOrEmpty(), identifier.GetTextOrEmpty(), ref, false, widthExpression, inlineOut);
    inlineOut.Append("</div>\r\n");
  }
  out.Append("</div>\r\n");
}
