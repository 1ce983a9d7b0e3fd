// CEmail: recognising machine-made mail (non-delivery reports, delay notices,
// out-of-office replies, verification requests) and replies or forwards, from the
// decoded subject and a few header lines. The responder, the alerts and the processor's
// route rules rely on these to avoid answering machines and looping. See email.h.
#include <strings.h>

#include <cstring>

#include "shared/base/strings/str_search.h"
#include "shared/email/message/email.h"

namespace {

// Subject phrases and a few header values are matched against fixed tables, and each public
// question is answered with 1 or 0. The small helpers take a null text as no match, so header
// lines and sender names go in unchecked. The methods themselves read the first byte of
// GetDecodedSubject directly and so need it non-null, empty when there is no subject. Order within
// a table does not matter, since one hit settles the answer.
bool BeginsWith(const char* text, const char* phrase) {
  return text != nullptr && strncasecmp(text, phrase, std::strlen(phrase)) == 0;
}

bool Contains(const char* text, const char* phrase) {
  return text != nullptr && strcasestr(text, phrase) != nullptr;
}

bool ContainsExactCase(const char* text, const char* phrase) {
  return text != nullptr && std::strstr(text, phrase) != nullptr;
}

// Blanks, TAB, CR and LF are skipped on both sides: a phrase folded across lines counts.
bool ContainsIgnoringBlanks(const char* text, const char* phrase) {
  return text != nullptr && StrFindIgnoringChars(text, phrase, " \t\r\n") != nullptr;
}

// The last header line of that name (with the colon), or null.
const char* LastLine(CEmail& email, const char* name) {
  // Each match overwrites the one before, so the loop runs to the end and the bottommost line
  // wins.
  const char* last = nullptr;
  for (int32_t i = 0; i < email.GetHeaderLineCount(); ++i) {
    const char* line = email.GetHeaderLine(i);
    if (BeginsWith(line, name)) last = line;
  }
  return last;
}

// N is deduced from the table, so a new phrase needs no count elsewhere. An empty phrase would
// match every non-null text, because zero characters are compared.
template <size_t N>
bool BeginsWithAny(const char* text, const char* const (&phrases)[N]) {
  for (const char* phrase : phrases) {
    if (BeginsWith(text, phrase)) return true;
  }
  return false;
}

template <size_t N>
bool ContainsAny(const char* text, const char* const (&phrases)[N]) {
  for (const char* phrase : phrases) {
    if (Contains(text, phrase)) return true;
  }
  return false;
}

const char* const kBounceBeginnings[] = {"returned mail", "delivery failure"};
const char* const kBounceContents[] = {
    "Delivery Status",          "failure notice",
    "Delivery unsuccessful:",   "Mail delivery failed",
    "Failed message delivery",  "Automatically rejected mail",
    "Your email message was blocked", "Mail System Error - Returned Mail",
    "Auto-response for your message"};
// These count only at the very start: "Rejected: x" is a bounce at level 1, "Re: Rejected: x" is
// not.
const char* const kBounceSubjectStarts[] = {
    "Undeliverable:", "Nondeliverable mail", "Undeliverable mail:",
    "Undelivered Mail Returned to Sender", "Autonotify:", "AutoReply", "Auto reply",
    "Posting error:", "Unzustellbar:", "Notificacion de rechazo",
    "Message Undelivered - Detected as Spam", "Unable to deliver your message",
    "Permanent Delivery Failure", "Unable to process your message", "Delivery Notification:",
    "Returned mail: unreachable recipients:", "Returned mail: User unknown",
    "Returned mail: see transcript for details", "Rejected:",
    "Notificacion Mensaje - Return Receipt", "Fehlgeschlagen",
    "Attenzione: l'indirizzo del destinatario", "Not subscribed to "};
const char* const kBounceLaterContents[] = {"Mail Retornado", "Mail delivery error",
                                            "mail could not be delivered"};
// Searched anywhere, at level 2 only. "About the Returned Mail" is a bounce here but not at level
// 1, where "returned mail" must open the subject.
const char* const kBounceLevel2Contents[] = {"Delivery Notification", "Returned Mail",
                                             "Rejected posting to", "AutoReply"};

// Blanks are skipped in the comparison but hyphens are not, hence the separate hyphenated entry.
const char* const kAutoReplyFolded[] = {"Out of Office", "out-of-office", "out of the office"};
const char* const kAutoReplyContents[] = {
    "Abwesenheitsnotiz", "Absence du bureau", "Risposta automatica", "Away From My Mail",
    "[AUTORESPONSE]", "Automatic Mailbox Response", "automatique d'absence du bureau",
    "afwezig in verband met vakantie"};

const char* const kVerificationStarts[] = {"Your email requires verification",
                                           "My spam filter requires verification of your email address"};

// The separator belongs to the prefix. Without it "Reply: x" would pass as a reply; with it "re_x"
// matches and "Reply: x" does not.
const char* const kReplyPrefixes[] = {"RE:", "RE ", "RE_", "AW:", "AW ", "AW_",
                                      "SV:", "SV ", "SV_"};
const char* const kForwardPrefixes[] = {"FWD:", "FW:", "FW ", "FWD ", "FWD_", "FW_", "WG:",
                                        "WG ", "WG_", "VB:", "VB ", "VB_", "VS:", "VS ",
                                        "VS_", "FS:", "FS ", "FS_", "RV:", "RV ", "RV_"};

}  // namespace

