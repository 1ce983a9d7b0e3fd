// The condition of admin actions that return a copy the client may have already (the
// configuration): the query variable "ifmodifiedsince" carries the age of the client's
// copy as a negative number of seconds.
//
// Interface:
//   GetIfModifiedSince(request) -> the time of the client's copy (now + n for a negative
//       n), or -1 when there is no condition (no variable, 0 or a positive value).
#ifndef SHARED_WEB_ADMIN_IF_MODIFIED_SINCE_H
#define SHARED_WEB_ADMIN_IF_MODIFIED_SINCE_H

#include "shared/base/time/time_value.h"

class CHTTPRequest;

TimeValue GetIfModifiedSince(CHTTPRequest& request);

#endif  // SHARED_WEB_ADMIN_IF_MODIFIED_SINCE_H
