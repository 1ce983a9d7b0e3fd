// The header and structure tests of the spam check.
#include "mailserver/spam/spam_header_tests.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "mailserver/spam/spam_action_matcher.h"
#include "mailserver/spam/spam_blocker.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/time/time_conversions.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"
#include "shared/email/text/word_set.h"

namespace {

constexpr char kHeaderWhite[] = " \r\n\t";
// How much of a header line the name and value checks look at.
constexpr size_t kHeaderCopyLimit = 48;
// Bounds only the token made from the mailer name; the check itself is given the whole value.
constexpr size_t kMailerCopyLimit = 50;
// Longest rule name taken from an "X-" header line.
constexpr size_t kRuleNameLimit = 63;
// An attachment's extension is searched for inside this list, ignoring case, so ".DOC" is found
// while ".docx" is not: after ".doc" comes a comma.
constexpr char kSuspiciousTypes[] = ".doc,.xls,.ppt,.pps,.licml,.wmv,.mp3,.avi,.jpg,.url";

// The test for 0 is needed because strchr also finds the closing null of the set; without it the
// loop would run past the end of the text.
const char* SkipWhite(const char* text) {
  while (*text != 0 && std::strchr(kHeaderWhite, *text) != nullptr) ++text;
  return text;
}

bool BeginsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool BeginsWithNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

void Trim(std::string& text, const char* characters) {
  const size_t first = text.find_first_not_of(characters);
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  // With "  ab " the first kept index is 2 and the last is 3, so 3 - 2 + 1 = 2 characters stay.
  text = text.substr(first, text.find_last_not_of(characters) - first + 1);
}

// The text must hold no null character, since strchr would find one in any set. Both callers cut
// their copies with strnlen, which ensures this.
void ReplaceAnyOf(std::string& text, const char* characters, char with) {
  for (char& c : text) {
    if (std::strchr(characters, c) != nullptr) c = with;
  }
}

// The Message-ID line's fault token, or null for a well-formed identifier.
const char* MessageIdFault(const char* line) {
  // The caller has already matched "Message-ID:" in any letter case, so skipping its length is
  // enough.
  const char* value = SkipWhite(line + std::strlen("Message-ID:"));
  const size_t lineLength = std::strlen(line);
  const char* at = std::strchr(value, '@');
  // The first fault is about the frame: no opening '<', a last character other than '>' (a
  // trailing space is enough), or no '@' at all.
  if (*value != '<' || lineLength == 0 || line[lineLength - 1] != '>' || at == nullptr) return "xqzvxbadmsgid1";
  // The second fault is about the parts: nothing before the '@', or a rest of at most four
  // characters counted from the '@' through the '>'. "@xy>" is 4 long and fails, "@a.b>" is 5 and
  // passes.
  if (at == value + 1 || (line + lineLength) - at <= 4) return "xqzvxbadmsgid2";
  return nullptr;
}

// The scan of the header lines: counts, tokens, the strange line and the check's answer.
struct HeaderScan {
  int32_t contentTypes = 0;
  // The latest line with an unknown header name; a later one replaces it.
  std::string strangeLine;
  bool found = false;
  // The highest answer so far, except that an allowing answer replaces it whatever its value.
  int32_t best = 0;
  std::string matchedLine;
  std::string report;
};

// Step through one non-Message-ID line: its name's class and tokens.
void ClassifyHeaderLine(const char* line, HeaderScan& scan, CSpamCheckResult* result) {
  // Only the first 48 characters are looked at, so a line whose first colon comes later gives no
  // token and is not strange.
  std::string copy(line, strnlen(line, kHeaderCopyLimit));
  const size_t colon = copy.find(':');
  if (colon == std::string::npos) return;
  // The colon stays part of the name, because the known names are looked up with it.
  const std::string name = copy.substr(0, colon + 1);
  // Content-Type is counted before the lookup of known names, as SpamTestHeaders needs the number
  // of such lines to see a repetition.
  if (strcasecmp(name.c_str(), "Content-Type:") == 0) {
    scan.contentTypes++;
    return;
  }
  const CWordSet* known = GetKnownHeaderNames();
  // Without a list of known names each name that gets here is treated as unknown.
  if (known != nullptr && known->Contains(name.c_str())) {
    if (name != "User-Agent:") return;
    std::string agent;
    for (char c : copy.substr(colon + 1)) {
      // Dropping blanks, digits and punctuation joins what is left into one word: "Mutt/1.5.21
      // (2010-09-15)" becomes "Mutt", so different versions of a program share a token.
      if (std::strchr(" \r\n\t;:_./\\\"'()-[]0123456789", c) == nullptr) agent += c;
    }
    if (!agent.empty()) result->CountRuleHit(agent.c_str(), 1);
    return;
  }
  // Such lines can hold a colon, for instance in a time of day, and the text before it would
  // otherwise be counted as a header name.
  if (BeginsWithNoCase(line, "id ") || BeginsWithNoCase(line, "from ")) return;
  std::string token = name;
  // The colon kept in the name becomes an underscore too, so "X-Foo:" is counted as "X-Foo_".
  ReplaceAnyOf(token, ";:,", '_');
  result->CountRuleHit(token.c_str(), 1);
  // The whole line is kept, not the 48-character copy, because the reason shown later quotes it.
  scan.strangeLine = line;
}

// The check's answer for one line; false when the scan must stop.
bool MatchHeaderLine(const char* line, CSpamActionMatcher* check, HeaderScan& scan) {
  CStr report;
  const int32_t answer = check->Match(static_cast<int32_t>(std::strlen(line)), line, &report, nullptr, nullptr);
  // Zero or less means that the check has nothing to say on this line, and the scan goes on.
  if (answer <= 0) return true;
  scan.matchedLine = line;
  scan.report = report.GetTextOrEmpty();
  scan.found = true;
  // An allowing line settles the matter: it replaces a stronger answer found earlier and ends the
  // scan.
  if (answer == kSpamStateAllowed) {
    scan.best = answer;
    return false;
  }
  if (answer > scan.best) {
    scan.best = answer;
    // The scan ends once the strongest action of the check would no longer override the answer
    // already found.
    if (!SpamActionOverrides(check->GetStrongestAction(), scan.best)) return false;
  }
  return true;
}

void ReportSuspiciousHeaders(CSpamTestSlot* slot, int32_t action, const HeaderScan& scan, CSpamCheckResult* result) {
  // No strange line means that the caller got here through a repeated Content-Type, so there is no
  // line to quote.
  if (scan.strangeLine.empty()) {
    result->AddHit(slot, action, "xqzvxbadheader", "suspicious header detected", nullptr);
    return;
  }
  const std::string& line = scan.strangeLine;
  int32_t applied = 0;
  if (!BeginsWith(line.c_str(), "X-")) {
    applied = result->AddHit(slot, action, "xqzvxbadheader", "bad/invalid header", nullptr);
  } else if (line.find(':') != std::string::npos) {
    // The rule takes the header's own name without the colon: "X-Foo: bar" has its colon at index
    // 5 and gives "X-Foo".
    const std::string rule = line.substr(0, std::min(line.find(':'), kRuleNameLimit));
    applied = result->AddHit(slot, action, rule.c_str(), "header is forbidden", line.c_str());
  } else {
    applied = result->AddHit(slot, action, "xqzvxbadxhdr", "bad/invalid header", nullptr);
  }
  // The reason is rewritten with the offending line only if the hit was applied; otherwise the
  // reason of an earlier hit stays.
  if (applied != 0) result->GetReason()->Format("suspicious header '%s' detected", line.c_str());
}

bool IsDirectMessagePart(CMimePart* part) { return part != nullptr && part->IsMessageRfc822(); }

}  // namespace

