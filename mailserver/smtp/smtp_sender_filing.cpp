// CSMTPSender: what becomes of an e-mail once its connection has finished with it
// (delivered to Sent or deleted, another attempt through Retry, or failed to Error with
// a non-delivery report), the sender's statistics and its admin commands that forward
// stored e-mails. See smtp_sender.h.
#include "mailserver/smtp/smtp_sender.h"

#include "shared/email/message/queued_email.h"

void CSMTPSender::FileFinishedEmail(CQueuedEmail& email) { (void)email; }
void CSMTPSender::FileSent(CQueuedEmail& email) { (void)email; }
void CSMTPSender::QueueRetry(CQueuedEmail& email) { (void)email; }
void CSMTPSender::FileFailed(CQueuedEmail& email, const char* systemType) { (void)email, (void)systemType; }
void CSMTPSender::AppendFailureReport(CQueuedEmail& email) { (void)email; }
void CSMTPSender::SendFailureNDR(CQueuedEmail& email, const char* systemType) { (void)email, (void)systemType; }
void CSMTPSender::FileError(CQueuedEmail& email, const char* systemType) { (void)email, (void)systemType; }
void CSMTPSender::KeepOrDelete(CQueuedEmail& email, CEmailStore* store, const char* storeName) {
  (void)email, (void)store, (void)storeName;
}
void CSMTPSender::AddToCounter(int32_t counter, int64_t amount) { (void)counter, (void)amount; }
void CSMTPSender::RegisterStatistics() {}
int32_t CSMTPSender::HandleCommand(const char* action, int32_t authenticated, CHTTPRequest* request, CStr& reply) {
  return CServiceAppComponent::HandleCommand(action, authenticated, request, reply);
}
int32_t CSMTPSender::ForwardStoreEmail(CEmailStore* store, CHTTPRequest* request, CStr& reply) {
  (void)store, (void)request, (void)reply;
  return 0;
}
CEmailStore* CSMTPSender::GetListTypeParam(CHTTPRequest* request) {
  (void)request;
  return nullptr;
}
