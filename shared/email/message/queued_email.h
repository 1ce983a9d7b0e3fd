// CQueuedEmail: an e-mail on its way out, with the delivery state the SMTP client keeps
// on it: the time of the last attempt, the number of attempts and one result per
// recipient. Also the hooks that make it the object factory's e-mail type.
//
// Interface: SetLastRetry/GetLastRetry, SetRetryCount/GetRetryCount, SetResult (a
// recipient's status and error text), GetResultCount, GetResultAt, FindResult;
// RegisterEmailObjectType() registers the type with the object factory (both programs
// call it as they start).
//
// Only settled results (delivered, failed) are stored in the record; pending ones are
// worked out again on the next attempt.
#ifndef SHARED_EMAIL_MESSAGE_QUEUED_EMAIL_H
#define SHARED_EMAIL_MESSAGE_QUEUED_EMAIL_H

#include <cstdint>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/email/message/email.h"

inline constexpr int32_t kDeliveryDelivered = 0;
inline constexpr int32_t kDeliveryFailed = -1;
inline constexpr int32_t kDeliveryPending = 1;

struct DeliveryResult {
  CStr recipient;
  int32_t status = kDeliveryPending;
  CStr error;
};

class CQueuedEmail : public CEmail {
 public:
  CQueuedEmail() = default;

  int64_t GetLastRetry() const { return lastRetry; }
  void SetLastRetry(int64_t time) { lastRetry = time; }
  int32_t GetRetryCount() const { return retryCount; }
  void SetRetryCount(int32_t count) { retryCount = count; }

  // Replaces the result of the recipient (without regard to case) or adds one.
  void SetResult(const char* recipient, int32_t status, const char* error);
  int32_t GetResultCount() const { return static_cast<int32_t>(results.size()); }
  const DeliveryResult* GetResultAt(int32_t index) const;
  const DeliveryResult* FindResult(const char* recipient) const;

  void WriteMeta(CStr& out) override;
  void ReadMeta(CXMLNode* root) override;

 private:
  int64_t lastRetry = 0;
  int32_t retryCount = 0;
  std::vector<DeliveryResult> results;
};

// Makes CQueuedEmail the e-mail type of the object factory.
void RegisterEmailObjectType();

#endif  // SHARED_EMAIL_MESSAGE_QUEUED_EMAIL_H
