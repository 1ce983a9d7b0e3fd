// CEmail: the recipient that a bounce (non-delivery report) names as failed, and the
// separator line before a quoted original message. The spam filter's challenge logic
// checks that a bounce answers mail this server sent, and replies are cut before the
// text they quote. See email.h.
//
// Security: reports are outside input; every search runs inside the zero-terminated texts
// read from the message (at most 2048 bytes of a report part, the bounded plain body).
//
// RFCs: 3464 (delivery status notifications: Original-Recipient, Final-Recipient).
#include <cstring>

#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/html/html_document.h"
#include "shared/email/message/email.h"

namespace {

constexpr int32_t kNotFound = -4;
// How much of a delivery-status part or returned message is searched.
constexpr int32_t kReportHead = 2048;
constexpr char kAddressTypePrefix[] = "rfc822;";
constexpr int32_t kAddressTypeLength = sizeof kAddressTypePrefix - 1;
constexpr char kRecipientTrim[] = "<> \r\n\t";

// The phrases with which reports introduce the failed address, tried in this order.
const char* const kFailurePhrases[] = {
    "Unable to deliver message to ",
    "Your message could not be delivered.",
    "Sorry it didn't work out.",
    "The following addresses had permanent fatal errors",
    "The following address(es) had permanent fatal errors",
    "Delivery to the following recipients failed permanently:",
    "Delivery to the following recipients failed.",
    "Delivery to the following recipient has been delayed:",
    "The following address(es) failed:",
    "The following message to ",
    "Your message to ",
    "The following recipient(s) could not be reached:",
    "To :",
    "Recipient:",
    "Recipients:",
    "Recipient(s):",
    "to <",
    "Error: delivery failed",
    " fehlgeschlagen.",
    "The message you sent to",
    "distribution list",
    "Original address:",
    "Transcript of session follows",
    "The address to which the message has not yet been delivered is:",
    "X-BeenThere: ",
};

// The separators that introduce a quoted original message ("\xFC" is u-umlaut).
const char* const kOriginalMessageMarkers[] = {
    "Original Message",        "Urspr\xFCngliche Nachricht", "Message d'origine",
    "Ursprungligt meddelande", "Opprinnelig melding",        "Oprindelig melding",
    "Messaggio originale",
};

const char* SkipChars(const char* at, const char* set) {
  while (*at != 0 && std::strchr(set, *at) != nullptr) ++at;
  return at;
}

const char* SkipAddressType(const char* at) {
  return StrSkipPrefixNoCase(&at, kAddressTypeLength, kAddressTypePrefix, false);
}

// The recipient of a header or report field value: up to the line end (and, for a report
// field, a comma), trimmed of brackets and white space.
void TakeRecipient(const char* value, const char* stops, CStr& target) {
  target.SetBytes(static_cast<int32_t>(std::strcspn(value, stops)), value);
  target.TrimAny(kRecipientTrim);
}

// The recipient field of a delivery-status part's first bytes: Original-Recipient when
// present, else Final-Recipient.
void RecipientOfStatusPart(const CStr& status, CStr& target) {
  const char* text = status.GetTextOrEmpty();
  const char* at = nullptr;
  static const char kOriginal[] = "Original-Recipient:";
  static const char kFinal[] = "Final-Recipient:";
  if (!CEmail::FindTextAfter(text, sizeof kOriginal - 1, kOriginal, &at, " \t") &&
      !CEmail::FindTextAfter(text, sizeof kFinal - 1, kFinal, &at, " \t")) {
    return;
  }
  at = SkipChars(SkipAddressType(at), " \t");
  TakeRecipient(at, "\r\n,", target);
}

}  // namespace

bool CEmail::FindTextAfter(const char* text, int32_t phraseLength, const char* phrase, const char** cursor,
                           const char* skipSet) {
  if (text == nullptr || phrase == nullptr || phraseLength <= 0 || cursor == nullptr) return false;
  const char* hit = StrFindNoCaseN(text, phrase, phraseLength);
  if (hit == nullptr) return false;
  *cursor = skipSet != nullptr ? SkipChars(hit + phraseLength, skipSet) : hit + phraseLength;
  return true;
}

int32_t CEmail::FindBouncedRecipientInText(const CStr& text, CStr& target) {
  if (text.GetLength() == 0) return kNotFound;
  const char* data = text.GetTextOrEmpty();
  const char* at = nullptr;
  if (std::strncmp(data, "To:", 3) == 0) {
    at = data + 3;
  } else if (!FindTextAfter(data, 4, "\nTo:", &at, nullptr)) {
    FindTextAfter(data, 4, " To:", &at, nullptr);
  }
  if (at != nullptr) {
    at = SkipChars(at, " \t");
    const char* closing = *at == '"' ? std::strchr(at + 1, '"') : nullptr;
    if (closing != nullptr) at = SkipChars(closing + 1, " \t<");
  }
  if (at == nullptr || *at == 0) {
    at = nullptr;
    for (const char* phrase : kFailurePhrases) {
      if (FindTextAfter(data, static_cast<int32_t>(std::strlen(phrase)), phrase, &at, " -\t\r\n")) break;
    }
  }
  if (at == nullptr || *at == 0) return kNotFound;
  target.SetBytes(static_cast<int32_t>(std::strcspn(at, ",\r\n ()[]")), at);
  target.TrimAny("<>: \r\n\t");
  return 0;
}

int32_t CEmail::GetBouncedRecipient(CStr& target) {
  target.Empty();
  static const char kOriginalRecipient[] = "Original-Recipient:";
  static const char kBeenThere[] = "X-BeenThere:";
  const char* value = FindHeaderValue(sizeof kOriginalRecipient - 1, kOriginalRecipient);
  if (value == nullptr) value = FindHeaderValue(sizeof kBeenThere - 1, kBeenThere);
  if (value != nullptr) TakeRecipient(SkipAddressType(SkipChars(value, " :;")), "\r\n", target);

  const int32_t kinds = kAttachDeliveryStatus | kAttachMessages;
  for (CMimePart* part = FindFirstAttachment(kinds); part != nullptr && target.GetLength() == 0;
       part = FindNextAttachment(part, kinds)) {
    std::unique_ptr<CStr> head = part->ReadContent(0, kReportHead);
    if (!head) continue;
    if (part->IsDeliveryStatus()) {
      RecipientOfStatusPart(*head, target);
    } else {
      FindBouncedRecipientInText(*head, target);
    }
  }
  if (target.GetLength() > 0) return 0;

  CHtmlDocument body;
  GetBodyPlain(body, nullptr, 0, nullptr);
  return FindBouncedRecipientInText(body, target);
}

const char* FindOriginalMessageMarker(const CStr& text) {
  if (text.GetLength() == 0) return nullptr;
  const char* data = text.GetTextOrEmpty();
  const char* hit = nullptr;
  for (const char* marker : kOriginalMessageMarkers) {
    hit = StrFindNoCaseN(data, marker, static_cast<int32_t>(std::strlen(marker)));
    if (hit != nullptr) break;
  }
  if (hit == nullptr) return nullptr;
  while (hit > data && std::strchr("- \r\n", hit[-1]) != nullptr && hit[-1] != 0) --hit;
  return hit;
}
