// CMultiplexerListener: configuration of the two ports, the TLS certificate with its
// self-signed fall-back, and binding without waiting.
#include "shared/net/multiplexer/multiplexer_listener.h"

#include <cstdarg>
#include <cstring>

#include "shared/app/config/config.h"
#include "shared/base/strings/xstr.h"
#include "shared/net/certs/self_signed_certificate.h"
#include "shared/net/endpoints/port_owner_table.h"
#include "shared/net/tls/tls_credential.h"
#include "shared/platform/net_socket.h"
#include "shared/storage/logs/log_file.h"

namespace {

constexpr char kNoCertificateNameText[] =
    "Your configuration must specify the name of a certificate to use SSL";
constexpr char kSelfSignedFallbackText[] =
    "Suitable certificate not found, using autocreated self-signed certificate '%s'";
// The "SSL configured" line is written only when the log takes configuration lines at
// verbose level: the kind bit of configuration lines.
constexpr uint32_t kConfigKindBit = 1u << kLogKindConfig;

void LogLine(CLogFile* log, int32_t kind, int32_t level, const char* format, ...)
    QZV_PRINTF_FORMAT(4, 5);

void LogLine(CLogFile* log, int32_t kind, int32_t level, const char* format, ...) {
  if (log == nullptr) return;
  CStr line(256);
  va_list arguments;
  va_start(arguments, format);
  line.FormatV(format, arguments);
  va_end(arguments);
  log->Write(kind, level, line.GetTextOrEmpty());
}

// "<section>:<setting>", the name the typed reads resolve.
CStr SettingName(const char* section, const char* setting) {
  CStr name;
  name.Format("%s:%s", section != nullptr ? section : "", setting);
  return name;
}

bool SameText(const CStr& current, const char* text) {
  return strcmp(current.GetTextOrEmpty(), text != nullptr ? text : "") == 0;
}

// The text of a failed bind or listen: the Winsock text, or "Error <code>" for a code
// without one.
void StoreErrorText(CStr& out, int error) {
  const char* text = WinsockErrorText(error);
  if (strcmp(text, "Unknown") == 0) {
    out.Format("Error %ld", static_cast<long>(error));
  } else {
    out.AssignCString(text);
  }
}

// Records a failed bind or listen: an address in use counts as a try and reads as the
// port being in use; any other error keeps its own text.
void RecordListenError(int error, int32_t& bindTries, CStr& lastError, int32_t& lastErrorCode) {
  lastErrorCode = error;
  if (error == WSAEADDRINUSE) {
    ++bindTries;
    lastError.AssignCString(kPortInUseText);
  } else {
    StoreErrorText(lastError, error);
  }
}

}  // namespace

void ReportSSLCredentialError(CLogFile* log, int32_t code, uint32_t statusValue,
                              const char* certificateName, const char* keyFile) {
  (void)keyFile;
  const char* name = certificateName != nullptr ? certificateName : "";
  switch (code) {
    case kTLSCredentialUnusable:
      LogLine(log, kLogKindError, kLogLevelCritical,
              "AcquireCredentialsHandle failed to get suitable credentials using the "
              "specified certificate (0x%x) (%s)",
              statusValue, name);
      return;
    case kTLSCredentialNotFound:
      if (*name != 0) {
        LogLine(log, kLogKindError, kLogLevelCritical,
                "Failed to find the specified certificate '%s'", name);
      } else {
        LogLine(log, kLogKindError, kLogLevelCritical, "No certificate specified");
      }
      return;
    default:
      LogLine(log, kLogKindError, kLogLevelCritical, "Unknown SSL error");
  }
}

// --- Construction and the port setters --------------------------------------------

CMultiplexerListener::CMultiplexerListener(int32_t port) { plain.port = port; }

CMultiplexerListener::~CMultiplexerListener() {
  // The sockets go before the credentials they point at.
  plainSocket.Close();
  sslSocket.reset();
}

void CMultiplexerListener::ClosePort(ListeningPort& state, CServerSocket* socket) {
  if (socket != nullptr) socket->Close();
  state.listening = 0;
  state.bindTries = 0;
  state.status = kListenNoSocket;
  state.lastErrorCode = 0;
  state.deniedReported = false;
}

