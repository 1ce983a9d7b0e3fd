// CSMTPClientConnection: one outbound SMTP connection of the sender's pool. It carries
// one e-mail at a time: it chooses the targets of its recipients (one CDelivery per
// server or MX domain, smtp_client_routes.cpp), then for each target connects, greets,
// optionally starts TLS and authenticates, and sends MAIL FROM, RCPT TO and DATA,
// recording one result per recipient in the e-mail (CQueuedEmail). When no target is
// left the sender files the e-mail (Sent, Retry or Error).
//
// Interface: the client connection's operations (BuildStates, HandleState, the status
// XML, Terminate, OnEmailDone as NotifyOwner); the sender's view (CSMTPSenderConnection:
// HasEmail, SetEmail, IsConnected, SetState, RestartTimer); SetEmail/ReleaseEmail/GetEmail;
// LogRecipientResults; the reply readers ParseReplyCode and ReplyStartsWith; the command
// builders SendHelo, SendMailFrom, SendRcptTo, SendData, SendAndLog; the route choice
// (ChooseRoute, SelectNextTarget, LookupMX, PrepareTarget, DeferRecipients,
// FindDeliveryForDomain, FindDeliveryForServer, LogSending, GetForcedServer,
// SplitRecipientRoute, OverrideTarget).
//
// States (id: name): 0 PROCESSRECIPIENTS, 1 WAITMX, 2 CONNECT, 3 WAITCONNECT, 4 WAITGREET,
// 5 HELO, 6 WAITHELO, 37 STARTTLS, 38 WAITSTARTTLS, 7 SENDAUTH, 36 AUTHSTEP, 16
// SENDMAILFROM, 17 WAITMAILFROMRESP, 18 SENDRCPTTO, 19 WAITRCPTTORESP, 20 DATAREQ, 21
// WAITDATAREQ, 22 DATA, 23 WAITDATARESP, 24 RSET, 25 WAITRSET, 33 QUIT, 34 WAITQUIT, 39
// FINISHED. Results: 0 delivered, -1 permanent failure, -2 failed at this attempt, -3
// failed on every server tried.
//
// Security: the message is sent with CR LF line ends only (a lone CR or LF is repaired)
// and dot-stuffed, so no line of it can end the DATA early at the next hop; a reply that
// grows past the maximum response size without ending is cut off; the traffic
// log masks AUTH exchanges (CTrafficLogMasker). TLS to MX hosts is opportunistic and takes
// any certificate; a smart host or route configured to require TLS (mode 3) is verified,
// and required TLS never falls back to plain text.
//
// Concurrency: the main-loop thread only.
#ifndef MAILSERVER_SMTP_SMTP_CLIENT_CONNECTION_H
#define MAILSERVER_SMTP_SMTP_CLIENT_CONNECTION_H

#include <cstdint>
#include <memory>

#include "mailserver/smtp/smtp_delivery.h"
#include "mailserver/smtp/smtp_sender_connection.h"
#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/client_connection.h"
#include "shared/net/multiplexer/traffic_log_masker.h"

class CEmail;
class CLogFile;
class CQueuedEmail;
class CSaslClientMechanism;
class CSMTPClient;
class CSMTPSender;
class CState;

class CSMTPClientConnection : public CClientConnection, public CSMTPSenderConnection {
 public:
  enum : int32_t {
    kProcessRecipients = 0,
    kWaitMX = 1,
    kConnect = 2,
    kWaitConnect = 3,
    kWaitGreet = 4,
    kHelo = 5,
    kWaitHelo = 6,
    kSendAuth = 7,
    kWaitAuthUser = 8,
    kWaitAuthPass = 9,
    kWaitAuthOk = 10,
    kSendMailFrom = 16,
    kWaitMailFromResp = 17,
    kSendRcptTo = 18,
    kWaitRcptToResp = 19,
    kDataReq = 20,
    kWaitDataReq = 21,
    kData = 22,
    kWaitDataResp = 23,
    kRset = 24,
    kWaitRset = 25,
    kQuit = 33,
    kWaitQuit = 34,
    kAuthStep = 36,
    kStartTls = 37,
    kWaitStartTls = 38,
    kFinished = 39,
  };

