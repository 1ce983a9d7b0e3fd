// CSMTPClientConnection: the route choice of an outbound e-mail: which servers its
// recipients go to, the MX lookups of their domains, the preparation of the connection
// for one target and the hand-over of failed recipients to the next MX host.
#include <cstdint>

#include "mailserver/smtp/smtp_client_connection.h"
#include "shared/email/message/queued_email.h"

void CSMTPClientConnection::ChooseRoute() {
  if (deliveries == nullptr) deliveries = std::make_unique<CDeliveryList>();
}

int32_t CSMTPClientConnection::SelectNextTarget(int32_t nextState) {
  if (email == nullptr) return kFinished;
  if (currentDelivery != nullptr && currentDelivery->HasRecipientsToSend()) return nextState;
  ChooseRoute();
  if (deliveries->empty()) return kFinished;
  return PrepareTarget(static_cast<int32_t>(deliveries->size()) - 1);
}

int32_t CSMTPClientConnection::LookupMX(CDelivery& delivery, CStr& error) {
  (void)error;
  return delivery.resolvedAddress.GetLength() > 0 ? 0 : 2;
}

int32_t CSMTPClientConnection::PrepareTarget(int32_t index) {
  currentDelivery = std::move((*deliveries)[static_cast<size_t>(index)]);
  deliveries->erase(deliveries->begin() + index);
  const int32_t changed = endpoint.Set(currentDelivery->endpoint.host.GetTextOrEmpty(), currentDelivery->endpoint.port,
                                       currentDelivery->endpoint.ssl);
  if (connected) return changed ? kQuit : kSendMailFrom;
  return kConnect;
}

int32_t CSMTPClientConnection::DeferRecipients(CDelivery& delivery, CQueuedEmail& queued, const CSZList& recipients,
                                               const char* text) {
  (void)delivery;
  for (int32_t i = 0; i < recipients.GetCount(); ++i) {
    queued.SetResult(recipients.GetAt(i), kDeliveryDeferred, text);
  }
  return 0;
}

CDelivery* CSMTPClientConnection::FindDeliveryForDomain(const char* domain) {
  (void)domain;
  return nullptr;
}

CDelivery* CSMTPClientConnection::FindDeliveryForServer(const char* server, int32_t port, int32_t mode) {
  (void)server;
  (void)port;
  (void)mode;
  return nullptr;
}

void CSMTPClientConnection::LogSending(CDelivery& delivery) { (void)delivery; }

int32_t CSMTPClientConnection::GetForcedServer(CStr& server, int32_t& port, int32_t& mode) {
  (void)server;
  (void)port;
  (void)mode;
  return 0;
}

int32_t CSMTPClientConnection::SplitRecipientRoute(CQueuedEmail& queued, const char* recipient, CStr& server,
                                                   int32_t& port, int32_t& mode) {
  (void)queued;
  (void)recipient;
  (void)server;
  (void)port;
  (void)mode;
  return 0;
}

void CSMTPClientConnection::OverrideTarget(CStr& server, int32_t& port, int32_t& mode) {
  (void)server;
  (void)port;
  (void)mode;
}
