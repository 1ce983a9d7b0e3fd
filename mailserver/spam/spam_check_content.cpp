// The spam check of one e-mail, continued: the body text and its tests, attachments
// (documents, PDF, ZIP and RAR archives, images, attached e-mails), the countries of the
// link hosts, SPF, the honeypot hive, and the pattern matcher whose percentage score can
// mark, block or delete the e-mail and is written as the property "match" and the score
// headers.
//
// Security: bodies and attachments come from mail. Archives are read whole up to a size
// cap, through temporary files under fresh names, with a cap on the bytes an entry may
// inflate to, so a decompression bomb stops at the cap; PDFs go to the confined
// converter; downloaded link content is only matched and counted.
#include <algorithm>
#include <cstring>
#include <string>

#include "mailserver/spam/category_pattern_agent.h"
#include "mailserver/spam/honeypot_hive.h"
#include "mailserver/spam/ngram_pattern_agents.h"
#include "mailserver/spam/spam_action_matcher.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_check_state.h"
#include "mailserver/spam/spam_header_tests.h"
#include "mailserver/spam/spam_html_tests.h"
#include "mailserver/spam/spam_image_tests.h"
#include "mailserver/spam/spam_link_tests.h"
#include "mailserver/spam/spam_pdf_text.h"
#include "mailserver/spam/spam_sender_tests.h"
#include "mailserver/spam/spam_text_tests.h"
#include "mailserver/spam/spam_url_downloader.h"
#include "shared/base/archive/rar_archive.h"
#include "shared/base/archive/zip_archive.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/html_entities.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/html/html_scan.h"
#include "shared/email/message/email.h"
#include "shared/email/text/word_set.h"
#include "shared/net/host/host_info.h"
#include "shared/net/ip/ip_location.h"
#include "shared/platform/file_system.h"
#include "shared/storage/logs/log_file.h"

namespace {

// The separators of the word and rule tokens: punctuation, brackets, white space and the
// Windows-1252 quotes, dashes and non-breaking space.
constexpr char kTokenSeparators[] = " \t\r\n;:,&.?\"'`(){}[]<>^*+=@~#/|\\\x92\xac\xa0\x85\x96";
// TokenizeWords passes this set when the personal names go with it; the calls without names use
// kRuleTokenOptions instead.
constexpr uint32_t kWordTokenOptions = 637;
constexpr uint32_t kRuleTokenOptions = 32;

// How much of a document or text attachment is read for its words.
constexpr int32_t kAttachmentReadBytes = 131072;
// An archive is read whole up to this size; a larger one is not looked into.
constexpr int32_t kArchiveMaxBytes = 16 << 20;
// The most bytes an archive entry may inflate to for its words.
constexpr int64_t kArchiveEntryMaxBytes = 1 << 20;
// An HTML attachment larger than this is not read as the body.
constexpr int32_t kHtmlBodyMaxBytes = 10485760;
// Text shorter than this after stripping counts as no content.
constexpr int32_t kContentMinimumBytes = 10;

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// A matcher that exists but has no action counts as absent. Callers rely on the null test here and
// dereference the matcher right after a true answer.
bool CheckExists(CSpamActionMatcher* check) { return check != nullptr && check->GetStrongestAction() != 0; }

// A named check that is not configured has no allow entries.
bool HasAllowEntries(const CSpamActionMatcher* check) { return check != nullptr && check->HasAllowList(); }

// The extension of a file name, its dot included ("" without one).
std::string ExtensionOf(const char* name) {
  // The last dot decides, so "report.tar.gz" gives ".gz". Comparisons elsewhere therefore include
  // the dot, as in ".pdf" or ".rtf".
  const char* dot = name != nullptr ? std::strrchr(name, '.') : nullptr;
  return dot != nullptr ? std::string(dot) : std::string();
}

// The part's content decoded, up to limit bytes of its raw form; false when it is larger
// or has no data.
bool ReadPartContent(CMimePart* part, int32_t limit, CStr& out) {
  // The limit is tested against the encoded length before anything is decoded, so an oversized
  // part is turned away without the cost of decoding it.
  const int32_t length = part->GetContentLength();
  if (length <= 0 || length > limit) return false;
  return part->DecodeContentTo(out) >= 0 && out.GetLength() > 0;
}

// "</html" followed by more than five bytes of anything but white space or a comment.
bool HasContentAfterHtml(const CStr& text) {
  const std::string lower = SpamLowerCopy(text.GetTextOrEmpty());
  const size_t at = lower.find("</html");
  if (at == std::string::npos) return false;
  // The seven bytes cover "</html" and its closing bracket. For "</html>\r\nabcdef" the scan stops
  // at "a" with six bytes left, which is more than five and gives true; with "abcde" it gives
  // false. If the text ends at "</html", this position lies past the end and the next test returns
  // false.
  size_t rest = at + 7;
  while (rest < lower.size() && std::strchr(" \t\r\n", lower[rest]) != nullptr) rest++;
  if (rest >= lower.size()) return false;
  return lower.size() - rest > 5 && lower.compare(rest, 4, "<!--") != 0;
}

// Removes every case-insensitive occurrence of each marker.
void RemoveMarkers(CStr& text, std::initializer_list<const char*> markers) {
  for (const char* marker : markers) text.RemoveAllNoCase(static_cast<int32_t>(std::strlen(marker)), marker);
}

// Everything from the first run of five breaks that stands more than 200 bytes into the
// text is blanked: the decoy text spam hides below a visible message.
void BlankAfterBreakRun(CStr& text) {
  // The offset is found in the lower-case copy and used on the original, so the copy must keep
  // every byte at its position. The tail is overwritten with spaces in place, so the length of the
  // text does not change.
  const std::string lower = SpamLowerCopy(text.GetTextOrEmpty());
  const size_t at = lower.find("<br><br><br><br><br>");
  if (at == std::string::npos || at <= 200) return;
  std::memset(text.GetData() + at, ' ', static_cast<size_t>(text.GetLength()) - at);
}

}  // namespace

