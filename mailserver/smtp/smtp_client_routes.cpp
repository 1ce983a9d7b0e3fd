// CSMTPClientConnection: the route choice of an outbound e-mail: which servers its
// recipients go to, the MX lookups of their domains, the preparation of the connection
// for one target and the hand-over of failed recipients to the next MX host.
//
// Precedence for each recipient: a sender route (for the whole e-mail), the router's
// recipient route, the server a process forced, a domain route, the mail server for the
// local domains, the smart host, else the MX hosts of the domain (the domain itself as
// host when it has none, RFC 974); a domain that is an address literal names its host
// itself (RFC 5321 5.1), with no lookup.
//
// Never back to this machine: an address that a recipient's domain leads to (its literal,
// its MX hosts and their A records) is refused when it is loopback, "this host"
// (0.0.0.0/8, which a connect takes to the local host) or an address of one of this
// machine's interfaces. A stranger could otherwise make the server connect to itself,
// and with relaying open to local clients send one e-mail round until the hop count
// stops it. The routes an administrator sets (domain routes, the mail server, the smart
// host, sender routes) are trusted to point wherever they point, loopback included.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mailserver/smtp/smtp_client_connection.h"
#include "mailserver/smtp/smtp_sender.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/dns/dns_results.h"
#include "shared/net/ip/this_machine.h"
#include "shared/platform/interface_addresses.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/os_random.h"
#include "shared/storage/logs/log_file.h"

namespace {

constexpr char kKindMX[] = "mx";
constexpr int32_t kDefaultSmtpPort = 25;

bool IsKind(const CDelivery& delivery, const char* kind) {
  return strcmp(delivery.kind.GetTextOrEmpty(), kind) == 0;
}

bool LogPasses(CLogFile* log, int32_t kind, int32_t level) { return log != nullptr && log->Passes(kind, level); }

// The domain of an envelope recipient ("" when it has none).
CStr RecipientDomain(const char* recipient) {
  CEmailAddress address(recipient, nullptr);
  const char* domain = address.GetDomain();
  return CStr(domain != nullptr ? domain : "");
}

// The addresses of this machine's interfaces, read when a target is resolved: they change
// while the program runs (a new lease, an interface brought up).
std::vector<std::string> ThisMachinesAddresses() {
  std::vector<std::string> addresses;
  ReadInterfaceAddresses(&addresses);
  return addresses;
}

// One of the addresses of an A answer ("a, b, c") that leads to another host, chosen at
// random so that the load spreads over the hosts of a name. With none, empty, and
// `refused` tells where the first address leads.
CStr ChooseAddress(const CStr& answer, LeadsHere& refused) {
  std::unique_ptr<CSZList> addresses = answer.Tokenize(", ", 0, nullptr, false, false, false);
  const std::vector<std::string> own = ThisMachinesAddresses();
  std::vector<const char*> usable;
  refused = LeadsHere::kAnotherHost;
  for (int32_t i = 0; addresses != nullptr && i < addresses->GetCount(); ++i) {
    const LeadsHere leads = AddressLeadsHere(addresses->GetAt(i), own);
    if (leads == LeadsHere::kAnotherHost) {
      usable.push_back(addresses->GetAt(i));
    } else if (refused == LeadsHere::kAnotherHost) {
      refused = leads;
    }
  }
  if (usable.empty()) return CStr();
  if (usable.size() == 1) return CStr(usable[0]);
  const uint32_t random = NonSecretRandom();
  return CStr(usable[random % static_cast<uint32_t>(usable.size())]);
}

// The host of an address literal domain ("[192.0.2.1]"): 0 with the delivery's target
// set, or 2 with the error. Connections are IPv4 only, so an IPv6 literal cannot be
// reached; and, as by MX, the system never delivers to itself.
int32_t TargetAddressLiteral(CDelivery& delivery, CStr& error) {
  const char* domain = delivery.domain.GetTextOrEmpty();
  const size_t length = strlen(domain);
  const std::string host = length >= 2 && domain[length - 1] == ']' ? std::string(domain + 1, length - 2) : "";
  uint32_t address = 0;
  if (!ParseDottedIPv4(host.c_str(), &address)) {
    error.Format("MX Lookup failed: address literal %s names no IPv4 host", domain);
    return 2;
  }
  const LeadsHere leads = AddressLeadsHere(host.c_str(), ThisMachinesAddresses());
  if (leads != LeadsHere::kAnotherHost) {
    error.Format("MX Lookup failed: address literal %s points to %s", domain, LeadsHereWord(leads));
    return 2;
  }
  delivery.endpoint.Set(host.c_str(), kDefaultSmtpPort, 0);
  delivery.resolvedAddress.AssignCString(host.c_str());
  return 0;
}

// The host to try now: the first one of the list (the resolver moves hosts that failed
// to its end) that these recipients have not failed on yet; the first one when they
// failed on all.
const char* FirstUntriedHost(const CSZList& hosts, const CSZList& tried) {
  for (int32_t i = 0; i < hosts.GetCount(); ++i) {
    if (!tried.ContainsNoCase(hosts.GetAt(i))) return hosts.GetAt(i);
  }
  return hosts.GetAt(0);
}

}  // namespace