void SpamTestReferencesNoMailer(CSpamTestSlot* slot, int32_t action, CEmail* email, CSpamCheckResult* result) {
  if (email == nullptr) return;
  const char* references = nullptr;
  const int32_t count = email->GetHeaderLineCount();
  for (int32_t i = 0; i < count; i++) {
    const char* line = email->GetHeaderLine(i);
    if (line == nullptr) continue;
    if (references == nullptr && BeginsWith(line, "References:")) references = line;
    // A mailer line may stand before or after References, so all lines must be read before a hit
    // is possible. Its name matches in any letter case, that of References only as written.
    if (BeginsWithNoCase(line, "X-Mailer:") || BeginsWithNoCase(line, "User-Agent:")) return;
  }
  // A References line with nothing but white space after the name counts as none.
  if (references == nullptr || *SkipWhite(references + std::strlen("References:")) == 0) return;
  if (email->IsReply()) return;
  result->AddHit(slot, action, "xqzvxsusheader", "Ref and no mailer", nullptr);
}

int32_t SpamTestRepeatHeader(CSpamTestSlot* slot, int32_t action, CEmail* email, CSpamCheckResult* result) {
  if (email == nullptr) return 0;
  int32_t contentTypes = 0;
  bool typeParameter = false;
  const int32_t count = email->GetHeaderLineCount();
  for (int32_t i = 0; i < count; i++) {
    const char* line = email->GetHeaderLine(i);
    if (line == nullptr || !BeginsWith(line, "Content-Type:")) continue;
    contentTypes++;
    // A single line is enough if it has this parameter, as multipart/related often does.
    typeParameter = typeParameter || std::strstr(line, "type=") != nullptr;
  }
  if (contentTypes <= 1 && !typeParameter) return 0;
  return result->AddHit(slot, action, "xqzvxrepeatheader", "a repeat content type was found", nullptr);
}