  CSMTPClientConnection(CSMTPClient& client, CSMTPSender& sender);
  ~CSMTPClientConnection() override;

  // --- The multiplexer's connection ---------------------------------------------------
  void CreateStateMachine() override { BuildStates(); }
  void BuildStates();
  int32_t GetProtocolKind() override { return 2; }
  void GetStatusText(CStr& out) override { GetStatusXml(out); }
  void GetStatusXml(CStr& out);
  void GetDetailText(CStr& out) override { (void)out; }
  // Closes the socket and reports -4 without text to the owner (a state time-out).
  void Terminate() override;
  void NotifyOwner(int32_t code) override { OnEmailDone(code); }
  // The sender files the finished e-mail; the connection is left without one.
  void OnEmailDone(int32_t code);
  const char* GetProtocolName() override { return "SMTP"; }
  int32_t HandleState(CState* state) override;
  // Replies are read by the state handlers themselves.
  int32_t ReadResponse(CState* state, int32_t* code, CStr* text) override;
  int32_t OnResponse(CState* state, int32_t code, const CStr& text) override;
  int32_t OnState(CState* state) override { return HandleState(state); }
  // The endpoint's mode 1 connects with TLS from the start; modes 2 and 3 start plain.
  int32_t Connect(char** errorText) override;

  // --- The sender's view --------------------------------------------------------------
  bool HasEmail() const override { return email != nullptr; }
  // Takes the e-mail (it lies in the Out store); adds this host's Received line when asked.
  void SetEmail(std::unique_ptr<CEmail> newEmail, bool addReceived) override;
  int32_t IsConnected() const override { return connected; }
  void SetState(int32_t state) override { CMultiplexerConnection::SetState(state); }
  void RestartTimer() override { ResetTimer(); }

  // Frees the e-mail, the targets and the authenticator; the next e-mail gets a new
  // traffic tag.
  void ReleaseEmail();
  CQueuedEmail* GetEmail() const { return email.get(); }
  // The session sent the e-mail's final dot to its target and the e-mail is not filed
  // yet: the next hop may hold it, and only its answer (then the filing) tells.
  bool IsPastFinalDot() const { return pastFinalDot; }
  CDelivery* GetCurrentDelivery() const { return currentDelivery.get(); }

  // Records the outcome of the current target for its open recipients (defer: hand them
  // to the next MX host or give -3; else -2 with the text), logs it, resets the buffers
  // and answers nextState.
  virtual int32_t LogRecipientResults(int32_t nextState, const char* text, int32_t defer, int32_t nextServer);

  // --- Replies --------------------------------------------------------------------------
  // The last line's code of the reply in buffer (0 when there is none).
  static int32_t ParseReplyCode(const char* buffer);
  // The reply in buffer is complete and its last line's code begins with digits.
  static bool ReplyStartsWith(const char* buffer, int32_t length, const char* digits);
  // The reply is complete (every line ends, the last one is not a continuation).
  static bool IsReplyComplete(const char* buffer, int32_t length);

  // --- Commands -------------------------------------------------------------------------
  virtual void SendHelo();
  virtual void SendMailFrom();
  virtual void SendRcptTo();
  // Appends the message's next part to the send buffer, dot-stuffed, with every line end
  // made CR LF; 1 while more follows, 0 when the terminator was put in the buffer.
  virtual int32_t SendData();
  // Starts sending the send buffer and writes it to the traffic log.
  void SendAndLog();

