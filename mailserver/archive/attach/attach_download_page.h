// CAttachDownloadPage: the web UI area "att", open without a login, behind the links
// that the attachment process puts into e-mails in place of detached attachments: it
// shows a page about one stored attachment ("act=download...") and serves its bytes
// ("act=binfile", through the web framework's stored-file download of the same store).
//
// Interface:
//   CAttachDownloadPage(server, log)  public, the template "webui/attachdownload.tmpl"
//     from the server's cache (reloaded when the file changed);
//   SetAttachProcess(process)  the owner, whose attachment store the area serves;
//   HandleRequest  200 and the page for "act" beginning with "download", a non-empty
//     "prm" (an item key) with its valid "sig" and a key the store resolves; anything
//     else 500;
//   AcceptsBinaryFile(ctx, key)  a download passes only with the key's valid "sig";
//   Page tags (after the request's own): QZV_ATTACH_UIDESC (the key, URL-encoded),
//     QZV_ATTACH_SIG (the link token), QZV_ATTACH_DOWNLOADNAME, QZV_ATTACH_NAME,
//     QZV_ATTACH_ORIGNAME, QZV_ATTACH_SIZE, QZV_ATTACH_ORIGSIZE, QZV_ATTACH_DATE,
//     QZV_ATTACH_EXT, QZV_ATTACH_EMAIL_SUBJECT, QZV_ATTACH_EMAIL_SENDER,
//     QZV_ATTACH_EMAIL_DISPLAYNAME; "enabled" 0 makes the area answer 500 to everything.
//
// Security: recipients of detached mail have no login, so the area's only guard is the
// link token: an HMAC of the item key under the installation key, compared in constant
// time before the store is asked (a wrong token answers as an unknown key). Every tag
// value is HTML-escaped: names and subjects come from e-mails.
#ifndef MAILSERVER_ARCHIVE_ATTACH_ATTACH_DOWNLOAD_PAGE_H
#define MAILSERVER_ARCHIVE_ATTACH_ATTACH_DOWNLOAD_PAGE_H

#include <cstdint>

#include "shared/web/webui/web_ui_area.h"

class CAttachProcess;
class CLogFile;
class CServerTemplate;

inline constexpr char kAttachDownloadTemplate[] = "webui/attachdownload.tmpl";

// The value of the attribute in an element text (after ` name="`, up to the next double
// quote) as HTML: entities of the element's XML kept, any other markup byte escaped.
void AppendElementAttributeHtml(const char* element, const char* name, CStr& out);

class CAttachDownloadPage : public CWebUIArea {
 public:
  CAttachDownloadPage(CHTTPInterface* server, CLogFile* log);

  void SetAttachProcess(CAttachProcess* process);
  int32_t HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char* clientAddress, CStr& headers,
                        CStr& body) override;
  bool AcceptsBinaryFile(CWebRequestContext& ctx, const char* key) override;

  int32_t enabled = 1;

 private:
  bool HasValidToken(CWebRequestContext& ctx, const char* key);

  CAttachProcess* process = nullptr;  // the owner
  CServerTemplate* pageTemplate = nullptr;
};

#endif  // MAILSERVER_ARCHIVE_ATTACH_ATTACH_DOWNLOAD_PAGE_H
