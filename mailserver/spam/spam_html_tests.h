// The heuristic tests on the HTML and body text of an e-mail: markup that runs code or
// hides text (ActiveX objects, pop-ups, inline frames, image maps, unknown tags,
// invisible fonts, hidden spans), ASCII-art images, and the text preparations that turn
// HTML line breaks, tables and document attachments into plain text for later tests.
//
// Interface (calling convention of spam_tests.h: slot, action, inputs, result):
//   GetBodyTexts(email, html, plain, &level) -> true for a multipart e-mail;
//   IsHtmlContent(email, html) -> whether the text the content tests read is HTML;
//   SpamTestContentMismatch(html, plain): the HTML and plain texts tell different things
//     (its word sample is seeded from the plain text, so a mail always scores the same);
//   SpamTestContentMissingPart(email): an alternative without its other half;
//   SpamTestActiveX, SpamTestBadHtml, SpamTestImageMap, SpamTestPopup, SpamTestIFrame;
//   SpamTestFonts (blanks invisible text in place), IsSimilarColour, AddColourToken;
//   SpamTestAsciiArt;
//   NormaliseHtmlBreaks, RemoveEmptyMarkup, RemoveHiddenSpans (in place);
//   ExtractTableText(content, out, &rowSpan);
//   ExtractAttachmentText(extension, content, base64): document attachments to words.
//
// Security: every text here comes from mail. The scans are forward only and bounded by
// the text; nothing is run or fetched.
#ifndef MAILSERVER_SPAM_SPAM_HTML_TESTS_H
#define MAILSERVER_SPAM_SPAM_HTML_TESTS_H

#include <cstdint>

#include "mailserver/spam/spam_check_result.h"
#include "shared/base/strings/str.h"

class CEmail;
class CTokenTable;

bool GetBodyTexts(CEmail* email, CStr& html, CStr& plain, int32_t* level);
// The content tests read the HTML text when there is one: it is HTML when the e-mail is
// text/html or that text came from an HTML part. A multipart e-mail whose text is plain
// (a plain message with a patch or a photo attached) is not HTML for being multipart.
bool IsHtmlContent(CEmail* email, const CStr& html);
void SpamTestContentMismatch(CSpamTestSlot* slot, int32_t action, const CStr& html, const CStr& plain,
                             CSpamCheckResult* result);
void SpamTestContentMissingPart(CSpamTestSlot* slot, int32_t action, CEmail* email, CSpamCheckResult* result);

void SpamTestActiveX(CSpamTestSlot* slot, int32_t action, const char* html, CSpamCheckResult* result);
void SpamTestBadHtml(CSpamTestSlot* slot, int32_t action, const char* html, CSpamCheckResult* result);
void SpamTestImageMap(CSpamTestSlot* slot, int32_t action, const char* html, CSpamCheckResult* result);
void SpamTestPopup(CSpamTestSlot* slot, int32_t action, const char* text, CSpamCheckResult* result);
void SpamTestIFrame(CSpamTestSlot* slot, int32_t action, const char* text, CSpamCheckResult* result);

void SpamTestFonts(CSpamTestSlot* slot, int32_t action, CStr& content, bool enabled, CSpamCheckResult* result);
bool IsSimilarColour(const char* first, const char* second);
// Counts prefix + cleaned colour in the table; the table's answer (0 when nothing added).
int32_t AddColourToken(CStr& out, int32_t prefixLength, const char* prefix, const char* colour,
                       CTokenTable* table);

void SpamTestAsciiArt(CSpamTestSlot* slot, int32_t action, bool needPre, const CStr& content,
                      CSpamCheckResult* result);

void NormaliseHtmlBreaks(CStr& content);
void RemoveEmptyMarkup(CStr& content);
bool RemoveHiddenSpans(CStr& content);
void ExtractTableText(const CStr& content, CStr& out, int32_t* rowSpan);

// True when the extension (with its dot) names a document; the content is then replaced
// by its words, one per line.
bool ExtractAttachmentText(const char* extension, CStr& content, bool base64);

#endif  // MAILSERVER_SPAM_SPAM_HTML_TESTS_H
