// CSMTPClient: the pool of outbound SMTP connections and its shared settings. See
// smtp_client.h.
#include "mailserver/smtp/smtp_client.h"

#include "mailserver/smtp/smtp_client_connection.h"
#include "mailserver/smtp/smtp_setting_reads.h"
#include "shared/app/config/config.h"
#include "shared/storage/logs/log_file.h"

CSMTPClient::CSMTPClient(const char* clientName, int32_t connections) : CMultiplexedClient(clientName, connections) {
  SetConnectionTimeout(timeout);
}

CSMTPClient::~CSMTPClient() = default;

void CSMTPClient::SetTimeout(int32_t seconds) {
  timeout = seconds > 0 ? seconds : kDefaultTimeout;
  SetConnectionTimeout(timeout);
  // Connections made before keep their own machine's time-out until told.
  for (int32_t i = 0; i < GetObjectCount(); ++i) GetConnection(i)->SetTimeouts(timeout);
}

void CSMTPClient::ConfigureClient(CConfig& config, CXMLNode* schemaRoot) {
  if (ReadSettingFlag(config, schemaRoot, "smtpsender:smtplogging", 0) != 0) {
    if (trafficLog == nullptr) {
      trafficLog = std::make_unique<CLogFile>(kSMTPClientTrafficLogName, false, true, false);
      LogSettings settings;
      settings.level = kLogLevelDebug;
      settings.flushSizeKB = 16;
      settings.flushPeriodSeconds = 10;
      trafficLog->Configure(settings);
    }
  } else {
    trafficLog.reset();
  }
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
  (void)connection;
  (void)code;
  (void)text;
  return 1;
}