void CSMTPClientConnection::ChooseRoute() {
  if (deliveries != nullptr) return;
  deliveries = std::make_unique<CDeliveryList>();
  if (email == nullptr) return;
  CQueuedEmail& queued = *email;
  CLogFile* log = owner.GetLog();

  // A sender route takes the whole e-mail, whatever its recipients' domains.
  const char* sender = queued.GetSenderAddress(true);
  const CSenderRoute* senderRoute = sender != nullptr && *sender != 0 ? owner.MatchSenderRoute(sender) : nullptr;
  if (senderRoute != nullptr) {
    CStr kind(senderRoute->pattern.c_str());
    kind.Append(" sender route");
    auto delivery = std::make_unique<CDelivery>(kind.GetTextOrEmpty(), -1);
    delivery->endpoint.Set(senderRoute->target.host.GetTextOrEmpty(), senderRoute->target.port,
                           senderRoute->target.ssl);
    delivery->login = senderRoute->login;
    for (int32_t i = 0; i < queued.GetRecipientCount(); ++i) {
      const char* recipient = queued.GetRecipient(i);
      if (!queued.HasRecipientResult(recipient)) delivery->recipients.Add(recipient);
    }
    deliveries->push_back(std::move(delivery));
    return;
  }

  for (int32_t i = 0; i < queued.GetRecipientCount(); ++i) {
    const char* recipient = queued.GetRecipient(i);
    if (queued.HasRecipientResult(recipient)) continue;
    // Each recipient starts afresh: a recipient without a route of its own must not
    // follow the kind or the reason of the one before it.
    CStr server;
    int32_t port = kDefaultSmtpPort;
    int32_t mode = 0;
    CStr kind;
    CStr reason("Unknown");
    const CStr domain = RecipientDomain(recipient);
    bool single = false;
    if (domain.GetLength() > 0) {
      single = owner.IsSingleRecipientDomain(domain.GetTextOrEmpty());
      const char* route = owner.FindDomainRoute(domain.GetTextOrEmpty());
      const CHostPort& mailServer = owner.GetMailServer();
      const CHostPort& smartHost = owner.GetSmartHost();
      if (route != nullptr && *route != 0) {
        kind.AssignCString("domainroute");
        const char* colon = strchr(route, ':');
        server = colon != nullptr ? CStr(static_cast<int32_t>(colon - route), route) : CStr(route);
        const int32_t routePort = colon != nullptr ? atoi(colon + 1) : 0;
        port = routePort != 0 ? routePort : kDefaultSmtpPort;
        if (server.GetLength() == 0) reason.AssignCString("Domain route matched but no server specified");
      } else if (owner.IsLocalDomain(domain.GetTextOrEmpty()) != 0) {
        if (mailServer.host.GetLength() > 0) {
          server = mailServer.host;
          port = mailServer.port;
          mode = mailServer.ssl;
          kind.AssignCString("mailserver");
        } else {
          reason.AssignCString("Email for mailserver, but no mailserver specified");
        }
      } else if (smartHost.host.GetLength() > 0) {
        server = smartHost.host;
        port = smartHost.port;
        mode = smartHost.ssl;
        kind.AssignCString("smarthost");
      } else {
        kind.AssignCString(kKindMX);
      }
    } else {
      reason.AssignCString("bad or missing domain for recipient");
    }
    if (GetForcedServer(server, port, mode) != 0) kind.AssignCString("forced");
    if (SplitRecipientRoute(queued, recipient, server, port, mode) != 0) kind.AssignCString("recipient route");

    CDelivery* delivery = nullptr;
    if (server.GetLength() > 0) {
      if (!single) delivery = FindDeliveryForServer(server.GetTextOrEmpty(), port, mode);
      if (delivery == nullptr) {
        auto created = std::make_unique<CDelivery>(kind.GetTextOrEmpty(), -1);
        created->endpoint.Set(server.GetTextOrEmpty(), port, mode);
        created->domain = domain;
        delivery = created.get();
        deliveries->push_back(std::move(created));
      }
    } else if (strcmp(kind.GetTextOrEmpty(), kKindMX) == 0) {
      if (!single) delivery = FindDeliveryForDomain(domain.GetTextOrEmpty());
      if (delivery == nullptr) {
        auto created = std::make_unique<CDelivery>(kKindMX, -1);
        created->domain = domain;
        delivery = created.get();
        deliveries->push_back(std::move(created));
      }
    }
    if (delivery != nullptr) {
      delivery->recipients.Add(recipient);
      continue;
    }
    if (LogPasses(log, kLogKindWarning, kLogLevelVerbose)) {
      log->Printf(kLogKindWarning, kLogLevelVerbose,
                  "Could not deliver <%s> to recipient <%s> (%s), please check your configuration", queued.GetId(),
                  recipient, reason.GetTextOrEmpty());
    }
    queued.SetResult(recipient, kDeliveryTemporary, reason.GetTextOrEmpty());
  }
}

