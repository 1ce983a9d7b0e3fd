// CSMTPServer: settings, access lists, statistics and the greeting host (see
// smtp_server.h).
#include "mailserver/smtp/smtp_server.h"

#include <cstdint>
#include <cstring>
#include <strings.h>
#include <utility>

#include "mailserver/app/local_destination_index.h"
#include "mailserver/smtp/dnsbl_checker.h"
#include "mailserver/smtp/greylist.h"
#include "mailserver/smtp/smtp_server_connection.h"
#include "mailserver/smtp/smtp_setting_reads.h"
#include "shared/app/config/config.h"
#include "shared/app/config/log_settings_reader.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/application/service_application.h"
#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/net/host/host_info.h"
#include "shared/net/host/host_names.h"
#include "shared/net/ip/ipv4_text.h"
#include "shared/net/multiplexer/login_info.h"
#include "shared/net/multiplexer/sasl_names.h"
#include "shared/platform/host_name.h"
#include "shared/net/socket/socket.h"
#include "shared/net/tls/tls_credential.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/xml/xml_node.h"

namespace {

// The slash and the backslash separate items too, so an item of an address list never holds one
// itself. Line breaks and tabs are not in this set, unlike in the two sets below.
constexpr char kAddressSeparators[] = ", +|\\/";
constexpr char kBlankSeparators[] = " \r\n\t";
// The "@" is a separator here, so no entry of the local domains holds one, however the setting
// writes its domains.
constexpr char kDomainSeparators[] = "@, \r\n";

// The position of a name is its link to the counter: RegisterStatistics fetches the counter for
// the name at an index into the same index of counters, and Count uses the Counter value as that
// index. A name added, removed or moved here must change the enumeration in the same way, or
// amounts are booked under another name.
constexpr const char* kCounterNames[CSMTPServer::kCounterCount] = {
    "EmailRecv",           "EmailRecvSSL",        "EmailRecvKBytes",
    "EmailRecvInvalidRecip", "EmailRecvBlockRelay", "EmailRecvBlockGrey",
    "EmailRecvBlockSender", "EmailRecvBlockRecip", "EmailRecvBlockIP"};

// The format must take exactly one string argument. Callers with a fixed message therefore pass
// "%s" as the format and the message as the text. Without a log the call does nothing, so callers
// need no test of their own.
void Log(CLogFile* log, int32_t kind, int32_t level, const char* format, const char* text) {
  if (log != nullptr) log->Printf(kind, level, format, text);
}

// The text setting split at the separators, or null when it is empty; the setting's text
// is logged with the format when given.
std::unique_ptr<CSZList> ReadList(CConfig& config, CXMLNode* schemaRoot, const char* name,
                                  const char* separators, const char* logFormat,
                                  CLogFile* log) {
  // The text is trimmed before the length test, so a setting that holds nothing but blanks counts
  // as empty.
  CStr text;
  config.GetString(schemaRoot, name, text, nullptr, -1, -1);
  text.Trim();
  if (text.GetLength() == 0) return nullptr;
  if (logFormat != nullptr) Log(log, kLogKindMessage, kLogLevelGeneral, logFormat, text.GetTextOrEmpty());
  std::unique_ptr<CSZList> list = text.Tokenize(separators, 0, nullptr, false, false, false);
  // A text made up of separators alone, such as ",", has length but no items. Turning that empty
  // list into null leaves callers one test for "no list", which for example relayListEmpty and the
  // choice to drop a DNS list checker depend on.
  if (list != nullptr && list->GetCount() == 0) list.reset();
  return list;
}

// The optional inFile tells a setting that was read (result 0) from one that was not, which the
// returned text cannot: both may be empty. ConfigureAuthentication falls back to the system's own
// names only in the second case, so an empty value written on purpose stays empty.
CStr ReadText(CConfig& config, CXMLNode* schemaRoot, const char* name,
             bool* inFile = nullptr) {
  CStr text;
  const int32_t result = config.GetString(schemaRoot, name, text, nullptr, -1, -1);
  if (inFile != nullptr) *inFile = result == 0;
  text.Trim();
  return text;
}

// The login mechanisms of "smtpserver:authmethods", in the order of its words. The
// names are matched here because a mechanism name holds "-", which the settings' flag
// reader takes for a separator. Without the setting, and for "All", the mechanisms that
// check a password of this system are offered; NTLM only when the setting names it: it
// is a Windows domain's login, the library's plug-in speaks only its old forms, and a
// plug-in nobody configured is one more parser of a stranger's bytes before any login.
struct MechanismWord {
  const char* name;
  int32_t bit;
};
constexpr MechanismWord kMechanismWords[] = {{"PLAIN", kSaslMechanismPlain},
                                             {"LOGIN", kSaslMechanismLogin},
                                             {"NTLM", kSaslMechanismNtlm},
                                             {"CRAM-MD5", kSaslMechanismCramMd5},
                                             {"DIGEST-MD5", kSaslMechanismDigestMd5}};

constexpr int32_t kDefaultMechanisms =
    kSaslMechanismPlain | kSaslMechanismLogin | kSaslMechanismCramMd5 | kSaslMechanismDigestMd5;

// The bits of all known words are joined; unknown words are passed over. "PLAIN,CRAM-MD5" gives
// the PLAIN and CRAM-MD5 bits. "All" counts only as the whole text: in "All,NTLM" it matches no
// table entry and the result is NTLM alone. A setting that is present but empty gives 0, no
// mechanism at all, and not the default.
int32_t ReadMechanisms(CConfig& config, CXMLNode* schemaRoot) {
  bool inFile = false;
  const CStr text = ReadText(config, schemaRoot, "smtpserver:authmethods", &inFile);
  if (!inFile || strcasecmp(text.GetTextOrEmpty(), "All") == 0) return kDefaultMechanisms;
  int32_t mask = 0;
  std::unique_ptr<CSZList> words = text.Tokenize(", +|\\/", 0, nullptr, false, false, false);
  for (int32_t index = 0; words != nullptr && index < words->GetCount(); ++index) {
    for (const MechanismWord& word : kMechanismWords) {
      if (strcasecmp(words->GetAt(index), word.name) == 0) mask |= word.bit;
    }
  }
  return mask;
}

// Hands the lists to the access list (which takes them over).
void ConfigureAccess(CIPAccessList& access, std::unique_ptr<CSZList> allowed,
                     std::unique_ptr<CSZList> denied, std::unique_ptr<CSZList> exceptions) {
  // Ownership leaves the unique pointers before the call, since Configure wants the addresses of
  // plain pointers. An absent list goes in as a null pointer.
  CSZList* allowedList = allowed.release();
  CSZList* deniedList = denied.release();
  CSZList* exceptionList = exceptions.release();
  access.Configure(&allowedList, &deniedList, &exceptionList);
}

// Null stays null, which HasKnownUsers tests for. The copy has its own list object, so the caller
// may destroy the source afterwards.
std::unique_ptr<CSZList> CopyList(const CSZList* list) {
  if (list == nullptr) return nullptr;
  auto copy = std::make_unique<CSZList>();
  for (int32_t index = 0; index < list->GetCount(); ++index) copy->Add(list->GetAt(index));
  return copy;
}

// One KB/s is 8 units of 1024 bit/s, so the default of 1048576 gives 8388608. The product is
// formed in 64 bits because long may have only 32. Zero and negative rates become 1, the slowest
// rate and not "no limit"; 300000000 would give 2400000000 and is held at INT32_MAX.
int32_t RateUnits(long kilobytesPerSecond) {
  const long long units = static_cast<long long>(kilobytesPerSecond) * 8;
  if (units < 1) return 1;
  return units > INT32_MAX ? INT32_MAX : static_cast<int32_t>(units);
}

}  // namespace

