// The sender and recipient address tests of the spam check.
#include "mailserver/spam/spam_sender_tests.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "shared/base/strings/ascii_case.h"
#include "shared/email/text/word_set.h"

namespace {

bool IsInvalidSenderByte(unsigned char c) {
  if (c >= 0x01 && c <= 0x1F) return c != 0x1E;
  return c == 0xFF || c == 0xA3 || (c != 0 && strchr("<>()[]\";:@%!$^*{}~#?", c) != nullptr);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The display name's first word, or else everything after its first blank, in the set.
bool IsPersonName(const CWordSet* names, const char* displayName) {
  if (names == nullptr || displayName == nullptr || *displayName == 0) return false;
  const char* blank = strchr(displayName, ' ');
  std::string first = blank != nullptr ? std::string(displayName, blank) : std::string(displayName);
  if (names->Contains(first.c_str())) return true;
  return blank != nullptr && names->Contains(blank + 1);
}

bool InList(const std::string& label, std::initializer_list<const char*> list) {
  for (const char* entry : list) {
    if (label == entry) return true;
  }
  return false;
}

bool IsGenericTopLevel(const std::string& label) {
  return InList(label, {"com", "net", "org", "edu", "gov", "mil", "int", "biz", "info", "name", "pro", "aero", "arpa",
                        "cat", "cc", "coop", "jobs", "mobi", "museum", "nato", "travel", "tv"});
}

bool IsEuropeanUnionCode(const std::string& code) {
  return InList(code, {"be", "bg", "cz", "dk", "de", "ee", "ie", "el", "es", "fr", "it", "cy", "lv", "lt",
                       "lu", "hu", "mt", "nl", "at", "pl", "ro", "si", "sk", "fi", "se", "eu"});
}

}  // namespace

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
  if (replyTo == nullptr || from == nullptr || *replyTo == 0 || *from == 0) return;
  if (strcasecmp(replyTo, from) != 0)
    result->AddHit(slot, action, "xqzvxsenderreplymatch",
                   "the sender email address does not match the reply to address", nullptr);
}

void SpamTestSenderUndisclosed(CSpamTestSlot* slot, int32_t action, const char* address, const char* displayName,
                               CSpamCheckResult* result) {
  bool undisclosed = address == nullptr || *address == 0 || strncasecmp(address, "Undisclosed", 11) == 0 ||
                     (displayName != nullptr && strncasecmp(displayName, "Undisclosed", 11) == 0);
  if (undisclosed)
    result->AddHit(slot, action, "xqzvxsenderundisclosed", "the sender email address is 'Undisclosed'", nullptr);
}

void SpamTestSenderNumerical(CSpamTestSlot* slot, int32_t action, const char* localPart, const char* domain,
                             CSpamCheckResult* result) {
  if (localPart == nullptr || domain == nullptr) return;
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
    if (digits > 0 && lastDigit != length - 1) {
      hit = true;
    } else if (digits > 0) {
      size_t trailing = 0;
      for (size_t index = length - 1; index > 0 && IsDigit(localPart[index]); --index) ++trailing;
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

bool SenderDomainMismatchesCountry(const char* domain, const char* code) {
  if (domain == nullptr || code == nullptr) return false;
  std::string lower(domain);
  for (char& c : lower) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  size_t dot = lower.rfind('.');
  if (dot == std::string::npos) return false;
  std::string label = lower.substr(dot + 1);
  if (IsGenericTopLevel(label)) {
    size_t before = dot == 0 ? std::string::npos : lower.rfind('.', dot - 1);
    std::string second = lower.substr(before == std::string::npos ? 0 : before + 1,
                                      dot - (before == std::string::npos ? 0 : before + 1));
    if (second.empty() || second.size() > 2) return false;
    label = second + "." + label;  // "uk.com", "eu.net"
  }
  std::string country(code);
  for (char& c : country) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  bool europeanLabel = InList(label, {"eu", "eu.com", "eu.net"});
  if (country == "gb" || country == "uk") return !(InList(label, {"uk", "uk.com", "uk.net", "gb.com"}) || europeanLabel);
  if (!IsEuropeanUnionCode(country)) return label != country;
  if (europeanLabel) return false;
  if (country == "eu" && IsEuropeanUnionCode(label)) return false;
  return label != country;
}