int32_t CSMTPClientConnection::SelectNextTarget(int32_t nextState) {
  if (email == nullptr || email->GetRecipientCount() == 0) return kFinished;
  if (currentDelivery != nullptr && currentDelivery->HasRecipientsToSend()) return nextState;
  ChooseRoute();
  const auto finish = [this]() {
    bool all = true;
    for (int32_t i = 0; i < email->GetRecipientCount() && all; ++i) {
      const CSmtpRcptStatus* result = email->FindResult(email->GetRecipient(i));
      all = result != nullptr && result->GetStatus() == kDeliveryDelivered;
    }
    if (all) email->SetAllDelivered(true);
    // A session still open is ended with QUIT (RFC 5321 4.1.1.10) before the e-mail is
    // filed; WAITQUIT closes the socket and comes back here.
    return IsConnected() != 0 ? kQuit : kFinished;
  };
  if (deliveries->empty()) return finish();

  CLogFile* log = owner.GetLog();
  bool waiting = false;
  for (int32_t index = static_cast<int32_t>(deliveries->size()) - 1; index >= 0; --index) {
    CDelivery& delivery = *(*deliveries)[static_cast<size_t>(index)];
    if (!IsKind(delivery, kKindMX)) return PrepareTarget(index);
    CStr error;
    const int32_t lookup = LookupMX(delivery, error);
    if (lookup == 0) return PrepareTarget(index);
    if (lookup == 1) {
      waiting = true;
      continue;
    }
    std::unique_ptr<CDelivery> failed = std::move((*deliveries)[static_cast<size_t>(index)]);
    deliveries->erase(deliveries->begin() + index);
    const int32_t deferred = DeferRecipients(*failed, *email, failed->recipients, error.GetTextOrEmpty());
    const bool verbose = LogPasses(log, kLogKindWarning, kLogLevelDebug);
    if (verbose || LogPasses(log, kLogKindWarning, kLogLevelVerbose)) {
      CStr line;
      line.AppendFormat("Email delivery failure <%s>: ", email->GetId());
      if (deferred == 0 && verbose) {
        for (int32_t i = 0; i < failed->recipients.GetCount(); ++i) {
          line.Append(failed->recipients.GetAt(i));
          line.AppendChar(',');
        }
      }
      line.Append(" Server ");
      line.Append(failed->endpoint.host.GetTextOrEmpty());
      if (verbose && strcmp(failed->endpoint.host.GetTextOrEmpty(), failed->resolvedAddress.GetTextOrEmpty()) != 0) {
        line.AppendFormat(" (%s)", failed->resolvedAddress.GetTextOrEmpty());
      }
      line.AppendFormat(" error '%s'", error.GetTextOrEmpty());
      log->Write(kLogKindWarning, verbose ? kLogLevelDebug : kLogLevelVerbose, line.GetTextOrEmpty());
    }
    GetReceiveBuffer().Empty();
    SetSending(0);
    SetReceiving(0);
    Close();
  }
  if (waiting) return kWaitMX;
  // No target was prepared: the connection must not go on to the server it had before
  // with this e-mail. Targets appended for a further MX attempt are taken on the next
  // step; without any the e-mail is finished.
  return deliveries->empty() ? finish() : kProcessRecipients;
}