void SpamTestMailer(CSpamTestSlot* slot, bool weight, CSpamActionMatcher* check, CEmail* email,
                    CSpamCheckResult* result) {
  if (email == nullptr) return;
  const char* line = email->FindHeaderValue(9, "X-Mailer:");
  if (line == nullptr) return;
  const char* value = SkipWhite(line);
  std::string token(value, strnlen(value, kMailerCopyLimit));
  // "Foo Mail 6.0" becomes "Foo Mail _._" here and is then cut at the first blank to "Foo". Digits
  // go first, so that a number inside the first word does not make a new token for each version.
  ReplaceAnyOf(token, ";0123456789", '_');
  Trim(token, kHeaderWhite);
  token = token.substr(0, token.find_first_of(" :/\\"));
  // The token is counted even when no check is set up.
  if (!token.empty()) result->CountRuleHit(token.c_str(), 1);
  if (check == nullptr) return;
  CStr report;
  const int32_t answer = check->Match(static_cast<int32_t>(std::strlen(value)), value, &report, nullptr, nullptr);
  if (answer <= 0) return;
  // With the weight flag the match only adds weight, whatever state the check answered.
  result->AddHit(slot, weight ? kSpamActionWeight : SpamStateToAction(answer), "xqzvxmailer",
                 report.GetTextOrEmpty(), nullptr);
}

