// CSMTPServer: the listening side of SMTP. A multiplexed server (plain port with
// STARTTLS, and an implicit-TLS port) and a service component ("smtpserver") at once; it
// owns the settings and the shared objects that every inbound session
// (CSMTPServerConnection) consults: the access lists of both listening sockets, the
// relay access list and switches, limits, greeting texts, the blocked-client set, the
// traffic log "SMTPIn" and the statistics.
//
// Interface:
//   CSMTPServer()                  64 connections, port 25, key "smtpserver".
//   Configure(config, schema, section) -> 1 when no application owns the server, else
//       the result of its registration as listening server "smtpserver" (nonzero when
//       the ports were bound at once). Every setting is read again at each call; the
//       blocked-client set survives. "timeout" is every state's silence time-out and the
//       pace of a command line or message (64 KB per time-out); "duration" the longest a
//       connection lasts (smtp_server_connection.h).
//   RegisterStatistics, ReportMemory, OnIdle (SaveGreylist(idlePasses) -> 1 when it
//       saved: at most once per 400 idle passes), CreateConnection,
//       OnConnectionRefused (LogRefusedConnection).
//   For the sessions: IsRelayIP, UsesMimeClientIP, IsUserRestrictSendOn,
//       IsRecipientCheckOn, RegisterUserDestinations, the settings getters, the blocked
//       set, the failed logins of every client address (GetLoginFailures), the
//       addresses the sender and probe limits never block (IsNeverBlocked(ip)), the
//       SASL authenticator (GetSasl) and
//       GetOfferedMechanisms, IsLANClient(ip) (the sender checks skip such clients),
//       the SPF settings (GetSPF, IsSPFSkippedIP, FindSPFSkippedSender, GetSPFLog), the
//       DKIM settings (GetDKIM, GetDkimLookupWait), the greylist with its exemption lists and the two DNS-list
//       checkers (client addresses: GetDNSL; sender domains: GetRHSL; each null when no
//       list is configured), the TLS credential for STARTTLS (GetCredential, null: no
//       STARTTLS).
//   SetIPLocation(table): the location table of the clients' country codes (application).
//   SetStores(recv, in): the Recv store that new messages are written into and the In
//       store they move to once complete (not owned; set by the application). Without a
//       Recv store a message is kept in memory and, without an In store, refused with 452.
//   StoreReceivedEmail(email, tls) -> ticket: the completed record goes into the In
//       store (on the In store's writer pool when it has one); the ticket is done once
//       the record is on the disk, data and name. FinishReceivedEmail(id, ticket) -> 1
//       when it got there (logged either way).
//   Recipient classes (smtp_server_relay.cpp): CheckInternalSend, CheckOutboundSend,
//       CheckRelay, IsValidRecipient, LogClientPermission.
//   SetUserDatabase(database): the users who may log in (AUTH); set by the application
//       before Configure (setting it later sets the authenticator up again).
//   SetDestinationIndex(index): the local addresses (users, groups, routes, responders)
//       that the recipient test and user-restricted sending consult (application).
//   SetBannerName / SetBannerVersion / SetBuildText / SetProductInfoAddress: the
//       application's product texts.
//
// Spam-blocker settings (greylist, SPF, DKIM, DNS lists) are read only when the schema
// declares the section "spamblocker"; they stay off otherwise.
//
// Security: the settings file ships closed defaults (no relaying without a relay list,
// outbound sending only from relay clients, PLAIN and LOGIN only under TLS). Relaying
// switched on with no relay list would relay for everyone: Configure logs a warning
// then. Auto-login by the last sign-in IP ("autologinmaxtime") trusts every client
// behind that IP, so it ships off (0). The client address is taken from message headers only for clients that
// "smtpserver:ipmimelist" names, never for every client.
//
// Concurrency: main-loop thread only (configuration runs there between passes).
#ifndef MAILSERVER_SMTP_SMTP_SERVER_H
#define MAILSERVER_SMTP_SMTP_SERVER_H

#include <chrono>
#include <cstdint>
#include <memory>