int32_t CSMTPClientConnection::LookupMX(CDelivery& delivery, CStr& error) {
  if (delivery.resolvedAddress.GetLength() > 0) return 0;
  const char* host = delivery.endpoint.host.GetTextOrEmpty();
  if (*host != 0) {
    CStr answer;
    const int result = DNSLookupA(host, answer);
    if (result == kDNSWaiting) return 1;
    answer.Trim();
    if (result != kDNSFound && result != kDNSEmptyResponse) {
      error.Format("MX Lookup failed: error looking up IP for host %s", host);
      return 2;
    }
    if (answer.GetLength() == 0) {
      error.Format("MX Lookup failed: no A record for host %s", host);
      return 2;
    }
    // The system must never deliver to itself by MX.
    LeadsHere refused = LeadsHere::kAnotherHost;
    CStr chosen = ChooseAddress(answer, refused);
    if (chosen.GetLength() == 0 && refused == LeadsHere::kAnotherHost) {
      error.Format("MX Lookup failed: no A record for host %s", host);
      return 2;
    }
    if (chosen.GetLength() == 0) {
      error.Format("MX Lookup failed: A record for host %s points to %s", host, LeadsHereWord(refused));
      return 2;
    }
    delivery.resolvedAddress = std::move(chosen);
    return 0;
  }
  if (delivery.domain.GetLength() == 0) {
    error.AssignCString("MX Lookup failed bad or missing domain");
    return 2;
  }
  const char* domain = delivery.domain.GetTextOrEmpty();
  if (*domain == '[') return TargetAddressLiteral(delivery, error);
  std::unique_ptr<CSZList> hosts;
  const int result = DNSLookupMX(domain, hosts);
  if (result == kDNSWaiting) return 1;
  if (result != kDNSFound) {
    CLogFile* log = owner.GetLog();
    if (LogPasses(log, kLogKindWarning, kLogLevelFull)) {
      log->Printf(kLogKindWarning, kLogLevelFull,
                  "MX Lookup failed for domain %s (%s), so attempting to send to domain as host, as per RFC974", domain,
                  DNSResultText(result));
    }
    delivery.endpoint.Set(domain, kDefaultSmtpPort, 0);
    return 1;
  }
  if (hosts == nullptr || hosts->GetCount() == 0) {
    error.Format("MX Lookup failed: error looking up mx hosts for domain %s", domain);
    return 2;
  }
  if (delivery.mxAttempts == -1) delivery.mxAttempts = hosts->GetCount();
  const char* first = FirstUntriedHost(*hosts, delivery.triedHosts);
  uint32_t address = 0;
  if (ParseDottedIPv4(first, &address)) {
    const LeadsHere leads = AddressLeadsHere(first, ThisMachinesAddresses());
    if (leads != LeadsHere::kAnotherHost) {
      // Named as the host tried, so that the next MX host takes over.
      delivery.endpoint.Set(first, kDefaultSmtpPort, 0);
      error.Format("MX Lookup failed: MX host %s of domain %s points to %s", first, domain, LeadsHereWord(leads));
      return 2;
    }
    delivery.resolvedAddress.AssignCString(first);
    return 0;
  }
  delivery.endpoint.Set(first, kDefaultSmtpPort, 0);
  return 1;
}

