// CSMTPSender: the outbound relay's settings and the hand-out of work to its
// connections. See smtp_sender.h.
#include "mailserver/smtp/smtp_sender.h"

#include <string.h>
#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "mailserver/smtp/exchange_host.h"
#include "mailserver/smtp/local_mailbox_delivery.h"
#include "mailserver/smtp/smtp_client_connection.h"
#include "mailserver/smtp/smtp_sender_connection.h"
#include "mailserver/smtp/smtp_setting_reads.h"
#include "shared/app/config/config.h"
#include "shared/application/service_application.h"
#include "shared/app/config/log_settings_reader.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/lists/sz_list.h"
#include "shared/email/message/email.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/host/dotted_address.h"
#include "shared/net/host/host_info.h"
#include "shared/net/multiplexer/sasl_names.h"
#include "shared/platform/host_name.h"
#include "shared/storage/logs/locked_log_file.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"

namespace {

constexpr char kServerNotConfigured[] = "server_notconfigured";
// The shipped remote HELO line: this host's public identity when it is known.
constexpr char kIdentityHeloLine[] = "HELO <host>.<domain>";

// A choice setting that older files hold as a flag: "yes"/"no" (and their kin) give 1 and
// 0, a word of the schema its position, a number itself.
int32_t ReadFlagOrChoice(CConfig& config, CXMLNode* schemaRoot, const char* name) {
  const CStr text = ReadSettingText(config, schemaRoot, name);
  const char* value = text.GetTextOrEmpty();
  for (const char* yes : {"yes", "true", "on"}) {
    if (strcasecmp(value, yes) == 0) return 1;
  }
  for (const char* no : {"no", "false", "off"}) {
    if (strcasecmp(value, no) == 0) return 0;
  }
  return ReadSettingChoice(config, schemaRoot, name);
}

// authtype / smartauthtype: 1 PLAIN, 2 LOGIN, 3 NTLM, else none.
int32_t MechanismOfAuthType(int32_t authType) {
  switch (authType) {
    case 1:
      return kSaslMechanismPlain;
    case 2:
      return kSaslMechanismLogin;
    case 3:
      return kSaslMechanismNtlm;
    default:
      return 0;
  }
}

std::unique_ptr<CSZList> SplitList(const CStr& text, const char* separators) {
  if (text.GetLength() == 0) return nullptr;
  std::unique_ptr<CSZList> list = text.Tokenize(separators, 0, nullptr, false, false, false);
  if (list != nullptr && list->GetCount() == 0) list.reset();
  return list;
}

// Whether the line begins with the greeting command word (HELO or EHLO, any case). Only
// the start counts: a host name may hold those letters ("mail.othelo.example").
bool BeginsWithHeloCommand(const CStr& line) {
  const char* text = line.GetTextOrEmpty();
  const bool word = strncasecmp(text, "HELO", 4) == 0 || strncasecmp(text, "EHLO", 4) == 0;
  return word && (text[4] == 0 || text[4] == ' ');
}

// A HELO line's final form: a bare name gets the command in front, and the blanks and dots
// that empty placeholders leave at either end go.
void FinishHeloLine(CStr& line) {
  const char* text = line.GetTextOrEmpty();
  int32_t start = 0;
  int32_t end = line.GetLength();
  while (start < end && (text[start] == ' ' || text[start] == '.')) start++;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '.')) end--;
  line = CStr(end - start, text + start);
  if (line.GetLength() == 0) line.AssignCString("HELO");
  if (!BeginsWithHeloCommand(line)) line.PrependBytes(5, "HELO ");
}

// Greets with EHLO: only the command word changes, never the name behind it.
void UseEhlo(CStr& line) {
  if (strncasecmp(line.GetTextOrEmpty(), "HELO", 4) == 0) line.ReplaceRange(4, 0, 4, "EHLO");
}

// "<id>" or "<id>, "subject"" for the retry lines of the log.
CStr EmailLabel(CEmail& email) {
  CStr label;
  const char* subject = email.GetSubject();
  if (subject != nullptr && *subject != 0) {
    label.AppendFormat("%s, \"%s\"", email.GetId(), subject);
  } else {
    label.Append(email.GetId());
  }
  return label;
}

}  // namespace

CSMTPSender::CSMTPSender(CEmailProcessor* emailProcessor)
    : CSMTPClient(kSMTPClientName, CSMTPClient::kDefaultConnections),
      CServiceAppComponent(kSMTPSenderDisplayName, kSMTPSenderKey),
      processor(emailProcessor) {
  ResetSettings();
}