#include "mailserver/security/sasl/sasl_server.h"
#include "mailserver/smtp/login_failure_history.h"
#include "mailserver/smtp/sender_allow_list.h"
#include "shared/net/ip/timed_key_set.h"
#include "shared/app/components/service_app_component.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/net/ip/ip_access_list.h"
#include "shared/net/multiplexer/multiplexed_server.h"

class CConfig;
class CDNSBLChecker;
class CEmail;
class CEmailStore;
class CGreylist;
class CIPLocation;
class CQueuedEmail;
class CStoreCommitTicket;
class CLogFile;
class CSMTPServerConnection;
class CSocketSet;
class CLocalDestinationIndex;
class CUserDatabase;
class CStatCounter;
class CXMLNode;

inline constexpr char kSMTPServerName[] = "SMTPServer";
inline constexpr char kSMTPServerProtocol[] = "SMTP";
inline constexpr char kSMTPServerDisplayName[] = "SMTP Server";
inline constexpr char kSMTPServerKey[] = "smtpserver";
inline constexpr char kSMTPTrafficLogName[] = "SMTPIn";

class CSMTPServer : public CMultiplexedServer, public CServiceAppComponent {
 public:
  // A session costs a socket and its buffers on the main loop, no thread: the pool
  // holds as many clients as the loop serves cheaply (a few MB for 64 idle ones), and
  // taking all of it takes dozens of addresses, each held to its share.
  static constexpr int32_t kDefaultConnections = 64;
  static constexpr int32_t kDefaultPort = 25;
  // "duration": the longest a connection lasts (seconds; 0 no limit).
  static constexpr int32_t kDefaultDuration = 6000;
  static constexpr int32_t kDefaultSSLPort = 465;
  // Used when the size setting reads 0: a message size is never unlimited in memory
  // terms, but 0 means "no limit" to the administrator (KB).
  static constexpr int32_t kDefaultMaxMessageKBytes = 25600;

  // The nine counters, in registration order.
  enum Counter : int32_t {
    kEmailRecv, kEmailRecvSSL, kEmailRecvKBytes, kEmailRecvInvalidRecip, kEmailRecvBlockRelay,
    kEmailRecvBlockGrey, kEmailRecvBlockSender, kEmailRecvBlockRecip, kEmailRecvBlockIP,
    kCounterCount
  };

  CSMTPServer();
  ~CSMTPServer() override;

  // --- Component ----------------------------------------------------------------------
  int32_t Configure(CConfig& config, CXMLNode* schemaRoot, const char* section) override;
  void RegisterStatistics() override;
  int32_t OnIdle(int32_t idlePasses) override;
  int64_t ReportMemory(CStr& items) override;
  // Both bases have these: the server means its multiplexer and its component log.
  void Disable() override { CMultiplexedServer::Disable(); }
  CLogFile* GetLog() const { return CAppComponent::GetLog(); }

  // --- Multiplexer --------------------------------------------------------------------
  std::unique_ptr<CMultiplexerConnection> CreateConnection() override;
  // With every connection busy and a client waiting, a session makes room
  // (CMultiplexedServer::MakeRoomForWaitingPeer) and is closed with "421": the one idle
  // longest in the command phase, an AUTH exchange or before its message (GetIdleGiveWay
  // at least, or kSilentGiveWaySeconds for a client that has said nothing since its
  // greeting, at once for one waiting out a wrong password's pause), else the one
  // furthest behind the pace of its command line or message (64 KB per "timeout"), else
  // the newest of the network or address holding more than its share while a client of
  // another waits, whatever its pace, else one below the normal pace (8 KB a second,
  // client_pace.h) by its own transfer (an idle one by its time in the connection, once
  // its pause is longer than a person's or a phone's), the one that has moved least of
  // it, the one idle longest and the one accepted first last, a steady one only while
  // most of the pool is below it. An address the relay list names is the program's own
  // and never held to a share; a client that logged in counts for its account, wherever
  // it connects from; any other address holds a quarter of the connections at most, its
  // next client waiting until one of them ends. Without a session to make room every
  // other waiting client is answered "421" and closed at once, never left waiting in
  // silence for a free connection.
  void AddSockets(CSocketSet& set) override;
  static constexpr TimeValue kIdleGiveWaySeconds = 10;
  static constexpr TimeValue kSilentGiveWaySeconds = 1;
  // Bounds one pass's work for a crowd at the door; the rest are answered next pass.
  static constexpr int32_t kMaxTurnAwaysPerPass = 1024;
  TimeValue GetIdleGiveWay() const { return idleGiveWay; }
  // No setting; a test shortens it.
  void SetIdleGiveWay(TimeValue seconds) { idleGiveWay = seconds; }
  void OnConnectionRefused(const char* peerAddress) override;
  void LogRefusedConnection(const char* clientIP);
  // The relay clients the relay list names are the program's own: never held to a share
  // (the list's absence makes every client a relay client, none of them own).
  bool IsTrustedPeer(const char* peerAddress) const override;
  // A client the waiting room turns away is answered "421" first.
  void TurnAwayPeer(CServerSocket& socket, const CStr& peer) override;