bool CMultiplexerListener::IsBindDenied(bool sslPort) const {
  const ListeningPort& state = sslPort ? ssl : plain;
  return !state.listening && state.lastErrorCode == WSAEACCES;
}

bool CMultiplexerListener::TakeDeniedReport(bool sslPort) {
  ListeningPort& state = sslPort ? ssl : plain;
  if (!IsBindDenied(sslPort) || state.deniedReported) return false;
  state.deniedReported = true;
  return true;
}

void CMultiplexerListener::SetPort(int32_t port) {
  if (port == plain.port) return;
  plain.port = port;
  ClosePort(plain, &plainSocket);
}

void CMultiplexerListener::SetHost(const char* host) {
  if (SameText(plain.host, host)) return;
  plain.host.AssignCString(host != nullptr ? host : "");
  ClosePort(plain, &plainSocket);
}

void CMultiplexerListener::SetSSLPort(int32_t port) {
  if (!sslSocket) sslSocket = std::make_unique<CServerSocket>();
  if (port == ssl.port) return;
  ssl.port = port;
  ClosePort(ssl, sslSocket.get());
}

void CMultiplexerListener::SetSSLHost(const char* host) {
  if (!sslSocket) sslSocket = std::make_unique<CServerSocket>();
  if (SameText(ssl.host, host)) return;
  ssl.host.AssignCString(host != nullptr ? host : "");
  ClosePort(ssl, sslSocket.get());
}

void CMultiplexerListener::StopListening() {
  if (plain.listening) {
    plainSocket.Close();
    plain.listening = 0;
  }
  if (ssl.listening && sslSocket) {
    sslSocket->Close();
    ssl.listening = 0;
  }
}

bool CMultiplexerListener::HasBindTriesLeft() const {
  const bool plainLeft = plain.port == 0 || plain.listening || plain.bindTries < kMaxBindTries;
  const bool sslLeft = ssl.port == 0 || ssl.listening || ssl.bindTries < kMaxBindTries;
  return plainLeft && sslLeft;
}

// --- Configuration ------------------------------------------------------------------

void CMultiplexerListener::RetireCredential() {
  if (credential) retiredCredentials.push_back(std::move(credential));
}

bool CMultiplexerListener::LoadCredential(CConfig& config, const char* section, CXMLNode* schema) {
  auto candidate = std::make_unique<CTLSCredential>();
  CStr certificateName;
  config.GetString(schema, SettingName(section, "sslcert").GetTextOrEmpty(), certificateName,
                   nullptr, -1, -1);
  uint32_t status = 0;
  int32_t result = kTLSCredentialNotFound;
  if (certificateName.IsNotEmpty()) {
    CStr keyFile;
    config.GetString(schema, SettingName(section, "sslpkey").GetTextOrEmpty(), keyFile, nullptr,
                     -1, -1);
    result = candidate->Load(certificateName.GetTextOrEmpty(), &status, keyFile.GetTextOrEmpty());
    if (result != 0) {
      ReportSSLCredentialError(listenerLog, result, status, certificateName.GetTextOrEmpty(),
                               keyFile.GetTextOrEmpty());
    }
  } else {
    LogLine(listenerLog, kLogKindWarning, kLogLevelCritical, "%s", kNoCertificateNameText);
  }
  if (result == kTLSCredentialNotFound) {
    CXStr selfSignedName;
    if (CreateSelfSignedCertificateDefault(&selfSignedName) == 0) {
      result = candidate->Load(selfSignedName.GetTextOrEmpty(), &status, nullptr);
    }
    if (result == 0) {
      LogLine(listenerLog, kLogKindConfig, kLogLevelCritical, kSelfSignedFallbackText,
              selfSignedName.GetTextOrEmpty());
    } else {
      ReportSSLCredentialError(listenerLog, result, status, selfSignedName.GetTextOrEmpty(),
                               nullptr);
    }
  }
  // An unloaded credential is not kept: the next configuration tries again, and no TLS
  // port ever opens without a certificate to present. A certificate that fails to load
  // again leaves the one in use.
  if (result != 0) return false;
  if (credential && credential->GetFingerprint() == candidate->GetFingerprint()) return true;
  RetireCredential();
  credential = std::move(candidate);
  // Sessions accepted from now on present the new certificate.
  if (sslSocket) sslSocket->SetSSL(1, credential.get());
  return true;
}