// The table a caller chooses matters. Words of the body and of downloaded pages go to the token
// list with the personal names; words from attachments and archive names go to the rule-hit list
// without them. ScorePatterns counts the entries of the rule-hit list before it merges the token
// list in, so attachment words help an e-mail reach the minimum for scoring and body words do not.
// Null text, a length of zero or less, or a null table makes the call do nothing.
void CSpamBlocker::TokenizeWords(const char* text, int32_t length, CTokenTable* table, bool withNames) {
  if (text == nullptr || length <= 0 || table == nullptr) return;
  table->Tokenize(text, length, kTokenSeparators, CPatternAgent::ExcludedWords(),
                  withNames ? personNames.get() : nullptr, false, 1,
                  withNames ? kWordTokenOptions : kRuleTokenOptions, CTokenTable::kNoFixedLength);
}

// There are three ways through. The normal one is an e-mail that is not allowed and whose result
// can still change. An e-mail already blocked or deleted also passes if the content matcher has
// allow entries, because its body may still rescue it. Otherwise it passes when the strongest
// action of the attachment matcher could still be applied.
bool CSpamBlocker::PassesContentGate(const CSpamCheckState& state) {
  if (!state.allowedByExpression && !result.IsAllowed() && result.CanContinue()) return true;
  if (result.IsBlockedOrDeleted() && HasAllowEntries(matchers[3].get())) return true;
  CSpamActionMatcher* attachment = matchers[2].get();
  return CheckExists(attachment) && result.CanApply(attachment->GetStrongestAction());
}

void CSpamBlocker::CheckStructure(CEmail* email, CSpamCheckState& state) {
  // Tokens are gathered under the same two conditions that ScorePatterns needs to use them, so no
  // work is done for a matcher that is switched off or has no categories.
  if (result.CanContinue() && settings.patternMatchEnable != 0 && categoryRoot != nullptr) {
    email->CollectFilterTokens(result.GetTokenList(), result.GetRuleHitList(), CPatternAgent::ExcludedWords(),
                               personNames.get());
  }
  if (result.CanContinue()) {
    SpamTestContentMissingPart(state.Slot(57), kSpamActionWeight, email, &result);
    SpamTestRepeatHeader(state.Slot(75), kSpamActionWeight, email, &result);
  }
  if (result.CanApply(settings.contentBayes)) {
    SpamTestBoundaryPattern(state.Slot(55), settings.contentBayes, email->GetBoundary(),
                            settings.contentBayesThreshold, contentSpamAgent.get(), contentNonSpamAgent.get(),
                            &result);
  }
}

// Fills state.text and state.html for the later steps. HTML wins over plain text when both exist.
// In a multipart e-mail whose first part is HTML that part is taken directly; in other cases
// GetBodyTexts searches the structure and reports the level.
void CSpamBlocker::FindBodyText(CEmail* email, CSpamCheckState& state) {
  CStr html;
  CStr plain;
  int32_t level = 0;
  CMimePart* first = email->IsMultipart(kWalkMessages) ? email->FindFirstAttachment(0) : nullptr;
  bool found = false;
  if (first != nullptr && first->IsTextHtml()) {
    // A part at or above the cap leaves html empty. The plain text is not looked for on this path,
    // so state.text ends up empty as well.
    if (first->GetContentLength() < kHtmlBodyMaxBytes) first->DecodeContentTo(html);
    found = true;
  } else {
    found = GetBodyTexts(email, html, plain, &level);
  }
  // The level stays 0 when the first part was taken directly, so this token can come only from a
  // GetBodyTexts search. Level 4, for example, counts "xqzvxcrecur4", which gives the pattern
  // matcher a separate token for each level.
  if (found && level >= 3 && level <= 5) {
    CStr token;
    token.Format("xqzvxcrecur%ld", static_cast<long>(level));
    result.CountRuleHit(token.GetTextOrEmpty(), 1);
  }
  // The two forms can be compared only when both are there. Trimming happens inside this branch,
  // so a body with a single form keeps its outer white space.
  if (html.GetLength() > 0 && plain.GetLength() > 0) {
    html.Trim();
    plain.Trim();
    SpamTestContentMismatch(state.Slot(38), kSpamActionWeight, html, plain, &result);
  }
  state.html = IsHtmlContent(email, html);
  state.text.AssignCString(html.GetLength() > 0 ? html.GetTextOrEmpty() : plain.GetTextOrEmpty());
}

// The "Content" check and the downloaded content expressions on the text as it stands.
void CSpamBlocker::CheckContentPhrases(const CStr& text, CSpamCheckState& state) {
  // CheckText calls this twice, first on the text as received and again after tags and comments
  // are gone. A phrase inside the markup is seen by the first pass, and one that markup had split
  // is seen by the second.
  CSpamActionMatcher* content = matchers[3].get();
  if (CheckExists(content) && result.CanApply(content->GetStrongestAction())) {
    CStr report;
    CStr value;
    const int32_t answer = content->Match(text, &report, &value, GetLog());
    if (answer > 0) {
      result.AddHit(state.Slot(34), SpamStateToAction(answer), kRuleContentBadPhrase, report.GetTextOrEmpty(),
                    value.GetTextOrEmpty());
    }
    // An allow match is kept in the state because later steps, among them CheckAttachments and
    // ScorePatterns, test this flag before they go on.
    if (answer == kSpamStateAllowed) state.allowedByExpression = true;
  }
  if (settings.disallowExpressionsContentCheck != 0) {
    SpamTestDisallowedPhrase(state.Slot(34), settings.disallowExpressionsContentCheck, kRuleContentBadPhrase,
                             kSourceUpdatedPhrases, "contents", expressionLists[kSpamExpressionContent].get(),
                             text.GetTextOrEmpty(), &result);
  }
}

