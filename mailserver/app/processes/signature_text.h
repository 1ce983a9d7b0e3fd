// CSignatureText: a signature, disclaimer or insert that the signature process adds to
// outgoing e-mails: the body texts of CMessageText (plain, HTML and the files the HTML
// embeds) and the two match keys by which the text is found again in an e-mail.
//
// Interface:
//   FillTemplate(productName, productUrl, company, domain, plain, html): builds both
//     texts (CMessageText::SetTexts), fills in the product tags and makes the keys;
//   StripUserCustomMarkers(text, html): removes every "<usercustom>" .. "</usercustom>"
//     section (in HTML also its escaped forms), so such sections appear only in per-user
//     texts, whose markers the user tags have turned into blanks;
//   NormaliseKey(text): trims the key punctuation at both ends and collapses every run
//     of it to one blank, so that quoted copies with other line breaks still match;
//   HasText(): whether there is a plain match key, i.e. anything to add.
//
// Keys: the HTML key is the HTML text without custom sections, converted to plain text
// and normalised; the plain key the plain text likewise (without the conversion). Without
// an HTML key the plain key serves for HTML parts as well.
#ifndef MAILSERVER_APP_PROCESSES_SIGNATURE_TEXT_H
#define MAILSERVER_APP_PROCESSES_SIGNATURE_TEXT_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/web/templates/message_text.h"

// The characters a match ignores: runs of them count as one blank.
inline constexpr char kSignatureKeyPunctuation[] = " \r\n\t./,>|+_-:;";
// The width the HTML text is wrapped at.
inline constexpr int32_t kSignatureWrapWidth = 74;

class CSignatureText : public CMessageText {
 public:
  void FillTemplate(const char* productName, const char* productUrl, const char* company, const char* domain,
                    const char* plain, const char* html);
  static void StripUserCustomMarkers(CStr& text, bool html);
  static void NormaliseKey(CStr& text);
  bool HasText() const { return plainKey.GetLength() > 0; }

  CStr plainKey;
  CStr htmlKey;
};

#endif  // MAILSERVER_APP_PROCESSES_SIGNATURE_TEXT_H
