// CQueuedEmail: delivery state in the record, and the object factory's hooks. See
// queued_email.h.
#include "shared/email/message/queued_email.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/streams/byte_stream.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/storage/xml/xml_node.h"

// Keeps the outcome of each delivery attempt per recipient and carries the settled ones through
// the stored record. SetResult replaces the first result whose recipient matches exactly or
// appends a new one, and the queries look at that same first match. The removals go by status and
// drop what the next attempt should decide afresh. WriteMeta saves delivered and failed results,
// and ReadMeta rebuilds them from the XML. The list owns the results and may hold null slots, so
// loops over it check for null. The hooks at the end let the object factory create such an e-mail
// and fill it from a raw message.
CSmtpRcptStatus::CSmtpRcptStatus(const char* recipientText, const char* errorText,
                                 int32_t statusValue)
    : hasError(errorText != nullptr), status(statusValue) {
  if (recipientText != nullptr) recipient.Append(recipientText);
  if (errorText != nullptr) error.Append(errorText);
}

// The old pointer is read before SetAt overwrites the slot and deleted only after the new one is
// stored. The list takes over result even on failure, so the caller must not touch it after a
// return of -1.
int32_t CSmtpRcptStatusList::InsertAt(int32_t index, CSmtpRcptStatus* result) {
  CSmtpRcptStatus* replaced = index >= 0 && index < count ? items[index] : nullptr;
  int32_t stored = SetAt(index, result);
  if (stored < 0) {
    delete result;
    return -1;
  }
  delete replaced;
  return stored;
}

// A null return can also mean a padded, empty slot inside the list, which is removed all the same.
CSmtpRcptStatus* CSmtpRcptStatusList::TakeAt(int32_t index) {
  if (index < 0 || index >= count) return nullptr;
  return RemoveAt(index);
}

void CQueuedEmail::SetResult(const char* recipient, int32_t status, const char* error) {
  if (recipient == nullptr) return;
  for (int32_t i = 0; i < results.count; ++i) {
    CSmtpRcptStatus* result = results.items[i];
    if (result != nullptr && std::strcmp(result->GetRecipient(), recipient) == 0) {
      // The new result is built before InsertAt deletes the old one, and it keeps the old one's
      // position in the list.
      results.InsertAt(i, new CSmtpRcptStatus(recipient, error, status));
      return;
    }
  }
  results.InsertAt(-1, new CSmtpRcptStatus(recipient, error, status));
}

const CSmtpRcptStatus* CQueuedEmail::GetResultAt(int32_t index) const {
  if (index < 0 || index >= results.count) return nullptr;
  return results.items[index];
}

const CSmtpRcptStatus* CQueuedEmail::FindResult(const char* recipient) const {
  if (recipient == nullptr) return nullptr;
  for (int32_t i = 0; i < results.count; ++i) {
    const CSmtpRcptStatus* result = results.items[i];
    if (result != nullptr && std::strcmp(result->GetRecipient(), recipient) == 0) return result;
  }
  return nullptr;
}

int32_t CQueuedEmail::CountStatus(int32_t status) const {
  int32_t found = 0;
  for (int32_t i = 0; i < results.count; ++i) {
    if (results.items[i] != nullptr && results.items[i]->status == status) ++found;
  }
  return found;
}

template <typename Predicate>
void CQueuedEmail::RemoveResults(Predicate accepts) {
  // From the end, so that removing a slot moves none still to be looked at.
  for (int32_t i = results.count - 1; i >= 0; --i) {
    // TakeAt gives up ownership, hence the delete. Null slots are left in place and still count in
    // GetResultCount.
    if (results.items[i] != nullptr && accepts(results.items[i]->status)) delete results.TakeAt(i);
  }
}

void CQueuedEmail::RemovePendingResults(bool alsoDeferred) {
  RemoveResults([alsoDeferred](int32_t status) {
    return status == kDeliveryTemporary || (alsoDeferred && status == kDeliveryDeferred);
  });
}

void CQueuedEmail::RemoveFailedResults() {
  RemoveResults([](int32_t status) { return status == kDeliveryFailed; });
}

// Sets the modified flag itself, which RemovePendingResults and RemoveFailedResults do not.
void CQueuedEmail::ClearResults() {
  results.DeleteAll();
  SetModified(1);
}