// The tests and the removals alternate on one buffer, so their order is part of the logic: a test
// must run before the removal that deletes what it looks for. The text shrinks from raw HTML to
// plain words, and what is left in state.text is also used by CheckAttachments for its length.
void CSpamBlocker::CheckText(CEmail* email, CSpamCheckState& state) {
  CStr& text = state.text;
  if (text.GetLength() > 0) {
    SpamTestProperNamesBody(personNames.get(), state.Slot(71), kSpamActionWeight, text.GetTextOrEmpty(), &result);
    // A maxUpToBytes of zero or less switches the body tests off. An e-mail that is already
    // blocked or deleted is still read when the content matcher has allow entries, since one of
    // them may match; an e-mail that is already allowed is not read.
    const bool go = settings.maxUpToBytes > 0 &&
                    (result.CanContinue() || (result.IsBlockedOrDeleted() && HasAllowEntries(matchers[3].get()))) &&
                    !state.allowedByExpression && !result.IsAllowed();
    if (go) {
      // The links are read from the mail as written, as the reader's browser reads it: the
      // removals below (comments, style blocks, frames) serve the word tests and cut the
      // text otherwise than a browser's tokenizer does. Hidden spans stay out of both.
      CStr linkText = text;
      RemoveHiddenSpans(linkText);
      if (HasContentAfterHtml(text)) {
        result.AddHit(state.Slot(32), kSpamActionWeight, "xqzvxcontentafterhtml", "there was invalid content",
                      nullptr);
      }
      // The flag is only ever raised here, for a body that was not recognised as HTML but contains
      // markup. The popup and frame tests below are skipped without it, and the link test receives
      // it.
      if (!state.html) {
        uint32_t flags = 0;
        state.html = (IsHtmlText(text.GetTextOrEmpty(), text.GetLength(), &flags) & kHtmlFlagIsHtml) != 0;
      }
      SpamTestAsciiArt(state.Slot(51), settings.asciiArtContentCheck, state.html, text, &result);
      CheckContentPhrases(text, state);
      text.ReplaceAll("&nbsp;", " ");
      NormaliseHtmlBreaks(text);
      RemoveEmptyMarkup(text);
      RemoveInputTags(text);
      RemoveStyleBlocks(text);
      RemoveFrames(text);
      // This has to come before RemoveComments, which would leave the test nothing to find.
      if (result.CanContinue() && settings.comments != 0) {
        SpamTestComment(state.Slot(33), settings.comments, text.GetTextOrEmpty(), &result);
      }
      RemoveComments(text);
      // Here the removal itself is the finding: the call reports whether it took anything out, and
      // that is counted as a token for the pattern matcher.
      if (RemoveHiddenSpans(text)) result.CountRuleHit("xqzvxhidspn", 1);
      if (result.CanContinue()) SpamTestFonts(state.Slot(45), settings.fonts, text, true, &result);
      // The chain and subject tests compare the e-mail with the quoted original message, so they
      // run only if one was found.
      if (const char* quoted = SpamTestOriginalMessage(state.Slot(63), kSpamActionWeight, text, &result)) {
        SpamTestChainFresh(state.Slot(65), kSpamActionWeight, email, quoted, &result);
        SpamTestSubjectInEmail(state.Slot(73), kSpamActionWeight, email, quoted, &result);
      }
      SpamTestProperNamesFooter(personNames.get(), state.Slot(70), kSpamActionWeight, text.GetTextOrEmpty(),
                                &result);
      if (result.CanApply(settings.imageMaps)) {
        SpamTestImageMap(state.Slot(39), settings.imageMaps, text.GetTextOrEmpty(), &result);
      }
      // One call serves two settings, so it runs if either can still apply. It also starts the
      // image count and area in the state, which CheckAttachedImages adds to and CheckAttachments
      // judges at the end.
      if (result.CanApply(settings.images) || result.CanApply(settings.webBugs)) {
        SpamTestWebBugs(state.Slot(42), settings.webBugs, state.Slot(43), settings.images, text.GetTextOrEmpty(),
                        &state.imageCount, &state.imageArea, &result);
      }
      if (state.html && result.CanApply(settings.webPopups)) {
        SpamTestPopup(state.Slot(40), settings.webPopups, text.GetTextOrEmpty(), &result);
      }
      if (state.html && result.CanApply(settings.webIframes)) {
        SpamTestIFrame(state.Slot(41), settings.webIframes, text.GetTextOrEmpty(), &result);
      }
      CSpamLinkTestInputs inputs = MakeLinkTestInputs();
      // Held in a local that lives past the SpamTestLinks call, because inputs is given its raw
      // text.
      const CStr vouchedDomain = VouchedFromDomain(email);
      inputs.vouchedSenderDomain = vouchedDomain.GetTextOrEmpty();
      // The link test covers several kinds of check, and one of them being configured is enough to
      // run it.
      const bool links = inputs.urlMatcher != nullptr || inputs.imageMatcher != nullptr ||
                         inputs.dnsChecker != nullptr || inputs.suspiciousAction != 0 ||
                         inputs.nonMatchingAction != 0 || inputs.expressionAction != 0;
      if (links) {
        CEmailAddress* to = email->GetToCount() > 0 ? email->GetToAddress(0) : nullptr;
        ::SpamTestLinks(inputs, state.Slot(44), linkText, to != nullptr ? to->GetLocalPart() : nullptr, state.html,
                        &state.linkedImages, &result);
      }
      // Scripts are taken out after the popup and frame tests, which get the text with its scripts
      // still in place.
      RemoveScripts(text);
      if (result.CanApply(settings.badHtml)) {
        SpamTestBadHtml(state.Slot(49), settings.badHtml, text.GetTextOrEmpty(), &result);
      }
      SpamTestActiveX(state.Slot(53), settings.activeX, text.GetTextOrEmpty(), &result);
      // The table text is collected while the tags still mark the tables; after RemoveTags they
      // could not be found. It is added back on a new line, so its first word does not join the
      // last word of the body.
      CStr tableText;
      int32_t rowSpan = 0;
      ExtractTableText(text, tableText, &rowSpan);
      if (tableText.GetLength() > 0 && result.CanApply(settings.tableText)) {
        result.AddHit(state.Slot(54), settings.tableText, "xqzvxtablenon", nullptr, nullptr);
      }
      text.Append("\r\n");
      text.Append(tableText.GetTextOrEmpty());
      RemoveTags(text);
      RemoveMarkers(text, {"Received: from", "Message-ID: <", "X-Message-Info: "});
      text.CollapseWhitespace();
      // Second pass over the phrases, now on plain text with collapsed white space.
      CheckContentPhrases(text, state);
      if (!state.allowedByExpression && result.CanApply(settings.hashBuster)) {
        SpamTestHashBuster(state.Slot(30), settings.hashBuster, kRuleContentHashBuster, text.GetData(), &result);
      }
      BlankAfterBreakRun(text);
      text.DecodeHtmlLatinEntities(kHtmlFoldingTable);
      // Words split by these characters are joined before they are cut into tokens, so "fr-ee"
      // becomes "free". The slash and backslash are token separators, so left in place they would
      // split such a word in two.
      text.RemoveChars("\\/-");
      if (result.CanContinue()) {
        // The category agents learnt the words of the first maxTextLength bytes of each
        // training mail's cleaned text; the words scored are taken from the same span, so
        // that a long mail is not judged on words its kind of mail was never counted on.
        const int32_t learnt = categoryRoot != nullptr ? categoryRoot->maxTextLength : kCategoryMaxTextLength;
        TokenizeWords(text.GetTextOrEmpty(), std::min(text.GetLength(), learnt), result.GetTokenList(), true);
      }
      CheckDownloadedLinks(email, state);
      AddTickerTokens(text.GetTextOrEmpty(), &result);
      if (result.CanApply(settings.gappyText)) {
        SpamTestGappyText(state.Slot(35), settings.gappyText, text.GetTextOrEmpty(), kRuleContentGappy, &result);
      }
      if (result.CanApply(settings.numberText)) {
        SpamTestNumericalText(state.Slot(36), settings.numberText, text.GetTextOrEmpty(), &result);
      }
      if (result.CanContinue()) SpamTestMoney(state.Slot(37), kSpamActionWeight, text.GetTextOrEmpty(), &result);
      // The number and money tests above need the real digits, so this comes after them.
      text.CollapseChars("0123456789", '9');
      // What is measured is the text after all removals, so a body made up almost wholly of markup
      // counts as having no content. If there is no inline attachment to explain that, the e-mail
      // gets its own minimum of rule hits for scoring and a token that records the case.
      if (text.GetLength() < kContentMinimumBytes) {
        state.hasContent = false;
        if (email->FindFirstAttachment(kAttachInline) == nullptr) {
          state.minimumRuleHits = kMinimumRuleHitsContentless;
          result.CountRuleHit("xqzvxcontmissafterstrip", 1);
        }
      }
    }
  }
  const char* subject = email->GetSubject();
  if (subject == nullptr || *subject == 0) {
    if (text.GetLength() == 0 && result.CanApply(settings.contentMissing)) {
      result.AddHit(state.Slot(31), settings.contentMissing, "xqzvxcontentmissing",
                    "there was no valid content or subject", nullptr);
    }
    state.hasContent = false;
  }
}

