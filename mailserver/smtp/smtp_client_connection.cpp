// CSMTPClientConnection: the SMTP conversation of one outbound connection. See
// smtp_client_connection.h.
#include "mailserver/smtp/smtp_client_connection.h"

#include "mailserver/security/sasl/sasl_client_mechanism.h"
#include "mailserver/smtp/smtp_client.h"
#include "mailserver/smtp/smtp_sender.h"
#include "shared/email/message/queued_email.h"

CSMTPClientConnection::CSMTPClientConnection(CSMTPClient& smtpClient, CSMTPSender& sender)
    : client(smtpClient), owner(sender), esmtp(smtpClient.GetEsmtp()) {
  SetOwner(&smtpClient);
}

CSMTPClientConnection::~CSMTPClientConnection() = default;

void CSMTPClientConnection::BuildStates() {}
void CSMTPClientConnection::GetStatusXml(CStr& out) { (void)out; }
void CSMTPClientConnection::Terminate() {}
void CSMTPClientConnection::OnEmailDone(int32_t code) { (void)code; }
int32_t CSMTPClientConnection::HandleState(CState* state) { (void)state; return 0; }
int32_t CSMTPClientConnection::ReadResponse(CState* state, int32_t* code, CStr* text) {
  (void)state; (void)code; (void)text; return 0;
}
int32_t CSMTPClientConnection::OnResponse(CState* state, int32_t code, const CStr& text) {
  (void)state; (void)code; (void)text; return 0;
}
void CSMTPClientConnection::SetEmail(std::unique_ptr<CEmail> newEmail, bool addReceived) {
  (void)newEmail; (void)addReceived;
}
void CSMTPClientConnection::ReleaseEmail() {}
int32_t CSMTPClientConnection::LogRecipientResults(int32_t nextState, const char* text, int32_t defer,
                                                   int32_t nextServer) {
  (void)text; (void)defer; (void)nextServer; return nextState;
}
int32_t CSMTPClientConnection::ParseReplyCode(const char* buffer) { (void)buffer; return 0; }
bool CSMTPClientConnection::ReplyStartsWith(const char* buffer, int32_t length, const char* digits) {
  (void)buffer; (void)length; (void)digits; return false;
}
bool CSMTPClientConnection::IsReplyComplete(const char* buffer, int32_t length) { (void)buffer; (void)length; return false; }
void CSMTPClientConnection::SendHelo() {}
void CSMTPClientConnection::SendMailFrom() {}
void CSMTPClientConnection::SendRcptTo() {}
int32_t CSMTPClientConnection::SendData() { return 0; }
void CSMTPClientConnection::SendAndLog() {}
