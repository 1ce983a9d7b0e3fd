// The HTML body of an e-mail shown in a page of the web interface: never inside the page
// itself, but as a document of its own in a sandboxed frame. Every page that shows mail
// (the spam quarantine, the archive viewer, webmail) writes its HTML bodies this way.
//
// Interface:
//   kEmailBodyFramePolicy   the head line of the framed document: nothing is loaded (only
//                           data: images and inline style), no form goes anywhere, nothing
//                           runs, and the document is sandboxed even when opened on its
//                           own;
//   WriteEmailBodyFrame(source, cssClass, out)  the <iframe> of the page: sandbox="" (no
//                           scripts, no forms, no top navigation, an origin of its own),
//                           no Referer, the source URL (as it goes into a URL; HTML-escaped
//                           here);
//   ReadSafeHtmlBody(email, out, pageCharset) -> whether the e-mail has a body to show:
//                           its HTML body through the mail HTML filter (MakeHtmlSafe with
//                           images, events and scripts marked), or a body of plain text
//                           escaped in a <pre> block; with a page charset the body is
//                           first converted into it from the part's and only then
//                           filtered (ConvertForPageThenFilter), and a body whose charset
//                           cannot be converted shows its text, never its markup; still
//                           whole (callers cut it to its <body>, CutToHtmlBody);
//   EmbedInlinePictures(email, html)  every URL value of the filtered body (src, href,
//                           background, ...) that names a picture of the e-mail, by
//                           "cid:" and its Content-ID or by its Content-Location,
//                           becomes a data: URL of its bytes, the only pictures the
//                           frame's policy loads; nothing but such values changes, so no
//                           reference can reach the body's text or markup. Only a part
//                           whose first bytes are a raster picture (PNG, GIF, JPEG, BMP,
//                           WebP; the URL's type is the one they show) of at most
//                           kInlineImageMax bytes becomes one: SVG never does, and any
//                           other part keeps its reference, which loads nothing;
//   FrameShowsPicture(html, part)  whether EmbedInlinePictures shows that picture part
//                           in the body (so a page need not list it; a part it does not
//                           show stays listed, so that it can still be downloaded);
//   WriteEmailBodyDocument(safeHtml, headers, out)  the framed document: the policy line
//                           appended to headers, the body (already through the mail HTML
//                           filter, html_safe.h) inside a minimal page.
//
// Security: the frame is the second wall behind the mail HTML filter. A body that keeps
// something the filter missed (a form, a button with formaction, a remote image, a ping)
// still cannot reach the page's own form and its token, run script or load anything from
// the sender's host: the sandbox gives the body no forms, no scripts and an opaque origin,
// and the policy refuses every fetch but data: images. The frame's source names the body
// by the page's own parameters; the page serving it checks the session as for any page.
#ifndef SHARED_WEB_INTERFACE_EMAIL_BODY_FRAME_H
#define SHARED_WEB_INTERFACE_EMAIL_BODY_FRAME_H

#include "shared/base/strings/str.h"

inline constexpr char kEmailBodyFramePolicy[] =
    "Content-Security-Policy: default-src 'none'; img-src data:; style-src 'unsafe-inline'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'self'; sandbox\r\n";

class CEmail;
class CMimePart;

bool ReadSafeHtmlBody(CEmail& email, CStr& out, const char* pageCharset = nullptr);
void EmbedInlinePictures(CEmail& email, CStr& html);
bool FrameShowsPicture(const CStr& html, CMimePart& part);
void WriteEmailBodyFrame(const char* source, const char* cssClass, CStr& out);
void WriteEmailBodyDocument(const CStr& safeHtml, CStr& headers, CStr& out);

#endif  // SHARED_WEB_INTERFACE_EMAIL_BODY_FRAME_H
