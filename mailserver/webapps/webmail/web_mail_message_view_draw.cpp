// CWebMailMessageView's drawing: the header tags, the body (simple or from the whole
// message, an enclosed message in its place) and the attachment list with the images a
// body shows in place (see web_mail_message_view.h).
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "mailserver/webapps/webmail/web_mail_area.h"
#include "mailserver/webapps/webmail/web_mail_header_html.h"
#include "mailserver/webapps/webmail/web_mail_message_list.h"
#include "mailserver/webapps/webmail/web_mail_message_view.h"
#include "mailserver/webapps/webmail/web_mail_message_view_drawing.h"
#include "mailserver/webapps/webmail/web_mail_past_bounds.h"
#include "mailserver/webapps/webmail/web_mail_sharing.h"
#include "mailserver/webapps/webmail/web_mail_template_tags.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/base/checksum/crc.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/header_lines.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/time/date_parse.h"
#include "shared/email/html/html_body_content.h"
#include "shared/email/html/html_document.h"
#include "shared/email/html/html_safe.h"
#include "shared/email/html/html_to_text.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"
#include "shared/stores/folders/data_acl.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/mailboxes/mailbox.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/email_body_frame.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/text_with_code_table.h"
#include "shared/web/interface/web_area.h"
#include "shared/web/interface/web_request_context.h"
#include "shared/web/templates/template.h"

namespace {

constexpr char kExternalWindow[] = "wndExternal";
// The class of the frame that shows a message's HTML.
constexpr char kBodyFrameClass[] = "emlframe";
// The header block of an enclosed message is read from this much of the part.
constexpr int32_t kEnclosedHeaderLimit = 32768;

bool BeginsWith(const char* token, const char* prefix) { return std::strncmp(token, prefix, std::strlen(prefix)) == 0; }
bool BeginsNoCase(const char* text, const char* prefix) {
  return text != nullptr && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}


// A plain text for the page: wrapped, escaped, links marked, line ends as "<BR>". Zero
// bytes go first: the edits below stop at the first one, a browser reads past it.
void FormatPlainText(CStr& text, int32_t width, bool escapeAmpersands) {
  const char zero[1] = {0};
  text.RemoveAllNoCase(1, zero);
  if (width > 0) text.WrapLinesCrlf(width, " \r\n\t");
  if (escapeAmpersands) text.ReplaceAll("&", "&amp;");
  text.ReplaceAll("<", "&lt;");
  text.ReplaceAll(">", "&gt;");
  MarkExternalLinksInText(text, kExternalLinkTarget, kExternalWindow);
  text.ReplaceAll("\r\n", "<BR>");
  text.ReplaceAll("\n", "<BR>");
}

// A text of the message in the page's charset, formatted by `format` after it was
// converted (so the formatting escapes what the browser will read); a text whose charset
// cannot be converted is formatted as it is, as text.
void FormatForPage(CStr& text, const char* charset, const char* pageCharset, const std::function<void(CStr&)>& format) {
  if (!ConvertForPageThenFilter(text, charset, pageCharset, format)) format(text);
}

// The HTML the frame shows of an e-mail, its pictures still named by "cid:": made safe in
// the page's charset, cut to its body and, at the medium size, to its start; false when
// the e-mail has no body to show. The page reads it too, to leave out of its list just
// the pictures the frame shows.
bool ReadFramedBody(CEmail& email, const char* pageCharset, bool medium, CStr& html) {
  if (!ReadSafeHtmlBody(email, html, pageCharset)) return false;
  CutToHtmlBody(html);
  if (medium) CutHtmlAtCharacters(html, kViewMediumBody);
  return true;
}

// Skips the sections between a start and an end tag when hidden.
int32_t SkipSection(CTemplate& page, int32_t index, const char* endTag) {
  for (int32_t next = index + 1; next < page.GetPieceCount(); next++) {
    const char* token = page.GetTagName(next);
    if (token != nullptr && std::strcmp(token, endTag) == 0) return next;
  }
  return page.GetPieceCount();
}

}  // namespace


void BuildAttachmentRef(const char* name, CEmail& email, int32_t index, CStr& out) {
  const char* id = email.FindHeaderValue(11, "Message-ID:");
  CStr messageId(id != nullptr ? id : "");
  messageId.Trim();
  out.AppendInt(static_cast<int32_t>(Crc16(messageId.GetLength(), messageId.GetTextOrEmpty())));
  out.AppendChar(':');
  out.AppendInt(index);
  out.AppendChar(':');
  out.Append(name != nullptr ? name : "");
  out.UrlEncode();
}