CSMTPServer::CSMTPServer()
    : CMultiplexedServer(kSMTPServerName, kSMTPServerProtocol, kDefaultConnections, kDefaultPort),
      CServiceAppComponent(kSMTPServerDisplayName, kSMTPServerKey) {
  // A sender sends its commands and its message at once: a session well below the pace
  // of any link holds its connection only while nobody waits for one.
  judgesSlotPace = true;
  // A stranger's address holds a part of the pool, its next client waiting for one of
  // them to end; any other client waits in the room only for the moment a session gives
  // way: without one it is answered at once.
  holdsWaitingPeers = true;
  capsStrangers = true;
}

CSMTPServer::~CSMTPServer() {
  // The sessions go before what they call back into: an open AUTH exchange logs through
  // the SASL authenticator as the library disposes of it, and the sessions use the logs,
  // lists and checkers here and the component log of the second base.
  StopListening();
  DeleteConnections();
}

// A null schema declares no section. Configure keeps the answer for "spamblocker" in spamBlocker,
// so a schema without that section turns off the features that depend on it whatever their own
// settings say.
bool CSMTPServer::SchemaDeclaresSection(CXMLNode* schemaRoot, const char* uid) {
  if (schemaRoot == nullptr) return false;
  return schemaRoot->FindChildWithAttribute("section", "uid", uid) != nullptr;
}

// Both the listening sockets' lists and the relay list are set here, followed by the relay
// switches. It reads spamBlocker, so Configure must have set that before the call.
void CSMTPServer::ConfigureAccessLists(CConfig& config, CXMLNode* schemaRoot) {
  CLogFile* log = GetLog();
  // Each listening socket decides on its own peers, so both get the same lists.
  for (CServerSocket* socket : {&GetListeningSocket(), GetSSLListeningSocket()}) {
    if (socket == nullptr) continue;
    // The settings are read anew for each socket because ConfigureAccess gives the lists away and
    // one list cannot serve two owners. Only the first round passes log formats, so each setting
    // is logged once and not once per socket.
    const bool first = socket == &GetListeningSocket();
    std::unique_ptr<CSZList> allowed =
        ReadList(config, schemaRoot, "smtpserver:allowedip", kAddressSeparators,
                 first ? "ONLY Allowing connections from %s" : nullptr, log);
    std::unique_ptr<CSZList> denied =
        ReadList(config, schemaRoot, "smtpserver:disallowedip", kAddressSeparators,
                 first ? "Disallowing connections from %s" : nullptr, log);
    // The exceptions come from the spam blocker's settings, so without that section the pointer
    // stays null and no address overrides the denied list.
    std::unique_ptr<CSZList> exceptions;
    if (spamBlocker) {
      exceptions = ReadList(config, schemaRoot, "spamblocker:alwaysallowedip", kAddressSeparators,
                            first ? "Allowing connections (override disallowed) from %s" : nullptr,
                            log);
    }
    ConfigureAccess(socket->GetAccessList(), std::move(allowed), std::move(denied),
                    std::move(exceptions));
  }

  std::unique_ptr<CSZList> relayAllowed = ReadList(config, schemaRoot, "smtpserver:allowedrelayip",
                                                   kAddressSeparators, "Allowing relay from %s", log);
  // The smart host is added only to a list that exists. Creating a list for it would turn "no
  // relay list" into a list of one address and change how every other client is judged.
  if (relayAllowed != nullptr) {
    // The server's own smart host, when given as an address, may always relay through it.
    CStr senderHost = ReadText(config, schemaRoot, "smtpsender:host");
    if (IsDottedIPAddress(senderHost)) relayAllowed->Add(senderHost.GetTextOrEmpty());
  }
  // This must be noted before the move below, which leaves relayAllowed null in every case. The
  // warning about relaying without a list further down depends on it.
  relayListEmpty = relayAllowed == nullptr;
  std::unique_ptr<CSZList> relayDenied = ReadList(
      config, schemaRoot, "smtpserver:disallowedrelayip", kAddressSeparators,
      "Disallowing relay from %s", log);
  ConfigureAccess(relayAccessList, std::move(relayAllowed), std::move(relayDenied), nullptr);

  // These are the values used when a setting is missing: of the six switches only
  // relayIPDomainSend starts as on, so general relaying, by address or by login, has to be
  // switched on explicitly.
  relay.relayIPInternal = ReadSettingFlag(config, schemaRoot, "smtpserver:relayipinternal", 0);
  relay.relayIPDomainSend = ReadSettingFlag(config, schemaRoot, "smtpserver:relayipdomainsend", 1);
  relay.relayIPRelay = ReadSettingFlag(config, schemaRoot, "smtpserver:relayiprelay", 0);
  relay.authInternal = ReadSettingFlag(config, schemaRoot, "smtpserver:authinternal", 0);
  relay.authDomainSend = ReadSettingFlag(config, schemaRoot, "smtpserver:authdomainsend", 0);
  relay.authRelay = ReadSettingFlag(config, schemaRoot, "smtpserver:authrelay", 0);
  if (relay.relayIPRelay != 0 && relayListEmpty && log != nullptr) {
    // Without a relay list every client counts as a relay client: an open relay.
    log->Write(kLogKindWarning, kLogLevelCritical,
               "Relaying from relay IPs is on but smtpserver:allowedrelayip is empty: every "
               "client may relay mail through this server (open relay). Set "
               "smtpserver:allowedrelayip or switch smtpserver:relayiprelay off");
  }
}

