// CURLHandler: a protocol served under a path prefix of an existing HTTP server (the web
// folders' WebDAV server under the web interface's server) without a server of its own.
//
// Interface: CURLHandler(server); SetPrefix / GetPrefix (empty: every path); AddMethod
// (none: every method); Match(session, request, response, challenge) -> 1 taken, 0 not;
// Covers(request); WantsStrangersBody(head) (no, unless a handler says otherwise);
// Handle, the pure operation a concrete handler supplies: it writes the whole response
// (status line, headers, body) into the send buffer as a server's request handler does,
// may set challenge to 1 to ask for a Digest challenge instead, and answers the HTTP
// status, 501 meaning "not taken".
//
// The server owns its handlers and offers each request to them longest prefix first.
//
// Security: the prefix is compared with the path as sent, still URL-encoded, ignoring
// ASCII case, and a prefix "/webdav" also takes "/webdavx": a handler decodes and
// confines the rest of the path itself before it touches anything.
#ifndef SHARED_WEB_HTTP_URL_HANDLER_H
#define SHARED_WEB_HTTP_URL_HANDLER_H

#include <cstdint>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

class CHTTPRequest;
class CHTTPServer;
class CSendBuffer;
class CWebSession;

// The status with which a handler declines a request.
inline constexpr int32_t kURLHandlerNotTaken = 501;

class CURLHandler {
 public:
  explicit CURLHandler(CHTTPServer* server);
  virtual ~CURLHandler();
  CURLHandler(const CURLHandler&) = delete;
  CURLHandler& operator=(const CURLHandler&) = delete;

  virtual int32_t Handle(CWebSession* session, CHTTPRequest& request, CSendBuffer& response,
                         int32_t& challenge) = 0;

  // 1 when the request's path (a leading "//" made "/" in the request itself) begins with
  // the prefix, its method is one of the methods and Handle answered anything but 501.
  int32_t Match(CWebSession* session, CHTTPRequest& request, CSendBuffer& response,
                int32_t& challenge);
  // Whether the request is offered to this handler: its path (a leading "//" read as
  // "/") begins with the prefix and its method is one of the methods.
  bool Covers(CHTTPRequest& request);
  // Whether the body of a head no login was checked on may be kept past the server's
  // memory buffer (CHTTPServer::IsBodyWanted): the head asks for what this handler lets
  // anyone do with such a body. Default: no.
  virtual bool WantsStrangersBody(CHTTPRequest& head) {
    (void)head;
    return false;
  }

  CHTTPServer* GetServer() const { return server; }
  const CStr& GetPrefix() const { return prefix; }
  void SetPrefix(const char* text) { prefix.AssignCString(text); }
  void AddMethod(const char* text) { methods.Add(text); }

 private:
  CHTTPServer* server;  // not owned
  CStr prefix;
  CSZList methods;
};

#endif  // SHARED_WEB_HTTP_URL_HANDLER_H