int32_t CSMTPClientConnection::PrepareTarget(int32_t index) {
  const char* senderDomain = email != nullptr ? email->GetSenderDomain() : nullptr;
  const char* bind =
      senderDomain != nullptr && *senderDomain != 0 ? owner.FindSenderDomainBind(senderDomain) : nullptr;
  endpoint.SetBindHost(bind != nullptr ? bind : "");

  pastFinalDot = false;
  currentDelivery = std::move((*deliveries)[static_cast<size_t>(index)]);
  deliveries->erase(deliveries->begin() + index);
  LogSending(*currentDelivery);

  const bool mx = IsKind(*currentDelivery, kKindMX);
  CStr host(mx ? currentDelivery->resolvedAddress : currentDelivery->endpoint.host);
  int32_t port = currentDelivery->endpoint.port;
  int32_t mode = currentDelivery->endpoint.ssl;
  toMailServer = 0;
  toSmartHost = 0;
  OverrideTarget(host, port, mode);
  endpoint.Set(host.GetTextOrEmpty(), port, mode);
  // TLS is opportunistic and takes any certificate (MX hosts name no certificate they
  // should show), unless the target itself is configured to require TLS (SSL from the
  // start, or STARTTLS required): then it must prove who it is.
  endpoint.SetAllowUnverifiedPeer(mode == 1 || mode == 3 ? 0 : 1);

  const CHostPort& mailServer = owner.GetMailServer();
  const CHostPort& smartHost = owner.GetSmartHost();
  if (strcmp(host.GetTextOrEmpty(), mailServer.host.GetTextOrEmpty()) == 0 && port == mailServer.port) {
    toMailServer = 1;
  } else if (strcmp(host.GetTextOrEmpty(), smartHost.host.GetTextOrEmpty()) == 0 && port == smartHost.port) {
    toSmartHost = 1;
  }
  if (connected) return endpoint.changed != 0 ? kQuit : kSendMailFrom;
  return kConnect;
}

int32_t CSMTPClientConnection::DeferRecipients(CDelivery& delivery, CQueuedEmail& queued, const CSZList& recipients,
                                               const char* text) {
  const char* tried = delivery.endpoint.host.GetLength() > 0 ? delivery.endpoint.host.GetTextOrEmpty()
                                                             : delivery.resolvedAddress.GetTextOrEmpty();
  for (int32_t i = 0; i < recipients.GetCount(); ++i) {
    const CStr domain = RecipientDomain(recipients.GetAt(i));
    if (domain.GetLength() > 0) DNSDemoteMXHost(domain.GetTextOrEmpty(), tried);
  }
  if (IsKind(delivery, kKindMX) && delivery.mxAttempts >= 2) {
    auto next = std::make_unique<CDelivery>(kKindMX, delivery.mxAttempts - 1);
    next->domain = delivery.domain;
    next->triedHosts.AddAll(&delivery.triedHosts);
    if (*tried != 0) next->triedHosts.Add(tried);
    for (int32_t i = 0; i < recipients.GetCount(); ++i) next->recipients.Add(recipients.GetAt(i));
    if (deliveries == nullptr) deliveries = std::make_unique<CDeliveryList>();
    deliveries->push_back(std::move(next));
    return 1;
  }
  for (int32_t i = 0; i < recipients.GetCount(); ++i) queued.SetResult(recipients.GetAt(i), kDeliveryDeferred, text);
  return 0;
}

