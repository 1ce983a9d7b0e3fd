// CEmailRuleBase::Match: whether an e-mail meets every condition of a rule. The cheap
// tests on the envelope and the headers run first, the subject, content and language
// last; the first condition that fails ends the test and names itself by its code.
//
// Security: the content is hostile and may be large: it is read in windows of decoded
// text, never whole, and every pattern and expression bounds its own work.
#include <cstring>
#include <ctime>

#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"
#include "shared/email/text/language_detector.h"
#include "shared/stores/rules/email_rule.h"

namespace {

constexpr int32_t kMatched = 0;
constexpr int32_t kFailedCondition = 1;
constexpr int32_t kFailedSender = 2;
constexpr int32_t kFailedRecipients = 3;
constexpr int32_t kFailedSubject = 4;
constexpr int32_t kFailedContent = 5;
constexpr int32_t kFailedType = 8;
constexpr int32_t kFailedSize = 10;
constexpr int32_t kFailedIp = 12;
constexpr int32_t kFailedAttachment = 13;
constexpr int32_t kFailedHeader = 14;

// The decoded text the content condition reads: the text parts, every transfer encoding.
constexpr int32_t kContentKinds = 3;
constexpr int32_t kContentEncodings = 15;
constexpr char kLanguageProperty[] = "lang";

bool HasPatterns(const std::unique_ptr<CPatternList>& list) { return list && list->GetCount() > 0; }
bool HasTerms(const std::unique_ptr<CMatchExpr>& expression) { return expression && expression->GetTermCount() > 0; }

bool MatchesPatterns(CPatternList& list, const char* text) {
  return text != nullptr && *text != 0 && list.FindText(text) >= 0;
}

bool MatchesSender(CPatternList& list, CEmail* email) {
  return MatchesPatterns(list, email->GetFromAddressText()) || MatchesPatterns(list, email->GetSenderAddress(true));
}

bool MatchesAttachmentName(CPatternList& list, CEmail* email) {
  for (CMimePart* part = email->FindFirstAttachment(0); part != nullptr; part = email->FindNextAttachment(part, 0)) {
    const char* name = part->GetAttachmentName();
    if (name != nullptr && *name != 0 && list.FindText(name) >= 0) return true;
  }
  return false;
}

bool MatchesHeaderLine(CPatternList& list, CEmail* email) {
  const int32_t count = email->GetHeaderLineCount();
  for (int32_t i = 0; i < count; i++) {
    if (MatchesPatterns(list, email->GetHeaderLine(i))) return true;
  }
  return false;
}

// The local wall clock of a moment, broken down: the offset is the one in force at that
// moment, so that rules keep to the wall clock across a change of summer time.
struct LocalMoment {
  TimeValue time = 0;  // seconds since 1970 in local wall-clock terms
  int32_t weekday = 0;  // 0 Sunday
  int32_t secondsOfDay = 0;
};

LocalMoment BreakDownLocal(TimeValue moment) {
  const time_t value = static_cast<time_t>(moment);
  struct tm local {};
  localtime_r(&value, &local);
  LocalMoment out;
  out.time = moment + local.tm_gmtoff;
  out.weekday = local.tm_wday;
  out.secondsOfDay = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return out;
}

bool InTimeRange(const CEmailRuleRange& range, int32_t seconds) {
  const TimeValue start = range.start;
  const TimeValue end = range.end;
  if (start == 0 && end == 0) return true;
  if (start < end) return (start == 0 || start < seconds) && seconds < end;
  return start == 0 || start < seconds || (end != 0 && seconds < end);
}

}  // namespace

