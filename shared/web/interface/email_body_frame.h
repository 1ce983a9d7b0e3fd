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
//   EmbedInlinePictures(email, html)  every URL value of the filtered body that draws
//                           a picture where it stands, or may (ReplaceUrlAttributes: the
//                           src and srcset of an <img>, a <picture>'s sources, a table's
//                           background, a video's poster, CSS backgrounds), and names a
//                           picture of the e-mail, by "cid:" and its
//                           Content-ID or by its Content-Location, draws it from a data:
//                           URL of its bytes, the only pictures the frame's policy loads;
//                           a value that only names one (a link's href) becomes "#", so a
//                           click leaves the mail where it is (the picture is listed); nothing but such values changes, so no
//                           reference can reach the body's text or markup (a style of
//                           shared pictures goes in front of the body). Only a part
//                           whose first bytes are a raster picture (PNG, GIF, JPEG, BMP,
//                           WebP; the URL's type is the one they show) of at most
//                           kInlineImageMax bytes becomes one: SVG never does (it is
//                           named as a picture the frame does not draw, below), and a
//                           part of another type keeps its reference. The
//                           pictures a body names are drawn in the e-mail's order while
//                           their bytes stay within kFramedPicturesMax and they are
//                           fewer than kFramedPicturesCountMax; the others (listed by
//                           the page) are named by "data:,x" instead, which draws
//                           nothing: a reference the frame's policy refuses costs the
//                           browser a refusal each, and tens of thousands hold it for
//                           minutes. A picture goes in place of each reference
//                           while the copies of pictures named more than once add at
//                           most kFramedPictureCopiesMax bytes; beyond, such a picture
//                           is shared: its data: URL is written once, in a property of a
//                           style in front of the body, and each reference names it (a
//                           CSS url() becomes var() of the property; a URL attribute a
//                           transparent dot of the picture's own that the style draws
//                           the picture over, by "content" or "background-image");
//   FramedPictureParts(email, html)  the picture parts EmbedInlinePictures draws in that
//                           body whatever the reader's browser chooses (so a page need not
//                           list them); a part it does not draw, or draws only as one of
//                           several sources a browser chooses among by its screen or
//                           colour scheme (a retina or a dark version), stays listed, so
//                           that it can still be seen and downloaded;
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
// The document grows with the body and the pictures it draws, never with how often the
// body names them: a picture named a thousand times is written once. The work grows with
// the mail's parts and references, never with their product: each reference finds its
// picture through a table.
#ifndef SHARED_WEB_INTERFACE_EMAIL_BODY_FRAME_H
#define SHARED_WEB_INTERFACE_EMAIL_BODY_FRAME_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shared/base/strings/str.h"

inline constexpr char kEmailBodyFramePolicy[] =
    "Content-Security-Policy: default-src 'none'; img-src data:; style-src 'unsafe-inline'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'self'; sandbox\r\n";

// The most bytes of pictures (as the e-mail holds them) one framed document draws.
inline constexpr int64_t kFramedPicturesMax = 32 * 1024 * 1024;
// The most pictures one framed document draws: a mail of tens of thousands of tiny
// pictures makes a frame no bigger than an honest mail of many does.
inline constexpr size_t kFramedPicturesCountMax = 4000;
// The most bytes the copies of pictures named more than once add to a framed document.
inline constexpr int64_t kFramedPictureCopiesMax = 1024 * 1024;

class CEmail;
class CMimePart;

bool ReadSafeHtmlBody(CEmail& email, CStr& out, const char* pageCharset = nullptr);
void EmbedInlinePictures(CEmail& email, CStr& html);
std::vector<CMimePart*> FramedPictureParts(CEmail& email, const CStr& html);
void WriteEmailBodyFrame(const char* source, const char* cssClass, CStr& out);
void WriteEmailBodyDocument(const CStr& safeHtml, CStr& headers, CStr& out);

#endif  // SHARED_WEB_INTERFACE_EMAIL_BODY_FRAME_H