CSMTPSender::~CSMTPSender() {
  // The e-mail being filed is finished while the log, the mailboxes and the stores it
  // writes to are still there.
  filingThread.reset();
  // The sessions go before what they call back into: an open AUTH exchange logs through
  // the SASL client as the library disposes of it, and the sessions read the logins and
  // routes here and the component log of the second base.
  DeleteConnections();
}

void CSMTPSender::ResetSettings() {
  mailServer.Set("", kDefaultPort, 0);
  tlsPolicy = 0;
  addReceived = 0;
  storeSent = 0;
  storeErrors = 0;
  storeSentSystemTypes = 0;
  storeErrorSystemTypes = 0;
  mxFailRetry = 1;
  maxRetry = kDefaultMaxRetry;
  maxRetryAction = 0;
  maxRetryForward.Empty();
  retryPeriod = kDefaultRetryPeriod;
  maxHops = kDefaultMaxHops;
  removeHops = 0;
  administrators.reset();
  singleRecipientDomains.reset();
  primaryDomain.Empty();
  domainRoutes.clear();
  senderDomainBinds.clear();
  smartHost.Set("", -1, 0);
  smartHostLogin = CLoginInfo();
  remoteHeloLine.AssignCString("HELO");
  localHeloLine.AssignCString("HELO");
  localDomains.SetLocalDomainsFromText(nullptr);
  localDomains.SelectPrimaryLocalDomain(nullptr);
}

void CSMTPSender::SetStores(CEmailStore* queue, CEmailStore* out, CEmailStore* retry, CEmailStore* error,
                            CEmailStore* sent) {
  queueStore = queue;
  outStore = out;
  retryStore = retry;
  errorStore = error;
  sentStore = sent;
}