  // --- For the sessions ---------------------------------------------------------------
  void SetStores(CEmailStore* recv, CEmailStore* in) {
    recvStore = recv;
    inStore = in;
  }
  // The IP location table that gives each client its country code (not owned; set by
  // the application; null: every client's location is unknown).
  void SetIPLocation(CIPLocation* table) { ipLocation = table; }
  CIPLocation* GetIPLocation() const { return ipLocation; }
  CEmailStore* GetRecvStore() const { return recvStore; }
  CEmailStore* GetInStore() const { return inStore; }
  // Writes the envelope into the record and hands it (taken) to the In store, which
  // completes it into its folder: the ticket is done once the record is synced, renamed
  // into In and In's folder synced, and failed when the record could not be written (it
  // leaves nothing behind). Without an In store the e-mail is dropped and the ticket
  // failed. Counts the e-mail whatever the outcome.
  std::shared_ptr<CStoreCommitTicket> StoreReceivedEmail(std::unique_ptr<CQueuedEmail> email,
                                                         bool underTLS);
  // Logs the outcome of the store of the e-mail of the id; 1 when it is in the In store.
  int32_t FinishReceivedEmail(const char* id, const CStoreCommitTicket& ticket);
  // The number of e-mails begun since the server was built, one higher per call.
  uint32_t NextEmailNumber() { return ++emailNumber; }

