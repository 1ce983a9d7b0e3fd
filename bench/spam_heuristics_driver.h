// The heuristic tests of the sender, recipient and header stage, the subject and
// text-pattern stage and the HTML and body stage run on one e-mail, each with the action
// "weight", so that every test that fires leaves its rule identifier in the result's
// rule-hit table whatever fired before it. The benchmarks use it to count how often each
// rule fires and how fast the tests run; the spam check itself decides the actions.
//
// Interface: RunHeuristicTests(blocker, email, result); ForEachFiredRule(result, visit).
#ifndef BENCH_SPAM_HEURISTICS_DRIVER_H
#define BENCH_SPAM_HEURISTICS_DRIVER_H

#include <cstring>
#include <string>

#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_header_tests.h"
#include "mailserver/spam/spam_html_tests.h"
#include "mailserver/spam/spam_sender_tests.h"
#include "mailserver/spam/spam_tests.h"
#include "mailserver/spam/spam_text_tests.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/message/email.h"
#include "shared/email/text/word_set.h"

inline void RunHeuristicTests(CSpamBlocker& blocker, CEmail& email, CSpamCheckResult& result) {
  constexpr int32_t weight = kSpamActionWeight;
  CSpamTestSlots slots;
  int32_t next = 0;
  auto slot = [&]() { return &slots[static_cast<size_t>(next++ % kSpamTestSlotCount)]; };
  const CWordSet* names = blocker.GetPersonNames();
  const char* subject = email.GetDecodedSubject();
  if (subject == nullptr) subject = "";
  const char* from = email.GetFromAddressText();
  if (from == nullptr) from = "";
  const char* displayName = email.GetFromDisplayName();
  if (displayName == nullptr) displayName = "";
  const char* replyTo = email.GetReplyTo();
  const std::string address = from;
  const size_t at = address.find('@');
  const std::string localPart = at == std::string::npos ? address : address.substr(0, at);
  const std::string domain = at == std::string::npos ? std::string() : address.substr(at + 1);

  // Sender, recipients and headers.
  SpamTestSenderBlank(&email, slot(), weight, email.GetSenderAddress(true), &result);
  SpamTestRecipientsDisplayed(slot(), weight, &email, &result);
  SpamTestRecipientsNoMatch(slot(), weight, &email, &result);
  SpamTestSenderStrange(slot(), weight, localPart.c_str(), &result);
  if (replyTo != nullptr) SpamTestReplyToMismatch(slot(), weight, replyTo, from, &result);
  SpamTestSenderUndisclosed(slot(), weight, from, displayName, &result);
  SpamTestSenderNumerical(slot(), weight, localPart.c_str(), domain.c_str(), &result);
  SpamTestProperNamesFrom(names, slot(), weight, displayName, &result);
  SpamTestReferencesNoMailer(slot(), weight, &email, &result);
  SpamTestRepeatHeader(slot(), weight, &email, &result);
  SpamTestHeaders(slot(), true, weight, nullptr, &email, &result);
  SpamTestDaylight(slot(), weight, &email, &result);
  SpamTestEmailAttached(slot(), weight, &email, &result);
  SpamTestAttachmentTypes(slot(), weight, &email, &result);

  // Subject and text patterns.
  SpamTestSubjectSpaces(slot(), weight, 3, subject, &result);
  SpamTestSubjectNonAlpha(slot(), weight, 3, subject, &result);
  SpamTestSubjectPunctuation(slot(), weight, subject, &result);
  std::string subjectCopy = subject;
  SpamTestHashBuster(slot(), weight, kRuleSubjectHashBuster, subjectCopy.data(), &result);
  SpamTestGappyText(slot(), weight, subject, kRuleSubjectGappy, &result);
  AddSubjectShapeTokens(subject, &result);

  // HTML and body text.
  CStr html;
  CStr plain;
  GetBodyTexts(&email, html, plain, nullptr);
  SpamTestContentMismatch(slot(), weight, html, plain, &result);
  SpamTestContentMissingPart(slot(), weight, &email, &result);
  if (html.GetLength() > 0) {
    SpamTestActiveX(slot(), weight, html.GetTextOrEmpty(), &result);
    SpamTestBadHtml(slot(), weight, html.GetTextOrEmpty(), &result);
    SpamTestImageMap(slot(), weight, html.GetTextOrEmpty(), &result);
    SpamTestPopup(slot(), weight, html.GetTextOrEmpty(), &result);
    SpamTestIFrame(slot(), weight, html.GetTextOrEmpty(), &result);
    SpamTestFonts(slot(), weight, html, true, &result);
    SpamTestAsciiArt(slot(), weight, true, html, &result);
  }
  CStr& text = plain.GetLength() > 0 ? plain : html;
  if (text.GetLength() == 0) return;
  SpamTestHashBuster(slot(), weight, kRuleContentHashBuster, text.GetData(), &result);
  SpamTestGappyText(slot(), weight, text.GetTextOrEmpty(), kRuleContentGappy, &result);
  SpamTestNumericalText(slot(), weight, text.GetTextOrEmpty(), &result);
  SpamTestMoney(slot(), weight, text.GetTextOrEmpty(), &result);
  SpamTestComment(slot(), weight, text.GetTextOrEmpty(), &result);
  AddTickerTokens(text.GetTextOrEmpty(), &result);
  SpamTestProperNamesBody(names, slot(), weight, text.GetTextOrEmpty(), &result);
  SpamTestProperNamesFooter(names, slot(), weight, text.GetTextOrEmpty(), &result);
  SpamTestOriginalMessage(slot(), weight, text, &result);
}

// visit(rule, count) for every rule identifier in the result's rule-hit table.
template <typename Visit>
void ForEachFiredRule(CSpamCheckResult& result, Visit visit) {
  if (!result.HasRuleHits()) return;
  CTokenTable* hits = result.GetRuleHitList();
  hits->ForEachEntry([&](const CTokenEntry& entry) {
    const char* rule = hits->GetWord(entry);
    if (IsSpamRuleIdentifier(rule)) visit(rule, entry.GetCount());
    return true;
  });
}

#endif  // BENCH_SPAM_HEURISTICS_DRIVER_H