int32_t CSMTPSender::Configure(CConfig& config, CXMLNode* schemaRoot, const char* section) {
  (void)section;
  CLogFile* log = GetLog();
  if (log != nullptr) {
    LogSettings settings;
    settings.level = log->level;
    ReadLogSettings(config, schemaRoot, kSMTPSenderKey, settings, nullptr);
    log->Configure(settings);
    log->Printf(kLogKindConfig, kLogLevelVerbose, "Initializing %s...", GetDisplayName());
  }

  // The mail server that receives mail for the local domains.
  CStr host = ReadSettingText(config, schemaRoot, "smtpsender:host");
  if (strcmp(host.GetTextOrEmpty(), kServerNotConfigured) == 0) host.Empty();
  const int32_t port = ReadSettingNumber(config, schemaRoot, "smtpsender:port", kDefaultPort);
  tlsPolicy = ReadFlagOrChoice(config, schemaRoot, "smtpsender:tls");
  mailServer.Set(host.GetTextOrEmpty(), port, ReadSettingFlag(config, schemaRoot, "smtpsender:ssl", 0));
  addReceived = ReadSettingFlag(config, schemaRoot, "smtpsender:headerreceivedfrom", 0);
  scanFixOutbound = ReadSettingFlag(config, schemaRoot, "smtpsender:scanfixoutbound", 0);

  domainRoutes = ParseDomainTable(ReadSettingText(config, schemaRoot, "smtpsender:domainroutes").GetTextOrEmpty());
  senderDomainBinds =
      ParseDomainTable(ReadSettingText(config, schemaRoot, "smtpsender:senderdomainbinds").GetTextOrEmpty());
  senderRoutes.ReadFile(ReadSettingText(config, schemaRoot, "smtpsender:senderroutefile").GetTextOrEmpty(), log);

  ConfigureClient(config, schemaRoot);
  ResolveHeloName();
  storeSent = ReadSettingFlag(config, schemaRoot, "smtpsender:storesent", 0);
  storeErrors = ReadSettingFlag(config, schemaRoot, "smtpsender:storeerrors", 0);
  storeSentSystemTypes = 0;
  config.GetFlags(schemaRoot, "smtpsender:storesentsys", storeSentSystemTypes, nullptr, -1, -1);
  storeErrorSystemTypes = 0;
  config.GetFlags(schemaRoot, "smtpsender:storeerrorsys", storeErrorSystemTypes, nullptr, -1, -1);
  if (sentStore != nullptr) sentStore->Configure(config, schemaRoot, kSMTPSenderKey, "");
  if (errorStore != nullptr) errorStore->Configure(config, schemaRoot, kSMTPSenderKey, "error");

  mailServerLogin.Set(MechanismOfAuthType(ReadSettingChoice(config, schemaRoot, "smtpsender:authtype")),
                      ReadSettingText(config, schemaRoot, "smtpsender:authuser").GetTextOrEmpty(),
                      ReadSettingText(config, schemaRoot, "smtpsender:authpass").GetTextOrEmpty(), 0,
                      ReadSettingText(config, schemaRoot, "smtpsender:authid").GetTextOrEmpty());

  maxRetryForward = ReadSettingText(config, schemaRoot, "smtpsender:maxretryforward");
  ndrSettings.Configure(config, schemaRoot, kSMTPSenderKey);

  const int32_t hops = ReadSettingNumber(config, schemaRoot, "smtpsender:maxhops", maxHops);
  if (hops > 0) maxHops = hops;
  removeHops = ReadSettingFlag(config, schemaRoot, "smtpsender:removehops", 0);
  singleRecipientDomains =
      SplitList(ReadSettingText(config, schemaRoot, "smtpsender:singlercptdomains"), ", \r\n\t");
  maxRetry = ReadSettingNumber(config, schemaRoot, "smtpsender:maxretry", kDefaultMaxRetry);
  retryPeriod = ReadSettingNumber(config, schemaRoot, "smtpsender:retryperiod", kDefaultRetryPeriod / 60) * 60;
  int32_t actions = 0;
  config.GetFlags(schemaRoot, "smtpsender:maxretryaction", actions, nullptr, -1, -1);
  maxRetryAction = actions;
  mxFailRetry = ReadSettingFlag(config, schemaRoot, "smtpsender:mxfailretry", 1);

  administrators = SplitList(ReadSettingText(config, schemaRoot, "administrator:emailaddresslist"), ", ");
  localDomains.SetLocalDomainsFromText(ReadSettingText(config, schemaRoot, "smtpserver:domains").GetTextOrEmpty());
  localDomains.SelectPrimaryLocalDomain(ReadSettingText(config, schemaRoot, "smtpserver:domainprimary").GetTextOrEmpty());
  primaryDomain.AssignCString(localDomains.GetPrimaryLocalDomain());

  // The smart host first: whether it logs in decides the remote line's command.
  const CStr heloDomain = ReadSettingText(config, schemaRoot, "smtpsender:helodomain");
  ConfigureSmartHost(config, schemaRoot);
  ConfigureRemoteHeloLine(ReadSettingText(config, schemaRoot, "smtpsender:heloline"), heloDomain);
  if (log != nullptr) {
    log->Printf(kLogKindConfig, kLogLevelDebug, "Remote HELO line set to '%s'", remoteHeloLine.GetTextOrEmpty());
    log->Write(kLogKindConfig, kLogLevelDebug, "Initializing host name");
  }
  ConfigureLocalHeloLine(ReadSettingText(config, schemaRoot, "smtpsender:helolinelocal"), heloDomain);
  if (log != nullptr) {
    log->Printf(kLogKindConfig, kLogLevelDebug, "Local HELO line set to '%s'", localHeloLine.GetTextOrEmpty());
  }

  // The DNS servers of the MX and address lookups, and the local address the queries
  // leave from.
  if (log != nullptr) log->Write(kLogKindConfig, kLogLevelDebug, "Initializing mxlookup");
  ConfigureMailResolver(config, schemaRoot, true);

  // The pool runs only over a Queue folder that is there: a pool over a missing one would
  // ask the store for work on every pass and find nothing.
  if (queueStore != nullptr && !IsDirectoryPath(queueStore->GetQueue().GetFolder())) {
    if (log != nullptr) {
      log->Printf(kLogKindError, kLogLevelCritical, "Queue directory '%s' missing or inaccessible, not starting multiplexer",
                  queueStore->GetQueue().GetFolder());
    }
    SetConnectionCount(0);
  } else if (log != nullptr) {
    log->Write(kLogKindConfig, kLogLevelDebug, "Initializing multiplexer");
  }
  AdjustConnectionPool();
  if (log != nullptr) log->Write(kLogKindConfig, kLogLevelDebug, "Initializing module complete");

  if (log != nullptr) log->Write(kLogKindConfig, kLogLevelDebug, "Initializing SASL Authentication");
  std::string hostName;
  if (!ReadHostName(&hostName) || hostName.empty()) hostName = "localhost";
  const int32_t sasl = saslClient.Init(kSMTPSenderSaslService, hostName.c_str(), kDefaultPort, log);
  if (sasl != 0 && log != nullptr) {
    log->Printf(kLogKindConfig, kLogLevelCritical, "SASL Authentication Initialization failure %s (%x)",
                SaslResultName(sasl), static_cast<unsigned>(saslClient.setupCode));
  }
  return 1;
}

