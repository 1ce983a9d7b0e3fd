// Exchange journal reports: recognition and unwrapping (see journal_report.h).
#include "mailserver/archive/journal_report.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/email/message/email.h"
#include "shared/stores/email_store.h"

namespace {

// Recognises a journal report by its headers and turns it into the message it carries. Unwrapping
// exports the attached message into the store as a record of its own, searches the report's text
// for labelled values, puts them on the exported message and writes that record again.
// UnwrapJournalReport does not test the headers itself, so a caller asks IsJournalReport first.
// Whenever it answers 0, replacement is left as it was.
constexpr char kJournalReportHeader[] = "X-MS-Journal-Report:";
constexpr char kContentIdentifierHeader[] = "Content-Identifer:";
constexpr char kJournalReportIdentifier[] = "ExJournalReport";
constexpr char kJournalIdSuffix[] = "journal";

template <size_t N>
constexpr int32_t Length(const char (&)[N]) {
  // N counts the closing zero byte, so "X-MS-Journal-Report:" gives 21 - 1 = 20, colon included.
  return static_cast<int32_t>(N - 1);
}

// The text after the first "name" (found without case) to the end of the line, or to the
// end of the text with toEnd; false when the name is not there.
bool ValueAfter(const CStr& text, const char* name, bool toEnd, CStr& out) {
  const char* found = text.FindTextNoCase(name);
  if (found == nullptr) return false;
  const char* start = found + std::strlen(name);
  // Without a line break strcspn runs to the end of the text, so a value on the last line is found
  // too.
  const size_t length = toEnd ? std::strlen(start) : std::strcspn(start, "\r\n");
  out.SetBytes(static_cast<int32_t>(length), start);
  out.Trim();
  return true;
}

// Reports name one recipient a line ("Recipient: a@x", "To: b@y", "Cc: ..."), or several
// after "Recipients:" separated by commas: each address becomes an envelope recipient of
// its own, never the whole text as one.
void AddReportedRecipients(const CStr& text, CEmail& email) {
  static constexpr const char* kLabels[] = {"Recipients:", "Recipient:", "To:", "Cc:", "Bcc:"};
  const std::string all(text.GetTextOrEmpty());
  size_t start = 0;
  while (start < all.size()) {
    // "a@x, b@y\r\nCc: c@z" splits into "a@x", " b@y", an empty piece between CR and LF, and "Cc:
    // c@z"; the empty one is skipped below and three addresses remain.
    size_t end = all.find_first_of("\r\n,", start);
    if (end == std::string::npos) end = all.size();
    std::string entry = all.substr(start, end - start);
    start = end + 1;
    size_t first = entry.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    entry.erase(0, first);
    // The first piece has lost its label in ValueAfter, but later lines still carry theirs. The
    // colon is part of the comparison, so "Recipient:" cannot match the start of "Recipients:" and
    // the order of the labels does not matter.
    for (const char* label : kLabels) {
      if (strncasecmp(entry.c_str(), label, std::strlen(label)) == 0) {
        entry.erase(0, std::strlen(label));
        break;
      }
    }
    CStr address(entry.c_str());
    address.Trim();
    // Pieces without an '@', such as plain words, are dropped.
    if (address.GetLength() > 0 && std::strchr(address.GetTextOrEmpty(), '@') != nullptr) {
      email.AddRecipient(address.GetTextOrEmpty());
    }
  }
}

}  // namespace

bool IsJournalReport(CEmail& email) {
  const char* report = email.FindHeaderValue(Length(kJournalReportHeader), kJournalReportHeader);
  // A header that is present but empty does not decide; the second header is then tried.
  if (report != nullptr && *report != '\0') return true;
  const char* identifier = email.FindHeaderValue(Length(kContentIdentifierHeader), kContentIdentifierHeader);
  if (identifier == nullptr) return false;
  CStr value(identifier);
  value.Trim();
  return strcasecmp(value.GetTextOrEmpty(), kJournalReportIdentifier) == 0;
}

int32_t UnwrapJournalReport(CEmailStore* store, CEmail& email, std::unique_ptr<CEmail>& replacement) {
  if (store == nullptr) return 0;
  CMimePart* reportText = email.GetFirstSubPart(kWalkMessages);
  CMimePart* reported = email.FindFirstAttachment(kWalkMessages);
  // The text and the attachment must be two different parts, or there is no envelope to read apart
  // from the message.
  if (reportText == nullptr || reported == nullptr || reported == reportText) return 0;
  CStr id(email.GetId());
  id.Append(kJournalIdSuffix);
  std::unique_ptr<CEmail> unwrapped;
  if (CEmail::ExportRecord(*reported, &store->GetQueue(), id.GetTextOrEmpty(), unwrapped) != 0 || unwrapped == nullptr) {
    return 0;
  }
  CStr text;
  reportText->DecodeContentTo(text);
  CStr sender;
  // A label that the text lacks leaves the exported message's own value in place; the same holds
  // for the Message-ID and the recipients.
  if (ValueAfter(text, "Sender:", false, sender)) unwrapped->SetSender(sender.GetTextOrEmpty());
  CStr messageId;
  if (ValueAfter(text, "Message-ID:", false, messageId)) {
    messageId.TrimAny("<> \r\n\t");
    unwrapped->SetMessageId(messageId.GetTextOrEmpty());
  }
  CStr recipients;
  // The list may span several lines, hence the reading to the end of the text. The first label
  // found, in this order, decides where it starts.
  if (ValueAfter(text, "Recipients:", true, recipients) || ValueAfter(text, "Recipient:", true, recipients) ||
      ValueAfter(text, "To:", true, recipients)) {
    unwrapped->SetModified(1);
    AddReportedRecipients(recipients, *unwrapped);
  }
  if (unwrapped->WriteStoreFile() != 0) {
    // The export has already put a record under this name, so a failed write removes it again.
    store->RemoveByName(id.GetTextOrEmpty());
    return 0;
  }
  replacement = std::move(unwrapped);
  return 1;
}