// Works through the comma-separated "URLs" property of the e-mail and treats each downloaded page
// as a further body: phrases are matched on the raw page, then its words join the token list. The
// loop ends as soon as the result can no longer change, so an e-mail that is already decided
// causes no more downloads.
void CSpamBlocker::CheckDownloadedLinks(CEmail* email, CSpamCheckState& state) {
  const char* urls = email->GetProperty("URLs");
  if (urlDownloader == nullptr || urls == nullptr || *urls == 0) return;
  CStr list(urls);
  std::unique_ptr<CSZList> links = list.Tokenize(",", 4096, nullptr, false, true, false);
  for (int32_t i = 0; links != nullptr && i < links->GetCount() && result.CanContinue(); i++) {
    const char* link = links->GetAt(i);
    CStr* content = nullptr;
    const int32_t answer = urlDownloader->Fetch(link, &content);
    // A failed download is a hit only if its action can still apply. Otherwise it drops to the
    // next test, which skips the link without a trace.
    if (answer == kUrlFetchFailed && result.CanApply(settings.spamUrlDownloadFail)) {
      result.AddHit(state.Slot(60), settings.spamUrlDownloadFail, "xqzvxurldown",
                    "Contained URL that could not be downloaded", link);
      continue;
    }
    if (answer != kUrlFetchAvailable || content == nullptr || content->GetLength() == 0) continue;
    // The removals below change the text in place, so they work on a copy and leave the
    // downloader's content as it was.
    CStr page(*content);
    if (settings.spamUrlDownloadContentPhrase != 0) {
      CSpamActionMatcher* check = matchers[3].get();
      if (CheckExists(check)) {
        CStr report;
        const int32_t match = check->Match(page, &report, nullptr, GetLog());
        if (match == kSpamStateAllowed) state.allowedByExpression = true;
        if (match > 0) {
          result.AddHit(state.Slot(34), SpamStateToAction(match), kRuleContentBadPhrase, report.GetTextOrEmpty(),
                        nullptr);
        }
      }
      SpamTestDisallowedPhrase(state.Slot(34), settings.disallowExpressionsContentCheck, kRuleContentBadPhrase,
                               kSourceUpdatedPhrases, "URL downloaded contents",
                               expressionLists[kSpamExpressionContent].get(), page.GetTextOrEmpty(), &result);
    }
    // The clean-up starts only after the phrase checks, so those see the page as it was
    // downloaded, markup included.
    NormaliseHtmlBreaks(page);
    RemoveEmptyMarkup(page);
    RemoveInputTags(page);
    RemoveStyleBlocks(page);
    RemoveFrames(page);
    RemoveScripts(page);
    RemoveTags(page);
    page.CollapseWhitespace();
    TokenizeWords(page.GetTextOrEmpty(), page.GetLength(), result.GetTokenList(), true);
  }
}

// --- Attachments ---------------------------------------------------------------------------

