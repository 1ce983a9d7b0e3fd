// The content of an HTML document's body (see html_body_content.h).
#include "shared/email/html/html_body_content.h"

#include <cstring>

#include "shared/base/strings/str_search.h"

// Cuts the front off first and the tail second, so a "</BODY" ahead of the opening tag cannot end
// the text; an opening tag without its '>' leaves nothing.
void CutToHtmlBody(CStr& text) {
  const char* open = StrFindNoCaseN(text.GetTextOrEmpty(), "<BODY", 5);
  if (open != nullptr) {
    const char* close = std::strchr(open, '>');
    CStr rest(close != nullptr ? close + 1 : "");
    text.TakeBuffer(rest);
  }
  const char* end = StrFindNoCaseN(text.GetTextOrEmpty(), "</BODY", 6);
  if (end != nullptr) text.SetBytes(static_cast<int32_t>(end - text.GetTextOrEmpty()), text.GetTextOrEmpty());
}
