// CSMTPServerConnection: one inbound SMTP session of CSMTPServer: the state machine, the
// command table with its replies and help texts, the greeting, the simple commands
// (HELO, EHLO, RSET, NOOP, QUIT, EXPN, HELP, SIZE, STARTTLS), the error replies, the
// traffic log lines and the status shown to the administrator.
//
// Interface (besides the server connection's): CreateStateMachine (BuildStates),
// ExecuteCommand, HandleState, GetProtocolKind (2), GetStatusText; ReplyAndLog,
// LogTraffic(direction, text), SendGreeting, ResetSession, ClearSender, DropEmail,
// GetStateName(id), GetPeerIP, IsValidHeloName(text), IsUnderTLS.
//
// AUTH runs one exchange of the server's SASL authenticator (state kAuthStep): each
// client line is decoded and stepped, challenges go out as "334 " lines. A failed
// exchange counts towards the failed logins of the client's address within the hour,
// across connections and for every address alike (CLoginFailureHistory); reaching the
// server's limit closes the connection and may block the address for an hour, and a
// blocked address gets no further AUTH (nor HELO, nor EHLO). Once an address has
// failed, the answer to each of its logins, right or wrong, waits the pause its next
// failure earns, a delayed reply that leaves the main loop free; a client that hangs up
// while a right password's answer waits counts as failed, so that giving up early on a
// late answer tells a guesser nothing. The password is judged before the table of
// failures is asked: an address without counted failures, also one the full table cannot
// take in, has its right password answered at once; a failure the full table cannot count
// is taken as the limit's (closed, and blocked with the shipped action). A session whose
// wrong password's answer waits gives way at once to a client waiting for a connection
// ("421" in place of the verdict, the failure counted as judged); a right password's
// answer is given when its pause ends, and only then may its session give way. A session
// that waits for the client's response in an AUTH exchange is idle, as one that waits for
// a command is, so unanswered AUTHs hold no connection that another client waits for.
//
// The transaction (smtp_server_transaction.cpp): MAIL FROM parses and admits the sender
// and starts the e-mail; RCPT TO admits each recipient by its class (inbound, outbound,
// relay, internal) and the relay switches, greylisting inbound mail; DATA writes the
// message line by line into a new record of the Recv store and, once complete, hands it
// to the In store; "250" is answered only once the record is on the disk in In (data
// synced, renamed, folder synced), which the writer pool does while the session waits in
// state 45 and the main loop serves the others. Senders are checked against the allowed
// and refused sender lists.
//
// Sender checks (smtp_server_dns_checks.cpp): the connection owns a CDNSListChecker with
// the client IP against the server's DNS lists (DNSL), the sender's domain against its
// domain lists (RHSL) and SPF. After an admitted MAIL (unless authenticated) stage 1 is
// evaluated in state 25 until no answer is out: a reject answers with the check's reply
// and forgets the sender. After DATA, stage 2 runs before storing, then the outcomes are
// recorded on the e-mail. LAN clients (CSMTPServer::IsLANClient) are not checked.
//
// VRFY runs the recipient checks of RCPT (without greylisting, adding nothing); before
// MAIL the primary domain stands for the sender's domain. The address probe guard
// counts RCPT and VRFY: in its delay mode, beyond the allowed number one is answered
// per delay period (the command waits in its own state and runs again); its close
// modes count refused recipients.
//
// Senders of the local domains: with "userrestrictsend" only known users may send
// (user database, else "smtpserver:users"); with "authrestrict" a logged-in user may
// send only as an address the user database gives that user. Auto-login: a sender
// whose user signed in from this very client IP within "autologinmaxtime" minutes
// counts as logged in (and may then relay as a logged-in user may). That trusts an IP
// (a shared NAT, a webmail host), so it is off (0) unless the administrator sets it.
//
// Pipelining: a client may send several commands in one write (RFC 2920, although
// the EHLO reply does not offer it). Only the first complete line is left in the
// receive buffer for its command; the bytes behind it wait in `pipelined` and are read
// in order once the command was answered. Bytes that arrive while a sender check
// waits for DNS answers join them. The rest of a write that carried DATA, or that
// followed the end of the data, is the message or the next commands. STARTTLS and a
// new session discard it.
//
// DKIM (smtp_server_dkim.cpp): with verification on, every data line also goes to the
// connection's CDkimVerifier; once the data is complete the verdict (state 40) marks the
// e-mail or refuses it by the server's policies. A signer's key that has not arrived
// within CSMTPServer::GetDkimLookupWait counts as a failed lookup (accepted, "noresource"):
// a stuck lookup never leaves the client without an answer.
//
// The end of the data is a "." line that follows a CR LF and ends with CR LF; a "." line
// ended by a bare LF or CR is stored as data, so a message can never smuggle a second
// one past this server (nor past a relay behind it).
//
// Pace: a command line (from its first byte, in the command phase and AUTH exchanges)
// and a message (from the "354") must keep 64 KB per "timeout" after the first
// "timeout" (server_connection.h), and a connection that has lasted "duration" seconds is
// closed when it next waits for its client; either is answered "421" and closed. So a
// client that trickles a byte now and then, which the silence time-out never ends, holds
// its connection for about one time-out, and gives it up at once when it is behind and
// another client waits; while another client waits and most connections are below the
// normal pace (8 KB a second, each judged by its own command line or message), the
// one that has moved least of its line or message gives way, the one accepted first
// last of all (CMultiplexedServer), so clients sending just above the time-out's pace hold
// connections only while nobody else wants one, a slow link's message beside quick
// clients is never cut, and one that stayed is never cut for clients that reconnect.
//
// Commands that move no mail (HELO, EHLO, RSET, NOOP, HELP, VRFY, EXPN, SIZE, and every
// command or AUTH line answered with a refusal, 4xx or 5xx: an unknown command, a
// refused sender or recipient, a command out of sequence, a failed or cancelled AUTH, a
// refused message) are counted, once per line, from the session's start or its last
// message received: once there are kJunkCommandLimit, the session's next command line
// is answered "421" and the session closed, and from
// kJunkCommandsFirstToGo on it counts as idle since ever, so at a full pool it is the
// first to make room for a waiting client. A sender needs a few such commands around
// each message; a client that only keeps the session alive holds no connection.
//
// Security: a command line is at most the network layer's line limit (1 MB); longer
// text without a line end is dropped. After STARTTLS everything learnt before it (HELO
// name, sender, authentication, an exchange under way) is forgotten, and bytes sent in
// the clear behind the STARTTLS line are never read as commands. Traffic-log lines go
// through the credential masker, so AUTH exchanges never reach the file; a failed login
// is logged with mechanism, address and user name, never with what the client sent.
// An exchange succeeds only when the library finished it: an empty line counts as the
// end only after the library has already accepted the client's last response.
#ifndef MAILSERVER_SMTP_SMTP_SERVER_CONNECTION_H
#define MAILSERVER_SMTP_SMTP_SERVER_CONNECTION_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "mailserver/security/dkim_verifier.h"
#include "mailserver/smtp/dns_list_checker.h"
#include "mailserver/smtp/dns_list_session.h"
#include "mailserver/smtp/smtp_path.h"
#include "mailserver/smtp/smtp_server.h"
#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/server_connection.h"
#include "shared/net/multiplexer/traffic_log_masker.h"

