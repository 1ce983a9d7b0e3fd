// CEmail: edits of the To and Cc lists (adding, removing, taking, replacing, clearing,
// kept in step with the envelope recipients where asked) and the addresses the
// message's trace headers name (Delivered-To, Envelope-To). See email.h.
#include <strings.h>

#include <cstring>

#include "shared/email/message/email.h"

namespace {

// Edits the To and Cc lists of a message and, where asked, the envelope recipients with them, and
// collects the addresses in its trace headers. Edits that add to a list pass through EditList,
// which parses the header line into the list and raises its edited flag; whole-list replacement
// goes through ReplaceList and removal through RemoveFromList or TakeFromList. To and Cc share
// these helpers and differ only in the list, flag and header name handed in. The trace-header
// lists are built on first request and then kept.
const char kTo[] = "To:";
const char kCc[] = "Cc:";

// A new address with only the address text of the given one.
std::unique_ptr<CEmailAddress> AddressOnlyCopy(CEmailAddress& address) {
  // An address without text becomes one of length 0 with an empty string, so the copy is made
  // either way; the display name is not carried over.
  const char* text = address.GetAddress();
  const int32_t length = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
  return std::make_unique<CEmailAddress>(length, text != nullptr ? text : "", 0, nullptr);
}

// Ownership passes to the list only when Add reports success. Releasing after the call, not
// before, means a refused address is still deleted here.
void AppendTaken(CEmailAddressList& list, std::unique_ptr<CEmailAddress> address) {
  if (address && list.Add(address.get())) address.release();
}

}  // namespace

// Returns a list that is never null, still owned by the message. The edited flag is raised even if
// the caller then adds nothing.
CEmailAddressList* CEmail::EditList(std::unique_ptr<CEmailAddressList>& list, bool& edited,
                                    const char* name) {
  // The header's own addresses are parsed first: an edited list replaces the header line
  // on output, so a list started empty would drop them.
  if (!ParseAddressHeader(list, name)) list = std::make_unique<CEmailAddressList>();
  edited = true;
  return list.get();
}

int32_t CEmail::GetToCcCount() { return GetToCount() + GetCcCount(); }

// One index runs over To and then Cc: with two To addresses and one Cc, index 2 is past the To
// count and becomes Cc index 0.
CEmailAddress* CEmail::GetToCcAddress(int32_t index) {
  const int32_t toCount = GetToCount();
  return index < toCount ? GetToAddress(index) : GetCcAddress(index - toCount);
}

const char* CEmail::GetToCcAddressText(int32_t index) {
  CEmailAddress* address = GetToCcAddress(index);
  return address != nullptr ? address->GetAddress() : nullptr;
}

// Gives -1 for a null text or a message without a To list, the same answer as for an address that
// is not found.
int32_t CEmail::IndexOfTo(const char* text) {
  CEmailAddressList* list = ParseAddressHeader(toList, kTo);
  return list != nullptr && text != nullptr ? list->IndexOf(text) : -1;
}

int32_t CEmail::IndexOfCc(const char* text) {
  CEmailAddressList* list = ParseAddressHeader(ccList, kCc);
  return list != nullptr && text != nullptr ? list->IndexOf(text) : -1;
}

void CEmail::AddToCopy(CEmailAddress& address) {
  AppendTaken(*EditList(toList, toEdited, kTo), AddressOnlyCopy(address));
}

void CEmail::AddCcCopy(CEmailAddress& address) {
  AppendTaken(*EditList(ccList, ccEdited, kCc), AddressOnlyCopy(address));
}

void CEmail::AddToTakeOwnership(std::unique_ptr<CEmailAddress> address) {
  if (address) AppendTaken(*EditList(toList, toEdited, kTo), std::move(address));
}

void CEmail::AddCcTakeOwnership(std::unique_ptr<CEmailAddress> address) {
  if (address) AppendTaken(*EditList(ccList, ccEdited, kCc), std::move(address));
}

void CEmail::AddRecipientAddress(std::unique_ptr<CEmailAddress> address, bool alsoRecipient) {
  SetModified(1);
  // Runs before the null check, so a null address still marks the To list as edited.
  CEmailAddressList* list = EditList(toList, toEdited, kTo);
  if (!address) return;
  // Must come before the append: the move leaves the pointer empty, and a refused address is
  // deleted.
  if (alsoRecipient) AddRecipient(address->GetAddress());
  AppendTaken(*list, std::move(address));
}