int32_t CEmailRuleBase::Match(CEmail* email, CEmailRuleAddressBook* addressBook, CPatternList* whitelist) {
  if (email == nullptr) return kFailedCondition;
  // 1 and 2: direction and type.
  if (directions != 0) {
    const int32_t emailDirections =
        localDomains != nullptr ? email->ClassifyDirection(localDomains, false) : email->GetDirection();
    if ((directions & emailDirections) == 0) return kFailedCondition;
  }
  if (types != 0 && (types & (1u << (static_cast<uint32_t>(email->GetEmailType()) % 32))) == 0) return kFailedType;
  // 3 to 6: sender, client address, attachment names, header lines.
  if (HasPatterns(senderMatches) && !MatchesSender(*senderMatches, email)) return kFailedSender;
  if (HasPatterns(ipMatches) && !MatchesPatterns(*ipMatches, email->GetClientIp())) return kFailedIp;
  if (HasPatterns(attachmentMatches) && !MatchesAttachmentName(*attachmentMatches, email)) return kFailedAttachment;
  if (HasPatterns(headerMatches) && !MatchesHeaderLine(*headerMatches, email)) return kFailedHeader;
  // 7 and 8: address book and whitelist, only when the caller gives one.
  if (senderInAddressBook == kRuleConditionRequired && addressBook != nullptr) {
    const char* envelope = email->GetSenderAddress(true);
    const char* from = email->GetFromAddressText();
    const bool listed = (envelope != nullptr && *envelope != 0 && addressBook->ContainsAddress(envelope)) ||
                        (from != nullptr && *from != 0 && addressBook->ContainsAddress(from));
    if (!listed) return kFailedCondition;
  }
  if (senderWhitelisted == kRuleConditionRequired && whitelist != nullptr) {
    const char* envelope = email->GetSenderAddress(true);
    const char* address = envelope != nullptr && *envelope != 0 ? envelope : email->GetFromAddressText();
    if (!MatchesPatterns(*whitelist, address)) return kFailedCondition;
  }
  // 9: recipients.
  if (HasPatterns(recipientMatches) && email->GetRecipientCount() > 0) {
    bool accepted = false;
    for (int32_t i = 0; i < email->GetRecipientCount() && !accepted; i++) {
      const char* recipient = email->GetRecipient(i);
      const bool matches = MatchesPatterns(*recipientMatches, recipient);
      if (!matches) {
        if (onlyMatchedRecipients == kRuleConditionRequired) return kFailedRecipients;
        continue;
      }
      accepted = true;
      if (recipientsAllInTo == kRuleConditionRequired) {
        accepted = email->IndexOfTo(recipient) >= 0;
        if (!accepted && recipientsAllInCc == kRuleConditionNot) return kFailedRecipients;
      }
      if (recipientsAllInCc == kRuleConditionRequired) {
        if (email->IndexOfCc(recipient) < 0) return kFailedRecipients;
        accepted = true;
      }
    }
    if (!accepted) return kFailedRecipients;
  }
  // 10 to 12: out-of-office reply, non-delivery report, meeting invite (never met).
  const bool wantsAutoReply = outOfOfficeReply == kRuleConditionRequired;
  const bool wantsBounce = nonDeliveryReport == kRuleConditionRequired;
  if (wantsAutoReply || wantsBounce || meetingInvite == kRuleConditionRequired) {
    bool met = true;
    if (wantsAutoReply) met = email->IsAutoReplySubject() != 0;
    if (wantsBounce) met = email->IsBounce(1) != 0;
    if (meetingInvite == kRuleConditionRequired) met = false;
    if (!met) return kFailedCondition;
  }
  // 13: a file attached.
  if (fileAttached == kRuleConditionRequired && email->FindFirstAttachment(1) == nullptr) return kFailedCondition;
  // 14 to 17: week day, date and time of the moment.
  TimeValue moment = 0;
  if (dateSource == 1) moment = email->GetDate(false);
  if (moment <= 0) moment = ReadSystemClock();
  const LocalMoment local = BreakDownLocal(moment);
  if (weekDays == 0 || (weekDays & (1 << (local.weekday + 1))) == 0) return kFailedCondition;
  if (dateRange) {
    if (dateRange->start != 0 && local.time < dateRange->start) return kFailedCondition;
    if (dateRange->end != 0 && local.time > dateRange->end) return kFailedCondition;
  }
  if (timeRange && !InTimeRange(*timeRange, local.secondsOfDay)) return kFailedCondition;
  // 18: size, both bounds exclusive.
  if (minimumSize != 0 || maximumSize != 0) {
    const int64_t size = email->GetMessageSize();
    if (minimumSize != 0 && size <= minimumSize) return kFailedSize;
    if (maximumSize != 0 && size >= maximumSize) return kFailedSize;
  }
  // 19 to 21: subject, content, language.
  if (HasTerms(subjectMatches)) {
    const char* subject = email->GetSubject();
    if (subject == nullptr || *subject == 0 || subjectMatches->Match(subject, nullptr, nullptr) != 0) {
      return kFailedSubject;
    }
  }
  if (HasTerms(contentMatches) && MatchContent(email) != 0) return kFailedContent;
  return MatchLanguage(email);
}

int32_t CEmailRuleBase::MatchContent(CEmail* email) {
  const int32_t step = kRuleContentWindow - longestContentTerm > 0 ? kRuleContentWindow - longestContentTerm
                                                                    : kRuleContentWindow;
  for (int32_t offset = 0;; offset += step) {
    std::unique_ptr<CStr> window =
        email->GetDecodedText(kContentKinds, kContentEncodings, offset, kRuleContentWindow, false);
    if (!window) return 1;
    if (window->GetLength() > 0 && contentMatches->Match(*window, nullptr, nullptr) == 0) return 0;
    if (window->GetLength() < kRuleContentWindow) return 1;
  }
}

int32_t CEmailRuleBase::MatchLanguage(CEmail* email) {
  if (languageDetector == nullptr || contentLanguage.GetLength() == 0 ||
      strcasecmp(contentLanguage.GetTextOrEmpty(), "Any") == 0) {
    return kMatched;
  }
  const char* language = email->GetProperty(kLanguageProperty);
  if (language == nullptr) {
    int32_t index = -1;
    float confidence = 0;
    if (languageDetector->Detect(email, &index, &confidence) != 0) return kFailedCondition;
    const CLanguageEntry* entry = languageDetector->GetLanguage(index);
    email->SetProperty(kLanguageProperty, entry != nullptr ? entry->displayName.GetTextOrEmpty() : "unknown");
    language = email->GetProperty(kLanguageProperty);
  }
  if (language == nullptr || *language == 0) return kFailedCondition;
  return strcasestr(language, contentLanguage.GetTextOrEmpty()) != nullptr ? kMatched : kFailedCondition;
}