void CSMTPServer::SelectPrimaryDomain(const CStr& setting) {
  primaryDomain.Empty();
  for (int32_t index = 0; localDomains != nullptr && index < localDomains->GetCount(); ++index) {
    const char* domain = localDomains->GetAt(index);
    // Not set: the first domain that is a name (a pattern names no host).
    const bool chosen = setting.GetLength() > 0 ? strcasecmp(domain, setting.GetTextOrEmpty()) == 0
                                                : strpbrk(domain, "*?") == nullptr;
    if (chosen) {
      primaryDomain.AssignCString(domain);
      return;
    }
  }
}

CStr CSMTPServer::GetServerName() const {
  if (primaryDomain.GetLength() > 0) return primaryDomain;
  CStr name;
  if (IsDottedIPAddress(greetingHost)) {
    name.Format("[%s]", greetingHost.GetTextOrEmpty());
  } else {
    name = greetingHost;
  }
  return name;
}

// The sources are tried in order: the external identity, then the primary domain. If neither is
// there, greetingHost keeps the value it had. A special greeting ends the method at once, also
// leaving greetingHost alone. greetSpecial and primaryDomain must therefore be read first.
void CSMTPServer::ConfigureGreetingHost() {
  if (greetSpecial.GetLength() > 0) return;
  CStr identity;
  if (CHostInfo* host = GetProcessHostInfo(); host != nullptr && host->GetExternalIdentity(identity) == 0 &&
                                          identity.GetLength() > 0) {
    if (IsDottedIPAddress(identity)) {
      greetingHost.Format("[%s]", identity.GetTextOrEmpty());
      Log(GetLog(), kLogKindConfig, kLogLevelDebug, "Initializing greeting with IP address %s",
          greetingHost.GetTextOrEmpty());
    } else {
      greetingHost = identity;
      Log(GetLog(), kLogKindConfig, kLogLevelDebug, "Initializing greeting with hostname %s",
          greetingHost.GetTextOrEmpty());
    }
  } else if (primaryDomain.GetLength() > 0) {
    greetingHost = primaryDomain;
  }
}

