// Test helper: CDAVTestHandler, a WebDAV handler whose GET and HEAD answer a file of a
// web folder (WriteHTTPFileResponse), 403 for a path the folder refuses, 404 for a folder,
// and hand a URL outside every collection back to the server (501).
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_TESTING_DAV_TEST_HANDLER_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_TESTING_DAV_TEST_HANDLER_H

#include "mailserver/webapps/webdav/webdav_server.h"
#include "mailserver/webapps/webfolders/web_folder.h"
#include "shared/web/http/http_file_response.h"

class CDAVTestHandler : public CWebDAVServer {
 public:
  explicit CDAVTestHandler(CHTTPServer* server) : CWebDAVServer(server) {}

  int32_t Get(CWebSession* session, const CStr& path, CHTTPRequest& request, bool isHead,
              CSendBuffer& response, CStr& detail) override {
    (void)isHead;
    (void)detail;
    auto* folder = dynamic_cast<CWebFolder*>(FindCollection(path, false, true));
    if (folder == nullptr) return kURLHandlerNotTaken;
    if (!IsAccessAllowed(folder, session, 'r')) return RefusalStatus(session);
    CStr mapped;
    if (!folder->MapPath(path, mapped)) return 403;
    return WriteHTTPFileResponse(response, request, mapped.GetTextOrEmpty(), nullptr, 1, 1,
                                 closeAfterResponse);
  }
};

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_TESTING_DAV_TEST_HANDLER_H
