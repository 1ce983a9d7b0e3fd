// CSMTPSender: the outbound relay, through which every e-mail that leaves the system
// goes. It is the component "smtpsender" ("SMTP Relay"): it reads its settings (the
// mail server endpoint, TLS policy, routes, retry and loop limits, the non-delivery
// report texts, the DNS servers and the SASL client), and hands out work to its idle
// connections: first it moves due e-mails from Retry back to Queue, then it takes the
// next e-mail of Queue, rejects it when it has looped, moves it to Out, delivers it into
// the mailboxes of its local recipients (local_mailbox_delivery.h; when it has a mail
// root) and gives it to the connection, which relays it to the others. A sender that an
// application owns makes the mailbox copies on its filing thread (mailbox_filing_thread.h):
// the e-mail goes to an idle connection once they are made, before any other e-mail of
// Queue, and Queue is not read while the thread holds kMailboxFilingsMax e-mails; a
// sender without an application (tools, tests) files them in place.
//
// Interface:
//   Configure(config, schema, section) -> 1;
//   SetStores(queue, out, retry, error, sent); GetStoreCount 2, GetStore(1) Sent, else Error;
//   SetLocalDelivery(delivery) (borrowed, kept until the destructor or the next call;
//     null: every recipient is relayed);
//   StartNextEmail(connection, now) -> 1 when the connection got work (an e-mail or QUIT);
//   ActivateConnection: the client pool (CSMTPClient, "SMTPSender") asks it for every
//     idle connection; BeginStop() at a stop (no further e-mail is taken) and
//     AwaitsDataAnswer() while a session waits for the answer to an e-mail's final dot;
//   FindDomainRoute(domain), FindSenderDomainBind(domain), MatchSenderRoute(sender),
//   IsSingleRecipientDomain(domain);
//   FileFinishedEmail(e-mail) when a connection is done with it: FileSent (Sent store or
//     deleted), QueueRetry (Retry store) or FileFailed (a report through the processor's
//     direct path, then FileError: Error store or deleted); see smtp_sender_filing.cpp;
//   RegisterStatistics (EmailSent, EmailError, EmailSentKBytes); HandleCommand
//     (EMAILSTORESENTFWD, EMAILSTOREERRORFWD), ForwardStoreEmail, GetListTypeParam;
//     HandleReplyCommand (SMTPRELAYTESTCONNECTION: TestConnectionCommand, the relay
//     connection test as a background task); GetNDRSettings (the report texts);
//   the settings' getters.
//
// Loops: an e-mail with maxhops or more Received lines is taken off the road (Error
// store or deleted) unless it has the "resent" property; the connections add this host's
// Received line ("smtpsender:headerreceivedfrom", on by default) so that a loop through
// this server is seen.
//
// Concurrency: the main-loop thread only, but for the filing thread, which holds the
// e-mails handed to it alone and writes the component's log (a locked one); the stores
// guard themselves.
#ifndef MAILSERVER_SMTP_SMTP_SENDER_H
#define MAILSERVER_SMTP_SMTP_SENDER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/app/process_domain_list.h"
#include "mailserver/security/sasl/sasl_client.h"
#include "mailserver/app/ndr/ndr_settings.h"
#include "mailserver/smtp/mailbox_filing_thread.h"
#include "mailserver/smtp/smtp_client.h"
#include "mailserver/smtp/smtp_sender_routes.h"
#include "shared/app/components/service_app_component.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/net/multiplexer/host_port.h"
#include "shared/net/multiplexer/login_info.h"

class CConfig;
class CEmail;
class CEmailProcessor;
class CEmailStore;
class CHTTPRequest;
class CLocalMailboxDelivery;
class CQueuedEmail;
class CServiceReply;
class CStatCounter;
class CSMTPSenderConnection;
class CSZList;
class CXMLNode;