void CEmail::AddCcRecipientText(CEmailAddress& address, bool alsoRecipient) {
  SetModified(1);
  AddCcCopy(address);
  if (alsoRecipient) AddRecipient(address.GetAddress());
}

bool CEmail::RemoveFromList(std::unique_ptr<CEmailAddressList>& list, bool& edited,
                            const char* name, const char* text) {
  // Without a text or a list nothing is touched: the flag stays as it was and the recipients keep
  // the address.
  if (text == nullptr || *text == 0 || ParseAddressHeader(list, name) == nullptr) return false;
  edited = true;
  // Happens before the lookup, so the recipient goes even when the list does not hold the address.
  // A false result therefore does not mean that nothing changed.
  RemoveRecipient(text);
  const int32_t index = list->IndexOf(text);
  return index >= 0 && list->DeleteAt(index);
}

bool CEmail::RemoveTo(const char* text) { return RemoveFromList(toList, toEdited, kTo, text); }

bool CEmail::RemoveCc(const char* text) { return RemoveFromList(ccList, ccEdited, kCc, text); }

std::unique_ptr<CEmailAddress> CEmail::TakeFromList(std::unique_ptr<CEmailAddressList>& list,
                                                    bool& edited, const char* name,
                                                    int32_t index) {
  CEmailAddressList* parsed = ParseAddressHeader(list, name);
  // An index out of range returns before the flag is set, so a failed take leaves list and
  // recipients alone.
  if (parsed == nullptr || index < 0 || index >= parsed->count) return nullptr;
  // From here the caller's pointer owns the address; the list no longer holds it.
  std::unique_ptr<CEmailAddress> address(parsed->TakeAt(index));
  edited = true;
  if (address) RemoveRecipient(address->GetAddress());
  return address;
}

std::unique_ptr<CEmailAddress> CEmail::TakeToAt(int32_t index) {
  return TakeFromList(toList, toEdited, kTo, index);
}

std::unique_ptr<CEmailAddress> CEmail::TakeCcAt(int32_t index) {
  return TakeFromList(ccList, ccEdited, kCc, index);
}

void CEmail::RemoveAddressEverywhere(const char* text) {
  const bool removedTo = RemoveTo(text);
  const bool removedCc = RemoveCc(text);
  // RemoveTo and RemoveCc take the text out of the recipients only when the message has
  // that list.
  if (!removedTo && !removedCc) RemoveRecipient(text);
}

// Returns how many addresses both lists held. The envelope recipients are not changed, and a list
// the message lacks is neither created nor marked edited.
int32_t CEmail::ClearToAndCc() {
  int32_t deleted = 0;
  for (auto* slot : {&toList, &ccList}) {
    CEmailAddressList* list = ParseAddressHeader(*slot, slot == &toList ? kTo : kCc);
    if (list == nullptr) continue;
    // Read before RemoveAll, which would leave nothing to count.
    deleted += list->count;
    list->RemoveAll();
    (slot == &toList ? toEdited : ccEdited) = true;
  }
  return deleted;
}

void CEmail::ReplaceList(std::unique_ptr<CEmailAddressList>& slot, bool& edited,
                         std::unique_ptr<CEmailAddressList> list, bool addRecipients,
                         bool clearRecipients) {
  SetModified(1);
  edited = true;
  slot = std::move(list);
  // No list means none: an empty one, so the header's line is not parsed back in.
  if (!slot) {
    // The return below skips both flags, so a null list leaves the recipients as they are.
    slot = std::make_unique<CEmailAddressList>();
    return;
  }
  // Clearing comes first, or it would drop the recipients added below. It empties the whole
  // envelope, including those that came from the other list.
  if (clearRecipients) ClearRecipients();
  if (addRecipients) {
    for (int32_t i = 0; i < slot->count; ++i) {
      if (slot->items[i] != nullptr) AddRecipient(slot->items[i]->GetAddress());
    }
  }
}