// Reads every setting into the members and then registers the server with its application. It is
// written to run more than once on the same object: lists are replaced, an existing greylist and
// DNS checkers are reused, and the sessions already in the pool get the new times. The order of
// the steps matters where later ones read members set by earlier ones.
int32_t CSMTPServer::Configure(CConfig& config, CXMLNode* schemaRoot, const char* section) {
  (void)section;
  CLogFile* log = GetLog();
  if (log != nullptr) {
    LogSettings settings;
    // The log's present level goes in as the starting value, so ReadLogSettings begins from it and
    // not from the default of LogSettings.
    settings.level = log->level;
    ReadLogSettings(config, schemaRoot, kSMTPServerKey, settings, nullptr);
    log->Configure(settings);
    log->Printf(kLogKindConfig, kLogLevelVerbose, "Initializing %s...", GetDisplayName());
  }
  // This has to come before the access lists, DKIM, the greylist and the DNS lists are configured,
  // since each of them reads spamBlocker to decide whether its settings count.
  spamBlocker = SchemaDeclaresSection(schemaRoot, "spamblocker");

  // The traffic log of every session's commands and replies.
  ReadTrafficLogSwitch(config, schemaRoot, "smtpserver:smtplogging", kSMTPTrafficLogName, trafficLog);

  CMultiplexerListener::Configure(kDefaultPort, kDefaultSSLPort, config, kSMTPServerKey,
                                  schemaRoot, log);
  ConfigureAccessLists(config, schemaRoot);
  // The value is set to 0 before the read so that a number from an earlier run cannot stay.
  // Positive values are then multiplied by 60, 15 becoming 900; zero and negative ones end as 0.
  autoLoginMaxTime = 0;
  config.GetLong(schemaRoot, "smtpserver:autologinmaxtime", autoLoginMaxTime, nullptr, -1, -1);
  autoLoginMaxTime = autoLoginMaxTime > 0 ? autoLoginMaxTime * 60 : 0;

  config.GetPatternList(schemaRoot, "smtpserver:disallowedrecipients", disallowedRecipients,
                        nullptr, -1, -1);
  config.GetPatternList(schemaRoot, "smtpserver:users", configuredUsers, nullptr, -1, -1);
  senderLists.Configure(config, schemaRoot, GetLog());
  {
    // The users setting is read twice: above as patterns, here as plain strings.
    // RegisterUserDestinations keeps a copy of its own, so this list may go at the end of the
    // block. Only that copy and the destination index are counted by HasKnownUsers, not the
    // patterns.
    std::unique_ptr<CSZList> users;
    config.GetStringList(schemaRoot, "smtpserver:users", users, nullptr, -1, -1);
    RegisterUserDestinations(users.get());
  }
  userRestrictSend = ReadSettingFlag(config, schemaRoot, "smtpserver:userrestrictsend", 0) != 0;
  authRestrict = ReadSettingFlag(config, schemaRoot, "smtpserver:authrestrict", 0) != 0;
  secureAuth = ReadSettingFlag(config, schemaRoot, "smtpserver:secureauth", 1) != 0;
  userRestrictRecipient = ReadSettingFlag(config, schemaRoot, "smtpserver:userrestrictrecipient", 0) != 0;

  // The new count is only stored at this point as far as the rest of the method is concerned;
  // AdjustConnectionPool is called near the end, once the settings for the sessions are known.
  SetConnectionCount(ReadSettingNumber(config, schemaRoot, "smtpserver:connections", kDefaultConnections));
  // 0 is "no limit" for messages; commands are bounded by the network layer's line limit.
  const int32_t sizeKBytes = ReadSettingNumber(config, schemaRoot, "smtpserver:maxmessagesize", 0);
  // The widening to 64 bits comes before the multiplication: 4000000 KB is 4096000000 bytes, more
  // than 32 bits with a sign can hold. A negative setting is treated like 0.
  maxMessageSize = sizeKBytes > 0 ? static_cast<int64_t>(sizeKBytes) * 1024 : 0;
  // The number of lines counts only while its separate switch is on. Otherwise the limit is 0 even
  // if a number is configured.
  maxMessageLines = ReadSettingFlag(config, schemaRoot, "smtpserver:maxmessagelinescheck", 0) != 0
                        ? ReadSettingNumber(config, schemaRoot, "smtpserver:maxmessagelines", 0)
                        : 0;
  // Both rates start at 1048576 KB/s, which is 1 GB/s, the value used when a setting is missing.
  long receiveRate = 1048576;
  long sendRate = 1048576;
  config.GetLong(schemaRoot, "smtpserver:maxrecvbps", receiveRate, nullptr, -1, -1);
  config.GetLong(schemaRoot, "smtpserver:maxsendbps", sendRate, nullptr, -1, -1);
  // KB/s to the multiplexer's unit of 1024 bit/s.
  SetRateLimits(RateUnits(receiveRate), RateUnits(sendRate));
  SetConnectionTimeout(ReadSettingNumber(config, schemaRoot, "smtpserver:timeout", 60));
  connectionDuration = ReadSettingNumber(config, schemaRoot, "smtpserver:duration", kDefaultDuration);

  // The next steps build on each other: the local domains are needed to choose the primary domain,
  // and that one together with greetSpecial is needed by ConfigureGreetingHost. Moved earlier, the
  // greeting would be built from the values of the previous run or from empty ones.
  localDomains = ReadList(config, schemaRoot, "smtpserver:domains", kDomainSeparators, nullptr,
                          nullptr);
  SelectPrimaryDomain(ReadText(config, schemaRoot, "smtpserver:domainprimary"));
  greetWithVersion = ReadSettingFlag(config, schemaRoot, "smtpserver:greetwithversion", 0) != 0;
  greetSpecial = ReadText(config, schemaRoot, "smtpserver:greetspecial");
  ConfigureGreetingHost();
  goodbyeSpecial = ReadText(config, schemaRoot, "smtpserver:goodbyespecial");
  domainRestrictSend = ReadSettingFlag(config, schemaRoot, "smtpserver:domainrestrictsend", 1);
  allowAuthentication = ReadSettingFlag(config, schemaRoot, "smtpserver:allowauthentication", 1) != 0;
  ConfigureAuthentication(config, schemaRoot);

  maxRecipients = ReadSettingNumber(config, schemaRoot, "smtpserver:maxrecipients", 0);
  maxRecipientsAction = ReadSettingChoice(config, schemaRoot, "smtpserver:maxrecipientsaction");
  maxSenders = ReadSettingNumber(config, schemaRoot, "smtpserver:maxsenders", 0);
  maxSendersAction = ReadSettingChoice(config, schemaRoot, "smtpserver:maxsendersaction");
  maxAuths = ReadSettingNumber(config, schemaRoot, "smtpserver:maxauths", 0);
  maxAuthsAction = ReadSettingChoice(config, schemaRoot, "smtpserver:maxauthsaction");
  loginFailures.SetLimit(maxAuths);
  probeGuard = ReadSettingChoice(config, schemaRoot, "smtpserver:addressprobeguard");
  // The setting may be written as a choice or as a plain switch. When the choice reader yields 0,
  // the text is read again as a flag, and a value that means "on" counts as choice 1. A choice
  // other than 0 is kept as it is.
  if (probeGuard == 0 && ReadSettingFlag(config, schemaRoot, "smtpserver:addressprobeguard", 0) != 0) {
    probeGuard = 1;
  }
  probeGuardDelay = ReadSettingNumber(config, schemaRoot, "smtpserver:addressprobeguarddelay", 0);
  probeGuardAddresses = ReadSettingNumber(config, schemaRoot, "smtpserver:addressprobeguardaddresses", 0);
  ConfigureAuthenticationUsers(config, schemaRoot);

  ipFromMime = ReadSettingFlag(config, schemaRoot, "smtpserver:ipmime", 0) != 0;
  if (ipFromMime) {
    // When the feature is on but the list is empty, ipMimeList ends as null and UsesMimeClientIP
    // says no for every client. The old list is dropped first, so addresses taken out of the
    // setting do not stay in force.
    std::unique_ptr<CSZList> named = ReadList(config, schemaRoot, "smtpserver:ipmimelist",
                                              kBlankSeparators, nullptr, nullptr);
    ipMimeList.reset();
    if (named != nullptr) {
      Log(log, kLogKindMessage, kLogLevelDebug, "Using IP from MIME headers for IPs %s",
          ReadText(config, schemaRoot, "smtpserver:ipmimelist").GetTextOrEmpty());
      ipMimeList = std::make_unique<CIPAccessList>();
      ConfigureAccess(*ipMimeList, std::move(named), nullptr, nullptr);
    }
  }
  ConfigureDKIM(config, schemaRoot);
  startTLS = ReadSettingFlag(config, schemaRoot, "smtpserver:starttls", 1) != 0;
  if (OffersStartTLS() && GetPort() != 0 && log != nullptr) {
    log->Printf(kLogKindConfig, kLogLevelGeneral,
                "STARTTLS on port %ld serves certificate '%s' (subject %s, issuer %s)",
                static_cast<long>(GetPort()), GetCredential()->GetCertificateName(),
                GetCredential()->GetSubject().c_str(), GetCredential()->GetIssuer().c_str());
  }
  ConfigureGreylist(config, schemaRoot);
  ConfigureDNSLists(config, schemaRoot);
  ConfigureSPF(config, schemaRoot);
  // The relay's DNS servers serve the sender checks too, also while the relay is off; a
  // list taken away again gives the system's servers back.
  resolverConfigured = ConfigureMailResolver(config, schemaRoot, resolverConfigured);
  addressAutocomplete = ReadSettingFlag(config, schemaRoot, "smtpserver:addressautocomplete", 0) != 0;

  // The pool is adjusted first, so the loop reaches the sessions that exist afterwards, old and
  // new alike. Sessions from before still hold the former time-out and longest duration. The cast
  // holds because CreateConnection makes CSMTPServerConnection objects.
  AdjustConnectionPool();
  for (int32_t index = 0; index < connections.count; ++index) {
    connections.items[index]->SetTimeouts(GetConnectionTimeout());
    static_cast<CSMTPServerConnection*>(connections.items[index])->SetLongestDuration(connectionDuration);
  }
  // With an application the result is whatever its registration of this server returns. A server
  // without an owner is configured all the same and reports 1.
  if (CServiceApplication* application = GetOwner(); application != nullptr) {
    return application->AddListeningServer(this);
  }
  return 1;
}

void CSMTPServer::RegisterUserDestinations(const CSZList* users) { userListCopy = CopyList(users); }

// A missing or empty address counts as a relay client, but never as an explicit match.
// explicitMatch tells whether the list itself names the address, which the plain answer cannot
// show, since without a relay list every client is let through. Callers that must tell the two
// apart, such as IsTrustedPeer, have to check both values.
bool CSMTPServer::IsRelayIP(const char* clientIP, bool* explicitMatch) const {
  bool named = false;
  const bool relayClient =
      clientIP == nullptr || *clientIP == 0 || relayAccessList.IsAllowed(clientIP, &named);
  if (explicitMatch != nullptr) *explicitMatch = named;
  return relayClient;
}

