// CQueuedEmail: delivery state in the record, and the object factory's hooks. See
// queued_email.h.
#include "shared/email/message/queued_email.h"

#include <strings.h>

#include <cstdlib>

#include "shared/base/streams/byte_stream.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/storage/xml/xml_node.h"

void CQueuedEmail::SetResult(const char* recipient, int32_t status, const char* error) {
  if (recipient == nullptr) return;
  for (DeliveryResult& result : results) {
    if (strcasecmp(result.recipient.GetTextOrEmpty(), recipient) == 0) {
      result.status = status;
      result.error.Empty();
      if (error != nullptr) result.error.Append(error);
      return;
    }
  }
  DeliveryResult added;
  added.recipient.Append(recipient);
  added.status = status;
  if (error != nullptr) added.error.Append(error);
  results.push_back(std::move(added));
}

const DeliveryResult* CQueuedEmail::GetResultAt(int32_t index) const {
  if (index < 0 || index >= GetResultCount()) return nullptr;
  return &results[static_cast<size_t>(index)];
}

const DeliveryResult* CQueuedEmail::FindResult(const char* recipient) const {
  if (recipient == nullptr) return nullptr;
  for (const DeliveryResult& result : results) {
    if (strcasecmp(result.recipient.GetTextOrEmpty(), recipient) == 0) return &result;
  }
  return nullptr;
}

void CQueuedEmail::WriteMeta(CStr& out) {
  CEmail::WriteMeta(out);
  if (lastRetry != 0) AppendNumberElement(out, "lastretry", lastRetry);
  if (retryCount != 0) AppendNumberElement(out, "retry", retryCount);
  for (const DeliveryResult& result : results) {
    if (result.status == kDeliveryDelivered) {
      AppendTextElement(out, "smtprcptto", result.recipient.GetTextOrEmpty());
    } else if (result.status == kDeliveryFailed) {
      out.Append("<smtprcptto error=\"");
      AppendEscapedValue(out, result.error.GetTextOrEmpty());
      out.Append("\" >");
      AppendEscapedValue(out, result.recipient.GetTextOrEmpty());
      out.Append("</smtprcptto>");
    }
  }
}

void CQueuedEmail::ReadMeta(CXMLNode* root) {
  CEmail::ReadMeta(root);
  if (CXMLNode* node = root->FindChild("lastretry")) lastRetry = std::atoll(node->GetTextOrEmpty());
  if (CXMLNode* node = root->FindChild("retry")) retryCount = std::atoi(node->GetTextOrEmpty());
  for (CXMLNode* node = root->FindChild("smtprcptto"); node != nullptr;
       node = node->NextSibling("smtprcptto")) {
    CStr recipient(node->GetLength(), node->GetTextOrEmpty());
    const char* error = node->GetAttribute("error");
    SetResult(recipient.GetTextOrEmpty(), error != nullptr ? kDeliveryFailed : kDeliveryDelivered,
              error);
  }
}

namespace {

std::unique_ptr<CStoredObject> CreateQueuedEmail() { return std::make_unique<CQueuedEmail>(); }

// The factory keeps its stream, so the message is copied into one the e-mail owns. An
// empty or unreadable file is no message: the queue sets it aside.
bool ImportQueuedEmail(CStoredObject& object, CByteStream& stream) {
  CStr bytes;
  if (stream.ReadAll(bytes) != kStreamOk || bytes.GetLength() == 0) return false;
  auto copy = std::make_unique<CMemoryStream>();
  if (copy->Write(bytes.GetLength(), bytes.GetData()) != kStreamOk) return false;
  copy->Rewind();
  auto& email = static_cast<CQueuedEmail&>(object);
  if (!email.ImportRawMessage(0, 0, std::move(copy))) return false;
  email.SetStored(1);
  return true;
}

const QueuedEmailType kQueuedEmailType{CreateQueuedEmail, ImportQueuedEmail};

}  // namespace

void RegisterEmailObjectType() { RegisterQueuedEmailType(&kQueuedEmailType); }