bool CWebMailMessageView::RenderBody(CWebRequestContext& ctx, CStr& out) {
  CMailbox* mailbox = GetUserMailbox(ctx.session);
  if (mailbox == nullptr || GetSizeState() == kComponentSizeMin) return true;
  bool shared = false;
  CMailFolder* folder = ViewedFolder(ctx, mailbox, shared);
  if (folder == nullptr) return true;
  CTemplate* page = GetTemplate();
  if (page == nullptr) return true;
  CUserAccount* user = ctx.GetCurrentUser();
  if (selectedMessage != 0 && (!shared || (folder->GetACL() != nullptr && user != nullptr &&
                                            folder->GetACL()->HasRight(user->GetName(), kShareRightWrite) == 1))) {
    folder->MarkSeenByUID(selectedMessage);
  }
  const char* charset = GetCharsetName();
  Drawing drawing{ctx, user, mailbox, folder, shared, *page, *charset != 0 ? charset : nullptr};
  if (selectedMessage != 0) {
    CMailFolderMessage* first = nullptr;
    if (folder->GetMessageByUID(selectedMessage, first) == kFolderOk) {
      drawing.headers = first->GetHeaderBlock(drawing.headerText, kShownHeaderFields);
      drawing.simple = PrepareSimpleBody(drawing) && viewedAttachment < 0;
      folder->ReleaseMessage(first);
    }
    if (drawing.headers != nullptr && !drawing.simple) {
      drawing.email = LoadFolderMessage(ctx.session, folder);
      if (drawing.email != nullptr && viewedAttachment >= 0) {
        drawing.enclosed = LoadAttachedMessage(ctx.session, folder, *drawing.email, viewedAttachment);
        if (drawing.enclosed != nullptr) {
          std::unique_ptr<CStr> head = drawing.enclosed->ReadRawRange(0, kEnclosedHeaderLimit);
          drawing.headerText.AssignCString(head != nullptr ? head->GetTextOrEmpty() : "");
          const char* end = std::strstr(drawing.headerText.GetTextOrEmpty(), "\r\n\r\n");
          if (end != nullptr) drawing.headerText.KeepMid(0, static_cast<int32_t>(end - drawing.headerText.GetTextOrEmpty()) + 2);
          drawing.headers = std::make_unique<CHeaderLines>();
          drawing.headers->SetText(drawing.headerText.GetTextOrEmpty(), true);
        }
      }
    }
  }
  if (mode != kViewModeView) {
    // Composing: a reply or forward quotes the message whole; the form's attachments and
    // a draft's fields come from the message being composed.
    tabIndex = 4;
    if (drawing.headers != nullptr && drawing.email == nullptr && mode != kViewModeNew && mode != kViewModeEdit) {
      drawing.email = LoadFolderMessage(ctx.session, folder);
    }
    if (workingMessage >= 0 || mode == kViewModeForward || mode == kViewModeEdit) drawing.working = GetWorkingEmail(ctx);
  }
  if (drawing.headers == nullptr && mode != kViewModeNew && mode != kViewModeEdit) {
    out.Append(kViewNoEmail);
    return true;
  }
  ReloadTemplate();
  WriteSizeSection(*page, out, [this, &drawing, &out](int32_t index) {
    if (index <= drawing.hiddenUntil) return;
    WriteTag(drawing, index, out);
  }, &drawing.hiddenUntil);
  return true;
}