  // What a recipient class check decided besides admitting or refusing.
  struct RecipientCheck {
    CStr reply;   // the refusal's reply
    CStr reason;  // for the log
    CStr hint;
    bool authRequired = false;
  };
  // Class 4 (local to local), 2 (local to remote), 3 (remote to remote): true admits.
  bool CheckInternalSend(const char* clientIP, bool authenticated, CEmail* email,
                         const char* recipient, RecipientCheck& out);
  bool CheckOutboundSend(const char* clientIP, bool authenticated, const char* recipient,
                         RecipientCheck& out);
  bool CheckRelay(const char* clientIP, bool authenticated, CEmail* email,
                  const char* recipient, RecipientCheck& out);
  // A recipient the server knows: an address of the local destination index, or one of
  // the configured users.
  bool IsValidRecipient(const char* address);
  // While the recipient test is on (IsRecipientCheckOn): false, with the "550 Invalid
  // Recipient" reply, for an address IsValidRecipient does not know. Else true.
  bool CheckRecipientValid(const char* recipient, RecipientCheck& out);
  // The addresses the server answers for (not owned; set by the application).
  void SetDestinationIndex(const CLocalDestinationIndex* index) { destinationIndex = index; }
  // Seconds after a user's sign-in during which MAIL FROM one of the user's addresses,
  // from the IP of that sign-in, counts as logged in (0: never).
  long GetAutoLoginSeconds() const { return autoLoginMaxTime; }
  bool IsAuthRestrictOn() const { return authRestrict; }
  // IsRelayIP with the counting and logging of a permission ("send", "relay").
  bool LogClientPermission(const char* clientIP, const char* operation, bool* explicitMatch,
                           bool log);
  CSenderAllowList& GetSenderLists() { return senderLists; }
  bool IsAddressAutocompleteOn() const { return addressAutocomplete; }
  const CPatternList* GetDisallowedRecipients() const { return disallowedRecipients.get(); }
  int32_t GetMaxRecipients() const { return maxRecipients; }
  int32_t GetMaxRecipientsAction() const { return maxRecipientsAction; }
  int32_t GetMaxSenders() const { return maxSenders; }
  // 0 off, 1 delay, 2 close, 3 close and block; the refusals allowed before it acts.
  int32_t GetProbeGuard() const { return probeGuard; }
  int32_t GetProbeGuardAddresses() const { return probeGuardAddresses; }
  int32_t GetProbeGuardDelay() const { return probeGuardDelay; }
  int32_t GetMaxSendersAction() const { return maxSendersAction; }
  // True for an empty IP or one the relay access list allows; *explicitMatch (may be
  // null) tells whether the list named it.
  bool IsRelayIP(const char* clientIP, bool* explicitMatch) const;
  bool UsesMimeClientIP(const char* clientIP) const;
  bool IsUserRestrictSendOn() const;
  bool IsRecipientCheckOn() const;
  void RegisterUserDestinations(const CSZList* users);
  // The user list copy or the destination index holds entries: the restrictions apply.
  bool HasKnownUsers() const;
  void Count(Counter counter, int64_t amount = 1);
  // The AUTH mechanisms offered to a session, each after a blank; PLAIN and LOGIN only
  // under TLS while secure authentication is on. Empty without a user database (AUTH
  // then answers as with no mechanism configured).
  CStr GetOfferedMechanisms(bool underTLS);
  CSaslServer& GetSasl() { return sasl; }
  CUserDatabase* GetUserDatabase() const { return userDatabase; }
  const CPatternList* GetConfiguredUsers() const { return configuredUsers.get(); }
  void SetUserDatabase(CUserDatabase* database);
  // Failed logins per client address across connections, and the pauses they earn.
  CLoginFailureHistory& GetLoginFailures() { return loginFailures; }
  int32_t GetMaxAuths() const { return maxAuths; }
  int32_t GetMaxAuthsAction() const { return maxAuthsAction; }
  // Clients that the sender and recipient-probe limits never block: private and local
  // addresses. The failed-login limit treats every address alike: a guesser may sit
  // behind any of them.
  virtual bool IsNeverBlocked(const char* clientIP) const;
  // Clients on the LAN (private and local addresses), which the sender checks skip.
  virtual bool IsLANClient(const char* clientIP) const;

  // The SPF settings; the actions are 0 accept, 1 block (mark), 2 reject.
  struct SPFSettings {
    bool enabled = false;
    int32_t failAction = 0;
    int32_t softFailAction = 0;
    std::unique_ptr<CIPAccessList> skippedIPs;  // smtpserver:spfskipiplist
    std::unique_ptr<CSZList> skippedSenders;    // smtpserver:spfskipaddr
    bool mimeFrom = false;                      // smtpserver:spfmimefrom
  };
  const SPFSettings& GetSPF() const { return spf; }
  // The SPF log "spf" while smtpserver:spfdebug is on, else null; replaced by Configure,
  // so a check takes it afresh for every step.
  CLogFile* GetSPFLog() const { return spfLog.get(); }

  // DKIM verification of received mail; the policies are 0 accept, 1 block (mark), 2
  // reject.
  struct DKIMSettings {
    bool enabled = false;
    int32_t policyRequired = 0, policyBadSig = 0, policyNoKey = 0, policyRevoked = 0, policySyntax = 0;
    std::unique_ptr<CSZList> requiredDomains;  // smtpserver:domainkeyrequiredomains
    bool keepRefused = false;                  // smtpserver:domainkeydebug
  };
  const DKIMSettings& GetDKIM() const { return dkim; }
  // The number of the next refused message kept under "trash" (0 first, per server).
  uint32_t NextDkimRefusedNumber() { return dkimRefusedFiles++; }
  // How long the verdict after the data waits for the signers' keys before it counts the
  // lookup as failed and accepts (no setting; a test shortens it).
  static constexpr std::chrono::seconds kDkimLookupWait{30};
  std::chrono::milliseconds GetDkimLookupWait() const { return dkimLookupWait; }
  void SetDkimLookupWait(std::chrono::milliseconds wait) { dkimLookupWait = wait; }
  // The client IP is named by smtpserver:spfskipiplist.
  bool IsSPFSkippedIP(const char* clientIP) const;
  // The smtpserver:spfskipaddr entry equal to the sender (any case), or null.
  const char* FindSPFSkippedSender(const char* sender) const;