void CSpamBlocker::CheckArchive(CMimePart* part, bool rar, CSpamCheckState& state) {
  // Only the first entry of an archive is examined. For RAR that is its name alone; for ZIP it is
  // the extension and then the text inside. Findings go to the attachment slot, and words go to
  // the rule-hit list.
  CStr data;
  // An empty part counts as a bad archive. One that is too large, or that fails to decode, is
  // passed over without a token.
  if (!ReadPartContent(part, kArchiveMaxBytes, data)) {
    if (part->GetContentLength() <= 0) result.CountRuleHit("xqzvxbadzip", 1);
    return;
  }
  // Declared before the archive objects, so it is destroyed after them and the path stays valid
  // for as long as an archive has the file open.
  CScopedTempFile file(nullptr);
  if (!EnsureProgramTempFolder() || !file.IsMade() || !WriteWhole(file.Path(), data)) return;
  CSpamActionMatcher* check = matchers[2].get();
  if (rar) {
    CRarArchive archive;
    if (archive.Open(file.Path()) != 0) {
      result.CountRuleHit("xqzvxbadzip", 1);
      return;
    }
    CXStr name;
    archive.GetCurrentName(name);
    archive.Close();
    if (name.GetLength() == 0) return;
    int32_t answer = 0;
    CStr report;
    // The whole name is matched here, while the ZIP branch below matches just the extension.
    // Without a configured check the answer stays 0, and the name is split into rule tokens
    // instead.
    if (CheckExists(check)) answer = check->Match(name.GetLength(), name.GetTextOrEmpty(), &report, nullptr, GetLog());
    if (answer > kSpamStateAllowed) {
      result.AddHit(state.Slot(46), SpamStateToAction(answer), "xqzvxattachments",
                    "forbidden file was attached in a rar", name.GetTextOrEmpty());
    } else if (answer == kSpamStateAllowed) {
      state.allowedByExpression = true;
    } else {
      TokenizeWords(name.GetTextOrEmpty(), name.GetLength(), result.GetRuleHitList(), false);
    }
    return;
  }
  CZipArchive archive;
  if (archive.Open(file.Path(), kZipOpenRead) != 0) {
    result.CountRuleHit("xqzvxbadzip", 1);
    return;
  }
  char* rawName = nullptr;
  const int32_t headerCode = archive.ReadFirstEntry(nullptr, &rawName);
  // The name is copied to a string before the buffer is released. The buffer is given back with
  // free, so ReadFirstEntry must allocate it with malloc.
  const std::string name = rawName != nullptr ? rawName : "";
  free(rawName);
  // A name without a dot has no extension to match or to choose a text extractor by, so a folder
  // entry such as "docs/" ends the check here.
  if (headerCode != 0 || name.find('.') == std::string::npos) return;
  const std::string extension = ExtensionOf(name.c_str());
  if (CheckExists(check)) {
    CStr report;
    const int32_t answer = check->Match(static_cast<int32_t>(extension.size()), extension.c_str(), &report, nullptr,
                                        GetLog());
    const int32_t action = SpamStateToAction(answer);
    if (answer != 0 && result.CanApply(action)) {
      result.AddHit(state.Slot(46), action, "xqzvxattachments", "forbidden file was attached in a zip", name.c_str());
    } else if (answer == kSpamStateAllowed) {
      state.allowedByExpression = true;
    }
  }
  // The entry is read up to a cap: a bomb gives its first bytes and no more.
  archive.SetExtractLimit(kArchiveEntryMaxBytes);
  CStr entry;
  archive.ReadCurrentEntryPieces([&entry](const char* bytes, int32_t length) {
    // The last piece is cut to the room that is left. With 1048000 bytes stored and a piece of
    // 1000 arriving, the room is 576, so 576 bytes are added, the cap of 1048576 is reached and
    // the false answer ends the reading.
    const int64_t room = kArchiveEntryMaxBytes - entry.GetLength();
    entry.AppendBytes(static_cast<int32_t>(std::min<int64_t>(room, length)), bytes);
    return entry.GetLength() < kArchiveEntryMaxBytes;
  });
  archive.Close();
  if (entry.GetLength() == 0) return;
  const bool pdfEntry = strcasecmp(extension.c_str(), ".pdf") == 0 || strcasecmp(extension.c_str(), ".fdf") == 0;
  CPdfConverter converter;
  converter.program = settings.pdfToTextProgram.GetTextOrEmpty();
  // Both converters replace the entry with its text in place. A type from which no text can be
  // taken ends the check here, so raw binary data is never split into words.
  if (pdfEntry ? !ConvertPdfToText(converter, entry) : !ExtractAttachmentText(extension.c_str(), entry, false)) {
    return;
  }
  SpamTestDisallowedPhrase(state.Slot(34), settings.disallowExpressionsContentCheck, kRuleContentBadPhrase,
                           kSourceUpdatedPhrases, pdfEntry ? "PDF contents" : "ZIP contents",
                           expressionLists[kSpamExpressionContent].get(), entry.GetTextOrEmpty(), &result);
  // Markup is dropped after the phrase check and before the words are taken. Converted PDF text
  // has no tags, so an angle bracket in it is real text and stays.
  if (!pdfEntry) entry.RemoveBracketed('<', '>');
  TokenizeWords(entry.GetTextOrEmpty(), entry.GetLength(), result.GetRuleHitList(), false);
}

