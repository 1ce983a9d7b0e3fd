// The heuristic tests on the subject and the body text: runs of blanks or punctuation,
// hash-buster padding, gappy text ("v.i.a.g.r.a"), look-alike digits, money amounts,
// hidden comments, stock tickers, personal names in greetings and signatures, quoted
// original messages, and the shape tokens of the subject and of the line layout.
//
// Interface (calling convention of spam_tests.h: slot, action, inputs, result):
//   SpamTestSubjectSpaces, SpamTestSubjectNonAlpha (both on the subject as
//     SpamSubjectText gives it: unfolded, UTF-8), SpamTestSubjectPunctuation;
//   SpamTestHashBuster (blanks the padding in the caller's text), SpamTestGappyText,
//   SpamTestNumericalText, SpamTestMoney, SpamTestComment;
//   AddSubjectShapeTokens, FindStockTicker, AddTickerTokens;
//   SpamTestProperNamesBody, SpamTestProperNamesFooter;
//   SpamTestOriginalMessage -> the quoted block or null, FindQuotedHeaderBlock;
//   SpamTestChainFresh, SpamTestSubjectInEmail (on the quoted block of an e-mail);
//   AddLineShapeToken (the line layout of the plain body as one "st_" token);
//   MakeShapeToken(count, lengths, out) -> true when a token was made.
//
// Security: texts come from mail. Every regular expression runs on CRegExp, whose step
// allowance ends a hostile search, so no text can stall the processor.
#ifndef MAILSERVER_SPAM_SPAM_TEXT_TESTS_H
#define MAILSERVER_SPAM_SPAM_TEXT_TESTS_H

#include <cstdint>

#include "mailserver/spam/spam_check_result.h"
#include "shared/base/strings/str.h"

class CWordSet;

inline constexpr char kRuleSubjectHashBuster[] = "xqzvxsubjhashbuster";
inline constexpr char kRuleContentHashBuster[] = "xqzvxconthashbuster";
inline constexpr char kRuleSubjectGappy[] = "xqzvxsubjgappy";
inline constexpr char kRuleContentGappy[] = "xqzvxcontgappy";

void SpamTestSubjectSpaces(CSpamTestSlot* slot, int32_t action, int32_t runLength, const char* subject,
                           CSpamCheckResult* result);
// A run of characters (UTF-8, each a grapheme cluster) that are neither letters, digits
// or combining marks of any script, nor white space or sentence ends ('?', '.', '!' and
// their forms in other scripts), nor emoji (one each, however many code points write it)
// or symbols beyond ASCII: the ASCII symbols and punctuation a spammer strings together,
// never the words of a language or the pictures a writer adds to them.
void SpamTestSubjectNonAlpha(CSpamTestSlot* slot, int32_t action, int32_t runLength, const char* subject,
                             CSpamCheckResult* result);
void SpamTestSubjectPunctuation(CSpamTestSlot* slot, int32_t action, const char* subject, CSpamCheckResult* result);
void SpamTestHashBuster(CSpamTestSlot* slot, int32_t action, const char* rule, char* text, CSpamCheckResult* result);
void SpamTestGappyText(CSpamTestSlot* slot, int32_t action, const char* text, const char* rule,
                       CSpamCheckResult* result);
void SpamTestNumericalText(CSpamTestSlot* slot, int32_t action, const char* text, CSpamCheckResult* result);
void SpamTestMoney(CSpamTestSlot* slot, int32_t action, const char* text, CSpamCheckResult* result);
// An HTML comment inside a word ("vi<!--x-->agra"), which splits the word for filters;
// a comment between tags is a template's marker, not a sign.
void SpamTestComment(CSpamTestSlot* slot, int32_t action, const char* text, CSpamCheckResult* result);

void AddSubjectShapeTokens(const char* subject, CSpamCheckResult* result);
bool FindStockTicker(const char* text, CStr& symbol);
void AddTickerTokens(const char* text, CSpamCheckResult* result);

void SpamTestProperNamesBody(const CWordSet* names, CSpamTestSlot* slot, int32_t action, const char* text,
                             CSpamCheckResult* result);
void SpamTestProperNamesFooter(const CWordSet* names, CSpamTestSlot* slot, int32_t action, const char* text,
                               CSpamCheckResult* result);

const char* SpamTestOriginalMessage(CSpamTestSlot* slot, int32_t action, const CStr& text, CSpamCheckResult* result);
const char* FindQuotedHeaderBlock(const CStr& text, const char* marker, const char* toLabel, const char* fromLabel,
                                  const char* sentLabel, const char* subjectLabel);

// The tests on a quoted original message (the block SpamTestOriginalMessage found): its
// "Sent: " date within five days of the e-mail's own, and its "Subject: " the e-mail's.
class CEmail;
void SpamTestChainFresh(CSpamTestSlot* slot, int32_t action, CEmail* email, const char* block,
                        CSpamCheckResult* result);
void SpamTestSubjectInEmail(CSpamTestSlot* slot, int32_t action, CEmail* email, const char* block,
                            CSpamCheckResult* result);

void AddLineShapeToken(CEmail* email, CSpamCheckResult* result);
bool MakeShapeToken(int32_t count, const int32_t* lengths, CStr& token);

// The subject in the form the pattern matcher and the "Subject" check see (spam_subject_
// normalise.cpp): one line, the recipient's address, local part or domain as "<email>",
// "<userpart>" or "<domain>", reply and forward prefixes unified, digits as 'N', long
// subjects cut at a blank. True when the recipient was found in it.
class CEmailAddress;
bool NormaliseSubjectForTokens(CEmailAddress* recipient, CStr& subject);

#endif  // MAILSERVER_SPAM_SPAM_TEXT_TESTS_H