void SpamTestHeaders(CSpamTestSlot* slot, bool weight, int32_t suspiciousAction, CSpamActionMatcher* check,
                     CEmail* email, CSpamCheckResult* result) {
  if (email == nullptr) return;
  HeaderScan scan;
  const int32_t count = email->GetHeaderLineCount();
  for (int32_t i = 0; i < count; i++) {
    const char* line = email->GetHeaderLine(i);
    if (line == nullptr || *line == 0) continue;
    // Message-ID lines are tested for their form only and reach neither the name test nor the
    // check.
    if (BeginsWithNoCase(line, "Message-ID:")) {
      if (const char* fault = MessageIdFault(line)) result->CountRuleHit(fault, 1);
      continue;
    }
    ClassifyHeaderLine(line, scan, result);
    // Stopping here also ends the classification, so lines after the deciding one give no tokens.
    if (check != nullptr && !MatchHeaderLine(line, check, scan)) break;
  }
  if (scan.found && !scan.matchedLine.empty()) {
    const int32_t kind = weight ? kSpamActionWeight : SpamStateToAction(scan.best);
    if (scan.report.empty()) {
      result->AddHit(slot, kind, "xqzvxheader", "header is forbidden", scan.matchedLine.c_str());
    } else {
      result->AddHit(slot, kind, "xqzvxheader", scan.report.c_str(), scan.matchedLine.c_str());
    }
  }
  // CanApply is asked after the hit of the check was added, so the result it judges already
  // includes that hit.
  if (suspiciousAction != kSpamActionNone && result->CanApply(suspiciousAction) &&
      (scan.contentTypes > 1 || !scan.strangeLine.empty())) {
    ReportSuspiciousHeaders(slot, suspiciousAction, scan, result);
  }
  // Content-Location gives a token whether present or missing; the three names below give one only
  // when missing. The numbers are the name lengths with the colon.
  AddHeaderPresenceToken(email, 17, "Content-Location:", false, result);
  AddHeaderPresenceToken(email, 8, "Subject:", true, result);
  AddHeaderPresenceToken(email, 3, "To:", true, result);
  AddHeaderPresenceToken(email, 13, "Content-Type:", true, result);
}

void AddHeaderPresenceToken(CEmail* email, int32_t nameLength, const char* name, bool expected,
                            CSpamCheckResult* result) {
  if (email == nullptr || name == nullptr) return;
  const char* value = email->FindHeaderValue(nameLength, name);
  // A header that is present but blank counts as missing.
  const bool missing = value == nullptr || *SkipWhite(value) == 0;
  if (!missing && expected) return;
  std::string bare(name, static_cast<size_t>(nameLength));
  const size_t colon = bare.rfind(':');
  if (colon != std::string::npos) bare.resize(colon);
  // A missing "To:" gives "hdrmTo", an unexpected "Content-Location:" gives
  // "_hhdrContent-Location".
  result->CountRuleHit(((missing ? "hdrm" : "_hhdr") + bare).c_str(), 1);
}

void SpamTestDaylight(CSpamTestSlot* slot, int32_t action, CEmail* email, CSpamCheckResult* result) {
  if (email == nullptr) return;
  const int64_t date = email->GetDate(false);
  if (date <= 0) return;
  const struct tm* local = LocalTimeOf(date);
  // Both ends are included, so the range runs from 07:00 to 19:59 in the server's time zone.
  if (local != nullptr && local->tm_hour >= 7 && local->tm_hour <= 19) {
    result->AddHit(slot, action, "xqzvxdaylight", nullptr, nullptr);
  }
}

void SpamTestEmailAttached(CSpamTestSlot* slot, int32_t action, CEmail* email, CSpamCheckResult* result) {
  // A bounce commonly carries the returned mail as an attached message, so it is exempt.
  if (email == nullptr || email->IsBounce(1) != 0) return;
  for (CMimePart* part = email->GetFirstSubPart(0); part != nullptr; part = email->GetNextSubPart(part, 0)) {
    if (IsDirectMessagePart(part)) {
      result->AddHit(slot, action, "xqzvxemailattached", nullptr, nullptr);
      return;
    }
  }
}

void SpamTestAttachmentTypes(CSpamTestSlot* slot, int32_t action, CEmail* email, CSpamCheckResult* result) {
  if (email == nullptr) return;
  for (CMimePart* part = email->FindFirstAttachment(0); part != nullptr;
       part = email->FindNextAttachment(part, 0)) {
    const char* extension = part->GetAttachmentExtension();
    // The loop goes on after a hit, so each matching attachment adds its own, unlike the
    // attached-mail test, which stops at the first.
    if (extension != nullptr && *extension != 0 && StrFindNoCaseForwarder(kSuspiciousTypes, extension) != nullptr) {
      result->AddHit(slot, action, "xqzvxattachments", nullptr, nullptr);
    }
  }
}