inline constexpr char kSMTPSenderDisplayName[] = "SMTP Relay";
inline constexpr char kSMTPSenderKey[] = "smtpsender";
// The service name of the SASL client: DIGEST-MD5 logins name it in their digest-uri
// ("smtp/host", RFC 2831), which servers check.
inline constexpr char kSMTPSenderSaslService[] = "smtp";

class CSMTPSender : public CSMTPClient, public CServiceAppComponent {
 public:
  static constexpr int32_t kDefaultPort = 25;
  static constexpr int32_t kDefaultMaxHops = 100;
  static constexpr int32_t kDefaultMaxRetry = 3;
  static constexpr int32_t kDefaultRetryPeriod = 3600;

  // The processor (not owned) gives the primary domain, the administrators and the
  // direct path that failure reports and forwarded e-mails take into Queue.
  explicit CSMTPSender(CEmailProcessor* processor = nullptr);
  ~CSMTPSender() override;

  int32_t Configure(CConfig& config, CXMLNode* schemaRoot, const char* section) override;
  int64_t ReportMemory(CStr& items) override;
  // Locked: the filing thread writes its deliveries' lines.
  std::unique_ptr<CLogFile> CreateLog() override;
  int32_t GetStoreCount() override { return 2; }
  CEmailStore* GetStore(int32_t index) override { return index == 1 ? sentStore : errorStore; }
  CNDRSettings* GetNDRSettings() override { return &ndrSettings; }

  void ResetSettings();
  void SetStores(CEmailStore* queue, CEmailStore* out, CEmailStore* retry, CEmailStore* error,
                 CEmailStore* sent);
  // lookAtQueue false: the Queue store is not read (it had nothing moments ago).
  int32_t StartNextEmail(CSMTPSenderConnection& connection, TimeValue now, bool lookAtQueue = true);
  void SetLocalDelivery(CLocalMailboxDelivery* delivery);

  // --- The client pool --------------------------------------------------------------------
  // An idle connection of the pool asks for work: StartNextEmail. Once the Queue store had
  // nothing in a cycle, the cycle's further idle connections do not read it again (every
  // pass of the main loop asks for each idle connection).
  int32_t ActivateConnection(CMultiplexerConnection* connection, CSocketSet* set) override;
  // A new cycle: the Queue store is read again.
  void AddSockets(CSocketSet& set) override;

  // --- At a stop ----------------------------------------------------------------------------
  // The program stops: no connection takes another e-mail from Queue.
  void BeginStop() { stopping = true; }
  // Some session has sent an e-mail's final dot and not filed the e-mail yet (it waits
  // for the next hop's answer, or ends the session with QUIT before filing). The next hop
  // may have taken the e-mail: cut now, it would stay in Out and go again at the next
  // start.
  bool AwaitsDataAnswer() const;
  CSMTPSender& GetSender() override { return *this; }
  CLogFile* GetClientLog() override { return GetLog(); }

  // --- Filing a finished e-mail (it lies in the Out store; the caller keeps the object) --
  // Delivered: FileSent; recipients left to try and attempts left: QueueRetry; else
  // FileFailed with the e-mail's "systype".
  void FileFinishedEmail(CQueuedEmail& email);
  void FileSent(CQueuedEmail& email);
  void QueueRetry(CQueuedEmail& email);
  void FileFailed(CQueuedEmail& email, const char* systemType);
  void AppendFailureReport(CQueuedEmail& email);
  void SendFailureNDR(CQueuedEmail& email, const char* systemType);
  void FileError(CQueuedEmail& email, const char* systemType);
  // 1 when delivered e-mails are kept and there is a Sent store to keep them in.
  int32_t GetStoreSent() const { return storeSent != 0 && sentStore != nullptr ? 1 : 0; }

