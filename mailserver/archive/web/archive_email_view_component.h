// CArchiveEmailViewComponent: the archive page's viewer ("WAEV", "Archive Email"): one
// archived e-mail with its header fields, attachments and body, its download and the
// download of one attachment, and its resend or forward.
//
// Interface (the operations of CWebMailboxComponent, with no mailbox: the e-mail comes from
// the archive):
//   HandleAction(ctx) -> changed: the user's "archiveviewlinewidth" and "archiveviewhtml",
//     "view" (shows and maximises), "resend" and "fwdto" while shown, the query form or
//     "query" (minimises);
//   RenderBody(ctx, out): the viewer template with the e-mail's fields
//     (QZV_EMAIL_HEADER_..., QZV_EMAIL_ATTACHMENTS[width] each through the attachment
//     template, QZV_EMAIL_INLINEIMAGES with the images the list collected before it, each
//     at most as wide as the width expression, QZV_EMAIL_CONTENT, QZV_SIZING_BAR)
//     from the area's temp store (the page fetched it before it renders); for a
//     reference it cannot show, a notice saying why (not among the session's results,
//     or not to be had from the archive) with the close button;
//   HandleDirectRequest(ctx, response): "act=body" the HTML body as the framed document
//     (email_body_frame.h) with the pictures it names as data: URLs, "act=atch&prm=<ref>" the attachment the list's reference
//     ("<number>:<number>:<name>", or the name alone) names, ignoring case, any other act the whole e-mail; an e-mail not yet cached is fetched on a
//     worker first and the request answered once it came (CArchiveWebArea::
//     AnswerFromCache);
//   FormatPlainBody(text, width, out) / CutHtmlBody(text): the body as the page shows it;
//   the destructor removes the user's cached e-mails from the area's temp store.
//
// Security: the HTML body goes through the mail HTML filter (html_safe.h) and is shown
// only as a document of its own in a sandboxed frame under a policy that loads and runs
// nothing (email_body_frame.h): a sender's markup never stands in the page, so it can
// neither reach the page's form (and its token) nor load anything from the sender's host;
// header fields and attachment names are HTML-escaped; the attachment name in the
// download header loses quotes and line breaks.
#ifndef MAILSERVER_ARCHIVE_WEB_ARCHIVE_EMAIL_VIEW_COMPONENT_H
#define MAILSERVER_ARCHIVE_WEB_ARCHIVE_EMAIL_VIEW_COMPONENT_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "mailserver/webapps/webmail/web_mailbox_component.h"

class CArchiveWebArea;
class CEmail;
class CHeaderLines;
class CHTTPRequest;
class CSendSource;

inline constexpr int32_t kArchiveViewLineWidth = 77;
// A medium viewer shows at most this much of the body.
inline constexpr int32_t kArchiveViewMediumBody = 2048;
// How wide an image shown in place may be (script, in pixels) when the attachment token
// names no width.
inline constexpr char kArchiveViewImageWidth[] = "(document.body.clientWidth-180)";

class CArchiveEmailViewComponent : public CWebMailboxComponent {
 public:
  CArchiveEmailViewComponent(CArchiveWebArea* area, CTemplate* viewerTemplate, CTemplate* attachTemplate);
  ~CArchiveEmailViewComponent() override;

  bool HandleAction(CWebRequestContext& ctx) override;
  bool RenderBody(CWebRequestContext& ctx, CStr& out) override;
  bool HandleDirectRequest(CWebRequestContext& ctx, CSendBuffer& response) override;

  static void FormatPlainBody(const CStr& text, int32_t width, CStr& out);
  static void CutHtmlBody(CStr& text);

  CStr reference;
  CStr downloadPrefix;
  int32_t htmlFlag = 0;
  int32_t lineWidth = kArchiveViewLineWidth;

 private:
  // What one drawing of the viewer writes from: the e-mail, its header block, and the
  // inline images its attachment list collected so far.
  struct Drawing {
    CEmail& email;
    const CHeaderLines& headers;
    CStr inlineImages;
  };
  void WriteToken(CWebRequestContext& ctx, CTemplate& page, int32_t index, Drawing& drawing, CStr& out);
  void WriteBody(CWebRequestContext& ctx, CEmail& email, CStr& out);
  // The HTML body as the frame shows it: filtered, cut for a medium viewer, cut to its
  // <body>; false when the e-mail has none.
  static bool ReadFramedHtml(CEmail& email, int32_t sizeState, const char* pageCharset, CStr& out);
  bool SendBody(CWebRequestContext& ctx, CSendBuffer& response);
  void WriteNotice(CWebRequestContext& ctx, CStr& out);
  bool SendAttachment(CWebRequestContext& ctx, const char* name, CSendBuffer& response);
  // The attachment of that name (ignoring case) as a download; false when there is none.
  static bool WriteAttachment(CArchiveWebArea& area, CHTTPRequest* request, CEmail& email, const char* name,
                              const char* extraHead, CSendBuffer& out, std::unique_ptr<CSendSource>& body);

  CTemplate* attachmentTemplate;  // the server's cache's
  CArchiveWebArea* owner;         // the area, which outlives its sessions
};

#endif  // MAILSERVER_ARCHIVE_WEB_ARCHIVE_EMAIL_VIEW_COMPONENT_H