class CQueuedEmail;
class CSMTPServer;
class CStoreCommitTicket;
class CSaslMechanism;
class CUser;

class CSMTPServerConnection : public CServerConnection, public CDNSListSession {
 public:
  enum StateId : int32_t {
    kConnect = 0, kGreeting = 2, kStartTLS = 4, kWaitAuthUser = 5, kWaitAuthPass = 6,
    kAuthStep = 7, kWaitCommand = 12, kHelo = 20, kEhlo = 21, kAuth = 22, kMail = 23,
    kMailFromAccept = 24, kMailFromCheck = 25, kRcpt = 26, kData = 27, kDataCommand = 28,
    kRset = 31, kHelp = 32, kVrfy = 33, kNoop = 34, kExpn = 35, kSize = 36,
    kStartTLSCommand = 37, kQuit = 38, kSenderIdWait = 39, kSenderIdCheckKey = 40,
    kProcessData = 44, kStoreData = 45, kSendBadSequence = 90, kSendCommandUnknown = 91,
    kSendCommandUsage = 92, kSendNoSender = 93, kSendBadHelo = 94, kServerFinished = 95,
    kAwaitFurther = 96
  };
  enum Direction : int32_t { kReceived = 0, kSent = 1 };
  static constexpr int32_t kMaxQuotedCommandBytes = 100;
  // Commands that move no mail (see the head comment): the most a session may send
  // between two messages, and how many make it the first to give way.
  static constexpr int32_t kJunkCommandLimit = 100;
  static constexpr int32_t kJunkCommandsFirstToGo = 10;