int32_t IsReplySubject(const char* text) { return BeginsWithAny(text, kReplyPrefixes) ? 1 : 0; }

int32_t IsForwardSubject(const char* text) {
  return BeginsWithAny(text, kForwardPrefixes) ? 1 : 0;
}

int32_t CEmail::IsReply() {
  const char* subject = GetDecodedSubject();
  return *subject != 0 ? IsReplySubject(subject) : 0;
}

int32_t CEmail::IsForward() {
  const char* subject = GetDecodedSubject();
  return *subject != 0 ? IsForwardSubject(subject) : 0;
}

// The level widens the evidence: 0 accepts only a delivery-status report, 1 adds subject phrases
// and two header marks, 2 adds the looser phrases.
int32_t CEmail::IsBounce(int32_t level) {
  if (IsDeliveryStatusReport()) return 1;
  // Must stay below the report check, or level 0 would recognise nothing.
  if (level == 0) return 0;
  const char* subject = GetDecodedSubject();
  if (*subject != 0) {
    if (BeginsWithAny(subject, kBounceBeginnings) || ContainsAny(subject, kBounceContents) ||
        BeginsWithAny(subject, kBounceSubjectStarts) ||
        ContainsAny(subject, kBounceLaterContents)) {
      return 1;
    }
    // Tested for equality, so a level of 3 behaves like 1.
    if (level == 2 && ContainsAny(subject, kBounceLevel2Contents)) return 1;
  }
  // Arrays, not pointers: sizeof then counts the characters plus the closing zero, and the calls
  // below subtract that one. "X-lyris-type:" has sizeof 14 and is passed as 13.
  static const char kMailType[] = "X-AIMC-MailType:";
  static const char kLyrisType[] = "X-lyris-type:";
  if (ContainsExactCase(FindHeaderValue(sizeof kMailType - 1, kMailType), "System(FailNotify)") ||
      ContainsExactCase(FindHeaderValue(sizeof kLyrisType - 1, kLyrisType), "post-failed")) {
    return 1;
  }
  return 0;
}

// Three things must hold together: an automatic mark, a mail-system sender and a delay phrase in
// the subject.
int32_t CEmail::IsDelayNotice() {
  if (!IsAutoSubmittedGenerated() && !IsAutoGeneratedMail(7)) return 0;
  CEmailAddress* sender = GetFrom();
  if (sender == nullptr) return 0;
  const char* name = sender->GetDisplayName();
  // The address is consulted only when the display name does not settle it, so a bare postmaster@
  // address still qualifies.
  if (!Contains(name, "Mail Delivery") && !Contains(name, "Delivery Subsystem")) {
    const char* address = sender->GetAddress();
    if (!Contains(address, "Mailer-Daemon") && !Contains(address, "postmaster")) return 0;
  }
  const char* subject = GetDecodedSubject();
  // Case counts here, unlike in the bounce tables: "warning: message delayed" is refused.
  return ContainsExactCase(subject, "Warning: message") ||
                 ContainsExactCase(subject, "Message Delivery Delay") ||
                 ContainsExactCase(subject, "Delivery Notification: Delivery has been delayed")
             ? 1
             : 0;
}

// Undeliverable subjects count as automatic replies too, wherever the phrase stands, so the answer
// overlaps with IsBounce.
int32_t CEmail::IsAutoReplySubject() {
  const char* subject = GetDecodedSubject();
  if (*subject == 0) return 0;
  if (Contains(subject, "Undeliverable") || Contains(subject, "Undelivered Mail")) return 1;
  for (const char* phrase : kAutoReplyFolded) {
    if (ContainsIgnoringBlanks(subject, phrase)) return 1;
  }
  if (ContainsIgnoringBlanks(subject, "away from the office")) return 1;
  if (ContainsAny(subject, kAutoReplyContents)) return 1;
  // Reached when no phrase matched: a subject like "Holiday" still counts if the last
  // Auto-Submitted line carries "(vacation)".
  if (IsAutoGeneratedMail(7) && Contains(LastLine(*this, "Auto-Submitted:"), "(vacation)")) return 1;
  return 0;
}

int32_t CEmail::IsVerificationRequest() {
  const char* subject = GetDecodedSubject();
  if (*subject == 0) return 0;
  // The conditional applies to the whole "or", as || binds tighter than ?:. The first phrases must
  // open the subject, while "(verification)" may stand anywhere.
  return BeginsWithAny(subject, kVerificationStarts) || Contains(subject, "(verification)") ? 1 : 0;
}