void CSpamBlocker::CheckAttachments(CEmail* email, CSpamCheckState& state) {
  CSpamActionMatcher* check = matchers[2].get();
  // An allow list keeps the check useful even when its strongest action can no longer be applied,
  // because a match may still allow the e-mail.
  const bool checkApplies =
      CheckExists(check) && (check->HasAllowList() || result.CanApply(check->GetStrongestAction()));
  const bool imagesApply = result.CanApply(settings.images) || result.CanApply(settings.imageAttachments) ||
                           result.CanApply(settings.imageTypes);
  if ((imagesApply || checkApplies) && !state.allowedByExpression && !result.IsAllowed()) {
    CMatchExpr* contentExpressions = expressionLists[kSpamExpressionContent].get();
    const bool expressionsApply =
        contentExpressions != nullptr && result.CanApply(settings.disallowExpressionsContentCheck);
    for (CMimePart* part = email->FindFirstAttachment(0); part != nullptr;
         part = email->FindNextAttachment(part, 0)) {
      if (!checkApplies && !expressionsApply) break;
      const char* name = part->GetAttachmentName();
      const std::string extension = ExtensionOf(name);
      // The extension only has to contain the type, in any case of letters: ".PDF" and ".pdfx"
      // both take the PDF branch, and ".zipx" takes the archive branch.
      const std::string lower = SpamLowerCopy(extension);
      if (lower.find("pdf") != std::string::npos || lower.find("fdf") != std::string::npos) {
        // Set even when conversion is off or fails, since CheckContentlessAttachments needs to
        // know just that a PDF was there.
        state.pdf = true;
        CStr data;
        CPdfConverter converter;
        converter.program = settings.pdfToTextProgram.GetTextOrEmpty();
        // The cap works out at 131072 * 64 = 8388608 bytes, or 8 MiB, of encoded content.
        if (settings.pdfToText != 0 && ReadPartContent(part, kAttachmentReadBytes * 64, data)) {
          // The length is passed explicitly because a PDF may contain zero bytes; built from a
          // plain C string, the copy would end at the first one. It also keeps the original bytes
          // for the link search, as the conversion below overwrites data.
          const std::string raw(data.GetTextOrEmpty(), static_cast<size_t>(data.GetLength()));
          for (size_t at = raw.find("obj<</URI("); at != std::string::npos; at = raw.find("obj<</URI(", at + 1)) {
            // The ten bytes skipped are "obj<</URI(" itself, so the test starts at the first
            // character of the address.
            SpamTestDisallowedPhrase(state.Slot(74), settings.disallowExpressionsUrlCheck, kRuleUrlBadPhrase,
                                     kSourceUpdatedUrlPhrases, "PDF contents",
                                     expressionLists[kSpamExpressionUrl].get(), raw.c_str() + at + 10, &result);
          }
          if (ConvertPdfToText(converter, data)) {
            SpamTestDisallowedPhrase(state.Slot(34), settings.disallowExpressionsContentCheck,
                                     kRuleContentBadPhrase, kSourceUpdatedPhrases, "PDF contents",
                                     contentExpressions, data.GetTextOrEmpty(), &result);
            TokenizeWords(data.GetTextOrEmpty(), data.GetLength(), result.GetRuleHitList(), false);
          }
        }
      } else if (lower.find("zip") != std::string::npos || lower.find("rar") != std::string::npos) {
        state.archive = true;
        CheckArchive(part, lower.find("rar") != std::string::npos, state);
      } else {
        std::unique_ptr<CStr> head = part->ReadContent(0, kAttachmentReadBytes);
        if (head != nullptr && ExtractAttachmentText(extension.c_str(), *head, part->IsBase64())) {
          SpamTestDisallowedPhrase(state.Slot(34), settings.disallowExpressionsContentCheck, kRuleContentBadPhrase,
                                   kSourceUpdatedPhrases, "attachment contents", contentExpressions,
                                   head->GetTextOrEmpty(), &result);
          // The phrases were matched with the markup in place; the words are taken without it.
          head->RemoveBracketed('<', '>');
          TokenizeWords(head->GetTextOrEmpty(), head->GetLength(), result.GetRuleHitList(), false);
        }
      }
      if (name == nullptr || *name == 0) {
        // An attachment without a name cannot be matched by name, so its absence is a test of its
        // own, with its own action.
        if (result.CanApply(settings.attachNameMissing)) {
          result.AddHit(state.Slot(61), settings.attachNameMissing, "xqzvxatchname", "attachment missing name",
                        nullptr);
        }
        continue;
      }
      if (!checkApplies) continue;
      CStr report;
      const int32_t answer = check->Match(static_cast<int32_t>(std::strlen(name)), name, &report, nullptr, GetLog());
      const int32_t action = SpamStateToAction(answer);
      if (answer != 0 && answer != kSpamStateAllowed && result.CanApply(action)) {
        result.AddHit(state.Slot(46), action, "xqzvxattachments", report.GetTextOrEmpty(), nullptr);
      } else if (answer == kSpamStateAllowed) {
        result.AllowWithDetail(report.GetTextOrEmpty(), nullptr);
        state.allowedByExpression = true;
      }
      break;
    }
    CheckAttachedImages(email, state);
    CheckAttachedEmails(email, state);
  }
  // The count and area now hold the images of the body and the attached ones together, so this has
  // to follow both CheckText and CheckAttachedImages. They are weighed against the length of the
  // text left after stripping.
  if (result.CanApply(settings.images)) {
    SpamTestImageArea(state.Slot(43), settings.images, state.imageCount, state.imageArea, state.linkedImages,
                      state.text.GetLength(), &result);
  }
  // Comes last because it reads the type flags set by the loops above and the hasContent flag left
  // by CheckText.
  CheckContentlessAttachments(state);
}

void CSpamBlocker::CheckAttachedImages(CEmail* email, CSpamCheckState& state) {
  CMimePart* part = email->FindFirstAttachment(kAttachImages | kAttachInline);
  if (part == nullptr) return;
  // The first image or inline part alone decides the type flags; the loop below goes over every
  // part but does not touch them. At most one of the four flags becomes true.
  if (part->IsImageType()) {
    const int32_t kind = part->GetImageKind();
    state.gif = kind == 0;
    state.png = kind == 1;
    state.jpeg = kind == 2;
  } else {
    state.rtf = strcasecmp(ExtensionOf(part->GetAttachmentName()).c_str(), ".rtf") == 0;
  }
  CSpamActionMatcher* check = matchers[2].get();
  for (; part != nullptr; part = email->FindNextAttachment(part, kAttachImages | kAttachInline)) {
    // Tested again for each part, because an image test may settle the result. Allow entries in
    // the attachment matcher keep the loop going on an e-mail that is already blocked.
    if (!(result.CanContinue() || HasAllowEntries(check)) || state.allowedByExpression || result.IsAllowed()) break;
    SpamTestImagePart(state.Slot(43), settings.images, settings.imageAttachments, settings.imageTypes, part,
                      &state.imageCount, &state.imageArea, &result);
  }
}

// Looks one level down, at the attachments of each attached message, and matches their extensions
// against the attachment matcher. Parts that are not messages, and inner attachments without an
// extension, are skipped.
void CSpamBlocker::CheckAttachedEmails(CEmail* email, CSpamCheckState& state) {
  CSpamActionMatcher* check = matchers[2].get();
  if (!CheckExists(check)) return;
  for (CMimePart* part = email->FindFirstAttachment(kAttachMessages); part != nullptr;
       part = email->FindNextAttachment(part, kAttachMessages)) {
    if (!(result.CanContinue() || check->HasAllowList()) || state.allowedByExpression || result.IsAllowed()) return;
    if (!part->IsMessageRfc822()) continue;
    for (CMimePart* inner = part->FindFirstAttachment(0); inner != nullptr && result.CanContinue();
         inner = part->FindNextAttachment(inner, 0)) {
      const std::string extension = ExtensionOf(inner->GetAttachmentName());
      if (extension.empty()) continue;
      CStr report;
      const int32_t answer = check->Match(static_cast<int32_t>(extension.size()), extension.c_str(), &report,
                                          nullptr, GetLog());
      if (answer > kSpamStateAllowed) {
        result.AddHit(state.Slot(46), SpamStateToAction(answer), "xqzvxattachments", report.GetTextOrEmpty(),
                      nullptr);
      } else if (answer == kSpamStateAllowed) {
        result.Allow(report.GetTextOrEmpty());
        // This leaves only the inner loop. The test at the top of the outer loop then sees that
        // the e-mail is allowed and returns before another message is opened.
        break;
      }
    }
  }
}

