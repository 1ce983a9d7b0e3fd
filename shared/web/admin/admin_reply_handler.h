// CAdminReplyHandler: what a component implements beside its HandleCommand when some of
// its admin verbs answer with more than a text: a reply that work on another thread
// completes (CServiceReply::SetDeferred), so that the main loop, which runs the admin
// endpoint, never waits for that work. The application asks it first.
//
// Interface:
//   HandleCommandReply(action, authenticated, request, reply) -> service result code;
//       11 (kServiceResultMethodNotFound) for a verb it does not answer this way, which
//       then goes on to the component's HandleCommand.
#ifndef SHARED_WEB_ADMIN_ADMIN_REPLY_HANDLER_H
#define SHARED_WEB_ADMIN_ADMIN_REPLY_HANDLER_H

#include <cstdint>

class CHTTPRequest;
class CServiceReply;

class CAdminReplyHandler {
 public:
  virtual ~CAdminReplyHandler() = default;
  virtual int32_t HandleCommandReply(const char* action, int32_t authenticated, CHTTPRequest* request,
                                     CServiceReply& reply) = 0;
};

#endif  // SHARED_WEB_ADMIN_ADMIN_REPLY_HANDLER_H