void CEmail::SetToList(std::unique_ptr<CEmailAddressList> list, bool addRecipients,
                       bool clearRecipients) {
  ReplaceList(toList, toEdited, std::move(list), addRecipients, clearRecipients);
}

void CEmail::SetCcList(std::unique_ptr<CEmailAddressList> list, bool addRecipients,
                       bool clearRecipients) {
  ReplaceList(ccList, ccEdited, std::move(list), addRecipients, clearRecipients);
}

// The given addresses go to the recipients only, not into the To list; the passed list is
// destroyed on return.
void CEmail::AddRecipientsFromAddresses(std::unique_ptr<CEmailAddressList> addresses,
                                        bool clear) {
  SetModified(1);
  // Marked edited with its header's addresses parsed, so the To line keeps them.
  EditList(toList, toEdited, kTo);
  if (!addresses) return;
  if (clear) ClearRecipients();
  for (int32_t i = 0; i < addresses->count; ++i) {
    if (addresses->items[i] != nullptr) AddRecipient(addresses->items[i]->GetAddress());
  }
}

bool CEmail::CollectHeaderAddresses(int32_t nameLength, const char* name,
                                    std::unique_ptr<CSZList>& list) {
  // Created even when no line matches, so a caller's null test tells "not collected yet" from
  // "none found".
  if (!list) list = std::make_unique<CSZList>();
  if (name == nullptr || nameLength <= 0) return list->GetCount() > 0;
  for (int32_t i = 0; i < GetHeaderLineCount(); ++i) {
    const char* line = GetHeaderLine(i);
    if (line == nullptr || strncasecmp(line, name, static_cast<size_t>(nameLength)) != 0) continue;
    const char* value = line + nameLength;
    // Pieces end at white space or a comma outside quotes.
    CStr piece;
    char quote = 0;
    for (const char* p = value;; ++p) {
      const char c = *p;
      const bool separator = c == 0 || (quote == 0 && std::strchr(" \t\r\n,", c) != nullptr);
      if (separator) {
        if (piece.GetLength() > 0) list->Add(piece.GetTextOrEmpty());
        piece.Empty();
        // The terminator ends the piece even inside an unclosed quote, so the scan cannot run past
        // the line.
        if (c == 0) break;
        continue;
      }
      // Only the character that opened a quote closes it, so an apostrophe within double quotes is
      // plain text. Quote marks stay in the piece.
      if (c == quote) {
        quote = 0;
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      }
      piece.AppendChar(c);
    }
  }
  return list->GetCount() > 0;
}

CSZList* CEmail::GetDeliveredToList() {
  if (!deliveredTo) {
    static const char kDeliveredTo[] = "Delivered-To:";
    CollectHeaderAddresses(sizeof kDeliveredTo - 1, kDeliveredTo, deliveredTo);
  }
  return deliveredTo.get();
}

CSZList* CEmail::GetEnvelopeToList() {
  if (!envelopeTo) {
    static const char kEnvelopeTo[] = "Envelope-To:";
    static const char kXEnvelopeTo[] = "X-Envelope-To:";
    // Names are compared from the start of the line, so this pass does not pick up X-Envelope-To
    // lines. Its addresses come first, whatever the order in the header.
    CollectHeaderAddresses(sizeof kEnvelopeTo - 1, kEnvelopeTo, envelopeTo);
    CollectHeaderAddresses(sizeof kXEnvelopeTo - 1, kXEnvelopeTo, envelopeTo);
  }
  return envelopeTo.get();
}

void CEmail::AddDeliveredTo(const char* text) {
  if (text == nullptr || *text == 0 || GetDeliveredToList()->ContainsExact(text)) return;
  // Takes out the first matching line only; further Delivered-To lines stay.
  RemoveHeaderLineAt(FindHeaderLineIndex("Delivered-To:"));
  SetHeader("Delivered-To:", text);
}

// The name must include its colon, or a longer header name with the same start would match. Null
// lines are skipped but still counted.
int32_t CEmail::FindHeaderLineIndex(const char* name) {
  const size_t length = std::strlen(name);
  for (int32_t i = 0; i < GetHeaderLineCount(); ++i) {
    const char* line = GetHeaderLine(i);
    if (line != nullptr && strncasecmp(line, name, length) == 0) return i;
  }
  return -1;
}
