// The lines of an admin request's body (see request_body_lines.h).
#include "mailserver/archive/request_body_lines.h"

#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/web/http/http_request.h"

// Splits the request's body at each line feed and adds the trimmed pieces to out in body order,
// keeping what out already holds.
void RequestBodyLines(CHTTPRequest* request, CSZList& out) {
  if (request == nullptr) return;
  int32_t length = 0;
  const char* body = request->GetBody(&length);
  const std::string text(body != nullptr ? body : "", body != nullptr ? static_cast<size_t>(length) : 0);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    CStr line;
    line.SetBytes(static_cast<int32_t>(end - start), text.data() + start);
    line.Trim();
    if (line.GetLength() > 0) out.Add(line.GetTextOrEmpty());
    // Steps over the line feed; after a last line without one, start passes the end and the loop
    // stops.
    start = end + 1;
  }
}