// A PDF beside real content gives a different token from a PDF on its own. Without content the
// first matching type wins, so an e-mail with both a PDF and an archive is counted as PDF only.
// The PDF and archive cases just add a token, while the image and RTF cases need a configured
// action.
void CSpamBlocker::CheckContentlessAttachments(CSpamCheckState& state) {
  if (state.hasContent) {
    if (state.pdf) result.CountRuleHit("xqzvxpdf", 1);
    return;
  }
  if (state.pdf) {
    result.CountRuleHit("xqzvxpdfonly", 1);
  } else if (state.archive) {
    result.CountRuleHit("xqzvxziponly", 1);
  } else if (state.png && result.CanApply(settings.imagePngOnly)) {
    result.AddHit(state.Slot(77), settings.imagePngOnly, "xqzvxpngonly", "image png attached with no content", nullptr);
  } else if (state.gif && result.CanApply(settings.imageGifOnly)) {
    result.AddHit(state.Slot(78), settings.imageGifOnly, "xqzvxgifonly", "image gif attached with no content", nullptr);
  } else if (state.jpeg && result.CanApply(settings.imageJpgOnly)) {
    result.AddHit(state.Slot(79), settings.imageJpgOnly, "xqzvxjpgonly", "image jpg attached with no content", nullptr);
  } else if (state.rtf && result.CanApply(settings.imageRtfOnly)) {
    result.AddHit(state.Slot(80), settings.imageRtfOnly, "xqzvxrtfonly", "rtf file attached with no content", nullptr);
  }
}

// --- Links, SPF and the hive -------------------------------------------------------------------

void CSpamBlocker::CheckLinkCountries(CEmail* email, CSpamCheckState& state) {
  const char* hosts = email->GetProperty("URLHosts");
  CHostInfo* resolver = GetProcessHostInfo();
  if (settings.urlGeolocate == 0 || ipLocation == nullptr || hosts == nullptr || *hosts == 0 || resolver == nullptr) {
    return;
  }
  const char* code = email->GetProperty("ipcode");
  // The codes "uu" and "aa" are treated like a missing one: the mismatch test is skipped, but the
  // country lists still apply.
  const bool emailLocated = code != nullptr && *code != 0 && strcasecmp(code, "uu") != 0 && strcasecmp(code, "aa") != 0;
  CStr emailCountry(OrEmpty(code));
  // The index lookup gets the code in upper case. If no record is found, emailCountry keeps the
  // bare code, so the reason text still has something to show.
  if (emailLocated) {
    std::string upper(code);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (const CIPLocationRecord* record = ipLocation->GetLocation(ipLocation->GetIndexByCode(upper.c_str()))) {
      emailCountry.AssignCString(record->name.GetTextOrEmpty());
    }
  }
  CStr list(hosts);
  std::unique_ptr<CSZList> names = list.Tokenize(",", 4096, nullptr, false, true, false);
  for (int32_t i = 0; names != nullptr && i < names->GetCount(); i++) {
    const char* host = names->GetAt(i);
    // Hosts on the white list are skipped before the lookup, so they cost no DNS query.
    if (urlWhiteHosts != nullptr && urlWhiteHosts->FindText(host) >= 0) continue;
    SocketAddress address{};
    const int32_t found = resolver->GetHostByName(host, 0, &address, 0);
    // This answer is reported as a host that could not be resolved. Other failures are passed over
    // below without a hit.
    if (found == -4) {
      if (result.CanApply(settings.urlGeolocateFail)) {
        result.AddHit(state.Slot(59), settings.urlGeolocateFail, "xqzvxurlgeo",
                      "Contained URL host that could not be resolved", host);
      }
      continue;
    }
    if (found != 0) continue;
    int32_t index = 0;
    const auto* octets = reinterpret_cast<const uint8_t*>(&address.address);
    const uint32_t number = (uint32_t{octets[0]} << 24) | (uint32_t{octets[1]} << 16) | (uint32_t{octets[2]} << 8) |
                            uint32_t{octets[3]};
    if (ipLocation->LookupNumber(number, &index) != 0) continue;
    const CIPLocationRecord* location = ipLocation->GetLocation(index);
    if (location == nullptr) continue;
    const char* hostCode = location->code.GetTextOrEmpty();
    // The codes are compared without regard to case; the country names serve only for the reason
    // text.
    if (emailLocated && strcasecmp(code, hostCode) != 0 && result.CanApply(settings.urlGeolocateMismatch)) {
      CStr reason;
      reason.Format("Contained URL location %s did not match email location %s", location->name.GetTextOrEmpty(),
                    emailCountry.GetTextOrEmpty());
      result.AddHit(state.Slot(59), settings.urlGeolocateMismatch, "xqzvxurlgeo", reason.GetTextOrEmpty(), nullptr);
    }
    // The list number selects the effect: 0 adds a token for the pattern matcher, 1 blocks and 2
    // deletes. A list that is not configured matches nothing.
    auto listed = [&](int32_t which) {
      const CSZList* countries = urlCountries[static_cast<size_t>(which)].get();
      return countries != nullptr && countries->FindNoCase(hostCode) >= 0;
    };
    if (result.CanContinue() && listed(0)) result.CountRuleHit("xqzvxurlgeo", 1);
    CStr reason;
    reason.Format("contained URL hosted in %s", location->name.GetTextOrEmpty());
    if (listed(1) && result.CanApply(kSpamActionBlock)) {
      result.AddHit(state.Slot(59), kSpamActionBlock, "xqzvxurlgeo", reason.GetTextOrEmpty(), nullptr);
    }
    if (listed(2) && result.CanApply(kSpamActionDelete)) {
      result.AddHit(state.Slot(59), kSpamActionDelete, "xqzvxurlgeo", reason.GetTextOrEmpty(), nullptr);
    }
  }
}

