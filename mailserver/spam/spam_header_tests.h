// The heuristic tests on the header block and the structure of an e-mail: references
// without a mailer, repeated content types, the mailer and header-name checks with their
// tokens (mailer words, strange header names, malformed Message-IDs, missing headers),
// daytime sending, attached messages, attachment types and mail whose every text is
// base64 in the shape bulk mailers send it (base64 is how mail programs send the text of
// other scripts and of phones, which is no sign).
//
// Interface (calling convention of spam_tests.h: slot, action, inputs, result):
//   SpamTestReferencesNoMailer, SpamTestRepeatHeader -> AddHit's answer, SpamTestMailer
//   (slot, weight flag, "Mailer" check), SpamTestHeaders (slot, weight flag,
//   suspicious-header action, "Header" check), AddHeaderPresenceToken, SpamTestDaylight,
//   SpamTestEmailAttached, SpamTestAttachmentTypes; CountTextParts(entity, &texts,
//   &base64), HasBulkBase64Shape(entity), IsWholeBase64Email(email).
//
// Security: header lines come from mail; they are copied into bounded buffers, matched and
// counted as tokens, never interpreted.
#ifndef MAILSERVER_SPAM_SPAM_HEADER_TESTS_H
#define MAILSERVER_SPAM_SPAM_HEADER_TESTS_H

#include <cstdint>

#include "mailserver/spam/spam_check_result.h"

class CEmail;
class CMimeEntity;
class CSpamActionMatcher;

// The handheld mail service whose base64-only mails are ordinary.
inline constexpr char kHandheldMailHost[] = "blackberry.net";

void SpamTestReferencesNoMailer(CSpamTestSlot* slot, int32_t action, CEmail* email, CSpamCheckResult* result);
int32_t SpamTestRepeatHeader(CSpamTestSlot* slot, int32_t action, CEmail* email, CSpamCheckResult* result);
void SpamTestMailer(CSpamTestSlot* slot, bool weight, CSpamActionMatcher* check, CEmail* email,
                    CSpamCheckResult* result);
void SpamTestHeaders(CSpamTestSlot* slot, bool weight, int32_t suspiciousAction, CSpamActionMatcher* check,
                     CEmail* email, CSpamCheckResult* result);
void AddHeaderPresenceToken(CEmail* email, int32_t nameLength, const char* name, bool expected,
                            CSpamCheckResult* result);
void SpamTestDaylight(CSpamTestSlot* slot, int32_t action, CEmail* email, CSpamCheckResult* result);
void SpamTestEmailAttached(CSpamTestSlot* slot, int32_t action, CEmail* email, CSpamCheckResult* result);
void SpamTestAttachmentTypes(CSpamTestSlot* slot, int32_t action, CEmail* email, CSpamCheckResult* result);
void CountTextParts(CMimeEntity* entity, int32_t* texts, int32_t* base64);
// The texts are laid out as bulk mailers lay them out: HTML without its plain-text half
// (alone, or in an alternative or a mixed part of its own), or one plain text that a
// multipart wraps alone. A mail program sends plain text on its own or beside its HTML,
// and a phone its text beside the photo.
bool HasBulkBase64Shape(CMimeEntity* entity);
// Every text part is base64 (the exceptions of some mail services aside), laid out in the
// bulk shape above, in any script.
bool IsWholeBase64Email(CEmail* email);

#endif  // MAILSERVER_SPAM_SPAM_HEADER_TESTS_H