bool CWebMailMessageView::PrepareSimpleBody(Drawing& drawing) {
  CMailFolderMessage* first = nullptr;
  if (drawing.folder->GetMessageByUID(selectedMessage, first) != kFolderOk) return false;
  // A message kept in one record is its header block and its body; anything more is read
  // whole.
  const bool single = first->key == 0;
  CStr text;
  const bool read = single && first->GetText(text) >= 0;
  drawing.folder->ReleaseMessage(first);
  if (!read) return false;
  const char* start = std::strstr(text.GetTextOrEmpty(), "\r\n\r\n");
  if (start == nullptr) return false;
  CStr raw(start + 4);
  CStr type = UnfoldedHeaderValue(drawing.headers.get(), "Content-Type:");
  const char* value = type.GetTextOrEmpty();
  if (*value != 0 && !BeginsNoCase(value, "text/plain") && !BeginsNoCase(value, "text/html")) return false;
  CStr decoded;
  DecodeBodyByEncoding(drawing.headers.get(), raw, decoded);
  CStr charset;
  CharsetOfContentType(value, charset);
  const int32_t width = lineWidth;
  if (BeginsNoCase(value, "text/html")) {
    // The HTML goes into the page's frame, which reads the message itself.
    drawing.framed = htmlView;
    if (!htmlView) {
      FormatForPage(decoded, charset.GetTextOrEmpty(), GetCharsetName(), [width](CStr& text) {
        HtmlToText(text);
        FormatPlainText(text, width, true);
      });
    }
  } else {
    // Without a content type the text may hold entities of its own ("&" stays).
    const bool escapeAmpersands = *value != 0;
    FormatForPage(decoded, charset.GetTextOrEmpty(), GetCharsetName(),
                  [width, escapeAmpersands](CStr& text) { FormatPlainText(text, width, escapeAmpersands); });
  }
  drawing.body.TakeBuffer(decoded);
  return true;
}

void CWebMailMessageView::WriteBodyFrame(Drawing& drawing, CStr& out) {
  // The UID names the message the frame was drawn for; the frame shows nothing when
  // another one was opened since.
  CStr uid;
  uid.AppendInt(static_cast<int32_t>(selectedMessage));
  CStr source;
  BuildDirectURL(drawing.ctx, kBodyFrameAction, uid.GetTextOrEmpty(), source, false);
  WriteEmailBodyFrame(source.GetTextOrEmpty(), kBodyFrameClass, out);
}

bool CWebMailMessageView::SendBodyFrame(CWebRequestContext& ctx, CSendBuffer& response) {
  CHTTPRequest* request = ctx.request;
  const char* prm = request != nullptr ? request->GetQueryVar(3, "prm", true) : nullptr;
  if (prm == nullptr || selectedMessage == 0 || std::strtoul(prm, nullptr, 10) != selectedMessage) return false;
  CMailbox* mailbox = GetUserMailbox(ctx.session);
  bool shared = false;
  CMailFolder* folder = mailbox != nullptr ? ViewedFolder(ctx, mailbox, shared) : nullptr;
  std::unique_ptr<CEmail> email = folder != nullptr ? LoadFolderMessage(ctx.session, folder) : nullptr;
  if (email == nullptr) return false;
  std::unique_ptr<CEmail> enclosed;
  if (viewedAttachment >= 0) enclosed = LoadAttachedMessage(ctx.session, folder, *email, viewedAttachment);
  CEmail& shown = enclosed != nullptr ? *enclosed : *email;
  CStr html;
  if (!ReadFramedBody(shown, GetCharsetName(), GetSizeState() == kComponentSizeMed, html)) return false;
  EmbedInlinePictures(shown, html);
  CStr headers;
  CStr document;
  WriteEmailBodyDocument(html, headers, document);
  CStr contentType("text/html; charset=");
  contentType.Append(GetCharsetName());
  CWebArea::WritePageHead(response, request, 200, document.GetLength(), contentType.GetTextOrEmpty(),
                          headers.GetTextOrEmpty());
  response.AppendCStr(document);
  return true;
}

void CWebMailMessageView::WriteBody(Drawing& drawing, CStr& out) {
  CStr body;
  if (drawing.simple) {
    if (drawing.framed) {
      WriteBodyFrame(drawing, out);
      return;
    }
    body.AssignCString(drawing.body.GetTextOrEmpty());
  } else {
    CEmail* email = drawing.enclosed != nullptr ? drawing.enclosed.get() : drawing.email.get();
    if (email == nullptr) {
      out.Append(kViewNoEmail);
      return;
    }
    if (readCounter != nullptr) readCounter->Add(1);
    // The HTML view shows the HTML body, when there is one, in the frame; a body of
    // plain text is shown as text.
    CHtmlDocument document;
    CStr charset;
    if (htmlView) {
      email->GetBodyHtml(document, &charset, 0, nullptr);
    } else {
      email->GetBodyPlain(document, &charset, 0, nullptr);
    }
    if (htmlView && document.IsHtml() && document.GetLength() > 0) {
      drawing.framed = ReadFramedBody(*email, GetCharsetName(), GetSizeState() == kComponentSizeMed, drawing.body);
      WriteBodyFrame(drawing, out);
      return;
    }
    body.SetBytes(document.GetLength(), document.GetData());
    // Text deeper in the parts than the body walk goes is shown all the same.
    if (body.GetLength() == 0) ReadDeepText(*email, body, charset);
    const int32_t width = lineWidth;
    FormatForPage(body, charset.GetTextOrEmpty(), GetCharsetName(),
                  [width](CStr& text) { FormatPlainText(text, width, true); });
    CutToHtmlBody(body);
  }
  if (GetSizeState() == kComponentSizeMed) CutHtmlAtCharacters(body, kViewMediumBody);
  out.AppendCStr(body);
}

