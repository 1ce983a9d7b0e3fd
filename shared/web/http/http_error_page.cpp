// The error page, line by line.
#include "shared/web/http/http_error_page.h"

#include "shared/base/strings/str.h"
#include "shared/web/http/http_status_text.h"

// Empties the caller's string, then appends the fixed opening, the status text and the fixed
// closing in page order. The length is taken last so that it covers the whole page.
int32_t BuildHTTPErrorPage(int32_t status, CStr& out) {
  out.Empty();
  out.Append(
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
      "\"http://www.w3.org/TR/html4/loose.dtd\">\r\n"
      "<html><head><title>Error</title>\r\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\"/>\r\n"
      "</head><body><h1>\r\n");
  AppendHTTPStatusText(status, out, 1);
  out.Append("\r\n</h1></body></html>\r\n");
  return out.GetLength();
}
