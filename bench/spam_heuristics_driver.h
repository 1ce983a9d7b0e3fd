// The heuristic tests of the sender, recipient and header stage, the subject and
// text-pattern stage and the HTML and body stage run on one e-mail, each with the action
// "weight", so that every test that fires leaves its rule identifier in the result's
// rule-hit table whatever fired before it. The benchmarks use it to count how often each
// rule fires and how fast the tests run. With shipped set, every test instead takes the
// action (and limits) that the blocker's settings give it, as the spam check does, so
// that a block or mark in the result is the verdict of these tests at those settings.
// RunImageTests does the same for the image tests: web bugs and remote images in the
// HTML, every image part, and the total image area.
//
// Interface: RunHeuristicTests(blocker, email, result, shipped);
//   RunImageTests(blocker, email, html, textLength, linkedImages, result, shipped);
//   ForEachFiredRule(result, visit).
#ifndef BENCH_SPAM_HEURISTICS_DRIVER_H
#define BENCH_SPAM_HEURISTICS_DRIVER_H

#include <cstring>
#include <string>

#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_header_tests.h"
#include "mailserver/spam/spam_html_tests.h"
#include "mailserver/spam/spam_image_tests.h"
#include "mailserver/spam/spam_sender_tests.h"
#include "mailserver/spam/spam_subject_text.h"
#include "mailserver/spam/spam_tests.h"
#include "mailserver/spam/spam_text_tests.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"
#include "shared/email/text/word_set.h"