// Adds to the counters without clearing them, which lets the recursion sum over nested multiparts;
// the outer caller must start them at zero.
void CountTextParts(CMimeEntity* entity, int32_t* texts, int32_t* base64) {
  if (entity == nullptr) return;
  if (entity->IsMultipart(kWalkMessages)) {
    for (CMimePart* part = entity->GetFirstSubPart(kWalkMessages); part != nullptr;
         part = entity->GetNextSubPart(part, kWalkMessages)) {
      CountTextParts(part, texts, base64);
    }
    return;
  }
  if ((entity->IsTextPlain() || entity->IsTextHtml()) && !entity->IsAttachment(0)) {
    (*texts)++;
    if (entity->IsBase64()) (*base64)++;
  }
}

namespace {

// The leaves of an e-mail: its plain and HTML texts (not attachments) and all leaves.
struct CTextShape {
  int32_t plain = 0;
  int32_t html = 0;
  // Counts attachments too, so it can exceed plain + html; a photo beside a text makes it 2.
  int32_t leaves = 0;
};

void CollectTextShape(CMimeEntity* entity, CTextShape& shape) {
  if (entity->IsMultipart(kWalkMessages)) {
    for (CMimePart* part = entity->GetFirstSubPart(kWalkMessages); part != nullptr;
         part = entity->GetNextSubPart(part, kWalkMessages)) {
      CollectTextShape(part, shape);
    }
    return;
  }
  shape.leaves++;
  if (entity->IsAttachment(0)) return;
  if (entity->IsTextHtml()) {
    shape.html++;
  } else if (entity->IsTextPlain()) {
    shape.plain++;
  }
}

}  // namespace

bool HasBulkBase64Shape(CMimeEntity* entity) {
  if (entity == nullptr) return false;
  CTextShape shape;
  CollectTextShape(entity, shape);
  if (shape.html > 0 && shape.plain == 0) return true;
  // The entity itself must be a multipart, because a plain text sent on its own also has one leaf
  // and one plain text.
  return entity->IsMultipart(kWalkMessages) && shape.leaves == 1 && shape.plain == 1;
}

bool IsWholeBase64Email(CEmail* email) {
  if (email == nullptr) return false;
  // A mail that is base64 as a whole and neither signed nor encrypted skips the count; in other
  // mail each text part must be base64, and there must be at least one.
  if (!email->IsBase64() || email->IsSignedOrEncrypted()) {
    int32_t texts = 0, base64 = 0;
    CountTextParts(email, &texts, &base64);
    if (texts == 0 || base64 != texts) return false;
  }
  if (email->FindHeaderLine(20, "X-MS-TNEF-Correlator") != nullptr) return false;
  if (const char* mailer = email->FindHeaderLine(9, "X-Mailer:")) {
    // The line is returned with its name, and "X-Mailer: " takes 10 characters. The length test
    // keeps the offset inside the text; comparing 21 characters ignores a version that follows.
    if (std::strlen(mailer) >= 10 &&
        (std::strncmp(mailer + 10, "Microsoft Outlook IMO", 21) == 0 ||
         std::strncmp(mailer + 10, "Internet Mail Service", 21) == 0)) {
      return false;
    }
  }
  const char* messageId = email->GetMessageId();
  if (messageId != nullptr && StrFindNoCaseForwarder(messageId, kHandheldMailHost) != nullptr) return false;
  const int32_t count = email->GetHeaderLineCount();
  for (int32_t i = 0; i < count; i++) {
    const char* line = email->GetHeaderLine(i);
    // The word exempts the mail in any header line, whatever its name.
    if (line != nullptr && StrFindNoCaseForwarder(line, "blackberry") != nullptr) return false;
  }
  return HasBulkBase64Shape(email);
}