int32_t CMultiplexerListener::Configure(int32_t defaultPort, int32_t defaultSSLPort,
                                        CConfig& config, const char* section,
                                        CXMLNode* schema, CLogFile* newLog) {
  listenerLog = newLog;
  // A new configuration gives ports that gave up binding a fresh set of tries.
  plain.bindTries = 0;
  ssl.bindTries = 0;

  int32_t portEnabled = 1;
  if (config.GetBool(schema, SettingName(section, "portenable").GetTextOrEmpty(), portEnabled,
                     nullptr, -1, -1) != 0) {
    portEnabled = 1;  // only a value in the file switches the port off
  }
  if (portEnabled) {
    int32_t port = defaultPort;
    // A schema without a default (or a configuration that does not keep the preset)
    // must not turn the server's own default into "disabled".
    if (config.GetInt(schema, SettingName(section, "port").GetTextOrEmpty(), port, nullptr, -1,
                      -1) != 0 &&
        port == 0) {
      port = defaultPort;
    }
    CStr host;
    config.GetString(schema, SettingName(section, "host").GetTextOrEmpty(), host, nullptr, -1, -1);
    SetHost(host.GetTextOrEmpty());
    SetPort(port);
  } else {
    SetPort(0);
  }

  std::unique_ptr<CSZList> peers;
  config.GetStringList(schema, SettingName(section, "logips").GetTextOrEmpty(), peers, nullptr,
                       -1, -1);
  if (peers) trafficLogList = std::move(peers);

  int32_t sslEnabled = 0;
  config.GetBool(schema, SettingName(section, "sslportenable").GetTextOrEmpty(), sslEnabled,
                 nullptr, -1, -1);
  if (!sslEnabled) {
    SetSSLPort(0);
    RetireCredential();
    return 1;
  }
  // Read again at every configuration: a certificate changed in the store or in its
  // files, or another one named, is served from now on.
  if (!LoadCredential(config, section, schema) && !credential) return 1;

  int32_t sslPort = defaultSSLPort;
  if (config.GetInt(schema, SettingName(section, "sslport").GetTextOrEmpty(), sslPort, nullptr,
                    -1, -1) != 0 &&
      sslPort == 0) {
    sslPort = defaultSSLPort;
  }
  CStr sslHost;
  config.GetString(schema, SettingName(section, "sslhost").GetTextOrEmpty(), sslHost, nullptr,
                   -1, -1);
  if (sslPort != 0) {
    SetSSLHost(sslHost.GetTextOrEmpty());
    SetSSLPort(sslPort);
    LogLine(listenerLog, kLogKindConfig, kLogLevelGeneral,
            "SSL port %ld serves certificate '%s' (subject %s, issuer %s)", static_cast<long>(sslPort),
            credential->GetCertificateName(), credential->GetSubject().c_str(),
            credential->GetIssuer().c_str());
    if (listenerLog != nullptr && listenerLog->level >= kLogLevelVerbose &&
        (listenerLog->kindMask & kConfigKindBit)) {
      if (sslHost.IsNotEmpty()) {
        LogLine(listenerLog, kLogKindConfig, kLogLevelVerbose, "SSL configured on %s:%ld",
                sslHost.GetTextOrEmpty(), static_cast<long>(sslPort));
      } else {
        LogLine(listenerLog, kLogKindConfig, kLogLevelVerbose, "SSL configured on port %ld",
                static_cast<long>(sslPort));
      }
    }
  } else {
    // Port 0 closes a TLS port that an earlier configuration opened.
    SetSSLPort(0);
    LogLine(listenerLog, kLogKindWarning, kLogLevelCritical,
            "SSL configured on port %ld so disabled", static_cast<long>(sslPort));
  }
  return 1;
}

// --- Binding ------------------------------------------------------------------------

// The machine's port owners for one StartListening, read on first need only: reading
// them walks every process's descriptors, and both ports of a server can share one read.
class CPortOwnersOnce {
 public:
  // The loaded table, or null when it cannot be read.
  CPortOwnerTable* Get() {
    if (!tried) {
      tried = true;
      loaded = table.Load() == 0;
    }
    return loaded ? &table : nullptr;
  }

