// CAdminActionHandler: what the admin endpoint hands every authenticated action to. The
// application implements it (its own verbs, then each component's); the endpoint sits
// below the application in the library order, so it knows the application only through
// this interface.
//
// Interface:
//   HandleAdminAction(action, authenticated, request, reply) -> service result code
//       (service_result_codes.h): 0 success, 11 nobody knows the action, 15 not
//       modified, ...; the reply text (or source) is the body of a successful answer.
#ifndef SHARED_WEB_ADMIN_ADMIN_ACTION_HANDLER_H
#define SHARED_WEB_ADMIN_ADMIN_ACTION_HANDLER_H

#include <cstdint>

class CHTTPRequest;
class CServiceReply;

class CAdminActionHandler {
 public:
  virtual ~CAdminActionHandler() = default;
  virtual int32_t HandleAdminAction(const char* action, int32_t authenticated,
                                    CHTTPRequest* request, CServiceReply& reply) = 0;
};

#endif  // SHARED_WEB_ADMIN_ADMIN_ACTION_HANDLER_H
