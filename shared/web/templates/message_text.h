// CMessageText: the body texts of an e-mail that the system writes itself (automatic
// responses, signatures, disclaimers), in a plain and an HTML form, with the files the
// HTML shows carried as inline data items.
//
// Interface: SetTexts(plainText, htmlText, wrapWidth) builds both forms from either or
// both texts; the fields plainText, htmlText and inlineItems hold the result.
//
// SetTexts: with a plain text, plain = CR LF CR LF + the text (+ CR LF when it does not
// end in LF), and html = the given HTML text or, without one, the plain text as HTML;
// with only an HTML text, plain = CR LF + its text. The inline data block of an HTML text
// is cut off into inlineItems (still base64). An HTML document is reduced to what its
// body (else its html element) holds, between CR LF "<br>" lines; each line break of the
// plain text gets a blank before it (so that blank lines survive re-wrapping), and both
// are re-wrapped at the width (none below 1).
#ifndef SHARED_WEB_TEMPLATES_MESSAGE_TEXT_H
#define SHARED_WEB_TEMPLATES_MESSAGE_TEXT_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/web/templates/template_inline_data.h"

class CMessageText {
 public:
  void SetTexts(const char* plain, const char* html, int32_t wrapWidth);

  CStr plainText;
  CStr htmlText;
  CTemplateInlineItemList inlineItems;
};

#endif  // SHARED_WEB_TEMPLATES_MESSAGE_TEXT_H