  explicit CSMTPServerConnection(CSMTPServer* server);
  ~CSMTPServerConnection() override;

  void CreateStateMachine() override;
  int32_t GetProtocolKind() override { return 2; }
  void GetStatusText(CStr& out) override;
  void GetDetailText(CStr& out) override { (void)out; }
  int32_t ExecuteCommand(CSMTPCommandState* command) override;
  int32_t HandleState(CState* state) override;
  // Hands the command reader one line at a time; see "Pipelining" above.
  int32_t OnStep(CState* state) override;
  // Switching receiving on keeps what is already buffered (a command begun, or lines
  // sent ahead), where the network layer would drop it.
  void SetReceiving(int32_t on) override;
  // A message the client never finished goes with the session: its partial record must
  // not wait in the Recv store for this connection object's next client.
  int32_t Close() override;

  void ReplyAndLog();
  void LogTraffic(Direction direction, const char* text);
  void SendGreeting();
  void ResetSession();
  void ClearSender();
  void DropEmail();
  const char* GetStateName(int32_t stateId);
  // The connection's peer address.
  const char* GetPeerIP() const;
  bool IsUnderTLS() const;
  static bool IsValidHeloName(const char* text);

  // Busy and waiting for the client's next command, for its next response in an AUTH
  // exchange, or for its message after the "354", with nothing of it received: since
  // then (*since) the client has said nothing.
  bool IsIdleInCommandPhase(TimeValue* since) const;
  // Idle in the command phase, or holding a wrong password's answer for its pause (since
  // the pause began): either way the session waits for nothing the client does; a
  // session of kJunkCommandsFirstToGo commands that moved no mail is idle since ever
  // (*since 0) while it waits for its next command. Never
  // while a right password's answer is held: that is the server's work, and the session
  // is judged again once the answer went out.
  bool IsIdleForClient(TimeValue* since) const override;
  // GetIdleGiveWay of the server, or kSilentGiveWaySeconds for a client that has said
  // nothing since its greeting; whole seconds, so one more than that is more than it.
  // None while a wrong password's answer is held: a paused session holds no connection
  // that another client needs.
  TimeValue GetIdleGiveWaySeconds() const override;
  // Makes room for a waiting client: "421" to this one (best effort), then closed. A held
  // wrong password's answer is dropped unsent.
  void GiveWay(GiveWayReason reason) override;
  // A command line or message that fell behind the pace ("timeout" per 64 KB after the
  // first "timeout"), or a connection past "duration": "421" (best effort), then closed.
  int32_t OnOverdue(CState* state) override;

  const CStr& GetHeloName() const { return heloName; }
  bool IsAuthenticated() const { return authenticated; }
  // A client that logged in counts for its account in the pool's shares, wherever it
  // connects from.
  bool IsClientLoggedIn() const override { return authenticated; }
  const char* ClientAccount() const override { return userName.GetTextOrEmpty(); }
  const CStr& GetUserName() const { return userName; }
  int32_t GetFailedAuthCount() const { return failedAuths; }

  // The sender checks' hooks (smtp_server_dns_checks.cpp).
  TimeValue GetCheckTime() override { return GetTime(); }
  const char* GetCheckSender() override;
  const char* GetCheckSenderDomain() override;
  // The connection's IP, or for a client whose messages name their origin
  // (CSMTPServer::UsesMimeClientIP) the originating IP of the e-mail ("" before its data).
  const char* GetClientIP() override;
  CDNSBLChecker* GetDNSLLists() override { return server->GetDNSL(); }
  CDNSBLChecker* GetRHSLLists() override { return server->GetRHSL(); }
  int CheckSPF(CDNSListCheck& check, int stage) override;
  int PrepareDNSListCheck(CDNSListCheck& check, bool senderDomain, const char* name,
                          const char* sender, const char* key) override;
  int ApplySPFResult(CDNSListCheck& check, CStr& reply) override;
  int ApplyDNSLResult(CDNSListCheck& check, CDNSBLChecker* lists, const char* name,
                      const char* sender, const char* key, CStr& reply) override;
  void LogCheckResult(int result, const char* kindName, const char* name, const char* key) override;
  // The log line of a greylist answer that admits the recipient: "allowed" for a pass
  // (and outside the scheduled hours), "check failed" for any answer the list does not
  // define, which admits too.
  static void LogGreylistOutcome(CLogFile* log, int32_t result, const char* ip, const char* sender,
                                 const char* recipient);
  // Makes the check set match the server's lists and SPF settings, then resets it for a
  // new sender.
  void SetupDnsChecks();
  void ResetChecks();
  const CDNSListChecker& GetDnsChecks() const { return dnsChecks; }

