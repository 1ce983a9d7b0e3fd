// What of a mail lies past the pages' bounds (see web_mail_past_bounds.h).
#include "mailserver/webapps/webmail/web_mail_past_bounds.h"

#include <strings.h>

#include <cstdint>

#include "shared/email/html/html_to_text.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"

namespace {

// Counts the parts below entity (messages entered, as the parser counts them); true as
// soon as one multipart lies at the depth where the parser makes no more parts.
bool WalkParts(CMimeEntity* entity, int32_t& parts) {
  for (CMimePart* part = entity->GetFirstSubPart(kWalkMessages); part != nullptr;
       part = entity->GetNextSubPart(part, kWalkMessages)) {
    parts++;
    if (part->GetDepth() >= kMaxMimeDepth && part->IsMultipart(kWalkMessages)) return true;
    if (WalkParts(part, parts)) return true;
  }
  return false;
}

bool IsReadableText(CMimePart& part) {
  if (!part.IsTextPlain() && !part.IsTextHtml()) return false;
  const char* disposition = part.GetContentDisposition();
  return disposition == nullptr || strncasecmp(disposition, "attachment", 10) != 0;
}

CMimePart* FirstTextBelow(CMimeEntity* entity) {
  for (CMimePart* part = entity->GetFirstSubPart(0); part != nullptr; part = entity->GetNextSubPart(part, 0)) {
    if (IsReadableText(*part)) return part;
    if (CMimePart* text = FirstTextBelow(part)) return text;
  }
  return nullptr;
}

}  // namespace

bool HasPartsPastBounds(CEmail& email) {
  int32_t parts = 0;
  return WalkParts(&email, parts) || parts >= kMaxMimeEntities;
}

bool ReadDeepText(CEmail& email, CStr& text, CStr& charset) {
  CMimePart* part = FirstTextBelow(&email);
  if (part == nullptr) return false;
  text.Empty();
  part->DecodeContentTo(text);
  if (text.GetLength() > kBodyMaxText) text.KeepMid(0, kBodyMaxText);
  const char* named = part->GetCharset();
  charset.AssignCString(named != nullptr ? named : "");
  if (part->IsTextHtml()) HtmlToText(text);
  return true;
}
