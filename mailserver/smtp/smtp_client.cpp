// CSMTPClient: the pool of outbound SMTP connections and its shared settings. See
// smtp_client.h.
#include "mailserver/smtp/smtp_client.h"

#include <string.h>

#include <string>

#include "mailserver/smtp/smtp_client_connection.h"
#include "mailserver/smtp/smtp_setting_reads.h"
#include "shared/app/config/config.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/winsock_errors.h"
#include "shared/storage/logs/log_file.h"

// Owns the pool of outbound SMTP connections, keeps the settings they share and turns a broken
// connection into an outcome for the recipients it was serving. The constructor applies the
// default time-out, and ConfigureClient later replaces it and the other settings. CreateConnection
// makes the pool's sessions, which read those settings back through this object. When a session
// fails, OnConnectionError words the reason, has the session record it with LogRecipientResults
// and sets the state from which the session goes on.
CSMTPClient::CSMTPClient(const char* clientName, int32_t connections) : CMultiplexedClient(clientName, connections) {
  SetConnectionTimeout(timeout);
}

// The connections go while the members still exist; trafficLog is destroyed only after this body.
CSMTPClient::~CSMTPClient() {
  // The sessions write to the traffic log here.
  DeleteConnections();
}

void CSMTPClient::SetTimeout(int32_t seconds) {
  // Zero and negative values fall back to the default of 60 seconds.
  timeout = seconds > 0 ? seconds : kDefaultTimeout;
  SetConnectionTimeout(timeout);
  // Connections made before keep their own machine's time-out until told.
  for (int32_t i = 0; i < GetObjectCount(); ++i) GetConnection(i)->SetTimeouts(timeout);
}

void CSMTPClient::ConfigureClient(CConfig& config, CXMLNode* schemaRoot) {
  ReadTrafficLogSwitch(config, schemaRoot, "smtpsender:smtplogging", kSMTPClientTrafficLogName, trafficLog);
  SetConnectionCount(ReadSettingNumber(config, schemaRoot, "smtpsender:connections", kDefaultConnections));
  esmtp = ReadSettingFlag(config, schemaRoot, "smtpsender:esmtp", 0);
  SetRateLimits(ReadSettingNumber(config, schemaRoot, "smtpsender:maxrecvbps", kDefaultRateLimit),
                ReadSettingNumber(config, schemaRoot, "smtpsender:maxsendbps", kDefaultRateLimit));
  SetTimeout(ReadSettingNumber(config, schemaRoot, "smtpsender:timeout", kDefaultTimeout));
  duration = ReadSettingNumber(config, schemaRoot, "smtpsender:duration", kDefaultDuration);
}

std::unique_ptr<CMultiplexerConnection> CSMTPClient::CreateConnection() {
  auto connection = std::make_unique<CSMTPClientConnection>(*this, GetSender());
  return connection;
}

int32_t CSMTPClient::OnConnectionError(CMultiplexerConnection* connection, int32_t code, const char* text) {
  (void)code;
  auto* smtp = dynamic_cast<CSMTPClientConnection*>(connection);
  if (smtp == nullptr) return 1;
  CLogFile* log = GetClientLog();
  const char* host = smtp->GetEndpoint().host.GetTextOrEmpty();
  const long port = static_cast<long>(smtp->GetEndpoint().port);
  const bool verbose = log != nullptr && log->level > 4;
  int32_t next = 0;
  // A failure in CONNECT means no session began, so there is no server text to report. Both
  // branches pass defer as 1, which moves the open recipients on and closes the socket.
  if (smtp->GetStateId() == CSMTPClientConnection::kConnect) {
    if (verbose && (log->kindMask & (1u << kLogKindError)) != 0) {
      const char* reason = text != nullptr && *text != 0 ? text : WinsockErrorText(SocketLastError());
      log->Printf(kLogKindError, kLogLevelDebug, "Couldn't connect to server %s:%ld (%s)", host, port, reason);
    } else if (log != nullptr) {
      log->Printf(kLogKindError, kLogLevelVerbose, "Couldn't connect to server %s:%ld", host, port);
    }
    next = smtp->LogRecipientResults(CSMTPClientConnection::kProcessRecipients, "Couldn't connect to server", 1, 0);
  } else {
    CStr message;
    // Null and "None" both mean that no reason was given. With "None", what the server had sent so
    // far is quoted, cut to 512 bytes; with null, the message names just host and port.
    if (text != nullptr && strcmp(text, "None") != 0) {
      message.Format("Communicating with server %s:%ld (%s)", host, port, text);
    } else {
      CStr received(smtp->GetReceiveBuffer());
      received.Trim();
      if (text != nullptr && received.GetLength() > 0) {
        if (received.GetLength() > 512) received.SetBytes(512, received.GetData());
        message.Format("Server %s:%ld  responded '%s'", host, port, received.GetTextOrEmpty());
      } else {
        message.Format("Communicating with server %s:%ld", host, port);
      }
    }
    if (log != nullptr) log->Write(kLogKindError, kLogLevelDebug, message.GetTextOrEmpty());
    next = smtp->LogRecipientResults(CSMTPClientConnection::kProcessRecipients, message.GetTextOrEmpty(), 1, 0);
  }
  // The qualified call runs the base class's SetState even if the connection class overrides it.
  smtp->CMultiplexerConnection::SetState(next);
  return 1;
}
