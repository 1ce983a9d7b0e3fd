// CURLHandler: matching requests to a handler by path prefix and method (see
// url_handler.h).
#include "shared/web/http/url_handler.h"

#include "shared/base/strings/ascii_case.h"
#include "shared/web/http/http_request.h"

// Decides by path prefix and method whether a handler gets a request: Match drops a doubled
// leading slash, asks Covers, and calls Handle only on a yes.
CURLHandler::CURLHandler(CHTTPServer* server) : server(server), methods(1) {}

CURLHandler::~CURLHandler() = default;

int32_t CURLHandler::Match(CWebSession* session, CHTTPRequest& request,
                           CSendBuffer& response, int32_t& challenge) {
  CStr& path = request.GetPath();
  // The request itself is changed, and stays changed when the handler declines: "//webdav/x" is
  // "/webdav/x" from here on.
  if (path.GetLength() >= 2 && path.GetData()[0] == '/' && path.GetData()[1] == '/') {
    path.KeepMid(1, path.GetLength() - 1);
  }
  if (!Covers(request)) return 0;
  return Handle(session, request, response, challenge) == kURLHandlerNotTaken ? 0 : 1;
}

bool CURLHandler::Covers(CHTTPRequest& request) {
  const CStr& path = request.GetPath();
  // Skips the extra slash without touching the request, so Covers also works before Match:
  // "//webdav" counts as 7 characters.
  const int32_t skip = path.GetLength() >= 2 && path.GetData()[0] == '/' && path.GetData()[1] == '/' ? 1 : 0;
  if (prefix.GetLength() > 0 &&
      (path.GetLength() - skip < prefix.GetLength() ||
       !AsciiMemEqualNoCase(path.GetData() + skip, prefix.GetData(), prefix.GetLength()))) {
    return false;
  }
  return methods.GetCount() == 0 ||
         methods.Find(request.GetMethod().GetTextOrEmpty(), CompareTextExact) >= 0;
}
