// CCategoryPatternAgent::AddEmailTokens: an e-mail as the category agents learn and
// classify it: its words, plus the rule identifiers of every heuristic test that fires
// on it. Every test runs with the weight action on a private result, so a finding only
// becomes a token and no verdict is touched.
//
// Concurrency: the tests share the blocker's scratch state, so this must not run at the
// same time as the spam check or another call of itself (the blocker's threads take
// turns on the agents).
#include <cstring>
#include <string>

#include "mailserver/spam/category_pattern_agent.h"
#include "mailserver/spam/ngram_pattern_agents.h"
#include "mailserver/spam/spam_action_matcher.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_header_tests.h"
#include "mailserver/spam/spam_html_tests.h"
#include "mailserver/spam/spam_image_tests.h"
#include "mailserver/spam/spam_link_tests.h"
#include "mailserver/spam/spam_sender_tests.h"
#include "mailserver/spam/spam_subject_text.h"
#include "mailserver/spam/spam_tests.h"
#include "mailserver/spam/spam_text_tests.h"
#include "shared/base/strings/html_entities.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/html/html_scan.h"
#include "shared/email/message/email.h"
#include "shared/email/text/word_set.h"

namespace {

// Turns one e-mail into two token tables by running the spam tests purely for their findings.
// AddEmailTokens collects the plain tokens first, then lets the sender, recipient, subject,
// header, body and attachment tests write to one shared slot array and one local result. The body
// is cleaned in place, and each test sees it at a particular stage, so the order of steps in
// ContentTests decides what the tests find. Slots become tokens near the end, and only then is the
// result merged into the caller's tables. SetCategoryAction changes a category's action under the
// blocker's lock.
constexpr int32_t kWeight = kSpamActionWeight;
constexpr char kRuleTokenSeparators[] = ";:, \r\n\t&.?\"'`\x92(){}[]<>\xac^*+=@~#/|\\\xa0\x85\x92\x96";
constexpr uint32_t kContentTokenOptions = 637;
constexpr int32_t kHtmlBodyMaxBytes = 10485760;
constexpr int32_t kContentMinimumBytes = 10;

bool ContainsNoCase(const char* text, const char* part) {
  return text != nullptr && part != nullptr && StrFindNoCaseForwarder(text, part) != nullptr;
}

bool CheckExists(CSpamActionMatcher* check) { return check != nullptr && check->GetStrongestAction() != 0; }

// A named check whose answer is stronger than allow counts its rule.
void CountCheck(CSpamActionMatcher* check, int32_t length, const char* text, CSpamTestSlot* slot, const char* rule,
                CSpamCheckResult& result) {
  // A matcher whose strongest action is 0 counts as absent, so it is never asked to match.
  if (!CheckExists(check) || text == nullptr || length <= 0) return;
  if (check->Match(length, text, nullptr, nullptr, nullptr) > kSpamStateAllowed) {
    result.AddHit(slot, kWeight, rule, nullptr, nullptr);
  }
}

// The tests of one sender address (the From address or the envelope sender).
void SenderTests(CSpamBlocker* blocker, CEmail* email, const char* address, const char* displayName,
                 const char* localPart, const char* domain, CSpamTestSlots& slots, CSpamCheckResult& result) {
  SpamTestSenderUndisclosed(&slots[0], kWeight, address, displayName, &result);
  SpamTestSenderNumerical(&slots[4], kWeight, localPart, domain, &result);
  if (localPart != nullptr) SpamTestSenderStrange(&slots[2], kWeight, localPart, &result);
  SpamTestSenderPattern(&slots[5], kWeight, address, blocker->GetSettings().senderBayesThreshold,
                        blocker->GetSenderSpamAgent(), blocker->GetSenderNonSpamAgent(), &result);
  const char* replyTo = email->GetReplyTo();
  // A missing or blank Reply-To is no mismatch, and the comparison ignores case, so a reply
  // address that differs only in capitals gives no hit.
  if (replyTo != nullptr && *replyTo != 0 && address != nullptr && strcasecmp(replyTo, address) != 0) {
    result.AddHit(&slots[3], kWeight, "xqzvxsenderreplymatch",
                  "the sender email address does not match the reply to address", nullptr);
  }
}

void RecipientTests(CSpamBlocker* blocker, CEmail* email, CSpamTestSlots& slots, CSpamCheckResult& result) {
  const CRecipientCounts counts = CountRecipients(email, blocker->GetPersonNames(), &slots[69], &result);
  if (counts.undisclosed > 0) result.AddHit(&slots[12], kWeight, "xqzvxundisclosedrecipients", nullptr, nullptr);
  const int32_t valid = counts.valid;
  if (valid == 0) result.AddHit(&slots[9], kWeight, "xqzvxnorecipients", nullptr, nullptr);
  // These two shares need at least five valid recipients. With 5, four similar ones are enough (5
  // * 4 / 5 = 4), otherwise three named ones (more than 5 / 2 = 2). The similar test comes first,
  // so one e-mail gets at most one of the two hits.
  if (valid > 4) {
    if (counts.similar >= valid * 4 / 5) result.AddHit(&slots[10], kWeight, "xqzvxsimilarrecipients", nullptr, nullptr);
    else if (counts.named > valid / 2) result.AddHit(&slots[76], kWeight, "xqzvxgrouprecipients", nullptr, nullptr);
  }
  SpamTestRecipientsDisplayed(&slots[13], kWeight, email, &result);
  SpamTestRecipientsNoMatch(&slots[14], kWeight, email, &result);
  SpamTestReferencesNoMailer(&slots[20], kWeight, email, &result);
}

void SubjectTests(CSpamBlocker* blocker, CEmail* email, CSpamTestSlots& slots, CSpamCheckResult& result) {
  // Only an absent subject header counts as missing; a subject that decodes to nothing leaves
  // without any token.
  if (email->GetSubject() == nullptr) {
    result.CountRuleHit("xqzvxsubjmissing", 1);
    return;
  }
  const char* decoded = email->GetDecodedSubject();
  if (decoded == nullptr || *decoded == 0) return;
  CStr normalised(decoded);
  CEmailAddress recipient(email->GetRecipientCount() > 0 ? email->GetRecipient(0) : "", nullptr);
  // Only the yes or no answer is used. The work is done on the separate copy normalised, so the
  // tests below still get the subject as it was decoded. Without a recipient the call gets null
  // instead of an address made from an empty string.
  if (NormaliseSubjectForTokens(email->GetRecipientCount() > 0 ? &recipient : nullptr, normalised)) {
    result.CountRuleHit("xqzvxsubjemail", 1);
  }
  CStr subject(decoded);
  const std::string runText = SpamSubjectText(email);
  SpamTestSubjectSpaces(&slots[23], kWeight, 6, runText.c_str(), &result);
  SpamTestSubjectNonAlpha(&slots[24], kWeight, 7, runText.c_str(), &result);
  SpamTestSubjectPunctuation(&slots[29], kWeight, subject.GetTextOrEmpty(), &result);
  SpamTestHashBuster(&slots[28], kWeight, kRuleSubjectHashBuster, subject.GetData(), &result);
  SpamTestGappyText(&slots[25], kWeight, subject.GetTextOrEmpty(), kRuleSubjectGappy, &result);
  SpamTestNumericalText(&slots[26], kWeight, subject.GetTextOrEmpty(), &result);
  AddTickerTokens(subject.GetTextOrEmpty(), &result);
  CountCheck(blocker->GetMatcher(4), subject.GetLength(), subject.GetTextOrEmpty(), &slots[27], kRuleSubjectBadPhrase,
             result);
  AddSubjectShapeTokens(subject.GetTextOrEmpty(), &result);
}

// The body steps on the content (changed in place); answers the text length that the
// image-area test weighs.
int32_t ContentTests(CCategoryPatternAgent* agent, CSpamBlocker* blocker, CEmail* email, CStr& content, bool html,
                     int32_t* imageCount, int64_t* imageArea, int32_t* linkedImages, CSpamTestSlots& slots,
                     CSpamCheckResult& result) {
  const CPersonNameSet* names = blocker->GetPersonNames();
  uint32_t flags = 0;
  // Detection can only raise html: a body the caller already took for HTML stays HTML even if no
  // markup is recognised here.
  if ((IsHtmlText(content.GetTextOrEmpty(), content.GetLength(), &flags) & kHtmlFlagIsHtml) != 0) html = true;
  SpamTestProperNamesBody(names, &slots[71], kWeight, content.GetTextOrEmpty(), &result);
  const std::string lower = SpamLowerCopy(content.GetTextOrEmpty());
  const size_t end = lower.find("</html");
  if (end != std::string::npos) {
    // The 7 covers "</html" and its closing bracket, and the loop then skips white space. After
    // "</html>\r\n" a rest of "abcdef" (6 bytes) gives the token, while "abcde" (5 bytes) does
    // not.
    size_t rest = end + 7;
    while (rest < lower.size() && std::strchr(" \t\r\n", lower[rest]) != nullptr) rest++;
    if (rest < lower.size() && lower.size() - rest > 5) result.CountRuleHit("xqzvxcontentafterhtml", 1);
  }
  // Measured before any markup is removed, because the caller weighs this length against the image
  // area; the later length is that of the cleaned text.
  const int32_t textLength = content.GetLength();
  NormaliseHtmlBreaks(content);
  RemoveEmptyMarkup(content);
  // The comment and font tests run while comments and style blocks are still in the content.
  // Moving the removals below ahead of them would change what they examine.
  SpamTestComment(&slots[33], kWeight, content.GetTextOrEmpty(), &result);
  SpamTestFonts(&slots[45], kWeight, content, true, &result);
  RemoveStyleBlocks(content);
  RemoveFrames(content);
  RemoveInputTags(content);
  RemoveComments(content);
  if (RemoveHiddenSpans(content)) result.CountRuleHit("xqzvxhidspn", 1);
  // The two follow-up tests run only when an original message is found, and they use quoted at
  // once, before later steps edit content again.
  if (const char* quoted = SpamTestOriginalMessage(&slots[63], kWeight, content, &result)) {
    SpamTestChainFresh(&slots[65], kWeight, email, quoted, &result);
    SpamTestSubjectInEmail(&slots[73], kWeight, email, quoted, &result);
  }
  SpamTestProperNamesFooter(names, &slots[70], kWeight, content.GetTextOrEmpty(), &result);
  SpamTestImageMap(&slots[39], kWeight, content.GetTextOrEmpty(), &result);
  // The image count and area go out through the caller's pointers, so images found among the
  // attachments are later added to the same totals.
  SpamTestWebBugs(&slots[42], kWeight, &slots[43], kWeight, content.GetTextOrEmpty(), imageCount, imageArea, &result);
  if (html) {
    SpamTestPopup(&slots[40], kWeight, content.GetTextOrEmpty(), &result);
    SpamTestIFrame(&slots[41], kWeight, content.GetTextOrEmpty(), &result);
  }
  CSpamLinkTestInputs inputs;
  inputs.countryCodes = blocker->GetCountryCodes();
  inputs.commonDomains = &blocker->GetCommonDomains();
  inputs.personNames = names;
  // A matcher without an action is passed as null, the same rule of absence that CountCheck
  // applies.
  inputs.imageMatcher = CheckExists(blocker->GetMatcher(7)) ? blocker->GetMatcher(7) : nullptr;
  inputs.expressionAction = kWeight;
  inputs.suspiciousAction = kWeight;
  inputs.nonMatchingAction = kWeight;
  // The local copy outlives the SpamTestLinks call, so the domain text handed to inputs stays
  // valid while the links are tested.
  const CStr vouchedDomain = blocker->VouchedFromDomain(email);
  inputs.vouchedSenderDomain = vouchedDomain.GetTextOrEmpty();
  CEmailAddress* to = email->GetToCount() > 0 ? email->GetToAddress(0) : nullptr;
  SpamTestLinks(inputs, &slots[44], content, to != nullptr ? to->GetLocalPart() : nullptr, html, linkedImages,
                &result);
  CountCheck(blocker->GetMatcher(3), content.GetLength(), content.GetTextOrEmpty(), &slots[34], kRuleContentBadPhrase,
             result);
  AddTickerTokens(content.GetTextOrEmpty(), &result);
  // Scripts go only after the link, phrase and ticker steps have read them. The next two tests
  // still need the tags, so RemoveTags has to wait until they are done.
  RemoveScripts(content);
  SpamTestBadHtml(&slots[49], kWeight, content.GetTextOrEmpty(), &result);
  SpamTestActiveX(&slots[53], kWeight, content.GetTextOrEmpty(), &result);
  CStr table;
  int32_t rowSpan = 0;
  // Table text has to be taken out while the table markup still exists. It is appended after the
  // tag removal's input is complete, with a line break between so that the last body word and the
  // first table word do not run together.
  ExtractTableText(content, table, &rowSpan);
  if (rowSpan != 0) result.CountRuleHit("xqzvxtablenon", 1);
  content.Append("\r\n");
  content.Append(table.GetTextOrEmpty());
  RemoveTags(content);
  for (const char* marker : {"Received: from", "Message-ID: <", "X-Message-Info: "}) {
    content.RemoveAllNoCase(static_cast<int32_t>(std::strlen(marker)), marker);
  }
  content.CollapseWhitespace();
  SpamTestHashBuster(&slots[30], kWeight, kRuleContentHashBuster, content.GetData(), &result);
  content.DecodeHtmlLatinEntities(kHtmlFoldingTable);
  // Dropping these characters joins words that were split by them: "v-i/p" becomes "vip" and is
  // counted as one token. It has to happen before Tokenize reads the content.
  content.RemoveChars("\\/-");
  const int32_t length = content.GetLength();
  // An e-mail whose path contains this text, in any case, adds no body words here, but the other
  // tests still add their tokens.
  if (!ContainsNoCase(email->GetPath(), "bayesuntrain")) {
    // Only the first maxTextLength bytes are read: with a limit of 1024, a cleaned body of 5000
    // bytes gives words from its first 1024. The words go to the rule list, not to the word list.
    result.GetRuleHitList()->Tokenize(content.GetTextOrEmpty(), std::min(length, agent->maxTextLength),
                                      kRuleTokenSeparators, CPatternAgent::ExcludedWords(), names, false, 1,
                                      kContentTokenOptions, CTokenTable::kNoFixedLength);
  }
  SpamTestGappyText(&slots[35], kWeight, content.GetTextOrEmpty(), kRuleContentGappy, &result);
  SpamTestNumericalText(&slots[36], kWeight, content.GetTextOrEmpty(), &result);
  SpamTestMoney(&slots[37], kWeight, content.GetTextOrEmpty(), &result);
  content.CollapseChars("0123456789", '9');
  // Uses the length taken before digits were collapsed. A cleaned body of 9 bytes counts as
  // missing and one of 10 does not; an inline attachment also prevents the token, since the
  // message then still has something to show.
  if (length < kContentMinimumBytes && email->FindFirstAttachment(kAttachInline) == nullptr) {
    result.CountRuleHit("xqzvxcontmissafterstrip", 1);
  }
  return textLength;
}

}  // namespace