int64_t CSMTPSender::ReportMemory(CStr& items) {
  // The component's own report, the pool's connection buffers and this object.
  (void)items;
  return GetBaseMemoryUsage() + GetBufferBytes() + static_cast<int64_t>(sizeof(*this));
}

void CSMTPSender::ResolveHeloName() {
  CHostInfo* hostInfo = GetProcessHostInfo();
  if (externalHostName.GetLength() == 0 && hostInfo != nullptr) hostInfo->GetExternalHostName(externalHostName);
  if (localHostName.GetLength() == 0) {
    std::string name;
    if (ReadHostName(&name)) localHostName.AssignCString(name.c_str());
  }
}

void CSMTPSender::ConfigureSmartHost(CConfig& config, CXMLNode* schemaRoot) {
  smartHostLogin = CLoginInfo();
  if (ReadSettingFlag(config, schemaRoot, "smtpsender:usesmarthost", 0) == 0) {
    smartHost.Set("", -1, 0);
    return;
  }
  smartHostLogin.Set(MechanismOfAuthType(ReadSettingChoice(config, schemaRoot, "smtpsender:smartauthtype")),
                     ReadSettingText(config, schemaRoot, "smtpsender:smartauthuser").GetTextOrEmpty(),
                     ReadSettingText(config, schemaRoot, "smtpsender:smartauthpass").GetTextOrEmpty(), 0,
                     ReadSettingText(config, schemaRoot, "smtpsender:smartauthid").GetTextOrEmpty());
  const int32_t port = ReadSettingNumber(config, schemaRoot, "smtpsender:smartport", kDefaultPort);
  // Older settings files know only the flag "smartssl" (SSL from the first byte); it
  // applies while the mode is left at its default.
  int32_t mode = ReadSettingChoice(config, schemaRoot, "smtpsender:smartssltls");
  if (mode == 0 && ReadSettingFlag(config, schemaRoot, "smtpsender:smartssl", 0) != 0) mode = 1;
  CStr host = ReadSettingText(config, schemaRoot, "smtpsender:smarthost");
  if (ResolveExchangeHost(host)) {
    if (CLogFile* log = GetLog(); log != nullptr) {
      log->Printf(kLogKindConfig, kLogLevelDebug, "Integrating with Exchange on %s:%ld", host.GetTextOrEmpty(),
                  static_cast<long>(port));
    }
  }
  smartHost.Set(host.GetTextOrEmpty(), port, mode);
}

void CSMTPSender::ConfigureRemoteHeloLine(const CStr& configured, const CStr& heloDomain) {
  CLogFile* log = GetLog();
  CStr line = configured;
  bool identityUsed = false;
  if (line.GetLength() == 0 || strcmp(line.GetTextOrEmpty(), kIdentityHeloLine) == 0) {
    if (log != nullptr) log->Write(kLogKindConfig, kLogLevelDebug, "Retrieving hostname/IP address of server");
    CHostInfo* hostInfo = GetProcessHostInfo();
    CStr identity;
    if (hostInfo != nullptr && hostInfo->GetExternalIdentity(identity) == 0 && identity.GetLength() > 0) {
      uint32_t address = 0;
      const bool dotted = IsDottedAddress(identity.GetTextOrEmpty(), &address) != 0;
      line.Format(dotted ? "HELO [%s]" : "HELO %s", identity.GetTextOrEmpty());
      if (log != nullptr) {
        log->Printf(kLogKindConfig, kLogLevelDebug,
                    dotted ? "Initializing HELO with IP address %s" : "Initializing HELO with hostname %s",
                    identity.GetTextOrEmpty());
      }
      identityUsed = true;
    }
  }
  if (!identityUsed) {
    if (line.GetLength() > 0) {
      const char* domain = primaryDomain.GetLength() > 0 ? primaryDomain.GetTextOrEmpty()
                           : heloDomain.GetLength() > 0  ? heloDomain.GetTextOrEmpty()
                                                         : localHostName.GetTextOrEmpty();
      line.ReplaceAll("<domain>", domain);
    }
    if (line.Find("<host>") != nullptr) {
      if (log != nullptr) log->Write(kLogKindConfig, kLogLevelDebug, "Initializing host name only");
      line.ReplaceAll("<host>", localHostName.GetTextOrEmpty());
    }
    line.Trim();
  }
  FinishHeloLine(line);
  // A server that is to log us in or start TLS must be greeted with EHLO.
  const int32_t smartMechanism = smartHostLogin.mechanisms;
  if ((smartHost.host.GetLength() > 0 && (smartMechanism == kSaslMechanismLogin || smartMechanism == kSaslMechanismNtlm)) ||
      tlsPolicy > 0) {
    UseEhlo(line);
  }
  remoteHeloLine = std::move(line);
}