// The SPF verdict is not worked out here. The result and the action to take are both read from
// properties already set on the e-mail, so they must be in place before this call.
void CSpamBlocker::CheckSpf(CEmail* email, CSpamCheckState& state) {
  const char* spf = email->GetProperty("spf");
  if (settings.spfEnable == 0 || spf == nullptr || *spf == 0) return;
  const int32_t action = ParseSpamAction(email->GetProperty("spfaction"));
  if (action != kSpamActionNone && result.CanApply(action)) {
    result.AddHit(state.Slot(81), action, "xqzvxspf", "SPF", spf);
  }
}

void CSpamBlocker::CheckHive(CEmail* email, CSpamCheckState& state) {
  if (settings.honeypot == 0 || localHive == nullptr) return;
  // Each row ties one kind of hive check to its setting, its two name formats and its counter. Bee
  // 0x1f matched by IP address is written "ip1f" from the local hive and "ipg1f" from the global
  // one.
  struct Table {
    int32_t flag;
    int32_t action;
    const char* local;
    const char* global;
    int32_t counter;
  };
  const Table tables[] = {{kHiveCheckIp, settings.honeypotIp, "ip%x", "ipg%x", kSpamCounterHoneyIpMatch},
                          {kHiveCheckSubject, settings.honeypotSubject, "sbj%x", "sbjg%x", kSpamCounterHoneySubjectMatch},
                          {kHiveCheckImage, settings.honeypotImage, "img%x", "imgg%x", kSpamCounterHoneyImageMatch},
                          {kHiveCheckContent, settings.honeypotContent, "cnt%x", "cntg%x", kSpamCounterHoneyContentMatch}};
  int32_t flags = 0;
  for (const Table& table : tables) {
    // A kind with no action is not asked for at all. The subject is asked for only if its action
    // can still apply to this e-mail.
    if (table.action != 0 && (table.flag != kHiveCheckSubject || result.CanApply(table.action))) flags |= table.flag;
  }
  if (flags == 0) return;
  int32_t answer = kHiveNoDecision;
  for (CHoneypotHive* hive : {localHive.get(), globalHive.get()}) {
    // The local hive is asked first. The global one gets its turn only when the local hive is
    // there but comes to no decision; any other answer settles it.
    if (hive == nullptr || answer != kHiveNoDecision) continue;
    int32_t stage = 0;
    uint32_t bee = 0;
    answer = hive->Check(flags, email, &stage, &bee, 0);
    if (answer != kHiveHit) continue;
    const bool global = hive == globalHive.get();
    CStr beeText;
    int32_t action = 0;
    bool known = false;
    for (const Table& table : tables) {
      // The stage reported by the hive is the flag of the kind that matched, and it picks the row
      // for the name, action and counter.
      if (table.flag != stage) continue;
      beeText.Format(global ? table.global : table.local, bee);
      action = table.action;
      Count(table.counter);
      known = true;
    }
    if (!known) beeText.Format("%x", bee);
    if (CLogFile* log = GetLog()) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Honey pot matched email '%s', bee %s",
                  state.displaySubject.GetTextOrEmpty(), beeText.GetTextOrEmpty());
    }
    result.AddHit(state.Slot(62), action, "xqzvxhoney", "Honeypot bee matched email", beeText.GetTextOrEmpty());
  }
}

// --- Pattern matcher ---------------------------------------------------------------------------

void CSpamBlocker::ScorePatterns(CEmail* email, CSpamCheckState& state) {
  int32_t score = -1;
  if (result.HasRuleHits()) {
    SpamTestAttachmentTypes(state.Slot(66), kSpamActionWeight, email, &result);
    SpamTestEmailAttached(state.Slot(67), kSpamActionWeight, email, &result);
    SpamTestDaylight(state.Slot(72), kSpamActionWeight, email, &result);
    if (result.CanContinue() && !result.IsAllowed() && !state.allowedByExpression) {
      // The cast reads the slot storage as an array of CTestHit, so the slots must keep that
      // layout.
      AddTestHitTokens(reinterpret_cast<const CTestHit*>(state.slots.data()), &result);
    }
    CTokenTable* rules = result.GetRuleHitList();
    // The minimum is compared before the merge below, so body words cannot lift an e-mail over it.
    // The tokens of the test hits were added just above and do count.
    if (rules->GetEntryCount() >= state.minimumRuleHits && settings.patternMatchEnable != 0 &&
        categoryRoot != nullptr) {
      rules->MergeFrom(*result.GetTokenList());
      CStr category;
      int32_t action = 0;
      float percent = -1;
      {
        // The descent starts at the mark threshold: every category that can act on it.
        CSingleLock hold(&memberLock, 1);
        if (categoryRoot->GetWeights() != nullptr) {
          percent = categoryRoot->Classify(nonSpamAgent.get(), nonSpamCustomAgent.get(), settings.patternMatchWords,
                                           rules, static_cast<float>(settings.spamMarkThreshold), category, action);
        }
      }
      // The fraction is cut off, not rounded: 89.9 becomes 89 and does not reach a mark threshold
      // of 90. If the categories have no weights, percent is still -1 and so is the score.
      score = static_cast<int32_t>(percent);
      if (score >= settings.spamMarkThreshold) {
        CStr reason;
        reason.Format("pattern matched '%s'", category.GetLength() > 0 ? category.GetTextOrEmpty() : "Spam");
        // With no category name, or with action 2, the score picks the step. Given thresholds of
        // 50 to mark, 80 to block and 95 to delete, 50 to 80 marks, 81 to 95 blocks and 96
        // deletes, since the two upper limits must be exceeded. A named category with action 1
        // marks whatever the score.
        if (category.GetLength() == 0 || action == 2) {
          if (score > settings.spamDeleteThreshold) result.Delete(reason.GetTextOrEmpty(), nullptr);
          else if (score > settings.patternMatchThreshold) result.Block(reason.GetTextOrEmpty(), nullptr);
          else result.Mark(reason.GetTextOrEmpty(), nullptr);
        } else if (action == 1) {
          result.Mark(reason.GetTextOrEmpty(), nullptr);
        }
      }
    }
  }
  state.score = score;
  CStr match("NA");
  // A score of 87 is written as "87%", and an e-mail that was not scored keeps "NA". Zero is a
  // real score and gives "0%".
  if (score > -1) match.Format("%ld%%", static_cast<long>(score));
  email->SetProperty("match", match.GetTextOrEmpty());
  SetScoreHeaders(email, score);
  // Cleared last, because the classification above reads these tokens.
  result.ClearRuleHits();
}