 private:
  CPortOwnerTable table;
  bool tried = false;
  bool loaded = false;
};

int32_t CMultiplexerListener::ListenOn(ListeningPort& state, CServerSocket& socket, int sslFlag,
                                       std::unique_ptr<CSZList>* otherOwners,
                                       const char* ownProgramName,
                                       CPortOwnersOnce* owners) {
  const char* host = state.host.IsNotEmpty() ? state.host.GetTextOrEmpty() : nullptr;
  if (state.bindTries >= kMaxBindTries) return state.status = kListenBindFailed;

  state.status = kListenNoSocket;
  socket.SetSSL(sslFlag, credential.get());
  if (socket.Create(socketFlags, kSocketStream) != kNetOk) return state.status;

  state.status = kListenOtherOwners;
  bool somebodyElseListens = false;
  if (owners != nullptr) {
    if (CPortOwnerTable* table = owners->Get()) {
      std::unique_ptr<CSZList> found;
      const int32_t answer = table->FindPortOwners(state.port, found, host, ownProgramName);
      if (answer == 0 && found && found->GetCount() > 0) {
        if (!*otherOwners) *otherOwners = std::make_unique<CSZList>();
        for (int32_t index = 0; index < found->GetCount(); ++index) {
          (*otherOwners)->AddUnique(found->GetAt(index), CompareTextExact);
        }
        socket.Close();
        return state.status;
      }
      somebodyElseListens = answer == kPortOwnersUnknown && found && found->GetCount() > 0;
    }
  }

  // One try: a port in use is reported at once and tried again on a later call, so the
  // thread that runs every connection never waits for another program to let go.
  state.status = kListenBindFailed;
  if (socket.Bind(host, state.port) != kNetOk) {
    const int error = SocketLastError();
    if (error != WSAEISCONN) {
      RecordListenError(error, state.bindTries, state.lastError, state.lastErrorCode);
      socket.Close();
      return state.status;
    }
  } else {
    state.status = kListenListenFailed;
    if (socket.Listen(kListenBacklog) != kNetOk) {
      const int error = SocketLastError();
      if (error == WSAEISCONN) {
        state.lastError.AssignCString(kPortInUseText);
      } else {
        RecordListenError(error, state.bindTries, state.lastError, state.lastErrorCode);
        socket.Close();
        return state.status;
      }
    }
  }
  state.listening = 1;
  state.bindTries = 0;
  state.lastErrorCode = 0;
  if (somebodyElseListens) {
    state.lastError.AssignCString(kPortInUseText);
    return state.status = kListenShared;
  }
  return state.status = kListenOk;
}

// A port without a number has nothing to report; -6 is listening too, and keeps telling
// the caller about the other program.
int32_t CMultiplexerListener::ReportedStatus(const ListeningPort& state) {
  if (state.port == 0) return kListenOk;
  if (state.listening) return state.status == kListenShared ? kListenShared : kListenOk;
  return state.status;
}

int32_t CMultiplexerListener::StartListening(int32_t* plainStatus, int32_t* sslStatus,
                                             std::unique_ptr<CSZList>* otherOwners,
                                             const char* ownProgramName) {
  CPortOwnersOnce ownerTable;
  CPortOwnersOnce* owners =
      otherOwners != nullptr && ownProgramName != nullptr ? &ownerTable : nullptr;
  if (plain.port != 0 && !plain.listening) {
    ListenOn(plain, plainSocket, 0, otherOwners, ownProgramName, owners);
  }
  if (sslSocket && credential && ssl.port != 0 && !ssl.listening) {
    ListenOn(ssl, *sslSocket, 1, otherOwners, ownProgramName, owners);
  }
  if (plainStatus != nullptr) *plainStatus = ReportedStatus(plain);
  if (sslStatus != nullptr) *sslStatus = ReportedStatus(ssl);
  const bool plainDone = plain.port == 0 || plain.listening;
  const bool sslDone = ssl.port == 0 || ssl.listening || !credential;
  return plainDone && sslDone ? 1 : 0;
}
