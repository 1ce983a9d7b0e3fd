// CWebRequestContext: what the operations of a web area know about the request being
// handled: its session, the request itself and, when a caller attached one, a user.
//
// Interface: the three fields (borrowed, any may be null until set) and GetCurrentUser():
// the attached user, else the session's user, else null; responseHeaders: head lines
// ("Name: value\r\n") the dispatch adds to the page it answers (the session cookie of a
// login or logout); deferredPage: set by a page whose answer waits for work on another
// thread: the dispatch sends it as the whole response (head and body) once it is ready,
// on a connection that closes after it.
//
// Lifetime: the context lives on the stack of one request's dispatch; the session may be
// set by the dispatch when a lookup finds one and cleared when a logout deletes it, so
// no pointer taken from it may outlive the request.
#ifndef SHARED_WEB_INTERFACE_WEB_REQUEST_CONTEXT_H
#define SHARED_WEB_INTERFACE_WEB_REQUEST_CONTEXT_H

#include <memory>

#include "shared/net/multiplexer/send_buffer.h"
#include "shared/web/auth/web_session.h"

class CHTTPRequest;

class CWebRequestContext {
 public:
  CWebRequestContext() = default;
  CWebRequestContext(CWebSession* session, CHTTPRequest* request, CUserAccount* user)
      : session(session), request(request), user(user) {}

  CUserAccount* GetCurrentUser() const {
    if (user != nullptr) return user;
    return session != nullptr ? session->GetUser() : nullptr;
  }

  CWebSession* session = nullptr;
  CHTTPRequest* request = nullptr;
  CUserAccount* user = nullptr;
  CStr responseHeaders;
  std::unique_ptr<CSendSource> deferredPage;
};

#endif  // SHARED_WEB_INTERFACE_WEB_REQUEST_CONTEXT_H