bool CSMTPServer::UsesMimeClientIP(const char* clientIP) const {
  if (!ipFromMime || ipMimeList == nullptr || clientIP == nullptr || *clientIP == 0) return false;
  // Only clients the list names may tell their origin in a header; any other client
  // could otherwise choose the address its checks run on.
  bool named = false;
  return ipMimeList->IsAllowed(clientIP, &named) && named;
}

bool CSMTPServer::IsUserRestrictSendOn() const { return userRestrictSend && HasKnownUsers(); }

bool CSMTPServer::IsRecipientCheckOn() const { return userRestrictRecipient && HasKnownUsers(); }

// Users may come from the settings or from the destination index, and one entry in either is
// enough. The two checks above depend on this: while the server knows no user at all, their
// switches have no effect, as there would be nothing to compare a sender or recipient with.
bool CSMTPServer::HasKnownUsers() const {
  return (userListCopy != nullptr && userListCopy->GetCount() > 0) ||
         (destinationIndex != nullptr && destinationIndex->GetCount() > 0);
}

// --- Authentication ----------------------------------------------------------------

void CSMTPServer::ConfigureAuthentication(CConfig& config, CXMLNode* schemaRoot) {
  // Each of the three names is taken from its setting when that is present, even if empty, and
  // from the system otherwise. The mechanisms are read last, and only then is the authenticator
  // set up, since InitAuthenticator works from the members filled here.
  CLogFile* log = GetLog();
  bool inFile = false;
  sasl.hostName = ReadText(config, schemaRoot, "smtpserver:authhostname", &inFile);
  if (!inFile) {
    std::string name;
    sasl.hostName.AssignCString(ReadHostName(&name) ? name.c_str() : "");
  }
  sasl.realm = ReadText(config, schemaRoot, "smtpserver:authdomain", &inFile);
  if (!inFile) {
    // The domain text comes back as a plain allocation that is released here. It is released after
    // the assignment, and free accepts the null pointer left when there is none.
    char* domain = nullptr;
    sasl.realm.AssignCString(GetUserDomain(&domain) == 0 && domain != nullptr ? domain : "");
    free(domain);
  }
  sasl.externalHost = ReadText(config, schemaRoot, "smtpserver:authexthost", &inFile);
  if (!inFile) {
    CStr identity;
    CHostInfo* host = GetProcessHostInfo();
    if (host != nullptr && host->GetExternalIdentity(identity) == 0) sasl.externalHost = identity;
  }
  Log(log, kLogKindConfig, kLogLevelDebug, "%s", "Initializing SASL Authentication");
  sasl.mechanisms = ReadMechanisms(config, schemaRoot);
  // From now on SetUserDatabase may set up the authenticator again by itself. Before this point
  // the names and mechanisms are not read yet, so it must only store the database.
  authenticatorConfigured = true;
  InitAuthenticator();
}

int32_t CSMTPServer::InitAuthenticator() {
  // Init keeps the texts it is given, so the ones already held are handed back to it.
  const CStr host = sasl.hostName;
  // Local copies are passed, not pointers into the members: Init assigns to the same members, and
  // an argument pointing into one of them could change or be freed while it is still being read.
  const CStr realm = sasl.realm;
  const CStr external = sasl.externalHost;
  const int32_t result =
      sasl.Init("SMTPServer", "smtp", host.GetTextOrEmpty(), realm.GetTextOrEmpty(),
                external.GetTextOrEmpty(), userDatabase, GetLog());
  // A failure is logged with both the library's result and the setup code, and returned. Neither
  // Configure nor SetUserDatabase stops for it, so the log line is where it shows.
  if (result != 0 && GetLog() != nullptr) {
    GetLog()->Printf(kLogKindError, kLogLevelCritical,
                     "SASL Authentication Initialization failure %s (%x)",
                     SaslResultName(result), static_cast<unsigned>(sasl.setupCode));
  }
  return result;
}

// The database may arrive before or after Configure. If it comes first, the pointer is kept and
// ConfigureAuthentication passes it on; if it comes later, the authenticator is set up again so
// that it works with the new one. The pointer is stored as given, and a null one makes
// GetOfferedMechanisms return an empty list.
void CSMTPServer::SetUserDatabase(CUserDatabase* database) {
  userDatabase = database;
  if (authenticatorConfigured) InitAuthenticator();
}