  // Saves the greylist when more than 400 idle passes went by since the last save.
  int32_t SaveGreylist(int32_t idlePasses);
  CGreylist* GetGreylist() const { return greylist.get(); }
  CDNSBLChecker* GetDNSL() const { return dnsl.get(); }
  CDNSBLChecker* GetRHSL() const { return rhsl.get(); }
  // A new list checker for the DNSL or RHSL lists (its lookups start with its first list).
  virtual std::unique_ptr<CDNSBLChecker> CreateDNSListChecker();
  // The greylist's exemptions (each null when empty).
  struct GreylistExemptions {
    std::unique_ptr<CIPAccessList> clientIPs;           // spamblocker:greywhiteip
    std::unique_ptr<CPatternList> allowedSenders;       // with spamblocker:greywhitelist
    std::unique_ptr<CPatternList> ignoredRecipients;    // with spamblocker:greydontcheckrcpt
    std::unique_ptr<CPatternList> excludedRecipients;   // greydontcheckrcptmatches
    std::unique_ptr<CSZList> countries;                 // with greylistbylocation
  };
  const GreylistExemptions& GetGreylistExemptions() const { return greyExemptions; }

  CTimedKeySet& GetBlockedSet() { return blockedSet; }
  CLogFile* GetTrafficLog() const { return trafficLog.get(); }
  CIPAccessList& GetRelayAccessList() { return relayAccessList; }
  CIPAccessList& GetAccessList() { return GetListeningSocket().GetAccessList(); }

  const CStr& GetGreetingHost() const { return greetingHost; }
  // The local domain named by "smtpserver:domainprimary" (empty: the first of the local
  // domains); empty when the setting names none of them.
  const CStr& GetPrimaryDomain() const { return primaryDomain; }
  // The name HELO and EHLO answer with: the primary domain, else the greeting's host (an
  // address in brackets), so that the reply always names the server.
  CStr GetServerName() const;
  const CSZList* GetLocalDomains() const { return localDomains.get(); }
  const CStr& GetBannerName() const { return bannerName; }
  const CStr& GetBannerVersion() const { return bannerVersion; }
  const CStr& GetBuildText() const { return buildText; }
  const CStr& GetGreetSpecial() const { return greetSpecial; }
  const CStr& GetGoodbyeSpecial() const { return goodbyeSpecial; }
  const CStr& GetProductInfoAddress() const { return productInfoAddress; }
  // Bytes; 0 means no limit.
  int64_t GetMaxMessageSize() const { return maxMessageSize; }
  int32_t GetMaxMessageLines() const { return maxMessageLines; }
  bool GreetsWithVersion() const { return greetWithVersion; }
  bool AllowsAuthentication() const { return allowAuthentication; }
  bool IsSecureAuth() const { return secureAuth; }
  bool OffersStartTLS() const { return startTLS && GetCredential() != nullptr; }
  bool HasSpamBlocker() const { return spamBlocker; }
  int32_t GetDomainRestrictSend() const { return domainRestrictSend; }

  void SetBannerName(const char* text) { bannerName.AssignCString(text != nullptr ? text : ""); }
  void SetBannerVersion(const char* text) {
    bannerVersion.AssignCString(text != nullptr ? text : "");
  }
  void SetBuildText(const char* text) { buildText.AssignCString(text != nullptr ? text : ""); }
  void SetProductInfoAddress(const char* text) {
    productInfoAddress.AssignCString(text != nullptr ? text : "");
  }

  // The relay and authentication switches (Configure reads them).
  struct RelaySwitches {
    int32_t relayIPInternal = 0;
    int32_t relayIPDomainSend = 1;
    int32_t relayIPRelay = 0;
    int32_t authInternal = 0;
    int32_t authDomainSend = 0;
    int32_t authRelay = 0;
  };
  const RelaySwitches& GetRelaySwitches() const { return relay; }