bool CQueuedEmail::IsRecipientNotDelivered(const char* recipient) const {
  const CSmtpRcptStatus* result = FindResult(recipient);
  // The range test relies on the three undelivered states being adjacent, from -3 (deferred) to -1
  // (failed), with delivered at 0 outside it. A recipient without a result gives false too, so
  // false does not prove delivery.
  return result != nullptr && result->status >= kDeliveryDeferred && result->status <= kDeliveryFailed;
}

bool CQueuedEmail::IsRecipientFailed(const char* recipient) const {
  const CSmtpRcptStatus* result = FindResult(recipient);
  return result != nullptr && result->status == kDeliveryFailed;
}

bool CQueuedEmail::IsRecipientPending(const char* recipient) const {
  const CSmtpRcptStatus* result = FindResult(recipient);
  return result != nullptr &&
         (result->status == kDeliveryTemporary || result->status == kDeliveryDeferred);
}

void CQueuedEmail::WriteMeta(CStr& out) {
  CEmail::WriteMeta(out);
  if (lastRetry != 0) AppendNumberElement(out, "lastretry", lastRetry);
  if (retryCount != 0) AppendNumberElement(out, "retry", retryCount);
  for (int32_t i = 0; i < results.count; ++i) {
    const CSmtpRcptStatus* result = results.items[i];
    if (result == nullptr) continue;
    // Temporary and deferred results match neither branch and so leave no trace in the record.
    if (result->status == kDeliveryDelivered) {
      AppendTextElement(out, "smtprcptto", result->GetRecipient());
    } else if (result->status == kDeliveryFailed) {
      // The error attribute is written even when the text is empty, because ReadMeta tells failed
      // from delivered by its presence alone.
      out.Append("<smtprcptto error=\"");
      AppendEscapedValue(out, result->error.GetTextOrEmpty());
      out.Append("\" >");
      AppendEscapedValue(out, result->GetRecipient());
      out.Append("</smtprcptto>");
    }
  }
}

void CQueuedEmail::ReadMeta(CXMLNode* root) {
  CEmail::ReadMeta(root);
  if (CXMLNode* node = root->FindChild("lastretry")) lastRetry = std::atoll(node->GetTextOrEmpty());
  CXMLNode* retry = root->FindChild("retry");
  // WriteMeta leaves out a count of 0, so a missing element reads back as 0.
  retryCount = retry != nullptr ? std::atoi(retry->GetTextOrEmpty()) : 0;
  // Stored results are settled ones, appended in the order written.
  for (CXMLNode* node = root->FindChild("smtprcptto"); node != nullptr;
       node = node->NextSibling("smtprcptto")) {
    CStr recipient(node->GetLength(), node->GetTextOrEmpty());
    const char* error = node->GetAttribute("error");
    results.InsertAt(-1, new CSmtpRcptStatus(recipient.GetTextOrEmpty(), error,
                                             error != nullptr ? kDeliveryFailed : kDeliveryDelivered));
  }
}

namespace {

std::unique_ptr<CStoredObject> CreateQueuedEmail() { return std::make_unique<CQueuedEmail>(); }

// The factory keeps its stream, so the message is copied into one the e-mail owns. An
// empty or unreadable file is no message: the queue sets it aside.
bool ImportQueuedEmail(CStoredObject& object, CByteStream& stream) {
  CStr bytes;
  // Returning false here comes before the object is touched, so a rejected file leaves the e-mail
  // as it was created.
  if (stream.ReadAll(bytes) != kStreamOk || bytes.GetLength() == 0) return false;
  auto copy = std::make_unique<CMemoryStream>();
  if (copy->Write(bytes.GetLength(), bytes.GetData()) != kStreamOk) return false;
  // Writing leaves the position at the end; the import has to start reading at the first byte.
  copy->Rewind();
  // The cast is valid because the type table pairs this hook with CreateQueuedEmail, which makes
  // only CQueuedEmail objects.
  auto& email = static_cast<CQueuedEmail&>(object);
  if (!email.ImportRawMessage(0, 0, std::move(copy))) return false;
  email.SetStored(1);
  return true;
}

// Has static storage, so the pointer given to the factory stays valid while the program runs.
const QueuedEmailType kQueuedEmailType{CreateQueuedEmail, ImportQueuedEmail};

}  // namespace

void RegisterEmailObjectType() { RegisterQueuedEmailType(&kQueuedEmailType); }