void CWebMailMessageView::WriteDate(Drawing& drawing, CStr& out) const {
  CStr value = UnfoldedHeaderValue(drawing.headers.get(), "Date:");
  if (value.GetLength() == 0) return;
  const TimeValue time = ParseDateTime(value.GetTextOrEmpty());
  CStr formatted;
  if (time > 0) formatted.SetDateTime(time, true, true);
  AppendHtmlValue(formatted.GetLength() > 0 ? formatted.GetTextOrEmpty() : value.GetTextOrEmpty(), out);
  // The header as the sender wrote it stays beside a reformatted date, in a comment that
  // nothing in it can end.
  if (formatted.GetLength() > 0 && std::strcmp(formatted.GetTextOrEmpty(), value.GetTextOrEmpty()) != 0) {
    CStr kept;
    AppendHtmlValue(value.GetTextOrEmpty(), kept);
    kept.ReplaceAll("-", "&#45;");
    out.Append("<!--(");
    out.AppendCStr(kept);
    out.Append(")-->");
  }
}

void CWebMailMessageView::WriteTag(Drawing& drawing, int32_t index, CStr& out) {
  CTemplate& page = drawing.page;
  const char* token = page.GetTagName(index);
  if (token == nullptr) return;
  const bool viewing = mode == kViewModeView;
  const auto hide = [&](const char* endTag) { drawing.hiddenUntil = SkipSection(page, index, endTag); };
  if (WriteComposeTag(drawing, token, index, out)) return;
  if (IsWebMailTag(token, "QZV_EMAIL_VIEW_HTML")) {
    if (viewing && !htmlView) hide("QZV_EMAIL_VIEW_HTML_END");
  } else if (IsWebMailTag(token, "QZV_EMAIL_VIEW_TEXT")) {
    if (viewing && htmlView) hide("QZV_EMAIL_VIEW_TEXT_END");
  } else if (IsWebMailTag(token, "QZV_EMAIL_VIEW") || IsWebMailTag(token, "QZV_EMAIL_!EDIT")) {
    if (!viewing) hide(IsWebMailTag(token, "QZV_EMAIL_VIEW") ? "QZV_EMAIL_VIEW_END" : "QZV_EMAIL_!EDIT_END");
  } else if (IsWebMailTag(token, "QZV_EMAIL_EDIT")) {
    if (viewing) hide("QZV_EMAIL_EDIT_END");
  } else if (IsWebMailTag(token, "QZV_SELECTEDEMAILSTART")) {
    if (selectedMessage == 0) hide("QZV_SELECTEDEMAILEND");
  } else if (BeginsWith(token, "QZV_EMAIL_VIEW_") || BeginsWith(token, "QZV_EMAIL_!EDIT_") ||
             IsWebMailTag(token, "QZV_EMAIL_EDIT_END") || IsWebMailTag(token, "QZV_SELECTEDEMAILEND")) {
    // The ends of shown sections.
  } else if (BeginsWith(token, "QZV_ACLRIGHT!")) {
    if (drawing.shared) WriteMissingRightText(drawing.folder, drawing.user, page, index, out);
  } else if (IsWebMailTag(token, "QZV_FOLDER_SELECTED")) {
    std::unique_ptr<CSZList> options = WebMailTagOptions(page, index);
    if (linkedList != nullptr) linkedList->WriteFolderPath(options.get(), out);
  } else if (IsWebMailTag(token, "QZV_SIZING_BAR")) {
    WriteSizeBar(out, kSizeButtonClose);
  } else if (IsWebMailTag(token, "QZV_EMAIL_HEADER_FROM")) {
    WriteAddressListHTML("From:", drawing.headers.get(), out, drawing.charset);
  } else if (IsWebMailTag(token, "QZV_EMAIL_HEADER_TO")) {
    WriteAddressListHTML("To:", drawing.headers.get(), out, drawing.charset);
  } else if (IsWebMailTag(token, "QZV_EMAIL_HEADER_CC")) {
    WriteAddressListHTML("Cc:", drawing.headers.get(), out, drawing.charset);
  } else if (IsWebMailTag(token, "QZV_EMAIL_HEADER_BCC") || IsWebMailTag(token, "QZV_EMAIL_HEADER_DISPLAYNAME")) {
    // Nothing in view mode.
  } else if (IsWebMailTag(token, "QZV_EMAIL_HEADER_DATE")) {
    WriteDate(drawing, out);
  } else if (IsWebMailTag(token, "QZV_EMAIL_HEADER_SUBJECT")) {
    WriteHeaderFieldHTML("Subject:", drawing.headers.get(), out, drawing.charset);
  } else if (IsWebMailTag(token, "QZV_EMAIL_HEADER_IMPORTANCE")) {
    CStr value = UnfoldedHeaderValue(drawing.headers.get(), "Importance:");
    if (value.GetLength() == 0) value = UnfoldedHeaderValue(drawing.headers.get(), "X-MSMail-Priority:");
    int32_t importance = ParseImportance(value.GetTextOrEmpty());
    if (value.GetLength() == 0) {
      // "X-Priority: 1 (Highest)" ... "5 (Lowest)".
      const CStr priority = UnfoldedHeaderValue(drawing.headers.get(), "X-Priority:");
      const char first = priority.GetLength() > 0 ? priority.GetTextOrEmpty()[0] : '3';
      importance = first == '1' || first == '2' ? 1 : first == '4' || first == '5' ? -1 : 0;
    }
    std::unique_ptr<CSZList> options = WebMailTagOptions(page, index);
    WritePriorityIcon(importance, options.get(), out);
  } else if (IsWebMailTag(token, "QZV_EMAIL_HEADER_SENSITIVITY")) {
    std::unique_ptr<CSZList> options = WebMailTagOptions(page, index);
    WriteSensitivityIcon(ParseSensitivity(UnfoldedHeaderValue(drawing.headers.get(), "Sensitivity:").GetTextOrEmpty()),
                         options.get(), out);
  } else if (IsWebMailTag(token, "QZV_EMAIL_CONTENT")) {
    WriteBody(drawing, out);
  } else if (IsWebMailTag(token, "QZV_EMAIL_ATTACHMENTS")) {
    CEmail* email = drawing.enclosed != nullptr ? drawing.enclosed.get() : drawing.email.get();
    if (email != nullptr && mode != kViewModeNew) {
      // The token's first option limits the width of the images shown in place.
      std::unique_ptr<CSZList> options = WebMailTagOptions(page, index);
      const char* width = options != nullptr && options->GetCount() > 0 ? options->GetAt(0) : nullptr;
      // The pictures the framed body shows are not listed.
      WriteAttachmentList(drawing.ctx, attachmentTemplate, mode, *email, workingMessage >= 0, width, out,
                          drawing.inlineImages, drawing.framed && viewing ? &drawing.body : nullptr);
    }
  } else if (IsWebMailTag(token, "QZV_EMAIL_INLINEIMAGES")) {
    out.AppendCStr(drawing.inlineImages);
  } else if (IsWebMailTag(token, "QZV_EMAIL_ATTACHMENTCONTROLSHIDE")) {
    if (viewing) out.Append("<!--");
  } else if (IsWebMailTag(token, "QZV_EMAIL_ATTACHMENTCONTROLSHIDEEND")) {
    if (viewing) out.Append("-->");
  } else if (ResolveButtonTag(index, &page, out)) {
  } else if (IsWebMailTag(token, "QZV_FOLDERLIST")) {
    std::unique_ptr<CSZList> options = WebMailTagOptions(page, index);
    if (linkedList != nullptr) {
      linkedList->WriteFolderOptions(drawing.user, drawing.mailbox, viewFolder.GetLength() > 0 ? viewFolder.GetTextOrEmpty() : GetSelectedFolderText(),
                                     options != nullptr && options->GetCount() > 0 ? options->GetAt(0) : "",
                                     options != nullptr && options->GetCount() > 1 ? options->GetAt(1) : "", out);
    }
  } else {
    int32_t position = index;
    if (ResolveRequestTags(drawing.ctx, token, &page, &position, out) == 0) page.RenderToken(index, out);
  }
}
