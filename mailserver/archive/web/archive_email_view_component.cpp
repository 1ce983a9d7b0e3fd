// CArchiveEmailViewComponent: the archive e-mail viewer (see archive_email_view_component.h).
#include "mailserver/archive/web/archive_email_view_component.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "mailserver/archive/web/archive_web_area.h"
#include "mailserver/webapps/webmail/web_mail_header_html.h"
#include "mailserver/webapps/webmail/web_mail_message_export.h"
#include "mailserver/webapps/webmail/web_mail_message_list.h"
#include "mailserver/webapps/webmail/web_mail_message_view.h"
#include "mailserver/webapps/webmail/web_mail_template_tags.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/url_encode.h"
#include "shared/email/addresses/email_address.h"
#include "shared/base/strings/header_lines.h"
#include "shared/email/html/html_body_content.h"
#include "shared/email/html/html_document.h"
#include "shared/email/html/html_safe.h"
#include "shared/email/message/email.h"
#include "shared/stores/email_store.h"
#include "shared/web/auth/user_lookup.h"
#include "shared/web/http/file_send_task.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/email_body_frame.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/text_with_code_table.h"
#include "shared/web/interface/web_area.h"
#include "shared/web/templates/template.h"

namespace {

// Shows one archived e-mail inside the archive page and answers the separate requests for its
// body, its attachments and the whole mail. HandleAction turns the user's settings and the posted
// action into reference, the size state, htmlFlag and lineWidth. RenderBody looks the e-mail up by
// downloadPrefix and reference and fills the template token by token. An HTML body is not written
// into the page: the page gets a frame whose URL comes back through HandleDirectRequest to
// SendBody. That request reads the same reference and size state, so it is refused while no e-mail
// is shown.
constexpr char kExternalWindow[] = "wndExternal";
// How much of the stored e-mail is read for its header block.
constexpr int32_t kHeaderLimit = 32768;

const char* PostVar(CWebRequestContext& ctx, const char* name) {
  return ctx.request->GetPostVar(static_cast<int32_t>(std::strlen(name)), name, true);
}

// Accepts null, because a posted variable or a template tag may be missing; null equals no word,
// so such a value falls through every comparison.
bool Is(const char* text, const char* word) { return text != nullptr && std::strcmp(text, word) == 0; }

// Compares only as many characters as the prefix has, ignoring case, so a token with something
// after its name still matches: "qzv_savelinkjs2" begins with "QZV_SAVELINKJS".
bool StartsNoCase(const char* text, const char* prefix) {
  return text != nullptr && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// Starts minimised and without a reference, so RenderBody writes nothing until a "view" action has
// set both. The area and the two templates are kept as plain pointers and are not deleted here.
CArchiveEmailViewComponent::CArchiveEmailViewComponent(CArchiveWebArea* area, CTemplate* viewerTemplate,
                                                       CTemplate* attachTemplate)
    : CWebMailboxComponent(kArchiveViewKey, nullptr), attachmentTemplate(attachTemplate), owner(area) {
  SetTemplate(viewerTemplate);
  SetSizeState(kComponentSizeMin);
}

// Drops this viewer's e-mails from the temp store by prefix: a prefix of "u7_" removes whatever
// matches "u7_*". The area must still be alive at this point, since the store is reached through
// it.
CArchiveEmailViewComponent::~CArchiveEmailViewComponent() {
  // Without a prefix the viewer cached nothing, and "*" alone would take every user's items.
  if (downloadPrefix.GetLength() == 0 || owner->GetTempStore() == nullptr) return;
  CStr pattern(downloadPrefix.GetTextOrEmpty());
  pattern.AppendChar('*');
  owner->GetTempStore()->RemoveMatching(pattern.GetTextOrEmpty());
}

// --- Actions -------------------------------------------------------------------------------------

bool CArchiveEmailViewComponent::HandleAction(CWebRequestContext& ctx) {
  if (ctx.request == nullptr) return false;
  bool changed = false;
  CUserAccount* user = ctx.GetCurrentUser();
  if (user != nullptr) {
    const int32_t width = user->GetFieldInt("archiveviewlinewidth");
    // Zero counts as not set and keeps the current width, 77 at first. A negative number is taken
    // over and turns wrapping off, as FormatPlainBody wraps only for widths above zero.
    if (width != 0 && width != lineWidth) {
      lineWidth = width;
      changed = true;
    }
    const char* html = user->GetField("archiveviewhtml");
    if (html != nullptr) {
      // Any value other than "HTML", in whatever case, selects the plain text body; a missing
      // field leaves the flag as it was.
      const int32_t flag = strcasecmp(html, "HTML") == 0 ? 1 : 0;
      if (flag != htmlFlag) {
        htmlFlag = flag;
        changed = true;
      }
    }
  }
  const char* act = PostVar(ctx, "act");
  const char* prm = PostVar(ctx, "prm");
  if (Is(act, "view")) {
    // Only a real difference counts as a change: viewing the mail that is already open and
    // maximised reports nothing new. A missing prm is treated as an empty reference, which closes
    // the mail.
    if (std::strcmp(reference.GetTextOrEmpty(), prm != nullptr ? prm : "") != 0) {
      reference.AssignCString(prm != nullptr ? prm : "");
      changed = true;
    }
    if (GetSizeState() != kComponentSizeMax) {
      SetSizeState(kComponentSizeMax);
      changed = true;
    }
  } else if ((Is(act, "resend") || Is(act, "fwdto")) && IsTarget(ctx.request) &&
             GetSizeState() != kComponentSizeMin && reference.GetLength() > 0) {
    // Only the viewer's own actions: the list's "forward the checked mail" names the same
    // action and would send the open mail on as well.
    const char* address = nullptr;
    // Only "resend" and "fwdto" reach this branch, so the first letter tells them apart. For
    // "resend" the address stays null.
    if (act[0] == 'f') {
      address = PostVar(ctx, "addrfwd");
      // A missing or malformed address ends the action before anything is sent, but still reports
      // a change of the user's settings found above.
      if (address == nullptr || !IsValidAddressText(address, false)) return changed;
    }
    CSZList one;
    one.Add(reference.GetTextOrEmpty());
    owner->ResendOrForward(ctx, one, address);
  }
  // Checked after the actions rather than as one of them, so a request that carries both "view"
  // and the query form ends minimised. The 5 is the length of "query".
  if (ctx.request->HasPostVar(5, "query") != 0 || Is(act, "query")) {
    SetSizeState(kComponentSizeMin);
    changed = true;
  }
  return changed;
}

// --- Rendering --------------------------------------------------------------------------------

bool CArchiveEmailViewComponent::RenderBody(CWebRequestContext& ctx, CStr& out) {
  // Nothing to show is not a failure: the output stays empty and the result is true.
  if (GetSizeState() == kComponentSizeMin || reference.GetLength() == 0) return true;
  std::unique_ptr<CEmail> email = owner->FindCached(ctx, downloadPrefix, reference.GetTextOrEmpty());
  CTemplate* page = GetTemplate();
  if (email == nullptr) {
    // Comes before the check for a template because the notice needs none.
    WriteNotice(ctx, out);
    return true;
  }
  if (page == nullptr) return true;
  // Has to happen before the loop, since the piece count and the indexes used there belong to the
  // template's current text.
  page->ReloadIfChanged();
  // The header block as stored: the webmail's writers read the fields from it.
  std::unique_ptr<CStr> head = email->ReadRawRange(0, kHeaderLimit);
  CStr headerText(head != nullptr ? head->GetTextOrEmpty() : "");
  const char* headEnd = std::strstr(headerText.GetTextOrEmpty(), "\r\n\r\n");
  // The 2 keeps the line end of the last header field and drops the blank line. For "To:
  // a\r\n\r\nHi" the match is at 5, so 7 characters stay: "To: a\r\n". Without a blank line in the
  // part read, all of it is taken as headers.
  if (headEnd != nullptr) headerText.KeepMid(0, static_cast<int32_t>(headEnd - headerText.GetTextOrEmpty()) + 2);
  CHeaderLines headers;
  headers.SetText(headerText.GetTextOrEmpty(), true);
  // One Drawing serves the whole loop, because the attachment token fills inlineImages and a later
  // token writes it out. In a template that names the images first, that token finds the string
  // still empty.
  Drawing drawing{*email, headers, {}};
  for (int32_t index = 0; index < page->GetPieceCount(); index++) {
    page->WriteLiteralPart(index, out);
    WriteToken(ctx, *page, index, drawing, out);
  }
  return true;
}

// Writes the value of one template token. The viewer's own tokens are tried first, then the
// buttons, then the request tags, and what none of them knows is left to the template itself.
void CArchiveEmailViewComponent::WriteToken(CWebRequestContext& ctx, CTemplate& page, int32_t index, Drawing& drawing,
                                            CStr& out) {
  CEmail& email = drawing.email;
  const CHeaderLines& headers = drawing.headers;
  const char* token = page.GetTagName(index);
  // Swallows the token, so the template's send button leaves no trace in the viewer.
  if (StartsNoCase(token, "QZV_EMAIL_COMPOSE_BUTTON_SEND")) return;
  if (Is(token, "QZV_SIZING_BAR")) {
    WriteSizeBar(out, kSizeButtonClose);
  } else if (StartsNoCase(token, "QZV_EMAIL_HEADER_IMPORTANCE")) {
    std::unique_ptr<CSZList> options = page.GetTokenOptions(index, -1, nullptr);
    WritePriorityIcon(email.GetImportance(), options.get(), out);
  } else if (StartsNoCase(token, "QZV_EMAIL_HEADER_SENSITIVITY")) {
    std::unique_ptr<CSZList> options = page.GetTokenOptions(index, -1, nullptr);
    WriteSensitivityIcon(email.GetSensitivity(), options.get(), out);
  } else if (Is(token, "QZV_EMAIL_HEADER_FROM") || Is(token, "QZV_EMAIL_HEADER_TO") ||
             Is(token, "QZV_EMAIL_HEADER_CC")) {
    // Points behind the prefix inside the same string: "QZV_EMAIL_HEADER_CC" leaves "CC", from
    // which the name of the header field is chosen.
    const char* field = token + std::strlen("QZV_EMAIL_HEADER_");
    WriteAddressListHTML(Is(field, "FROM") ? "From:" : Is(field, "TO") ? "To:" : "Cc:", &headers, out,
                         GetCharsetName());
  } else if (Is(token, "QZV_EMAIL_HEADER_DATE") || Is(token, "QZV_EMAIL_HEADER_SUBJECT")) {
    WriteHeaderFieldHTML(Is(token, "QZV_EMAIL_HEADER_DATE") ? "Date:" : "Subject:", &headers, out, GetCharsetName());
  } else if (IsWebMailTag(token, "QZV_EMAIL_ATTACHMENTS")) {
    // The images shown in place are at most as wide as the token's first option says.
    std::unique_ptr<CSZList> options = WebMailTagOptions(page, index);
    // A missing option and an empty one both fall back to the default width.
    const char* width = options != nullptr && options->GetCount() > 0 && *options->GetAt(0) != '\0'
                            ? options->GetAt(0)
                            : kArchiveViewImageWidth;
    WriteAttachmentList(ctx, attachmentTemplate, kViewModeView, email, false, width, out, drawing.inlineImages);
  } else if (Is(token, "QZV_EMAIL_INLINEIMAGES")) {
    // Those the list collected so far, served from the e-mail's own parts ("atch"); the
    // framed body never loads them.
    out.AppendCStr(drawing.inlineImages);
  } else if (Is(token, "QZV_EMAIL_CONTENT")) {
    WriteBody(ctx, email, out);
  } else if (StartsNoCase(token, "QZV_SAVELINKJS")) {
    BuildDirectURL(ctx, "save", "", out, false);
  } else if (!ResolveButtonTag(index, &page, out)) {
    // The call gets a copy it may change; RenderToken below still needs the index of this piece.
    int32_t tokenIndex = index;
    if (ResolveRequestTags(ctx, token, &page, &tokenIndex, out) == 0) page.RenderToken(index, out);
  }
}

// The order of the steps matters. Wrapping comes first, so an entity counts as one character and
// is not torn apart. "&" is replaced before "<" and ">", or "&lt;" would turn into "&amp;lt;".
// Links are marked after the escaping, which would otherwise destroy their markup. "\r\n" goes
// before "\n", or a stray "\r" would remain. So "a<b\r\nc" becomes "a&lt;b<BR>c".
void CArchiveEmailViewComponent::FormatPlainBody(const CStr& text, int32_t width, CStr& out) {
  CStr body(text.GetTextOrEmpty());
  if (width > 0) body.WrapLinesCrlf(width, " \r\n\t");
  body.ReplaceAll("&", "&amp;");
  body.ReplaceAll("<", "&lt;");
  body.ReplaceAll(">", "&gt;");
  MarkExternalLinksInText(body, kExternalLinkTarget, kExternalWindow);
  body.ReplaceAll("\r\n", "<BR>");
  body.ReplaceAll("\n", "<BR>");
  out.AppendCStr(body);
}

void CArchiveEmailViewComponent::CutHtmlBody(CStr& text) { CutToHtmlBody(text); }

namespace {

// A medium viewer shows the start of the body only.
void CutForMediumViewer(int32_t sizeState, CStr& body) {
  // The limit is inclusive: 2048 bytes stay whole, and of 2049 the last one goes. Minimised and
  // maximised viewers are not cut.
  if (sizeState != kComponentSizeMed || body.GetLength() <= kArchiveViewMediumBody) return;
  CStr shortened;
  shortened.SetBytes(kArchiveViewMediumBody, body.GetTextOrEmpty());
  body.TakeBuffer(shortened);
}

}  // namespace

void CArchiveEmailViewComponent::WriteBody(CWebRequestContext& ctx, CEmail& email, CStr& out) {
  if (htmlFlag != 0) {
    CStr html;
    // The text read here only decides whether a frame is worth writing and is then thrown away.
    // SendBody reads and filters the body again when the browser loads the frame.
    if (!ReadFramedHtml(email, GetSizeState(), GetCharsetName(), html) || html.GetLength() == 0) return;
    // The sender's HTML is a document of its own in a frame that can do nothing.
    CStr source;
    // The "body" action leads back to HandleDirectRequest, which passes it to SendBody.
    BuildDirectURL(ctx, "body", "", source, false);
    WriteEmailBodyFrame(source.GetTextOrEmpty(), "mailbody", out);
    return;
  }
  CHtmlDocument document;
  CStr charset;
  email.GetBodyPlain(document, &charset, 0, nullptr);
  // Converted into the page's charset first, so the escaping and the links cover what
  // the browser reads; a charset that cannot be converted is escaped as it is.
  CStr body(document.GetLength(), document.GetData());
  const int32_t width = lineWidth;
  // Formats the text in place, in the form ConvertForPageThenFilter expects of its filter, and is
  // used directly when the conversion fails.
  const auto format = [width](CStr& text) {
    CStr shown;
    FormatPlainBody(text, width, shown);
    text.TakeBuffer(shown);
  };
  if (!ConvertForPageThenFilter(body, charset.GetTextOrEmpty(), GetCharsetName(), format)) format(body);
  if (body.GetLength() == 0) return;
  CutForMediumViewer(GetSizeState(), body);
  CutHtmlBody(body);
  out.AppendCStr(body);
}

// Static, with the size state and charset passed in, because SendBody's answer step calls it when
// the viewer may be gone. True does not mean there is text: the result can be empty, which
// WriteBody checks for itself.
bool CArchiveEmailViewComponent::ReadFramedHtml(CEmail& email, int32_t sizeState, const char* pageCharset,
                                                CStr& out) {
  if (!ReadSafeHtmlBody(email, out, pageCharset)) return false;
  CutForMediumViewer(sizeState, out);
  CutHtmlBody(out);
  return true;
}

bool CArchiveEmailViewComponent::SendBody(CWebRequestContext& ctx, CSendBuffer& response) {
  // Without an open mail there is nothing to look up, so the request is declined before the area
  // is asked.
  if (reference.GetLength() == 0 || GetSizeState() == kComponentSizeMin) return false;
  // The answer may come after this request: it keeps values, not the viewer.
  return owner->AnswerFromCache(
      ctx, downloadPrefix, reference.GetTextOrEmpty(), response,
      [request = ctx.request, sizeState = GetSizeState(), charset = std::string(GetCharsetName())](
          CEmail& email, const char* extraHead, CSendBuffer& out, std::unique_ptr<CSendSource>&) {
        CStr html;
        if (!ReadFramedHtml(email, sizeState, charset.c_str(), html)) return false;
        // Its pictures named by "cid:" or their location, in its URL values alone.
        EmbedInlinePictures(email, html);
        CStr headers;
        CStr document;
        // The document is built completely before the head is written, because the head states its
        // length.
        WriteEmailBodyDocument(html, headers, document);
        headers.Append(extraHead);
        CStr contentType("text/html; charset=");
        contentType.Append(charset.c_str());
        CWebArea::WritePageHead(out, request, 200, document.GetLength(), contentType.GetTextOrEmpty(),
                                headers.GetTextOrEmpty());
        out.AppendCStr(document);
        return true;
      });
}

void CArchiveEmailViewComponent::WriteNotice(CWebRequestContext& ctx, CStr& out) {
  out.Append("<section id=\"archiveviewer\">");
  WriteSizeBar(out, kSizeButtonClose);
  out.Append("<p id=\"viewnotice\" class=\"error\">");
  // Separates a mail this session may not open, where trying again is no help, from one that is
  // allowed but could not be had.
  out.Append(CArchiveWebArea::IsReferenceAllowed(ctx, reference.GetTextOrEmpty())
                 ? "This mail could not be fetched from the archive. Please try again later."
                 : "This mail is not among the results of your searches. Search for it first.");
  out.Append("</p></section>");
}

// --- Downloads -------------------------------------------------------------------------------

bool CArchiveEmailViewComponent::HandleDirectRequest(CWebRequestContext& ctx, CSendBuffer& response) {
  CHTTPRequest* request = ctx.request;
  if (request == nullptr) return false;
  const char* act = request->GetQueryVar(3, "act", true);
  const char* prm = request->GetQueryVar(3, "prm", true);
  // Both variables must be present, even for "body", which makes no use of prm.
  if (act == nullptr || prm == nullptr) return false;
  if (strcasecmp(act, "body") == 0) return SendBody(ctx, response);
  if (strcasecmp(act, "atch") != 0) {
    // Any other action sends the whole e-mail that is open. The reference comes from the viewer,
    // not from prm, so the URL cannot choose another mail.
    return owner->SendArchivedEmailDownload(ctx, downloadPrefix, reference.GetTextOrEmpty(), response);
  }
  if (reference.GetLength() == 0) return false;
  // "<number>:<number>:<name>" names a part of a mailbox message; here only the name counts.
  // The list's references were URL-encoded once before they became query values.
  CStr ref(prm);
  // Undoes the list's own encoding, so "0%3A0%3Aplan.txt" becomes "0:0:plan.txt" and the parser
  // finds its colons.
  if (ref.GetData() != nullptr) UrlDecodeInPlace(ref.GetData(), false);
  CStr name;
  ParseMessageRef(ref.GetTextOrEmpty(), name);
  return SendAttachment(ctx, name.GetTextOrEmpty(), response);
}

bool CArchiveEmailViewComponent::SendAttachment(CWebRequestContext& ctx, const char* name, CSendBuffer& response) {
  // The answer step may run after this call has returned. It therefore holds a copy of the name
  // and the area's pointer instead of this viewer.
  return owner->AnswerFromCache(
      ctx, downloadPrefix, reference.GetTextOrEmpty(), response,
      [area = owner, request = ctx.request, wanted = std::string(name != nullptr ? name : "")](
          CEmail& email, const char* extraHead, CSendBuffer& out, std::unique_ptr<CSendSource>& body) {
        return WriteAttachment(*area, request, email, wanted.c_str(), extraHead, out, body);
      });
}

// Walks the attachments in order and takes the first whose decoded name matches, so of two parts
// with the same name only the earlier can be fetched. Parts without a name are passed over, which
// also means an empty name finds nothing.
bool CArchiveEmailViewComponent::WriteAttachment(CArchiveWebArea& area, CHTTPRequest* request, CEmail& email,
                                                 const char* name, const char* extraHead, CSendBuffer& out,
                                                 std::unique_ptr<CSendSource>& body) {
  CMimePart* found = nullptr;
  for (CMimePart* part = email.FindFirstAttachment(kViewAttachmentSelection); part != nullptr;
       part = email.FindNextAttachment(part, kViewAttachmentSelection)) {
    CStr partName;
    AppendDecodedAttachmentName(*part, partName);
    if (partName.GetLength() > 0 && strcasecmp(partName.GetTextOrEmpty(), name) == 0) {
      found = part;
      break;
    }
  }
  if (found == nullptr) return false;
  auto task = std::make_unique<CFileSendTask>();
  // The export runs before the head is written: the head needs the size, and after a failure,
  // shown by a negative size, out is still untouched.
  const int64_t size = ExportMailboxMessage(*task, email, found, false, area.GetTempFolder());
  if (size < 0) return false;
  WriteExportHead(out, request, email, found, false, size, extraHead);
  // Only the head is in out so far; the task is handed over to deliver the content after it.
  body = std::move(task);
  return true;
}