void CSMTPServer::ConfigureAuthenticationUsers(CConfig& config, CXMLNode* schemaRoot) {
  // "name:password" items separated by ","; an item without ":" is no user.
  CStr text;
  config.GetEncrypted(schemaRoot, kSMTPAuthenticationUsersSetting, text, nullptr, -1, -1);
  // An empty setting clears the table, so users removed from the settings do not stay able to log
  // in until a restart.
  if (text.GetLength() == 0) {
    sasl.ClearUserTable();
    return;
  }
  auto table = std::make_unique<CSaslUserTable>();
  std::string all(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
  size_t start = 0;
  // Each round cuts one item up to the next comma. The first colon ends the name, so the password
  // may hold further colons but no comma: "bob :pa:ss,carol" gives user bob with password "pa:ss",
  // and carol is skipped. Names are trimmed, passwords are not, and a repeated name keeps its last
  // password. At the last item end is the size, so start passes it and the loop ends.
  while (start <= all.size()) {
    size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    const std::string item = all.substr(start, end - start);
    const size_t colon = item.find(':');
    if (colon != std::string::npos) {
      CStr name(item.substr(0, colon).c_str());
      name.Trim();
      if (name.GetLength() > 0) (*table)[name.GetTextOrEmpty()] = item.substr(colon + 1);
    }
    start = end + 1;
  }
  // The settings text held the passwords too; they live on only in the table.
  WipeBytes(all.data(), all.size());
  WipeBytes(text.GetData(), static_cast<size_t>(text.GetLength()));
  sasl.SetUserTable(std::move(table));
}

// The answer depends on whether the session is under TLS: with secureAuth on, the flag passed last
// is set only for a session without it. A caller must therefore ask again after STARTTLS and not
// reuse the earlier text.
CStr CSMTPServer::GetOfferedMechanisms(bool underTLS) {
  CStr mechanisms;
  // Without users nobody can log in: AUTH would refuse every mechanism.
  if (userDatabase == nullptr) return mechanisms;
  sasl.FormatMechanisms(&mechanisms, " ", " ", "", secureAuth && !underTLS);
  return mechanisms;
}

bool CSMTPServer::IsNeverBlocked(const char* clientIP) const {
  return IsPrivateOrLocalAddress(clientIP);
}

bool CSMTPServer::IsLANClient(const char* clientIP) const { return IsPrivateOrLocalAddress(clientIP); }

void CSMTPServer::ConfigureSPF(CConfig& config, CXMLNode* schemaRoot) {
  CLogFile* log = GetLog();
  // Everything starts from the defaults, which also frees the skip lists of an earlier run. When
  // SPF is off, the method ends with those defaults.
  spf = SPFSettings();
  spf.enabled = ReadSettingFlag(config, schemaRoot, "smtpserver:spfenable", 0) != 0;
  // The debug log is dropped before the early return, so it goes away both when SPF is switched
  // off and when only its debugging is. If both are still on, the existing log object stays and is
  // merely configured again below.
  if (!spf.enabled || ReadSettingFlag(config, schemaRoot, "smtpserver:spfdebug", 0) == 0) spfLog.reset();
  if (!spf.enabled) return;
  spf.mimeFrom = ReadSettingFlag(config, schemaRoot, "smtpserver:spfmimefrom", 0) != 0;
  if (ReadSettingFlag(config, schemaRoot, "smtpserver:spfdebug", 0) != 0) {
    // One line for every step of every check. The lines are detail lines, so the log
    // keeps the detail level whatever level the spam blocker's section gives; its size,
    // history and flushing come from that section.
    if (spfLog == nullptr) spfLog = std::make_unique<CLogFile>("spf", false, false, false);
    LogSettings settings;
    ReadLogSettings(config, schemaRoot, "spamblocker", settings, nullptr);
    settings.level = kLogLevelDebug;
    spfLog->Configure(settings);
  }
  spf.failAction = ReadSettingChoice(config, schemaRoot, "smtpserver:spffailaction");
  spf.softFailAction = ReadSettingChoice(config, schemaRoot, "smtpserver:spfsoftfailaction");
  if (std::unique_ptr<CSZList> ips = ReadList(config, schemaRoot, "smtpserver:spfskipiplist",
                                              kBlankSeparators, "Not SPF checking IPs %s", log)) {
    spf.skippedIPs = std::make_unique<CIPAccessList>();
    ConfigureAccess(*spf.skippedIPs, std::move(ips), nullptr, nullptr);
  }
  spf.skippedSenders = ReadList(config, schemaRoot, "smtpserver:spfskipaddr", kBlankSeparators,
                                "Not SPF checking addresses %s", log);
}

void CSMTPServer::ConfigureDKIM(CConfig& config, CXMLNode* schemaRoot) {
  // The defaults are set before the test, so switching DKIM off also clears the policies and
  // required domains of an earlier run. The switch has no effect when the schema has no spam
  // blocker section.
  dkim = DKIMSettings();
  dkim.enabled = spamBlocker && ReadSettingFlag(config, schemaRoot, "smtpserver:domainkeyenable", 0) != 0;
  if (!dkim.enabled) return;
  dkim.policyRequired = ReadSettingChoice(config, schemaRoot, "smtpserver:domainkeypolicyrequired");
  dkim.policyBadSig = ReadSettingChoice(config, schemaRoot, "smtpserver:domainkeypolicybadsig");
  dkim.policyNoKey = ReadSettingChoice(config, schemaRoot, "smtpserver:domainkeypolicynokey");
  dkim.policyRevoked = ReadSettingChoice(config, schemaRoot, "smtpserver:domainkeypolicyrevoked");
  dkim.policySyntax = ReadSettingChoice(config, schemaRoot, "smtpserver:domainkeypolicysyntax");
  config.GetStringList(schemaRoot, "smtpserver:domainkeyrequiredomains", dkim.requiredDomains, nullptr, -1, -1);
  dkim.keepRefused = ReadSettingFlag(config, schemaRoot, "smtpserver:domainkeydebug", 0) != 0;
}

// Being allowed is not enough, the list must name the address: an access list may also let through
// addresses it does not mention, and those still have to be checked. Without a list no address is
// skipped.
bool CSMTPServer::IsSPFSkippedIP(const char* clientIP) const {
  bool named = false;
  return spf.skippedIPs != nullptr && spf.skippedIPs->IsAllowed(clientIP, &named) && named;
}

// The comparison covers the whole address without regard to case; patterns are not expanded. The
// result points into the list owned by spf, so it is good only until ConfigureSPF replaces the
// settings.
const char* CSMTPServer::FindSPFSkippedSender(const char* sender) const {
  if (spf.skippedSenders == nullptr || sender == nullptr) return nullptr;
  for (int32_t index = 0; index < spf.skippedSenders->GetCount(); ++index) {
    if (strcasecmp(spf.skippedSenders->GetAt(index), sender) == 0) return spf.skippedSenders->GetAt(index);
  }
  return nullptr;
}

// --- Greylist and DNS lists ------------------------------------------------------------

void CSMTPServer::ConfigureGreylist(CConfig& config, CXMLNode* schemaRoot) {
  CLogFile* log = GetLog();
  // The exemptions are emptied before anything is decided, so they are gone when greylisting is
  // off and hold only the current settings when it is on.
  greyExemptions = GreylistExemptions();
  const bool wanted = spamBlocker && ReadSettingFlag(config, schemaRoot, "spamblocker:greylist", 0) != 0 &&
                      ReadSettingFlag(config, schemaRoot, "spamblocker:mainswitch", 0) != 0;
  if (!wanted) {
    greylist.reset();  // saves its entries first
    return;
  }
  // The values are the ones used when a setting is missing. Each has its own unit and is turned
  // into seconds for Configure below: minutes times 60, hours times 3600, days times 86400. The
  // defaults give 0, 21600 and 3110400 seconds.
  long blockMinutes = 0, badHours = 6, goodDays = 36;
  config.GetLong(schemaRoot, "spamblocker:greyblockfor", blockMinutes, nullptr, -1, -1);
  config.GetLong(schemaRoot, "spamblocker:greybadexpire", badHours, nullptr, -1, -1);
  config.GetLong(schemaRoot, "spamblocker:greygoodexpire", goodDays, nullptr, -1, -1);
  const int32_t octets = ReadSettingNumber(config, schemaRoot, "spamblocker:greyoctets", 4);
  std::unique_ptr<CSZList> schedule;
  config.GetStringList(schemaRoot, "spamblocker:greyschedulegrey", schedule, nullptr, -1, -1);

  std::unique_ptr<CSZList> whiteIPs = ReadList(config, schemaRoot, "spamblocker:greywhiteip",
                                               kAddressSeparators, nullptr, nullptr);
  if (whiteIPs != nullptr) {
    // This part only prepares the log line; the list itself was already split from the full
    // setting. The text is cut at 1024 bytes and marked with "..." before the blanks are taken
    // out, so the line may be shorter than the cut. strchr also finds the end of its set, so zero
    // bytes are left out as well.
    CStr shown = ReadText(config, schemaRoot, "spamblocker:greywhiteip");
    if (shown.GetLength() > 1024) {
      shown.SetBytes(1024, shown.GetTextOrEmpty());
      shown.Append("...");
    }
    CStr compact;
    for (int32_t index = 0; index < shown.GetLength(); ++index) {
      const char c = shown.GetTextOrEmpty()[index];
      if (strchr(" \t\r\n", c) == nullptr) compact.AppendBytes(1, &c);
    }
    Log(log, kLogKindMessage, kLogLevelDebug, "Not greylisting IPs %s", compact.GetTextOrEmpty());
    greyExemptions.clientIPs = std::make_unique<CIPAccessList>();
    ConfigureAccess(*greyExemptions.clientIPs, std::move(whiteIPs), nullptr, nullptr);
  }
  // The two pattern lists belong to the spam blocker in general and exempt mail from greylisting
  // only while their own switches are on. The list of excluded recipients after them has no switch
  // and is read each time.
  if (ReadSettingFlag(config, schemaRoot, "spamblocker:greywhitelist", 0) != 0) {
    config.GetPatternList(schemaRoot, "spamblocker:allowedfrom", greyExemptions.allowedSenders,
                          nullptr, -1, -1);
  }
  if (ReadSettingFlag(config, schemaRoot, "spamblocker:greydontcheckrcpt", 0) != 0) {
    config.GetPatternList(schemaRoot, "spamblocker:ignorerecipients",
                          greyExemptions.ignoredRecipients, nullptr, -1, -1);
  }
  config.GetPatternList(schemaRoot, "spamblocker:greydontcheckrcptmatches",
                        greyExemptions.excludedRecipients, nullptr, -1, -1);
  if (ReadSettingFlag(config, schemaRoot, "spamblocker:greylistbylocation", 0) != 0) {
    config.GetStringList(schemaRoot, "spamblocker:greylistlocation", greyExemptions.countries,
                         nullptr, -1, -1);
  }

  // A greylist already in use is saved before its settings change, and keeps its entries in
  // memory. Only a new one is loaded from its file, and only after Configure has accepted the
  // settings. Loading an existing one again would mix the file's entries with the live ones.
  const bool existing = greylist != nullptr;
  if (existing) {
    Log(log, kLogKindMessage, kLogLevelDebug, "%s", "Saving greylist");
    greylist->Save();
  } else {
    greylist = std::make_unique<CGreylist>();
  }
  const int32_t result = greylist->Configure(static_cast<TimeValue>(blockMinutes) * 60,
                                             static_cast<TimeValue>(goodDays) * 86400,
                                             static_cast<TimeValue>(badHours) * 3600, octets,
                                             std::move(schedule));
  // -4: a changed address mode could not be saved; the entries were kept in memory.
  if (result != 0 && result != kGreylistFileError) {
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelGeneral, "Error setting up greylisting (%ld)",
                  static_cast<long>(result));
    }
    // With any other error greylisting is off until the next configuration, as a null greylist
    // means it is not in use.
    greylist.reset();
    return;
  }
  if (existing) {
    Log(log, kLogKindMessage, kLogLevelDebug, "%s", "Setup greylist");
  } else {
    greylist->Load();
    Log(log, kLogKindMessage, kLogLevelDebug, "%s", "Loaded greylist");
  }
}