void CSMTPSender::ConfigureLocalHeloLine(const CStr& configured, const CStr& heloDomain) {
  CStr line = configured;
  line.ReplaceAll("<domain>", primaryDomain.GetLength() > 0 ? primaryDomain.GetTextOrEmpty()
                                                            : heloDomain.GetTextOrEmpty());
  if (line.Find("<host>") != nullptr) line.ReplaceAll("<host>", localHostName.GetTextOrEmpty());
  line.Trim();
  FinishHeloLine(line);
  if (mailServerLogin.mechanisms == kSaslMechanismLogin) UseEhlo(line);
  localHeloLine = std::move(line);
}

bool CSMTPSender::IsSingleRecipientDomain(const char* domain) const {
  if (domain == nullptr || singleRecipientDomains == nullptr) return false;
  for (int32_t i = 0; i < singleRecipientDomains->GetCount(); ++i) {
    const char* entry = singleRecipientDomains->GetAt(i);
    if (entry != nullptr && strcasecmp(entry, domain) == 0) return true;
  }
  return false;
}

void CSMTPSender::MoveDueRetries(TimeValue now) {
  if (retryStore == nullptr || queueStore == nullptr) return;
  if (lastRetryScan != 0 && now - lastRetryScan <= retryPeriod / 4) return;
  lastRetryScan = now;
  // Collected first: moving files while the folder is walked would skip some.
  std::vector<std::unique_ptr<CEmail>> due;
  for (std::unique_ptr<CEmail> email = retryStore->GetFirstEmail(); email; email = retryStore->GetNextEmail()) {
    const auto* queued = dynamic_cast<CQueuedEmail*>(email.get());
    const int64_t lastAttempt = queued != nullptr ? queued->GetLastRetry() : 0;
    if (lastAttempt == 0 || now - lastAttempt > retryPeriod) due.push_back(std::move(email));
  }
  CLogFile* log = GetLog();
  for (std::unique_ptr<CEmail>& email : due) {
    const auto* queued = dynamic_cast<CQueuedEmail*>(email.get());
    if (log != nullptr) {
      const CStr label = EmailLabel(*email);
      if (queued == nullptr || queued->GetLastRetry() == 0) {
        log->Printf(kLogKindMessage, kLogLevelDebug, "About to send email <%s>", label.GetTextOrEmpty());
      } else {
        log->Printf(kLogKindMessage, kLogLevelDebug, "About to retry email <%s> (retry %ld)", label.GetTextOrEmpty(),
                    static_cast<long>(queued->GetRetryCount()));
      }
    }
    // Queue takes the loaded e-mail with its file: the relay reads nothing again.
    retryStore->HandOver(email, queueStore, 0);
  }
}

bool CSMTPSender::PassesLoopCheck(CEmail& email) {
  const int32_t hops = email.CountReceivedHeaders();
  if (hops < maxHops) return true;
  const char* resent = email.GetProperty("resent");
  if (resent != nullptr && *resent != 0) {
    if (removeHops != 0) {
      CStr pattern;
      pattern.AppendFormat("*%s*", primaryDomain.GetTextOrEmpty());
      email.RemoveReceivedHeaders(pattern.GetTextOrEmpty());
      email.SetModified(1);
    }
    return true;
  }
  CStr reason;
  reason.AppendFormat("more than %ld hops during delivery. Suspected looping.", static_cast<long>(hops));
  const char* subject = email.GetSubject();
  CLogFile* log = GetLog();
  if (storeErrors != 0 && errorStore != nullptr) {
    email.SetProperty("error", reason.GetTextOrEmpty());
    email.WriteStoreFile();
    queueStore->MoveTo(&email, errorStore, 0);
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelGeneral, "Email '%s' (%s) has %s Email put into Error store.",
                  subject != nullptr ? subject : "", email.GetId(), reason.GetTextOrEmpty());
    }
  } else {
    queueStore->Delete(&email);
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelGeneral, "Email '%s' (%s) has %s Email deleted.",
                  subject != nullptr ? subject : "", email.GetId(), reason.GetTextOrEmpty());
    }
  }
  return false;
}

