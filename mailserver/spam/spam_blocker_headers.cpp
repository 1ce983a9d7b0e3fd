// The spam headers: configurable names and value templates with tags filled in.
#include <cstring>

#include "mailserver/spam/spam_blocker.h"
#include "shared/email/message/email.h"

// Shared by the reason, action and score setters. An empty name or template switches a header off.
// The template is copied first, so the setting keeps its tag for the next mail; tagLength merely
// has to be positive.
void CSpamBlocker::AddTemplatedHeader(CEmail* email, const CStr& header, const CStr& valueTemplate,
                                      int32_t tagLength, const char* tag, const CStr& value) {
  if (email == nullptr || header.GetLength() == 0 || valueTemplate.GetLength() == 0) return;
  CStr text(valueTemplate);
  if (tag != nullptr && tagLength > 0) {
    text.ReplaceAll(tag, value.GetTextOrEmpty());
  }
  email->SetHeader(header.GetTextOrEmpty(), text.GetTextOrEmpty());
}

// A null text fills the tag with nothing, but the header is still set.
void CSpamBlocker::SetReasonHeader(CEmail* email, const char* text) {
  AddTemplatedHeader(email, settings.spamHeaderReason, settings.spamHeaderReasonValue, 8, "<reason>",
                     CStr(text != nullptr ? text : ""));
}

void CSpamBlocker::SetActionHeader(CEmail* email, const char* word) {
  AddTemplatedHeader(email, settings.spamHeader, settings.spamHeaderValue, 8, "<action>",
                     CStr(word != nullptr ? word : ""));
}

// Fills two configurable headers from one score. For 87 the number is 87 and the gauge has eight
// stars; below 10 the gauge is empty.
void CSpamBlocker::SetScoreHeaders(CEmail* email, int32_t score) {
  CStr number;
  number.AppendInt(score);
  CStr gauge;
  for (int32_t tens = score / 10; tens > 0; tens--) gauge.AppendChar('*');
  const struct {
    const CStr& header;
    const CStr& valueTemplate;
  } headers[] = {{settings.spamHeaderScore, settings.spamHeaderScoreValue},
                 {settings.spamHeaderScoreExt, settings.spamHeaderScoreExtValue}};
  for (const auto& target : headers) {
    // The score tag is looked for first, and one tag is filled per template. A template with
    // neither adds no header.
    if (target.valueTemplate.Find("<score>") != nullptr) {
      AddTemplatedHeader(email, target.header, target.valueTemplate, 7, "<score>", number);
    } else if (target.valueTemplate.Find("<scoregauge>") != nullptr) {
      AddTemplatedHeader(email, target.header, target.valueTemplate, 12, "<scoregauge>", gauge);
    }
  }
}

// An empty name must stop here, since it would be a prefix of any header.
void CSpamBlocker::RemoveReasonHeader(CEmail* email) {
  if (email == nullptr || settings.spamHeaderReason.GetLength() == 0) return;
  email->RemoveAddedHeaderPrefix(settings.spamHeaderReason.GetTextOrEmpty());
}
