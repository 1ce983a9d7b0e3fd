// CDelivery: one target of one outbound e-mail: the recipients to send to one server (or
// to the MX hosts of one domain), how far the transaction with it has come, and how the
// target was chosen. The connection's delivery list holds the targets still to serve;
// the target being served is taken out of the list and owned by the connection.
//
// Interface: CDelivery(kind, mxAttempts); public fields recipients, nextRecipient,
// resolvedAddress, domain, mxAttempts, triedHosts, endpoint, login, kind;
// HasRecipientsToSend.
#ifndef MAILSERVER_SMTP_SMTP_DELIVERY_H
#define MAILSERVER_SMTP_SMTP_DELIVERY_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/host_port.h"
#include "shared/net/multiplexer/login_info.h"

class CDelivery {
 public:
  CDelivery(const char* deliveryKind, int32_t attempts);
  ~CDelivery();
  CDelivery(const CDelivery&) = delete;
  CDelivery& operator=(const CDelivery&) = delete;

  // RCPT TO has not yet been sent for every recipient.
  bool HasRecipientsToSend() const { return nextRecipient < recipients.GetCount(); }

  CSZList recipients;        // envelope recipients for this target, in the order added
  int32_t nextRecipient = 0; // the next recipient to send RCPT TO for
  CStr resolvedAddress;      // IPv4 address to connect to (MX targets); empty until resolved
  CStr domain;               // recipient domain (MX and route targets)
  int32_t mxAttempts = -1;   // -1 until the MX records are known, then the hosts left to try
  // The MX hosts the recipients already failed on at this attempt. The resolver's cached
  // order alone cannot say it: an answer that runs out while a host is tried comes back
  // in its first order.
  CSZList triedHosts;
  CHostPort endpoint;        // host, port, mode 0 plain, 1 SSL, 2 STARTTLS offered, 3 required
  CLoginInfo login;          // AUTH mechanism and credentials (sender routes only)
  CStr kind;                 // "mx", "domainroute", "mailserver", "smarthost", "forced", ...
};

// The targets of one e-mail still to serve, in the order they were added.
using CDeliveryList = std::vector<std::unique_ptr<CDelivery>>;

#endif  // MAILSERVER_SMTP_SMTP_DELIVERY_H