 private:
  void ConfigureAccessLists(CConfig& config, CXMLNode* schemaRoot);
  void SelectPrimaryDomain(const CStr& setting);
  // Accepts the client waiting on a listening port, answers "421" (in the clear only)
  // and closes it.
  void TurnAwayWaitingPeer();
  // Answers "421" to a client about to be closed (in the clear only: a client of the TLS
  // port cannot read a reply before its handshake).
  void SendTooManyConnections(CServerSocket& socket);
  void ConfigureGreetingHost();
  void ConfigureAuthentication(CConfig& config, CXMLNode* schemaRoot);
  void ConfigureAuthenticationUsers(CConfig& config, CXMLNode* schemaRoot);
  int32_t InitAuthenticator();
  void ConfigureGreylist(CConfig& config, CXMLNode* schemaRoot);
  void ConfigureDNSLists(CConfig& config, CXMLNode* schemaRoot);
  void ConfigureSPF(CConfig& config, CXMLNode* schemaRoot);
  void ConfigureDKIM(CConfig& config, CXMLNode* schemaRoot);
  // Reads "spamblocker" settings only when the schema declares that section.
  static bool SchemaDeclaresSection(CXMLNode* schemaRoot, const char* uid);

  CTimedKeySet blockedSet;
  CLoginFailureHistory loginFailures;
  std::unique_ptr<CLogFile> trafficLog;
  CIPAccessList relayAccessList;
  RelaySwitches relay;
  bool relayListEmpty = true;  // no "allowedrelayip": every client counts as a relay client
  long autoLoginMaxTime = 0;  // seconds
  const CLocalDestinationIndex* destinationIndex = nullptr;  // not owned

  CStr greetingHost{"127.0.0.1"};
  CStr bannerName{"Brindlow SMTP Server"};
  CStr bannerVersion{"v1.0.0"};
  CStr buildText;
  CStr productInfoAddress{"http://localhost/"};
  CStr greetSpecial;
  CStr goodbyeSpecial;
  std::unique_ptr<CSZList> localDomains;
  CStr primaryDomain;

  bool greetWithVersion = false;
  int32_t domainRestrictSend = 1;
  bool allowAuthentication = true;
  bool secureAuth = true;
  bool startTLS = true;
  bool spamBlocker = false;
  bool userRestrictSend = false;
  bool userRestrictRecipient = false;
  bool authRestrict = false;
  bool addressAutocomplete = false;

  int64_t maxMessageSize = static_cast<int64_t>(kDefaultMaxMessageKBytes) * 1024;
  int32_t maxMessageLines = 0;
  int32_t maxRecipients = 0, maxRecipientsAction = 0;
  int32_t maxSenders = 0, maxSendersAction = 0;
  int32_t maxAuths = 0, maxAuthsAction = 0;
  int32_t probeGuard = 0, probeGuardDelay = 0, probeGuardAddresses = 0;

  std::unique_ptr<CPatternList> disallowedRecipients;
  std::unique_ptr<CPatternList> configuredUsers;  // "smtpserver:users"
  std::unique_ptr<CSZList> userListCopy;           // the restrictions' copy
  bool ipFromMime = false;
  std::unique_ptr<CIPAccessList> ipMimeList;       // null: no client named

  CUserDatabase* userDatabase = nullptr;  // not owned
  CSaslServer sasl;
  bool authenticatorConfigured = false;

  std::unique_ptr<CDNSBLChecker> dnsl;
  std::unique_ptr<CDNSBLChecker> rhsl;
  SPFSettings spf;
  std::unique_ptr<CLogFile> spfLog;
  bool resolverConfigured = false;  // this server gave the resolver the relay's servers
  DKIMSettings dkim;
  std::chrono::milliseconds dkimLookupWait{kDkimLookupWait};
  TimeValue idleGiveWay = kIdleGiveWaySeconds;
  int32_t connectionDuration = kDefaultDuration;  // handed to every connection
  uint32_t dkimRefusedFiles = 0;

  CSenderAllowList senderLists;
  CIPLocation* ipLocation = nullptr;  // not owned
  CEmailStore* recvStore = nullptr;  // not owned
  CEmailStore* inStore = nullptr;    // not owned
  uint32_t emailNumber = 0;

  CStatCounter* counters[kCounterCount] = {};
  int32_t lastGreylistSave = 0;
  std::unique_ptr<CGreylist> greylist;
  GreylistExemptions greyExemptions;
};

#endif  // MAILSERVER_SMTP_SMTP_SERVER_H