 private:
  // The command line (without its terminator) the reader left in the receive buffer.
  CStr CommandLine() const;
  // What an error reply quotes of the last unmatched command: its first line, at most
  // kMaxQuotedCommandBytes of it (a reply never echoes a whole flood back).
  CStr QuotedCommand() const;
  // Empties the receive buffer, sends the reply and switches receiving off.
  int32_t Reply(const char* text, int32_t nextState);
  void ReplyText(const CStr& text) { Reply(text.GetTextOrEmpty(), 0); }
  // The client's address is in the blocked set (logged).
  bool IsBlockedClient();
  // The command line being answered moved no mail: counted once per line, from the
  // session's start or its last message received.
  void CountJunkCommand();
  // A reply that refuses what was asked (4xx, 5xx).
  static bool IsRefusalReply(const char* text);
  // "421" and the close for a session with kJunkCommandLimit commands that moved no mail
  // at its next command line; kServerFinished.
  int32_t EndJunkSession();
  int32_t DoHelo(CSMTPCommandState* command, const CStr& line);
  int32_t DoEhlo(CSMTPCommandState* command, const CStr& line);
  int32_t DoHelp(const CStr& line);
  int32_t DoStartTLS(CSMTPCommandState* command);
  int32_t DoQuit(CSMTPCommandState* command);
  int32_t DoAuth(const CStr& line);
  int32_t DoAuthStep();
  // The end of an exchange: success, or a counted failure (which may close).
  int32_t FinishAuth();
  int32_t FailAuth();
  // One more failed login of the client's address; true once the limit is reached and
  // the connection must close (the address blocked when the action says so).
  bool CountFailedLogin();
  // The answer to a finished exchange: at once, or held in kAuthStep for the pause the
  // address's failures earn; closing after it when asked.
  int32_t AnswerAuth(bool accepted, TimeValue pause, bool close);
  // kAuthStep until the held answer is due, then the answer; a client that hangs up
  // meanwhile ends the connection at once (counted as failed when it was right).
  int32_t SendHeldAuthAnswer();
  // Remembers the user name a response names (never the rest of it), for the log.
  void NoteResponseUser(const CStr& response);
  int32_t DoMail(CSMTPCommandState* command, const CStr& line);
  int32_t DoRcpt(CSMTPCommandState* command, const CStr& line);
  int32_t DoData(CSMTPCommandState* command);
  // After a MAIL command: closes (kServerFinished) once the client had too many senders
  // refused, as "maxsendersaction" says; else kWaitCommand.
  int32_t CloseAfterTooManySenders();
  // The rules for senders of the local domains and for logged-in users: admitted is
  // what the sender lists decided; answers the admission, reason the refusal's text.
  bool AdmitUserSender(const CStr& address, bool admitted, const char*& reason);
  // Auto-login: the user signed in from this client's IP within the configured minutes,
  // so the connection counts as authenticated as that user.
  void NoteRecentSignIn(const CUser& user, const char* address);
  // Logs "<ip> <what>: connection closed[ and IP temporarily blocked]", blocking the
  // client's address when asked; kServerFinished.
  int32_t CloseForAbuse(bool block, const char* what);
  // State 25: stage 1 of the sender checks; 24 once they accept, 12 after their
  // rejection, 25 while DNS answers are out.
  int32_t CheckSenderStage();
  // State 44 before storing: stage 2 of the sender checks; 1 wait, 2 rejected (answered
  // and dropped), else 0.
  int32_t CheckDataStage();
  // A waiting state's time-out counts from now: the lookups' own time-outs bound it.
  void RestartStateTimer();
  // State 24: the e-mail of the admitted sender is begun.
  int32_t AcceptSender();
  // VRFY: the recipient checks of RCPT, adding nothing to the envelope.
  int32_t DoVrfy(CSMTPCommandState* command, const CStr& line);
  // The probe guard's delay mode: false while this RCPT or VRFY must wait (beyond the
  // allowed number of probes, one is answered per delay period).
  bool PassProbeGuard();
  int32_t CheckRecipient(const CStr& text, bool isRcpt);
  // Sends a recipient refusal; closes (kServerFinished) once the address probe guard's
  // count of refusals is exceeded in its close modes, else kWaitCommand.
  int32_t RefuseRecipient(const char* reply);
  // The path of MAIL FROM, RCPT TO or VRFY as an address (the mailbox of its path,
  // completed), one set of checks for senders and recipients alike: null with the
  // address and the parameters, or the reply that refuses it (a path that does not
  // parse, a quoted local part, a blank, control characters or invalid UTF-8, a local
  // part or domain longer than a relay can be sure to carry, an invalid address, a
  // parameter not in `offered`). A null `offered` leaves the parameters unread. The null
  // path "<>" passes, as an empty address, only with allowNull, which marks the sender:
  // its local part may be as long as a path of kMaxPathOctets allows and its host an
  // IPv6 address literal.
  const char* ParseMailbox(const CStr& text, const char* const* offered, bool allowNull, CStr& address,
                           std::vector<SMTPParameter>& parameters) const;
  // State 28: the message lines in the receive buffer.
  int32_t ReceiveData();
  // Creates the record when there is none; false when it cannot be.
  bool EnsureRecordStream();
  // One data line (dot-unstuffed) into the record; the stream's result (-2 failed).
  int32_t WriteData(int32_t length, const char* bytes);
  // State 44: the completed message handed to the In store.
  int32_t ProcessData();
  // State 45: the reply once the record is on the disk (250) or could not be written
  // (452); 45 until then.
  int32_t AwaitStore();
  // State 40: the DKIM verdict on the complete message: 44 (marked as the verdict says),
  // 12 after a refusal or a storage failure, 40 while a key lookup is out.
  int32_t CheckDkimVerdict();
  // Inbound recipients: true passes the greylist (or an exemption from it).
  bool PassGreylist(const char* recipient, CSMTPServer::RecipientCheck& out);
  void SetIPCode(const char* ip);
  int32_t StartTLSNow();
  // What STARTTLS discards: the session's state learnt in the clear.
  void ForgetSessionState();
  void AppendEhloReply(CStr& reply);

