// CEmail: the envelope recipients as whole lists (taken, set, moved in, sorted by
// domain), the replacement of the envelope sender and the address a reply goes to.
// See email.h.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "shared/email/message/email.h"

void CEmail::ReplaceSender(const char* text) {
  // A message that only names its sender in the envelope keeps that name visible to
  // its readers once the envelope carries another one.
  if (sender && GetFrom() == nullptr) {
    const char* old = sender->GetAddress();
    if (old != nullptr) {
      CStr copy(old);
      SetFrom(copy.GetTextOrEmpty());
      if (GetReplyTo() == nullptr) SetReplyTo(copy.GetTextOrEmpty());
    }
  }
  SetSender(text);
}

bool CEmail::AddRecipientTakeOwnership(char** text) {
  if (text == nullptr || *text == nullptr) return false;
  char* owned = *text;
  *text = nullptr;
  const bool added = *owned != 0 && FindRecipient(owned) < 0;
  if (added) recipients.emplace_back(owned);
  std::free(owned);
  return added;
}

void CEmail::AddRecipientsFromList(std::unique_ptr<CSZList> list) {
  if (list) {
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      char* text = list->Detach(i);
      AddRecipientTakeOwnership(&text);
    }
  }
  SetModified(1);
}

std::unique_ptr<CSZList> CEmail::TakeRecipientList() {
  if (recipients.empty()) return nullptr;
  auto list = std::make_unique<CSZList>(static_cast<int32_t>(recipients.size()));
  for (const CStr& recipient : recipients) list->Add(recipient.GetTextOrEmpty());
  recipients.clear();
  return list;
}

void CEmail::SetRecipientList(std::unique_ptr<CSZList> list) {
  recipients.clear();
  // The list never holds one address twice, or a message would go to it twice.
  if (list) {
    for (int32_t i = 0; i < list->GetCount(); ++i) AddRecipient(list->GetAt(i));
  }
}

void CEmail::SortRecipientsByDomain() {
  std::stable_sort(recipients.begin(), recipients.end(), [](const CStr& a, const CStr& b) {
    const char* atA = std::strchr(a.GetTextOrEmpty(), '@');
    const char* atB = std::strchr(b.GetTextOrEmpty(), '@');
    if (atA == nullptr || atB == nullptr) return atA == nullptr && atB != nullptr;
    return std::strcmp(atA + 1, atB + 1) < 0;
  });
}

const char* CEmail::GetReplyAddress() {
  auto present = [](const char* text) { return text != nullptr && *text != 0; };
  if (const char* replyAddress = GetReplyTo(); present(replyAddress)) return replyAddress;
  if (const char* fromAddress = GetFromAddressText(); present(fromAddress)) return fromAddress;
  if (const char* path = GetReturnPath(); present(path)) return path;
  const char* envelopeSender = GetSenderAddress();
  return present(envelopeSender) ? envelopeSender : nullptr;
}
