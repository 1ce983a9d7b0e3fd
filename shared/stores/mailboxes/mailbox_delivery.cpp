// Delivery into the mailbox's INBOX, the check for a copy already delivered, and the
// duplicate Message-ID check. See mailbox.h.
//
// A delivered message gains one "Delivered-To:" line naming the mailbox (unless the
// message already names it); the lines earlier hops wrote stay, since they are the
// message's trace and what loop detection reads.
#include <memory>
#include <string>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/header_lines.h"
#include "shared/email/message/email.h"
#include "shared/stores/mailboxes/mailbox.h"

namespace {

// Adds messages to the INBOX and answers in two separate ways whether one is already there. One
// compares Message-IDs against a set that is filled from the INBOX on first use; the other
// compares the message's own bytes with the stored ones. The byte comparison works only if the
// message carries the same "Delivered-To:" line as the stored copy, so delivery and that check
// both call MarkDeliveredTo first. The lock guards the INBOX work and the set.
constexpr char kDeliveredToHeader[] = "Delivered-To:";
constexpr char kMessageIdHeader[] = "Message-ID:";
constexpr char kMessageIdTrim[] = " <>\r\n\t";

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  return text;
}

// Angle brackets go along with the blanks, so "<a@b>" and "a@b" compare equal. Null, or text made
// only of such characters, gives an empty string.
std::string Trimmed(const char* value) {
  const std::string text = value != nullptr ? value : "";
  const size_t first = text.find_first_not_of(kMessageIdTrim);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(kMessageIdTrim);
  return text.substr(first, last - first + 1);
}

// The Message-ID of a stored message, from the header block of its first record.
std::string StoredMessageId(CMailFolder& folder, int32_t number) {
  CMailFolderMessage* first = nullptr;
  if (folder.GetMessageByNumber(number, first) != kFolderOk) return std::string();
  CStr text;
  std::string id;
  if (first->GetText(text) >= 0) {
    std::string bytes(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
    size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) end = bytes.find("\n\n");
    // Cuts off the body, so that a Message-ID line quoted there cannot be taken for the header.
    // The two extra bytes keep the line end of the last header line.
    if (end != std::string::npos) bytes.resize(end + 2);
    CHeaderLines headers;
    headers.SetBytes(static_cast<int32_t>(bytes.size()), bytes.data(), true);
    id = Trimmed(headers.GetValue(static_cast<int32_t>(sizeof kMessageIdHeader - 1), kMessageIdHeader));
  }
  folder.ReleaseMessage(first);
  return id;
}

}  // namespace

// The address is compared ignoring case, and a missing list counts as not naming the mailbox.
void CMailbox::MarkDeliveredTo(CEmail& email) {
  const std::string address = GetAddress();
  CSZList* delivered = email.GetDeliveredToList();
  if (delivered == nullptr || !delivered->ContainsNoCase(address.c_str())) {
    email.SetHeader(kDeliveredToHeader, address.c_str());
  }
}

int32_t CMailbox::DeliverToInbox(CEmail& email) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  MarkDeliveredTo(email);
  CMailFolder* inbox = GetInbox();
  if (inbox == nullptr) return kMailboxNoInbox;
  const int32_t result = inbox->AddEmailSimple(&email, 0, true, false);
  deliveries++;
  return result;
}

// Asks and records in one step: an id that is new gives 0 and is remembered, so the same id gives
// 1 next time. A message without an id gives 0 and leaves no trace.
int32_t CMailbox::IsDuplicateMessageId(CEmail& email) {
  const std::string id = LowerCase(Trimmed(email.GetMessageId()));
  if (id.empty()) return 0;
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (!messageIds) {
    messageIds = std::make_unique<std::unordered_set<std::string>>();
    messageIds->reserve(1024);
    bool found = false;
    CMailFolder* inbox = GetInbox();
    const int32_t count = inbox != nullptr ? inbox->GetCount() : 0;
    for (int32_t number = 1; number <= count; number++) {
      const std::string stored = LowerCase(StoredMessageId(*inbox, number));
      if (stored.empty()) continue;
      // The scan goes on after a match, because later calls rely on this set alone and need every
      // id in it.
      found = found || stored == id;
      messageIds->insert(stored);
    }
    if (found) return 1;
  }
  return messageIds->insert(id).second ? 0 : 1;
}

bool CMailbox::HasDeliveredCopy(CEmail& email, uint32_t uidValidity, uint32_t fromUID) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  CMailFolder* inbox = GetInbox();
  if (inbox == nullptr) return false;
  MarkDeliveredTo(email);
  std::string expected;
  email.RewindOutput();
  for (std::unique_ptr<CStr> chunk = email.GetNextOutputChunk(); chunk; chunk = email.GetNextOutputChunk()) {
    // Appended by length, so a zero byte in the message does not cut it short.
    expected.append(chunk->GetTextOrEmpty(), static_cast<size_t>(chunk->GetLength()));
  }
  // Renumbered UIDs say nothing about where the copy went: every message is looked at.
  if (inbox->GetUIDValidity() != uidValidity) fromUID = 0;
  const int32_t count = inbox->GetCount();
  for (int32_t number = 1; number <= count; number++) {
    uint32_t size = 0;
    // UID and size are checked first, which spares reading the text of messages that cannot match.
    if (inbox->GetUID(number) < fromUID || inbox->GetSize(number, size) != kFolderOk || size != expected.size()) {
      continue;
    }
    CMailFolderMessage* first = nullptr;
    if (inbox->GetMessageByNumber(number, first) != kFolderOk) continue;
    CStr text;
    // The text is that of the first record and may be shorter than the whole message, so it is
    // compared as a prefix; the size check above covers the full length.
    const bool same = first->GetText(text) >= 0 && static_cast<size_t>(text.GetLength()) <= expected.size() &&
                      expected.compare(0, static_cast<size_t>(text.GetLength()), text.GetTextOrEmpty(),
                                       static_cast<size_t>(text.GetLength())) == 0;
    // Released before the result is used, so a match does not return with the message still held.
    inbox->ReleaseMessage(first);
    if (same) return true;
  }
  return false;
}