  // --- Route choice (smtp_client_routes.cpp) ------------------------------------------
  // Builds the delivery list for the current e-mail (once).
  void ChooseRoute();
  // Handler of PROCESSRECIPIENTS and WAITMX: the next state.
  virtual int32_t SelectNextTarget(int32_t nextState);
  // 0 resolved, 1 pending, 2 failed (error set).
  int32_t LookupMX(CDelivery& delivery, CStr& error);
  // Takes the delivery at index as the current target: 2 CONNECT, 16 SENDMAILFROM, 33 QUIT.
  int32_t PrepareTarget(int32_t index);
  // 1 when the recipients went to a delivery for a further MX attempt, 0 when they got -3.
  int32_t DeferRecipients(CDelivery& delivery, CQueuedEmail& queued, const CSZList& recipients, const char* text);
  CDelivery* FindDeliveryForDomain(const char* domain);
  CDelivery* FindDeliveryForServer(const char* server, int32_t port, int32_t mode);
  void LogSending(CDelivery& delivery);
  // "ForceServer" / "ForcePort" of the e-mail, else the sender's forced destination: 1 with
  // server, port (25 by default), mode 0.
  virtual int32_t GetForcedServer(CStr& server, int32_t& port, int32_t& mode);
  // The recipient route the router recorded for the recipient: 1 with server, port, mode.
  virtual int32_t SplitRecipientRoute(CQueuedEmail& queued, const char* recipient, CStr& server, int32_t& port,
                                      int32_t& mode);
  // A hook through which a derived connection could replace the target; does nothing.
  virtual void OverrideTarget(CStr& server, int32_t& port, int32_t& mode);

  // --- State of the current target --------------------------------------------------------
  int32_t IsMailServerTarget() const { return toMailServer; }
  int32_t IsSmartHostTarget() const { return toSmartHost; }
  const CStr& GetGreeting() const { return greeting; }
  CDeliveryList* GetDeliveries() const { return deliveries.get(); }

 protected:
  // The component log (may be null) and its level tests.
  CLogFile* Log() const;
  bool LogAbove(int32_t level) const;
  bool Verbose(int32_t kind) const;
  // Writes text to the traffic log as sent (received false) or received text.
  void LogTraffic(bool received, const char* bytes, int32_t count);
  // The complete reply in the receive buffer as text (without the final CR LF).
  CStr ReplyText() const;
  // A complete reply whose class (first digit) is one of classes: taken out of the
  // receive buffer into reply (without its last CR LF) and logged as received. Any other
  // complete reply stays (the state waits for its time-out) and is logged once.
  bool TakeReply(const char* classes, CStr& reply);
  // Puts the command into the send buffer and sends it; answers nextState.
  int32_t SendCommand(const char* command, int32_t nextState);
  // Waits in state: receiving on, the same state; a reply that fills the maximum response
  // size without ending ends the conversation instead.
  int32_t KeepWaiting(int32_t state);
  // The endpoint's host for log lines.
  const char* EndpointHost() const;
  // After the HELO reply: STARTTLS, AUTH or MAIL FROM.
  int32_t DecideTlsAndAuth(const CStr& reply);
  int32_t StartTls(const CStr& reply);
  int32_t StartAuth();
  int32_t AuthStep(const CStr& reply);
  void LogMailFromError(const CStr& reply);
  bool AllRecipientsFailed() const;
  int32_t HandleRcptReply(const CStr& reply);
  int32_t HandleDataReply(const CStr& reply);
  // The login the AUTH exchange uses (the delivery's, the smart host's or the mail server's).
  const CLoginInfo* AuthLogin() const;
  void StoreRemoteUid(const CStr& reply);

  CSMTPClient& client;   // the multiplexer that owns this connection
  CSMTPSender& owner;    // its sender: settings, stores, the log
  std::unique_ptr<CQueuedEmail> email;
  int32_t esmtp = 0;
  int32_t toMailServer = 0;
  int32_t toSmartHost = 0;
  CStr greeting;
  std::unique_ptr<CSaslClientMechanism> authenticator;
  std::unique_ptr<CDelivery> currentDelivery;
  const char* statusWord = "Unknown";
  std::unique_ptr<CDeliveryList> deliveries;
  CStr trafficTag;
  int64_t dataBytes = 0;
  // DATA: the last part ended in CR (its LF may start the next part), and the bytes put
  // into the send buffer so far end with a line end.
  bool dataPendingCR = false;
  bool dataAtLineStart = true;
  // From the final dot sent to the filing of the e-mail or the next target.
  bool pastFinalDot = false;
  // The complete reply waiting in the buffer has been written to the traffic log.
  bool unhandledLogged = false;
  // The STARTTLS under way was required: no fall-back to plain text.
  bool tlsRequired = false;
  CTrafficLogMasker masker;
};

#endif  // MAILSERVER_SMTP_SMTP_CLIENT_CONNECTION_H
