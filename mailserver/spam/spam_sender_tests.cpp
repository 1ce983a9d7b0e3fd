// The sender and recipient address tests of the spam check.
#include "mailserver/spam/spam_sender_tests.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "mailserver/spam/ngram_pattern_agents.h"
#include "mailserver/spam/recipient_likeness.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/email/text/word_set.h"

namespace {

// Takes an unsigned byte because 0xFF and 0xA3 would never compare equal to a signed char.
bool IsInvalidSenderByte(unsigned char c) {
  if (c >= 0x01 && c <= 0x1F) return c != 0x1E;
  // The zero check is needed because strchr also finds the string's terminator, which would make a
  // zero byte look listed.
  return c == 0xFF || c == 0xA3 || (c != 0 && strchr("<>()[]\";:@%!$^*{}~#?", c) != nullptr);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Mail that the null reverse-path is meant for says what it is: a report (RFC 6522:
// delivery status RFC 3464, disposition notification RFC 8098, feedback) is a
// multipart/report, and an automatic reply carries Auto-Submitted with a value other
// than "no" (RFC 3834 5).
bool IsMachineNotice(CEmail* email) {
  if (IsMultipartReportType(email->GetContentType())) return true;
  static const char kAutoSubmitted[] = "Auto-Submitted:";
  const char* value = email->FindHeaderValue(sizeof kAutoSubmitted - 1, kAutoSubmitted);
  if (value == nullptr) return false;
  value += std::strspn(value, " \t\r\n");
  // The keyword ends at a blank, a semicolon or a comment. "auto-replied (vacation)" gives 12
  // characters and counts as a notice, while "no; x" gives "no" and does not.
  const size_t length = std::strcspn(value, " \t\r\n;(");
  return length > 0 && !(length == 2 && strncasecmp(value, "no", 2) == 0);
}

// The display name's first word, or else everything after its first blank, in the set.
bool IsPersonName(const CWordSet* names, const char* displayName) {
  // For "Anna Maria Smith" the set is asked for "Anna" and then for "Maria Smith"; for "Smith,
  // Anna" it is asked for "Smith," and then "Anna". A single word gets one lookup.
  if (names == nullptr || displayName == nullptr || *displayName == 0) return false;
  const char* blank = strchr(displayName, ' ');
  std::string first = blank != nullptr ? std::string(displayName, blank) : std::string(displayName);
  if (names->Contains(first.c_str())) return true;
  return blank != nullptr && names->Contains(blank + 1);
}

// The comparison is exact, so callers must pass the label in lower case.
bool InList(const std::string& label, std::initializer_list<const char*> list) {
  for (const char* entry : list) {
    if (label == entry) return true;
  }
  return false;
}

// The country codes "cc" and "tv" are listed too, so SenderDomainMismatchesCountry looks at the
// label before them instead of treating them as a country.
bool IsGenericTopLevel(const std::string& label) {
  return InList(label, {"com", "net", "org", "edu", "gov", "mil", "int", "biz", "info", "name", "pro", "aero", "arpa",
                        "cat", "cc", "coop", "jobs", "mobi", "museum", "nato", "travel", "tv"});
}

bool IsEuropeanUnionCode(const std::string& code) {
  return InList(code, {"be", "bg", "cz", "dk", "de", "ee", "ie", "el", "es", "fr", "it", "cy", "lv", "lt",
                       "lu", "hu", "mt", "nl", "at", "pl", "ro", "si", "sk", "fi", "se", "eu"});
}

bool IsExcludedPatternSender(const char* address) {
  // The leading "@" ties the match to the start of the domain, so a longer domain that merely ends
  // in the excluded name is not exempt.
  const std::string domain = std::string("@") + kSenderPatternExcludedDomain;
  if (StrFindNoCaseForwarder(address, domain.c_str()) != nullptr) return true;
  for (const char* excluded : kSenderPatternExcludedAddresses) {
    if (strcasecmp(address, excluded) == 0) return true;
  }
  return false;
}

bool ContainsNoCase(const char* text, const char* part) {
  return text != nullptr && part != nullptr && StrFindNoCaseForwarder(text, part) != nullptr;
}

// A To or Cc address's domain that the recipient or the sender's domain contains.
bool DomainMatches(CEmailAddress* address, const char* recipient, const char* senderDomain) {
  const char* domain = address != nullptr ? address->GetDomain() : nullptr;
  if (domain == nullptr || *domain == 0) return false;
  return ContainsNoCase(recipient, domain) || ContainsNoCase(senderDomain, domain);
}

}  // namespace

void SpamTestSenderBlank(CEmail* email, CSpamTestSlot* slot, int32_t action, const char* sender,
                         CSpamCheckResult* result) {
  if (sender != nullptr && *sender != 0) return;
  // Bounces, automatic replies and reports legitimately travel with an empty sender. Without an
  // e-mail to examine no exemption can apply, and the blank sender is a hit.
  if (email != nullptr &&
      (email->IsAutoReplySubject() != 0 || email->IsBounce(1) != 0 || IsMachineNotice(email))) {
    return;
  }
  result->AddHit(slot, action, "xqzvxsenderblank", "the sender email address is blank", nullptr);
}

void SpamTestSenderPattern(CSpamTestSlot* slot, int32_t action, const char* address, int32_t threshold,
                           CSenderPatternAgent* agent, CPatternAgent* nonSpamAgent, CSpamCheckResult* result) {
  // A threshold of 100 or more turns the test off before any scoring is done.
  if (address == nullptr || *address == 0 || agent == nullptr || nonSpamAgent == nullptr || threshold >= 100) return;
  if (IsExcludedPatternSender(address)) return;
  // The cast drops the fraction and the comparison is strict, so with a threshold of 90 a score of
  // 0.905 becomes 90 and is no hit.
  const int32_t score = static_cast<int32_t>(agent->ScoreText(address, nonSpamAgent) * 100);
  if (score > threshold) {
    result->AddHit(slot, action, "xqzvxsenderbayes", "the sender email address matched the neural matcher", nullptr);
  }
}

// Returns the percentage even when it adds no hit, and 0 when nothing was scored, so 0 may mean
// either a low score or a skipped test.
int32_t SpamTestBoundaryPattern(CSpamTestSlot* slot, int32_t action, const char* boundary, int32_t threshold,
                                CContentPatternAgent* agent, CPatternAgent* nonSpamAgent, CSpamCheckResult* result) {
  if (boundary == nullptr || *boundary == 0 || agent == nullptr || nonSpamAgent == nullptr || threshold >= 100 ||
      !result->CanApply(action)) {
    return 0;
  }
  const int32_t score = static_cast<int32_t>(agent->ScoreText(boundary, nonSpamAgent) * 100);
  if (score > threshold) {
    result->AddHit(slot, action, "xqzvxboundarybayes", "the email content structure matched the neural matcher",
                   nullptr);
  } else if (score > threshold * 5 / 6) {
    // This is the band just below the threshold: 90 * 5 / 6 is 75, so scores from 76 to 90 land
    // here and add weight without a reason text. Multiplying first matters, as 5 / 6 alone is 0 in
    // integers.
    result->AddHit(slot, kSpamActionWeight, "xqzvxboundarybayes", nullptr, nullptr);  // a token only
  }
  return score;
}

void SpamTestRecipientsDisplayed(CSpamTestSlot* slot, int32_t action, CEmail* email, CSpamCheckResult* result) {
  if (email == nullptr) return;
  const int32_t count = email->GetToCount();
  for (int32_t i = 0; i < count; i++) {
    CEmailAddress* to = email->GetToAddress(i);
    if (to == nullptr) continue;
    const char* name = to->GetDisplayName();
    const char* address = to->GetAddress();
    // A display name holding an "@" is taken for a repeated address, not a real name. The first To
    // entry with a real name settles the test, so there is at most one hit.
    if (name != nullptr && *name != 0 && address != nullptr && *address != 0 && std::strchr(name, '@') == nullptr) {
      result->AddHit(slot, action, "xqzvxrecipientsdisplayed", nullptr, nullptr);
      return;
    }
  }
}

void SpamTestRecipientsNoMatch(CSpamTestSlot* slot, int32_t action, CEmail* email, CSpamCheckResult* result) {
  if (email == nullptr) return;
  const int32_t recipients = email->GetRecipientCount();
  const int32_t toCount = email->GetToCount();
  const int32_t ccCount = email->GetCcCount();
  const char* sender = email->GetSenderAddress();
  // The domain is asked for only when there is a sender; otherwise the comparison rests on the
  // recipients alone.
  const char* senderDomain = sender != nullptr && *sender != 0 ? email->GetSenderDomain() : nullptr;
  bool unmatched = true;
  // One matching pair anywhere clears the whole message, and the flag in each loop condition stops
  // all the loops at once.
  for (int32_t r = 0; r < recipients && unmatched; r++) {
    const char* recipient = email->GetRecipient(r);
    for (int32_t i = 0; i < toCount && unmatched; i++) {
      if (DomainMatches(email->GetToAddress(i), recipient, senderDomain)) unmatched = false;
    }
    for (int32_t i = 0; i < ccCount && unmatched; i++) {
      if (DomainMatches(email->GetCcAddress(i), recipient, senderDomain)) unmatched = false;
    }
  }
  // With no envelope recipients or no To addresses there is nothing to contradict, so mail that
  // has only Cc addresses is never reported.
  if (recipients == 0 || toCount == 0 || !unmatched) return;
  // 13 is the length of "Mailing-List:" with its colon.
  const char* list = email->FindHeaderValue(13, "Mailing-List:");
  if (list != nullptr && *list != 0) {
    while (*list == ' ' || *list == '\t') ++list;
    // Only a header with some text excuses the mismatch; an empty or blank one does not.
    if (*list != 0 && *list != '\r' && *list != '\n') return;
  }
  result->AddHit(slot, action, "xqzvxrecipientsnomatch", "Rcpt:To/CCc don't match", nullptr);
}

// Expects the part before the "@" only: that sign is itself in the refused set, so a whole address
// would always be a hit.
void SpamTestSenderStrange(CSpamTestSlot* slot, int32_t action, const char* localPart, CSpamCheckResult* result) {
  if (localPart == nullptr) return;
  for (const char* at = localPart; *at != 0; ++at) {
    if (IsInvalidSenderByte(static_cast<unsigned char>(*at))) {
      result->AddHit(slot, action, "xqzvxsenderstrange", "the sender email address contains invalid characters",
                     nullptr);
      return;
    }
  }
}

void SpamTestReplyToMismatch(CSpamTestSlot* slot, int32_t action, const char* replyTo, const char* from,
                             CSpamCheckResult* result) {
  // A missing address on either side is no mismatch, so mail without a reply address passes.
  if (replyTo == nullptr || from == nullptr || *replyTo == 0 || *from == 0) return;
  if (strcasecmp(replyTo, from) != 0)
    result->AddHit(slot, action, "xqzvxsenderreplymatch",
                   "the sender email address does not match the reply to address", nullptr);
}

void SpamTestSenderUndisclosed(CSpamTestSlot* slot, int32_t action, const char* address, const char* displayName,
                               CSpamCheckResult* result) {
  // A missing address counts as undisclosed here, so a blank sender can hit this test as well as
  // SpamTestSenderBlank. The 11 is the length of "Undisclosed", which makes this a prefix match.
  bool undisclosed = address == nullptr || *address == 0 || strncasecmp(address, "Undisclosed", 11) == 0 ||
                     (displayName != nullptr && strncasecmp(displayName, "Undisclosed", 11) == 0);
  if (undisclosed)
    result->AddHit(slot, action, "xqzvxsenderundisclosed", "the sender email address is 'Undisclosed'", nullptr);
}

// Digits are accepted only as one run of at most six at the end of the local part: "anna1985"
// passes, while "4anna", "an4na", "a1b22" and "anna1234567" are hits.
void SpamTestSenderNumerical(CSpamTestSlot* slot, int32_t action, const char* localPart, const char* domain,
                             CSpamCheckResult* result) {
  if (localPart == nullptr || domain == nullptr) return;
  // Addresses at such a provider are exempt whatever digits they hold.
  if (strcasestr(domain, kProviderDomainWord) != nullptr) return;
  size_t length = strlen(localPart);
  bool hit = false;
  if (length > 0 && IsDigit(localPart[0])) {
    hit = true;
  } else if (length > 0) {
    size_t digits = 0;
    size_t lastDigit = std::string::npos;
    for (size_t index = 0; index < length; ++index) {
      if (IsDigit(localPart[index])) {
        ++digits;
        lastDigit = index;
      }
    }
    // A last digit that is not the last character means digits inside the name, as in "an4na".
    if (digits > 0 && lastDigit != length - 1) {
      hit = true;
    } else if (digits > 0) {
      size_t trailing = 0;
      // Stopping above index 0 loses nothing, because a leading digit was already handled, and it
      // keeps the unsigned index from wrapping.
      for (size_t index = length - 1; index > 0 && IsDigit(localPart[index]); --index) ++trailing;
      // Unequal counts mean a second group of digits further left: "a1b22" has 3 digits but only 2
      // at the end.
      hit = !(trailing == digits && digits <= 6);
    }
  }
  if (hit)
    result->AddHit(slot, action, "xqzvxsendernumerical", "the sender email address contained too many numbers",
                   nullptr);
}

void SpamTestProperNamesFrom(const CWordSet* names, CSpamTestSlot* slot, int32_t action, const char* displayName,
                             CSpamCheckResult* result) {
  if (IsPersonName(names, displayName)) result->AddHit(slot, action, "xqzvxpropernamesfrom", nullptr, nullptr);
}

void SpamTestProperNamesTo(const CWordSet* names, CSpamTestSlot* slot, int32_t action, const char* displayName,
                           CSpamCheckResult* result) {
  if (IsPersonName(names, displayName)) result->AddHit(slot, action, "xqzvxpropernamesto", nullptr, nullptr);
}

// Returns true only when the domain names a place that disagrees with the country code; missing
// input or a domain without a dot gives false.
bool SenderDomainMismatchesCountry(const char* domain, const char* code) {
  if (domain == nullptr || code == nullptr) return false;
  std::string lower(domain);
  for (char& c : lower) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  size_t dot = lower.rfind('.');
  if (dot == std::string::npos) return false;
  std::string label = lower.substr(dot + 1);
  if (IsGenericTopLevel(label)) {
    // With the dot at position 0, dot - 1 would wrap to the largest value and search the whole
    // string, hence the guard.
    size_t before = dot == 0 ? std::string::npos : lower.rfind('.', dot - 1);
    std::string second = lower.substr(before == std::string::npos ? 0 : before + 1,
                                      dot - (before == std::string::npos ? 0 : before + 1));
    // A second label longer than two letters says nothing about a country, so "example.com" never
    // mismatches. "shop.uk.com" goes on as "uk.com".
    if (second.empty() || second.size() > 2) return false;
    label = second + "." + label;  // "uk.com", "eu.net"
  }
  std::string country(code);
  for (char& c : country) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  bool europeanLabel = InList(label, {"eu", "eu.com", "eu.net"});
  // Britain is settled before the European rules because its code comes as "gb" or "uk" and it has
  // several labels of its own.
  if (country == "gb" || country == "uk") return !(InList(label, {"uk", "uk.com", "uk.net", "gb.com"}) || europeanLabel);
  // Outside the listed European codes the label must equal the country code.
  if (!IsEuropeanUnionCode(country)) return label != country;
  if (europeanLabel) return false;
  // The code "eu" names no single state, so any listed member's label agrees with it. A specific
  // state is stricter: "fr" against "de" is a mismatch.
  if (country == "eu" && IsEuropeanUnionCode(label)) return false;
  return label != country;
}

// Walks To and Cc together and needs a non-null email. While counting, it also runs the
// proper-name test on each entry, so it adds hits to result as well as returning numbers.
CRecipientCounts CountRecipients(CEmail* email, const CWordSet* names, CSpamTestSlot* namesSlot,
                                 CSpamCheckResult* result) {
  CRecipientCounts counts;
  std::string first;
  int32_t likeness[kRecipientLikenessKinds] = {};
  for (int32_t i = 0; i < email->GetToCcCount(); i++) {
    CEmailAddress* address = email->GetToCcAddress(i);
    const char* text = address != nullptr ? address->GetAddress() : nullptr;
    if (text == nullptr) continue;
    const char* displayName = address->GetDisplayName();
    // This stands before the empty-address check, so an entry with a name but an empty address can
    // still give a name hit, though it is not counted as valid.
    SpamTestProperNamesTo(names, namesSlot, kSpamActionWeight, displayName, result);
    if (*text == 0) continue;
    counts.valid++;
    // The first valid address is the yardstick for all later ones and is not itself counted as
    // similar.
    if (counts.valid == 1) {
      first = text;
    } else {
      likeness[static_cast<int32_t>(CompareWithFirstRecipient(first.c_str(), text, names))]++;
    }
    // A display name that only repeats the address does not make the recipient named.
    if (displayName != nullptr && *displayName != 0 && std::strcmp(displayName, text) != 0) counts.named++;
    if (StrFindNoCaseForwarder(text, "Undisclosed") != nullptr ||
        (displayName != nullptr && StrFindNoCaseForwarder(displayName, "Undisclosed") != nullptr)) {
      counts.undisclosed++;
    }
  }
  // A list's address at unrelated sites belongs to a run only beside the run's stems.
  const int32_t stems = likeness[static_cast<int32_t>(CRecipientLikeness::kStem)];
  // With 1 stem match, 2 at alike sites and 3 elsewhere the sum is 6; with no stem match the 3 are
  // left out and it is 2.
  counts.similar = stems + likeness[static_cast<int32_t>(CRecipientLikeness::kSameLocalPartAtAlikeSite)] +
                   (stems > 0 ? likeness[static_cast<int32_t>(CRecipientLikeness::kSameLocalPartElsewhere)] : 0);
  return counts;
}