inline void RunHeuristicTests(CSpamBlocker& blocker, CEmail& email, CSpamCheckResult& result,
                              bool shipped = false) {
  const CSpamSettings& settings = blocker.GetSettings();
  // The action of a test the spam check runs with a setting; the tests it always runs at
  // weight keep weight.
  auto act = [&](int32_t action) { return shipped ? action : static_cast<int32_t>(kSpamActionWeight); };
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
  SpamTestSenderBlank(&email, slot(), act(settings.senderBlank), email.GetSenderAddress(true), &result);
  SpamTestRecipientsDisplayed(slot(), weight, &email, &result);
  SpamTestRecipientsNoMatch(slot(), weight, &email, &result);
  SpamTestSenderStrange(slot(), act(settings.senderAddressInvalidCharacters), localPart.c_str(), &result);
  if (replyTo != nullptr) SpamTestReplyToMismatch(slot(), act(settings.senderIsReplyTo), replyTo, from, &result);
  SpamTestSenderUndisclosed(slot(), act(settings.senderDisclosed), from, displayName, &result);
  SpamTestSenderNumerical(slot(), act(settings.numericalAddresses), localPart.c_str(), domain.c_str(), &result);
  SpamTestProperNamesFrom(names, slot(), weight, displayName, &result);
  SpamTestReferencesNoMailer(slot(), act(settings.headersSus), &email, &result);
  SpamTestRepeatHeader(slot(), weight, &email, &result);
  SpamTestHeaders(slot(), !shipped, act(settings.headersSus), nullptr, &email, &result);
  SpamTestDaylight(slot(), weight, &email, &result);
  SpamTestEmailAttached(slot(), weight, &email, &result);
  SpamTestAttachmentTypes(slot(), weight, &email, &result);

  // Subject and text patterns.
  const int32_t maxSpaces = shipped ? settings.maxSubjectSpaces : 3;
  const int32_t maxNonAlpha = shipped ? settings.maxSubjectNonAlpha : 3;
  const std::string runText = SpamSubjectText(&email);
  SpamTestSubjectSpaces(slot(), act(settings.subjectSpaces), maxSpaces, runText.c_str(), &result);
  SpamTestSubjectNonAlpha(slot(), act(settings.subjectNonAlpha), maxNonAlpha, runText.c_str(), &result);
  SpamTestSubjectPunctuation(slot(), act(settings.subjectPunct), subject, &result);
  std::string subjectCopy = subject;
  SpamTestHashBuster(slot(), act(settings.hashBuster), kRuleSubjectHashBuster, subjectCopy.data(), &result);
  SpamTestGappyText(slot(), act(settings.gappyText), subject, kRuleSubjectGappy, &result);
  AddSubjectShapeTokens(subject, &result);

  // HTML and body text.
  CStr html;
  CStr plain;
  GetBodyTexts(&email, html, plain, nullptr);
  SpamTestContentMismatch(slot(), weight, html, plain, &result);
  SpamTestContentMissingPart(slot(), weight, &email, &result);
  if (html.GetLength() > 0) {
    SpamTestActiveX(slot(), act(settings.activeX), html.GetTextOrEmpty(), &result);
    SpamTestBadHtml(slot(), act(settings.badHtml), html.GetTextOrEmpty(), &result);
    SpamTestImageMap(slot(), act(settings.imageMaps), html.GetTextOrEmpty(), &result);
    SpamTestPopup(slot(), act(settings.webPopups), html.GetTextOrEmpty(), &result);
    SpamTestIFrame(slot(), act(settings.webIframes), html.GetTextOrEmpty(), &result);
    SpamTestFonts(slot(), act(settings.fonts), html, true, &result);
    SpamTestAsciiArt(slot(), act(settings.asciiArtContentCheck), true, html, &result);
  }
  CStr& text = plain.GetLength() > 0 ? plain : html;
  if (text.GetLength() == 0) return;
  SpamTestHashBuster(slot(), act(settings.hashBuster), kRuleContentHashBuster, text.GetData(), &result);
  SpamTestGappyText(slot(), act(settings.gappyText), text.GetTextOrEmpty(), kRuleContentGappy, &result);
  SpamTestNumericalText(slot(), act(settings.numberText), text.GetTextOrEmpty(), &result);
  SpamTestMoney(slot(), weight, text.GetTextOrEmpty(), &result);
  SpamTestComment(slot(), act(settings.comments), text.GetTextOrEmpty(), &result);
  AddTickerTokens(text.GetTextOrEmpty(), &result);
  SpamTestProperNamesBody(names, slot(), weight, text.GetTextOrEmpty(), &result);
  SpamTestProperNamesFooter(names, slot(), weight, text.GetTextOrEmpty(), &result);
  if (const char* quoted = SpamTestOriginalMessage(slot(), weight, text, &result)) {
    SpamTestChainFresh(slot(), weight, &email, quoted, &result);
    SpamTestSubjectInEmail(slot(), weight, &email, quoted, &result);
  }
  AddLineShapeToken(&email, &result);
}

// The image tests on one e-mail: web bugs and remote images in the HTML, every image
// (or inline) part, and the total area against the text length and the linked images
// that the link tests counted.
inline void RunImageTests(CSpamBlocker& blocker, CEmail& email, const CStr& html, int32_t textLength,
                          int32_t linkedImages, CSpamCheckResult& result, bool shipped = false) {
  const CSpamSettings& settings = blocker.GetSettings();
  auto act = [&](int32_t action) { return shipped ? action : static_cast<int32_t>(kSpamActionWeight); };
  CSpamTestSlots slots;
  int32_t count = 0;
  int64_t area = 0;
  if (html.GetLength() > 0) {
    SpamTestWebBugs(&slots[0], act(settings.webBugs), &slots[1], act(settings.images), html.GetTextOrEmpty(), &count,
                    &area, &result);
  }
  for (CMimePart* part = email.FindFirstAttachment(kAttachImages | kAttachInline); part != nullptr;
       part = email.FindNextAttachment(part, kAttachImages | kAttachInline)) {
    SpamTestImagePart(&slots[1], act(settings.images), act(settings.imageAttachments), act(settings.imageTypes), part,
                      &count, &area, &result);
  }
  SpamTestImageArea(&slots[1], act(settings.images), count, area, linkedImages, textLength, &result);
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