std::unique_ptr<CDNSBLChecker> CSMTPServer::CreateDNSListChecker() {
  return std::make_unique<CDNSBLChecker>(kDNSBLCheckerTimeoutSeconds, kDNSBLCheckerSlots);
}

void CSMTPServer::ConfigureDNSLists(CConfig& config, CXMLNode* schemaRoot) {
  struct ListKey {
    const char* suffix;
    int32_t level;
  };
  // Weight 1, allow 5, mark 2, block 3, reject 4.
  constexpr ListKey kKeys[] = {
      {"weight", 1}, {"allow", 5}, {"mark", 2}, {"block", 3}, {"reject", 4}};
  // Each set points at the member that owns its checker, so the loop below replaces or drops dnsl
  // and rhsl themselves. The domainLists value is handed to AddLists to tell the two kinds apart.
  const struct {
    const char* prefix;
    bool domainLists;
    std::unique_ptr<CDNSBLChecker>* checker;
  } sets[] = {{"smtpserver:dnsl", false, &dnsl}, {"smtpserver:rhsl", true, &rhsl}};
  for (const auto& set : sets) {
    std::unique_ptr<CSZList> lists[5];
    bool any = false;
    // The setting's name is the prefix and the suffix together: "smtpserver:dnsl" and "block" give
    // "smtpserver:dnslblock" with level 3. Without the spam blocker section the loop does not run,
    // no list is found, and the checker is dropped just below.
    for (int32_t index = 0; spamBlocker && index < 5; ++index) {
      CStr name;
      name.Format("%s%s", set.prefix, kKeys[index].suffix);
      lists[index] = ReadList(config, schemaRoot, name.GetTextOrEmpty(), kAddressSeparators,
                              nullptr, nullptr);
      any = any || lists[index] != nullptr;
    }
    std::unique_ptr<CDNSBLChecker>& checker = *set.checker;
    if (!any) {
      checker.reset();
      continue;
    }
    // A checker from an earlier run is emptied and filled again, not replaced. Without the
    // clearing, lists taken out of the settings would stay in use beside the new ones.
    if (checker == nullptr) {
      checker = CreateDNSListChecker();
    } else {
      checker->ClearLists();
    }
    for (int32_t index = 0; index < 5; ++index) {
      checker->AddLists(lists[index].get(), kKeys[index].level, set.domainLists);
    }
    // The settings held words, but none may have become a list. Dropping the checker then keeps
    // the rule that a checker kept here has at least one list to ask.
    if (checker->GetIPLists().count == 0 && checker->GetDomainLists().count == 0) checker.reset();
  }
}

// A save is due when more than 400 idle passes lie behind the last one: after a save at pass 1000
// the next comes at 1401 at the earliest. The pass is noted before saving, so a failed save is not
// tried again on every pass but waits the same time. The result is 1 only when the entries were
// written.
int32_t CSMTPServer::SaveGreylist(int32_t idlePasses) {
  if (greylist == nullptr || idlePasses - lastGreylistSave <= 400) return 0;
  lastGreylistSave = idlePasses;
  CLogFile* log = GetLog();
  Log(log, kLogKindMessage, kLogLevelDebug, "%s", "Saving greylist");
  if (greylist->Save() != 0) return 0;
  Log(log, kLogKindMessage, kLogLevelDebug, "%s", "Saved greylist");
  return 1;
}

void CSMTPServer::LogRefusedConnection(const char* clientIP) {
  Log(GetLog(), kLogKindMessage, kLogLevelFull, "Connection from client '%s' refused.",
      clientIP != nullptr ? clientIP : "");
}