  // --- Statistics and admin commands ------------------------------------------------------
  void RegisterStatistics() override;
  // SMTPRELAYTESTCONNECTION (smtp_sender_test_connection.cpp): its answer is a background task.
  int32_t HandleReplyCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                             CServiceReply& reply) override;
  int32_t TestConnectionCommand(CHTTPRequest* request, CServiceReply& reply);
  int32_t HandleCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                        CStr& reply) override;
  // Forwards the e-mails whose ids the request's content lists (one a line) from the
  // store: to the "address" query variable, else to the first administrator. 0.
  int32_t ForwardStoreEmail(CEmailStore* store, CHTTPRequest* request, CStr& reply);
  // The Sent store for "listtype=sent", the Error store for any other value, null without
  // the variable.
  CEmailStore* GetListTypeParam(CHTTPRequest* request);

  const char* FindDomainRoute(const char* domain) const { return FindDomainValue(domainRoutes, domain); }
  const char* FindSenderDomainBind(const char* domain) const {
    return FindDomainValue(senderDomainBinds, domain);
  }
  // The envelope sender with its BATV or SRS wrapping removed.
  const CSenderRoute* MatchSenderRoute(const char* sender) const { return senderRoutes.Match(sender); }
  bool IsSingleRecipientDomain(const char* domain) const;

  // --- Settings ---------------------------------------------------------------------------
  // The mail server of the local domains: the Exchange server the program stands in
  // front of while one is set (SetExchangeDestination; kept across Configure, empty host:
  // none), else "smtpsender:host".
  const CHostPort& GetMailServer() const {
    return exchangeDestination.host.GetLength() > 0 ? exchangeDestination : mailServer;
  }
  void SetExchangeDestination(const char* host, int32_t port) {
    exchangeDestination.Set(host != nullptr ? host : "", port, 0);
  }
  // Every recipient of every e-mail goes to this host and port while one is set (empty
  // host: none), as the "ForceServer" property sends one e-mail; the bulk sender of the
  // command line sets it.
  const CHostPort& GetForcedDestination() const { return forcedDestination; }
  void SetForcedDestination(const char* host, int32_t port) {
    forcedDestination.Set(host != nullptr ? host : "", port, 0);
  }
  int32_t GetTlsPolicy() const { return tlsPolicy; }
  int32_t GetAddReceived() const { return addReceived; }
  // "smtpsender:scanfixoutbound", read and kept; nothing in delivery depends on it.
  int32_t GetScanFixOutbound() const { return scanFixOutbound; }
  int32_t GetMaxHops() const { return maxHops; }
  int32_t GetMaxRetry() const { return maxRetry; }
  int32_t GetRetryPeriod() const { return retryPeriod; }
  int32_t GetMaxRetryAction() const { return maxRetryAction; }
  int32_t GetMxFailRetry() const { return mxFailRetry; }
  const CLoginInfo& GetMailServerLogin() const { return mailServerLogin; }
  const CNDRSettings& GetNDRTexts() const { return ndrSettings; }
  const CStr& GetPrimaryDomain() const { return primaryDomain; }
  const CSZList* GetAdministrators() const { return administrators.get(); }
  CSaslClient& GetSaslClient() { return saslClient; }
  int32_t GetStoreSentSystemTypes() const { return storeSentSystemTypes; }
  int32_t GetStoreErrorSystemTypes() const { return storeErrorSystemTypes; }

  // --- Smart host, HELO lines, host names, local domains -------------------------------
  // Empty host when no smart host is used; its SSL word holds the mode: 0 plain, 1 SSL on
  // connect, 2 STARTTLS when offered, 3 STARTTLS required.
  const CHostPort& GetSmartHost() const { return smartHost; }
  const CLoginInfo& GetSmartHostLogin() const { return smartHostLogin; }
  // The greeting command sent to every other server, and the one sent to the mail server.
  const CStr& GetRemoteHeloLine() const { return remoteHeloLine; }
  const CStr& GetLocalHeloLine() const { return localHeloLine; }
  int32_t IsLocalDomain(const char* domain) const { return localDomains.IsLocalDomain(domain); }
  const CStr& GetLocalHostName() const { return localHostName; }
  const CStr& GetExternalHostName() const { return externalHostName; }

 private:
  void MoveDueRetries(TimeValue now);
  // True when the e-mail may go on; false when it was taken off the road as a loop.
  bool PassesLoopCheck(CEmail& email);
  // Files the e-mail (in Out) into the mailboxes of its local recipients: in place, or
  // handed to the filing thread, which leaves `email` null until TakeFiled gives it back.
  void FileIntoMailboxes(std::unique_ptr<CEmail>& email);
  // The filing thread, made at the first call of a sender an application owns; null
  // without one.
  CMailboxFilingThread* GetFilingThread();
  void ResolveHeloName();
  void ConfigureSmartHost(CConfig& config, CXMLNode* schemaRoot);
  void ConfigureRemoteHeloLine(const CStr& configured, const CStr& heloDomain);
  void ConfigureLocalHeloLine(const CStr& configured, const CStr& heloDomain);
  // Moves the e-mail from Out into a keeping store (Sent or Error); deletes it from Out
  // and logs the loss when the store refuses it.
  void KeepOrDelete(CQueuedEmail& email, CEmailStore* store, const char* storeName);
  void AddToCounter(int32_t counter, int64_t amount);

  CEmailProcessor* processor = nullptr;  // not owned
  CLocalMailboxDelivery* localDelivery = nullptr;  // not owned
  // Files into localDelivery's mailboxes; ends before localDelivery may go.
  std::unique_ptr<CMailboxFilingThread> filingThread;
  uint64_t filingsHandedOver = 0;
  // EmailSent, EmailError, EmailSentKBytes; owned by the statistics set.
  CStatCounter* counters[3] = {};

  CHostPort mailServer;
  CHostPort exchangeDestination{"", kDefaultPort, 0};
  CHostPort forcedDestination{"", kDefaultPort, 0};
  int32_t tlsPolicy = 0;
  int32_t addReceived = 0;
  int32_t scanFixOutbound = 0;
  int32_t storeSent = 0;
  int32_t storeErrors = 0;
  // Bit t: delivered (failed) e-mails of system type t are kept too.
  int32_t storeSentSystemTypes = 0;
  int32_t storeErrorSystemTypes = 0;
  int32_t mxFailRetry = 1;
  int32_t maxRetry = kDefaultMaxRetry;
  int32_t maxRetryAction = 0;
  CStr maxRetryForward;
  int32_t retryPeriod = kDefaultRetryPeriod;
  int32_t maxHops = kDefaultMaxHops;
  int32_t removeHops = 0;
  CLoginInfo mailServerLogin;
  CNDRSettings ndrSettings;
  std::unique_ptr<CSZList> administrators;
  std::unique_ptr<CSZList> singleRecipientDomains;
  CStr primaryDomain;
  CDomainTable domainRoutes;
  CDomainTable senderDomainBinds;
  CSenderRouteTable senderRoutes;
  CSaslClient saslClient;
  CHostPort smartHost{"", -1, 0};
  CLoginInfo smartHostLogin;
  CStr remoteHeloLine{"HELO"};
  CStr localHeloLine{"HELO"};
  CProcessDomainList localDomains;
  CStr localHostName;
  CStr externalHostName;

  CEmailStore* queueStore = nullptr;
  CEmailStore* outStore = nullptr;
  CEmailStore* retryStore = nullptr;
  CEmailStore* errorStore = nullptr;
  CEmailStore* sentStore = nullptr;
  TimeValue lastRetryScan = 0;
  bool queueStarted = false;
  bool retryStarted = false;
  // The Queue store had nothing for an idle connection in this cycle.
  bool queueFoundEmpty = false;
  bool stopping = false;  // BeginStop: Queue is not read any more
};

#endif  // MAILSERVER_SMTP_SMTP_SENDER_H
