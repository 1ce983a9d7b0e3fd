// The content of an HTML document's body, for pages that show a mail's HTML inside a
// document of their own.
//
// Interface: CutToHtmlBody(text) keeps what lies between the end of the first "<BODY"
// tag and the first "</BODY" after it (either found ignoring case); without a body tag
// the text is kept from its start, without a closing tag to its end.
#ifndef SHARED_EMAIL_HTML_HTML_BODY_CONTENT_H
#define SHARED_EMAIL_HTML_HTML_BODY_CONTENT_H

#include "shared/base/strings/str.h"

void CutToHtmlBody(CStr& text);

#endif  // SHARED_EMAIL_HTML_HTML_BODY_CONTENT_H