  CSMTPServer* server;  // not owned
  const char* stateWord = "";
  CStr heloName;
  CStr sender;
  int64_t declaredSize = 0;
  int32_t senderRejections = 0;
  int32_t failedAuths = 0;
  int32_t junkCommands = 0;  // since the session's start or its last message received
  bool lineCounted = false;  // the command line being answered is in junkCommands
  int32_t probeCount = 0;
  TimeValue lastProbe = 0;  // when the probe guard last let a probe through
  bool authenticated = false;
  CStr userName;
  std::unique_ptr<CUser> matchedUser;
  std::unique_ptr<CSaslMechanism> sasl;
  bool saslLineFromCommand = false;  // the first step's line was logged with AUTH
  bool saslAccepted = false;         // the library finished; only the client's ack is due
  CStr saslUser;                     // the user name the client's responses gave
  // A login's answer held until authAnswerDue: none, rejected or accepted.
  enum class HeldAuthAnswer : int32_t { kNone, kRejected, kAccepted };
  HeldAuthAnswer heldAuthAnswer = HeldAuthAnswer::kNone;
  bool closeAfterAuthAnswer = false;
  std::chrono::steady_clock::time_point authAnswerDue;
  TimeValue authAnswerHeldSince = 0;
  CStr countryCode;
  std::unique_ptr<CQueuedEmail> email;  // the transaction's, from MAIL FROM
  // The store of the last message, until its reply is sent (state 45), and its id.
  std::shared_ptr<CStoreCommitTicket> storeTicket;
  CStr storedId;
  bool nullSender = false;
  bool senderAllowed = false;
  int64_t dataLines = 0;
  bool lineStart = true;  // the data so far ends with CR LF (or nothing came yet)
  CStr discardReply;      // set: the message is read to its end, not stored, and refused
  CStr trafficTag;
  CStr pipelined;  // received behind the command line being handled, not yet read
  CDNSListChecker dnsChecks;
  std::unique_ptr<CDkimVerifier> dkim;  // set from DATA while verification is on
  std::chrono::steady_clock::time_point dkimWaitStart;  // the data was complete
  CStr checkDomain;  // GetCheckSenderDomain's text
  CTrafficLogMasker masker;
};

#endif  // MAILSERVER_SMTP_SMTP_SERVER_CONNECTION_H
