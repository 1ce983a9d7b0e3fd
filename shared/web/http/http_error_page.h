// The built-in error page: a small HTML document naming the status, sent as the body of
// responses that have nothing better to say.
//
// Interface:
//   BuildHTTPErrorPage(status, out)  replaces out with the page of the status and answers
//       its length.
//
// The page holds only fixed text, the decimal code and the code's reason phrase, nothing
// taken from the request.
#ifndef SHARED_WEB_HTTP_HTTP_ERROR_PAGE_H
#define SHARED_WEB_HTTP_HTTP_ERROR_PAGE_H

#include <cstdint>

class CStr;

int32_t BuildHTTPErrorPage(int32_t status, CStr& out);

#endif  // SHARED_WEB_HTTP_HTTP_ERROR_PAGE_H
