// CQueuedEmail: an e-mail on its way out, with the delivery state the SMTP client keeps
// on it: the time of the last retry, the number of retries, whether every recipient was
// delivered and whether it may be retried, and one result per recipient
// (CSmtpRcptStatus, kept in a CSmtpRcptStatusList). Also the hooks that make it the
// object factory's e-mail type.
//
// Interface: SetLastRetry/GetLastRetry, SetRetryCount/GetRetryCount,
// SetAllDelivered/IsAllDelivered, SetRetryAllowed/IsRetryAllowed; the results:
// GetResults, SetResult, GetResultCount, GetResultAt, FindResult, CountDelivered,
// CountFailed, CountDeferred, RemovePendingResults, RemoveFailedResults, ClearResults,
// HasRecipientResult, IsRecipientNotDelivered, IsRecipientFailed, IsRecipientPending;
// RegisterEmailObjectType() registers the type with the object factory (both programs
// call it as they start).
//
// Recipients of results compare exactly (letter case counts). Only settled results
// (delivered, failed) are stored in the record; pending ones are worked out again on the
// next attempt.
#ifndef SHARED_EMAIL_MESSAGE_QUEUED_EMAIL_H
#define SHARED_EMAIL_MESSAGE_QUEUED_EMAIL_H

#include <cstdint>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/strings/str.h"
#include "shared/email/message/email.h"

// Result states.
inline constexpr int32_t kDeliveryDelivered = 0;
// Failed for good; the error text says why.
inline constexpr int32_t kDeliveryFailed = -1;
// Failed for now (a bad or missing domain, say): the recipient stays for a retry.
inline constexpr int32_t kDeliveryTemporary = -2;
// No receiving host was found for the recipient's domain: stays for a retry.
inline constexpr int32_t kDeliveryDeferred = -3;

class CSmtpRcptStatus {
 public:
  CSmtpRcptStatus(const char* recipientText, const char* errorText, int32_t statusValue);
  virtual ~CSmtpRcptStatus() = default;

  const char* GetRecipient() const { return recipient.GetTextOrEmpty(); }
  // Null without an error text.
  const char* GetError() const { return hasError ? error.GetTextOrEmpty() : nullptr; }
  int32_t GetStatus() const { return status; }

  CStr recipient;
  CStr error;
  bool hasError = false;
  int32_t status = kDeliveryDelivered;
};

// Owns its results: removing one through TakeAt hands it to the caller, and the list
// deletes what it still holds.
class CSmtpRcptStatusList : public CExtendibleList<CSmtpRcptStatus> {
 public:
  CSmtpRcptStatusList() = default;
  ~CSmtpRcptStatusList() override { DeleteAll(); }
  CSmtpRcptStatusList(const CSmtpRcptStatusList&) = delete;
  CSmtpRcptStatusList& operator=(const CSmtpRcptStatusList&) = delete;

  // -1 appends; an index inside the list replaces (and deletes) that result; one past
  // the end pads with nulls. The list takes the result; -1 (result deleted) when it
  // cannot grow.
  int32_t InsertAt(int32_t index, CSmtpRcptStatus* result);
  // Removes the slot and hands its result over; null for an index outside the list.
  CSmtpRcptStatus* TakeAt(int32_t index);
};

class CQueuedEmail : public CEmail {
 public:
  CQueuedEmail() = default;

  int64_t GetLastRetry() const { return lastRetry; }
  void SetLastRetry(int64_t time) { lastRetry = time; }
  int32_t GetRetryCount() const { return retryCount; }
  void SetRetryCount(int32_t count) { retryCount = count; }
  bool IsAllDelivered() const { return allDelivered; }
  void SetAllDelivered(bool flag) { allDelivered = flag; }
  bool IsRetryAllowed() const { return retryAllowed; }
  void SetRetryAllowed(bool flag) { retryAllowed = flag; }

  CSmtpRcptStatusList& GetResults() { return results; }
  // Replaces the status and error of the recipient's first result, or appends one.
  void SetResult(const char* recipient, int32_t status, const char* error);
  int32_t GetResultCount() const { return results.count; }
  const CSmtpRcptStatus* GetResultAt(int32_t index) const;
  // The recipient's first result, or null.
  const CSmtpRcptStatus* FindResult(const char* recipient) const;

  int32_t CountDelivered() const { return CountStatus(kDeliveryDelivered); }
  int32_t CountFailed() const { return CountStatus(kDeliveryFailed); }
  int32_t CountDeferred() const { return CountStatus(kDeliveryDeferred); }
  // Removes the temporary failures, and with alsoDeferred the deferred ones too.
  void RemovePendingResults(bool alsoDeferred);
  void RemoveFailedResults();
  // Removes every result and marks the e-mail modified.
  void ClearResults();
  bool HasRecipientResult(const char* recipient) const { return FindResult(recipient) != nullptr; }
  // The recipient's first result is failed, temporary or deferred.
  bool IsRecipientNotDelivered(const char* recipient) const;
  bool IsRecipientFailed(const char* recipient) const;
  // The recipient's first result is temporary or deferred.
  bool IsRecipientPending(const char* recipient) const;

  void WriteMeta(CStr& out) override;
  void ReadMeta(CXMLNode* root) override;

 private:
  int32_t CountStatus(int32_t status) const;
  // Deletes every result whose status the predicate accepts.
  template <typename Predicate>
  void RemoveResults(Predicate accepts);

  int64_t lastRetry = 0;
  int32_t retryCount = 0;
  bool allDelivered = false;
  bool retryAllowed = true;
  CSmtpRcptStatusList results;
};

// Makes CQueuedEmail the e-mail type of the object factory.
void RegisterEmailObjectType();

#endif  // SHARED_EMAIL_MESSAGE_QUEUED_EMAIL_H
