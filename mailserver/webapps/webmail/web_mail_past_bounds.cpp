// What of a mail lies past the pages' bounds (see web_mail_past_bounds.h).
#include "mailserver/webapps/webmail/web_mail_past_bounds.h"

#include <strings.h>

#include <cstdint>

#include "shared/email/html/html_to_text.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"

namespace {

// A part without a disposition counts as readable. The comparison covers just the ten letters of
// "attachment" in any case, so "Attachment; filename=a.txt" is refused while "inline" passes.
bool IsReadableText(CMimePart& part) {
  if (!part.IsTextPlain() && !part.IsTextHtml()) return false;
  const char* disposition = part.GetContentDisposition();
  return disposition == nullptr || strncasecmp(disposition, "attachment", 10) != 0;
}

// Depth first: each part is tested before its own subparts, and those before its next sibling, so
// text nested in a first multipart wins over plain text that follows it.
CMimePart* FirstTextBelow(CMimeEntity* entity) {
  for (CMimePart* part = entity->GetFirstSubPart(0); part != nullptr; part = entity->GetNextSubPart(part, 0)) {
    if (IsReadableText(*part)) return part;
    if (CMimePart* text = FirstTextBelow(part)) return text;
  }
  return nullptr;
}

}  // namespace

bool HasPartsPastBounds(CEmail& email) { return !email.IsSeenWhole(); }

// When no text part is found, both outputs keep what they held.
bool ReadDeepText(CEmail& email, CStr& text, CStr& charset) {
  CMimePart* part = FirstTextBelow(&email);
  if (part == nullptr) return false;
  text.Empty();
  part->DecodeContentTo(text);
  // The cut is made on the decoded bytes before the HTML conversion, which bounds the work of
  // HtmlToText.
  if (text.GetLength() > kBodyMaxText) text.KeepMid(0, kBodyMaxText);
  const char* named = part->GetCharset();
  charset.AssignCString(named != nullptr ? named : "");
  if (part->IsTextHtml()) HtmlToText(text);
  return true;
}
