// The heuristic tests on the sender and recipient addresses: blank-looking, strange,
// undisclosed and numerical senders, Reply-To mismatches, personal display names, and
// whether the sender's domain fits the country of the client's address.
//
// Interface (calling convention of spam_tests.h: slot, action, inputs, result):
//   SpamTestSenderBlank(email first, envelope sender), SpamTestSenderPattern(address,
//   threshold, sender agent, non-spam sender agent), SpamTestBoundaryPattern(boundary,
//   threshold, content agent, non-spam content agent) -> the score or 0,
//   SpamTestRecipientsDisplayed(email), SpamTestRecipientsNoMatch(email),
//   SpamTestSenderStrange(local part), SpamTestReplyToMismatch(replyTo, from),
//   SpamTestSenderUndisclosed(address, display name), SpamTestSenderNumerical(local
//   part, domain), SpamTestProperNamesFrom / SpamTestProperNamesTo(names, slot, action,
//   display name), SenderDomainMismatchesCountry(domain, country code) -> bool.
//
// Security: every text comes from the envelope or the header of mail; it is only read.
#ifndef MAILSERVER_SPAM_SPAM_SENDER_TESTS_H
#define MAILSERVER_SPAM_SPAM_SENDER_TESTS_H

#include <cstdint>

#include "mailserver/spam/spam_check_result.h"

class CContentPatternAgent;
class CEmail;
class CPatternAgent;
class CSenderPatternAgent;
class CWordSet;

// The internet-provider word whose senders' numbered addresses are ordinary.
inline constexpr char kProviderDomainWord[] = "btinternet";

// Senders the sender-pattern test leaves alone: one domain and two addresses.
inline constexpr char kSenderPatternExcludedDomain[] = "paypal.com";
inline constexpr const char* kSenderPatternExcludedAddresses[] = {"no-reply@accounts.google.com",
                                                                  "notifications@github.com"};

// An empty envelope sender, unless the e-mail is what RFC 5321 4.5.5 and RFC 3834 send
// with one: a delivery or disposition report, an automatic reply, a bounce.
void SpamTestSenderBlank(CEmail* email, CSpamTestSlot* slot, int32_t action, const char* sender,
                         CSpamCheckResult* result);
void SpamTestSenderPattern(CSpamTestSlot* slot, int32_t action, const char* address, int32_t threshold,
                           CSenderPatternAgent* agent, CPatternAgent* nonSpamAgent, CSpamCheckResult* result);
int32_t SpamTestBoundaryPattern(CSpamTestSlot* slot, int32_t action, const char* boundary, int32_t threshold,
                                CContentPatternAgent* agent, CPatternAgent* nonSpamAgent, CSpamCheckResult* result);
void SpamTestRecipientsDisplayed(CSpamTestSlot* slot, int32_t action, CEmail* email, CSpamCheckResult* result);
void SpamTestRecipientsNoMatch(CSpamTestSlot* slot, int32_t action, CEmail* email, CSpamCheckResult* result);
void SpamTestSenderStrange(CSpamTestSlot* slot, int32_t action, const char* localPart, CSpamCheckResult* result);
void SpamTestReplyToMismatch(CSpamTestSlot* slot, int32_t action, const char* replyTo, const char* from,
                             CSpamCheckResult* result);
void SpamTestSenderUndisclosed(CSpamTestSlot* slot, int32_t action, const char* address, const char* displayName,
                               CSpamCheckResult* result);
void SpamTestSenderNumerical(CSpamTestSlot* slot, int32_t action, const char* localPart, const char* domain,
                             CSpamCheckResult* result);
void SpamTestProperNamesFrom(const CWordSet* names, CSpamTestSlot* slot, int32_t action, const char* displayName,
                             CSpamCheckResult* result);
void SpamTestProperNamesTo(const CWordSet* names, CSpamTestSlot* slot, int32_t action, const char* displayName,
                           CSpamCheckResult* result);
bool SenderDomainMismatchesCountry(const char* domain, const char* code);

// The To and Cc addresses as the recipient tests count them, the proper-names test run on
// each display name on the way: addresses that are not empty; later ones that continue a
// harvested run begun by the first (recipient_likeness.h: stems of a dictionary run, the
// first's local part at sorted sites, and at unrelated sites when the run has stems);
// those with a display name other than the address; and those whose address or name says
// "Undisclosed".
struct CRecipientCounts {
  int32_t valid = 0;
  int32_t similar = 0;
  int32_t named = 0;
  int32_t undisclosed = 0;
};
CRecipientCounts CountRecipients(CEmail* email, const CWordSet* names, CSpamTestSlot* namesSlot,
                                 CSpamCheckResult* result);

#endif  // MAILSERVER_SPAM_SPAM_SENDER_TESTS_H