// A null e-mail adds nothing. Either table may be null, and its share of the findings is then
// dropped.
void CCategoryPatternAgent::AddEmailTokens(CEmail* email, CTokenTable* words, CTokenTable* rules) {
  CSpamBlocker* owner = GetBlocker();
  if (email == nullptr) return;
  if (owner == nullptr) {
    // The qualified name calls the base version directly; an unqualified call would come back to
    // this override and recurse without end.
    CPatternAgent::AddEmailTokens(email, words, rules);
    return;
  }
  CSpamCheckResult result;
  // Value-initialised because AddTestHitTokens later reads the array as a whole, including the
  // slots of tests that were skipped.
  CSpamTestSlots slots{};
  email->CollectFilterTokens(result.GetTokenList(), result.GetRuleHitList(), ExcludedWords(), owner->GetPersonNames());

  CEmailAddress* from = email->GetFrom();
  const char* fromAddress = from != nullptr ? from->GetAddress() : nullptr;
  const char* fromName = from != nullptr ? from->GetDisplayName() : nullptr;
  // Copies: asking an address for a part cuts its text in place.
  const CStr fromCopy(fromAddress != nullptr ? fromAddress : "");
  // Both an address and a display name are needed, so a From header with a bare address skips this
  // whole group of tests.
  if (fromAddress != nullptr && *fromAddress != 0 && fromName != nullptr && *fromName != 0) {
    SpamTestProperNamesFrom(owner->GetPersonNames(), &slots[68], kWeight, fromName, &result);
    const CStr localPart(from->GetLocalPart());
    const CStr domain(from->GetDomain());
    SenderTests(owner, email, fromCopy.GetTextOrEmpty(), fromName, localPart.GetTextOrEmpty(),
                domain.GetTextOrEmpty(), slots, result);
  }
  CEmailAddress* sender = email->GetSender();
  const char* senderText = sender != nullptr ? sender->GetAddress(true) : nullptr;
  const CStr senderAddress(senderText != nullptr ? senderText : "");
  const char* senderLocal = sender != nullptr ? sender->GetLocalPart(true) : nullptr;
  if (from != nullptr && senderText != nullptr && senderLocal != nullptr &&
      (fromAddress == nullptr || std::strcmp(senderAddress.GetTextOrEmpty(), fromCopy.GetTextOrEmpty()) != 0)) {
    const CStr localPart(senderLocal);
    const CStr domain(sender->GetDomain() != nullptr ? sender->GetDomain() : "");
    const char* address = senderAddress.GetTextOrEmpty();
    SpamTestSenderUndisclosed(&slots[0], kWeight, address, address, &result);
    // Bounces and automatic replies normally carry an empty envelope sender, so a blank one is a
    // finding only for other mail.
    if (*address == 0 && email->IsAutoReplySubject() == 0 && email->IsBounce(1) == 0) {
      result.AddHit(&slots[1], kWeight, "xqzvxsenderblank", "the sender email address is blank", nullptr);
    }
    SenderTests(owner, email, address, nullptr, localPart.GetTextOrEmpty(), domain.GetTextOrEmpty(), slots, result);
  }
  RecipientTests(owner, email, slots, result);
  SubjectTests(owner, email, slots, result);
  SpamTestHeaders(&slots[16], true, kWeight, nullptr, email, &result);
  SpamTestMailer(&slots[15], true, nullptr, email, &result);

  SpamTestContentMissingPart(&slots[57], kWeight, email, &result);
  SpamTestRepeatHeader(&slots[75], kWeight, email, &result);
  if (IsWholeBase64Email(email)) result.CountRuleHit("xqzvxbaseencode", 1);
  SpamTestBoundaryPattern(&slots[55], kWeight, email->GetBoundary(), owner->GetSettings().contentBayesThreshold,
                          owner->GetContentSpamAgent(), owner->GetContentNonSpamAgent(), &result);
  AddLineShapeToken(email, &result);

  CStr htmlText;
  CStr plainText;
  int32_t level = 0;
  bool found = false;
  // A multipart e-mail that starts with an HTML part is read directly, leaving plainText empty and
  // level 0. A part of kHtmlBodyMaxBytes or more is not decoded but still counts as found, so its
  // content stays empty below.
  CMimePart* first = email->IsMultipart(kWalkMessages) ? email->FindFirstAttachment(0) : nullptr;
  if (first != nullptr && first->IsTextHtml()) {
    if (first->GetContentLength() < kHtmlBodyMaxBytes) first->DecodeContentTo(htmlText);
    found = true;
  } else {
    found = GetBodyTexts(email, htmlText, plainText, &level);
  }
  // The nesting depth becomes part of the token, for example xqzvxcrecur4 for level 4; depths
  // below 3 or above 5 give none.
  if (found && level >= 3 && level <= 5) {
    CStr token;
    token.Format("xqzvxcrecur%ld", static_cast<long>(level));
    result.CountRuleHit(token.GetTextOrEmpty(), 1);
  }
  // Compares the two texts before ContentTests, which rewrites the chosen one in place.
  if (found) SpamTestContentMismatch(&slots[38], kWeight, htmlText, plainText, &result);

  int32_t imageCount = 0;
  int64_t imageArea = 0;
  int32_t linkedImages = 0;
  int32_t textLength = 0;
  const bool html = IsHtmlContent(email, htmlText);
  // A reference, not a copy: HTML is preferred when there is some, and ContentTests edits that
  // very string.
  CStr& content = htmlText.GetLength() > 0 ? htmlText : plainText;
  if (content.GetLength() == 0) {
    // An empty body alone is no finding; the decoded subject must be blank as well.
    const char* subject = email->GetDecodedSubject();
    if (subject == nullptr || *subject == 0) result.CountRuleHit("xqzvxcontentmissing", 1);
  } else {
    textLength = ContentTests(this, owner, email, content, html, &imageCount, &imageArea, &linkedImages, slots,
                              result);
  }

  CSpamActionMatcher* attachmentCheck = owner->GetMatcher(2);
  for (CMimePart* part = email->FindFirstAttachment(0); part != nullptr; part = email->FindNextAttachment(part, 0)) {
    SpamTestImagePart(&slots[43], kWeight, kWeight, kWeight, part, &imageCount, &imageArea, &result);
    const char* extension = part->GetAttachmentExtension();
    if (CheckExists(attachmentCheck) && extension != nullptr &&
        attachmentCheck->Match(static_cast<int32_t>(std::strlen(extension)), extension, nullptr, nullptr, nullptr) >
            kSpamStateAllowed) {
      result.AddHit(&slots[66], kWeight, "xqzvxattachments", nullptr, nullptr);
      // One matching extension is enough for the hit. Ending the walk here also means that later
      // parts add nothing to the image totals.
      break;
    }
  }
  // Has to follow the walk, because it weighs body and attachment images together against the text
  // length from ContentTests, which is 0 for an empty body.
  SpamTestImageArea(&slots[43], kWeight, imageCount, imageArea, linkedImages, textLength, &result);
  SpamTestAttachmentTypes(&slots[66], kWeight, email, &result);
  SpamTestEmailAttached(&slots[67], kWeight, email, &result);
  SpamTestDaylight(&slots[72], kWeight, email, &result);
  // Runs after the last test that writes a slot, or that test's finding would get no token. The
  // cast reads the slots as an array of CTestHit, so the two types must keep matching size and
  // layout.
  AddTestHitTokens(reinterpret_cast<const CTestHit*>(slots.data()), &result);

  if (rules != nullptr) rules->MergeFrom(*result.GetRuleHitList());
  if (words != nullptr) words->MergeFrom(*result.GetTokenList());
}

void CSpamBlocker::SetCategoryAction(const char* name, int32_t action) {
  // Held across the null check, the search and the write, so the tree cannot be replaced in
  // between by code that takes the same lock.
  CSingleLock hold(&memberLock, 1);
  if (categoryRoot == nullptr) return;
  // FindCategory returns only nodes below the root, so the root's own action cannot be set this
  // way, and an unknown name changes nothing. An action of 0 or less takes the category out of the
  // descent in Classify.
  if (CCategoryPatternAgent* category = categoryRoot->FindCategory(name)) category->action = action;
}