void CSMTPSender::SetLocalDelivery(CLocalMailboxDelivery* delivery) {
  // The thread files into the delivery it was made with.
  filingThread.reset();
  localDelivery = delivery;
}

std::unique_ptr<CLogFile> CSMTPSender::CreateLog() {
  return std::make_unique<CLockedLogFile>(GetDisplayName(), false, true);
}

CMailboxFilingThread* CSMTPSender::GetFilingThread() {
  if (filingThread == nullptr && localDelivery != nullptr && GetOwner() != nullptr) {
    filingThread = std::make_unique<CMailboxFilingThread>(*localDelivery);
    filingThread->SetWake(GetOwner()->LoopWaker());
  }
  return filingThread.get();
}

void CSMTPSender::FileIntoMailboxes(std::unique_ptr<CEmail>& email) {
  auto* queued = dynamic_cast<CQueuedEmail*>(email.get());
  if (localDelivery == nullptr || queued == nullptr) return;
  std::vector<int32_t> chosen = localDelivery->ChooseRecipients(*queued);
  if (!CLocalMailboxDelivery::HasWork(*queued, chosen)) return;
  // A copy into each of a hundred mailboxes takes seconds for the largest mail: the main
  // loop hands it over and serves its clients meanwhile.
  CMailboxFilingThread* thread = GetFilingThread();
  if (thread != nullptr && thread->HandOver(email, *queued, chosen)) {
    filingsHandedOver++;
    return;
  }
  localDelivery->File(*queued, chosen);
}

int32_t CSMTPSender::StartNextEmail(CSMTPSenderConnection& connection, TimeValue now, bool lookAtQueue) {
  // An e-mail whose mailbox copies were made meanwhile goes on first, as it would have
  // gone on at once after copies made in place; at a stop it stays in Out for the next
  // start.
  if (!stopping && !connection.HasEmail() && filingThread != nullptr) {
    std::unique_ptr<CEmail> filed = filingThread->TakeFiled();
    if (filed != nullptr) connection.SetEmail(std::move(filed), addReceived != 0);
  }
  if (lookAtQueue && !stopping && !connection.HasEmail() && queueStore != nullptr && outStore != nullptr &&
      (filingThread == nullptr || filingThread->HasRoom())) {
    MoveDueRetries(now);
    // The queue is served in turn: each call continues where the last one stopped.
    std::unique_ptr<CEmail> email = queueStarted ? queueStore->GetNextEmail() : nullptr;
    if (!email) email = queueStore->GetFirstEmail();
    queueStarted = email != nullptr;
    if (email && PassesLoopCheck(*email) && queueStore->MoveTo(email.get(), outStore, 0) == 0) {
      // Recipients whose mailboxes are here are settled before anything is relayed.
      FileIntoMailboxes(email);
      if (email != nullptr) connection.SetEmail(std::move(email), addReceived != 0);
    }
  }
  if (connection.HasEmail()) {
    connection.SetState(kSMTPClientProcessRecipients);
    return 1;
  }
  if (connection.IsConnected()) {
    connection.SetState(kSMTPClientQuit);
    return 1;
  }
  connection.RestartTimer();
  return 0;
}

int32_t CSMTPSender::ActivateConnection(CMultiplexerConnection* connection, CSocketSet* set) {
  (void)set;
  auto* smtp = dynamic_cast<CSMTPClientConnection*>(connection);
  if (smtp == nullptr) return 0;
  const uint64_t handedBefore = filingsHandedOver;
  const int32_t started = StartNextEmail(*smtp, ReadSystemClock(), !queueFoundEmpty);
  // An e-mail handed to the filing thread leaves the connection idle, not the queue empty.
  if (!smtp->HasEmail() && filingsHandedOver == handedBefore) queueFoundEmpty = true;
  return started;
}

void CSMTPSender::AddSockets(CSocketSet& set) {
  queueFoundEmpty = false;
  CSMTPClient::AddSockets(set);
}

bool CSMTPSender::AwaitsDataAnswer() const {
  for (int32_t index = 0; index < GetObjectCount(); index++) {
    const auto* smtp = dynamic_cast<const CSMTPClientConnection*>(GetConnection(index));
    if (smtp != nullptr && smtp->IsActive() != 0 && smtp->IsPastFinalDot()) return true;
  }
  return false;
}