CDelivery* CSMTPClientConnection::FindDeliveryForDomain(const char* domain) {
  if (deliveries == nullptr || domain == nullptr) return nullptr;
  // Only MX targets: a recipient of the same domain routed elsewhere (a recipient route,
  // a forced server) must not take this one's recipients with it.
  for (const std::unique_ptr<CDelivery>& delivery : *deliveries) {
    if (IsKind(*delivery, kKindMX) && strcmp(delivery->domain.GetTextOrEmpty(), domain) == 0) return delivery.get();
  }
  return nullptr;
}

CDelivery* CSMTPClientConnection::FindDeliveryForServer(const char* server, int32_t port, int32_t mode) {
  if (deliveries == nullptr || server == nullptr) return nullptr;
  for (const std::unique_ptr<CDelivery>& delivery : *deliveries) {
    if (delivery->endpoint.port == port && delivery->endpoint.ssl == mode &&
        strcmp(delivery->endpoint.host.GetTextOrEmpty(), server) == 0) {
      return delivery.get();
    }
  }
  return nullptr;
}

void CSMTPClientConnection::LogSending(CDelivery& delivery) {
  CLogFile* log = owner.GetLog();
  if (!LogPasses(log, kLogKindMessage, kLogLevelFull) || email == nullptr) return;
  const bool debug = log->Passes(kLogKindMessage, kLogLevelDebug);
  CStr line;
  if (debug) {
    const char* subject = email->GetSubject();
    line.AppendFormat("Sending email '%s' <%s> to ", subject != nullptr ? subject : "", email->GetId());
  } else {
    line.AppendFormat("Sending email <%s> to ", email->GetId());
  }
  if (delivery.kind.GetLength() > 0) line.AppendFormat("(%s) ", delivery.kind.GetTextOrEmpty());
  if (debug && IsKind(delivery, kKindMX)) {
    line.AppendFormat("%s->%s->%s:%ld for ", delivery.domain.GetTextOrEmpty(), delivery.endpoint.host.GetTextOrEmpty(),
                      delivery.resolvedAddress.GetTextOrEmpty(), static_cast<long>(delivery.endpoint.port));
  } else {
    line.AppendFormat("%s:%ld", delivery.endpoint.host.GetTextOrEmpty(), static_cast<long>(delivery.endpoint.port));
    if (delivery.endpoint.ssl == 1) line.Append(" (SSL)");
    line.Append(" for ");
  }
  line.Append("recipient(s): ");
  for (int32_t i = 0; i < delivery.recipients.GetCount(); ++i) {
    if (i > 0) line.AppendChar(',');
    line.Append(delivery.recipients.GetAt(i));
  }
  log->Write(kLogKindMessage, kLogLevelFull, line.GetTextOrEmpty());
}

int32_t CSMTPClientConnection::GetForcedServer(CStr& server, int32_t& port, int32_t& mode) {
  const char* forced = email != nullptr ? email->GetProperty("ForceServer") : nullptr;
  if (forced == nullptr || *forced == 0) {
    const CHostPort& destination = owner.GetForcedDestination();
    if (destination.host.GetLength() == 0) return 0;
    server = destination.host;
    port = destination.port != 0 ? destination.port : kDefaultSmtpPort;
    mode = 0;
    return 1;
  }
  server.AssignCString(forced);
  const char* forcedPort = email->GetProperty("ForcePort");
  port = forcedPort != nullptr ? atoi(forcedPort) : 0;
  if (port == 0) port = kDefaultSmtpPort;
  mode = 0;
  return 1;
}

int32_t CSMTPClientConnection::SplitRecipientRoute(CQueuedEmail& queued, const char* recipient, CStr& server,
                                                   int32_t& port, int32_t& mode) {
  CStr routeServer;
  int64_t routePort = kDefaultSmtpPort;
  int64_t option = 0;
  if (!queued.FindRecipientRoute(recipient, routeServer, routePort, option)) return 0;
  server = std::move(routeServer);
  port = static_cast<int32_t>(routePort);
  mode = static_cast<int32_t>(option);
  return 1;
}

void CSMTPClientConnection::OverrideTarget(CStr& server, int32_t& port, int32_t& mode) {
  (void)server;
  (void)port;
  (void)mode;
}