void CSMTPServer::OnConnectionRefused(const char* peerAddress) { LogRefusedConnection(peerAddress); }

// --- A full pool ------------------------------------------------------------------------

void CSMTPServer::AddSockets(CSocketSet& set) {
  // The waiting clients are dealt with before the base class collects the sockets for this pass.
  // The loop has a fixed upper limit, so neither a steady stream of new clients nor one that stays
  // waiting after a failed accept can keep the pass from going on to the running sessions.
  if (MakeRoomForWaitingPeer() == RoomForPeer::kNone) {
    // Every waiting client is answered now: one per pass would leave a crowd of them
    // to wait, and whoever queued behind it, for as many passes as it is long.
    for (int32_t turned = 0; turned < kMaxTurnAwaysPerPass && IsPeerWaiting(); ++turned) {
      TurnAwayWaitingPeer();
    }
  }
  CMultiplexedServer::AddSockets(set);
}

void CSMTPServer::SendTooManyConnections(CServerSocket& socket) {
  // A client on a TLS socket expects a handshake first and could not read a plain reply, so it
  // gets none. For the others, 421 is the SMTP reply for a service that is closing the connection.
  // The result of Send is not looked at, as the client is turned away in either case.
  if (socket.GetTLSSession() != nullptr) return;
  CStr reply;
  reply.Format("421 %s Service not available, too many connections, try again later\r\n",
               GetServerName().GetTextOrEmpty());
  int32_t sent = 0;
  socket.Send(reply.GetTextOrEmpty(), reply.GetLength(), &sent);
}

// The relay list must name the address. IsRelayIP alone would not do: without a relay list it
// accepts every client, and then each stranger would escape the limits meant for strangers.
bool CSMTPServer::IsTrustedPeer(const char* peerAddress) const {
  if (peerAddress == nullptr || *peerAddress == 0) return false;
  bool named = false;
  return IsRelayIP(peerAddress, &named) && named;
}

void CSMTPServer::TurnAwayPeer(CServerSocket& socket, const CStr& peer) {
  SendTooManyConnections(socket);
  if (GetLog() != nullptr) {
    GetLog()->Printf(kLogKindMessage, kLogLevelVerbose,
                     "Connection from client '%s' turned away: its network or address holds the most of the "
                     "waiting room, or it waited past the time-out",
                     peer.GetTextOrEmpty());
  }
}

void CSMTPServer::TurnAwayWaitingPeer() {
  CStr peer;
  // Nothing accepted means there is nobody to answer or to log. Otherwise the socket belongs to
  // this method alone and is destroyed when it returns, right after the reply.
  std::unique_ptr<CServerSocket> accepted = AcceptNext(nullptr, peer, nullptr);
  if (accepted == nullptr) return;
  SendTooManyConnections(*accepted);
  if (GetLog() != nullptr) {
    GetLog()->Printf(kLogKindMessage, kLogLevelVerbose,
                     "Connection from client '%s' turned away: all %ld connections are busy",
                     peer.GetTextOrEmpty(), static_cast<long>(connections.count));
  }
}

// The connection keeps a plain pointer to this server, so it must not outlive it; the destructor
// deletes the sessions first for that reason. The longest duration is given here because sessions
// made after Configure are not reached by its loop over the pool.
std::unique_ptr<CMultiplexerConnection> CSMTPServer::CreateConnection() {
  auto connection = std::make_unique<CSMTPServerConnection>(this);
  connection->SetOwner(this);
  connection->SetLongestDuration(connectionDuration);
  return connection;
}

void CSMTPServer::RegisterStatistics() {
  CStatisticsSet* set = GetStatisticsSet();
  for (int32_t index = 0; index < kCounterCount; ++index) {
    // The pointer is cleared before the lookup, so without a statistics set, or when a counter is
    // not found, no pointer from an earlier registration is left for Count to use.
    counters[index] = nullptr;
    if (set != nullptr) set->GetCounter(4, kCounterNames[index], &counters[index]);
  }
}

// Counting before RegisterStatistics, or without statistics, does nothing, so callers need no
// test. The range check protects the array from a value such as kCounterCount itself. The amount
// is narrowed to 32 bits and must fit, which matters most for sums such as the received kilobytes.
void CSMTPServer::Count(Counter counter, int64_t amount) {
  if (counter >= 0 && counter < kCounterCount && counters[counter] != nullptr) {
    counters[counter]->Add(static_cast<int32_t>(amount));
  }
}

int32_t CSMTPServer::OnIdle(int32_t idlePasses) { return SaveGreylist(idlePasses); }

int64_t CSMTPServer::ReportMemory(CStr& items) {
  // Each row holds 0 bytes when its object does not exist. The rows can thus be added up without a
  // test, while present decides whether an item is written: an object that exists but reports 0
  // bytes is still listed, an absent one is not.
  const struct {
    const char* name;
    int64_t bytes;
    bool present;
  } parts[] = {{"Greylist", greylist != nullptr ? greylist->GetMemoryUsage() : 0, greylist != nullptr},
               {"DNSL", dnsl != nullptr ? dnsl->GetMemoryUsage() : 0, dnsl != nullptr},
               {"RHSL", rhsl != nullptr ? rhsl->GetMemoryUsage() : 0, rhsl != nullptr}};
  for (const auto& part : parts) {
    if (part.present) {
      items.AppendFormat("<item name=\"%s\" bytes=\"%lld\"/>", part.name,
                         static_cast<long long>(part.bytes));
    }
  }
  // The total covers more than the items written above: the buffers, the object itself, the access
  // lists, the blocked addresses, the login failures and the longer texts are only in the returned
  // number. The TLS socket's list is added separately because each socket has its own.
  int64_t bytes = parts[0].bytes + parts[1].bytes + parts[2].bytes;
  bytes += GetBufferBytes() + GetBaseMemoryUsage() + static_cast<int64_t>(sizeof(*this));
  bytes += relayAccessList.GetMemoryUsage() + GetAccessList().GetMemoryUsage();
  if (GetSSLListeningSocket() != nullptr) {
    bytes += GetSSLListeningSocket()->GetAccessList().GetMemoryUsage();
  }
  if (ipMimeList != nullptr) bytes += ipMimeList->GetMemoryUsage();
  bytes += blockedSet.GetMemoryUsage() + loginFailures.GetMemoryUsage();
  bytes += greetingHost.GetLength() + bannerName.GetLength() + bannerVersion.GetLength() +
           greetSpecial.GetLength() + goodbyeSpecial.GetLength() + primaryDomain.GetLength();
  return bytes;
}
