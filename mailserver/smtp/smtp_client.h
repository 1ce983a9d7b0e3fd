// CSMTPClient: the multiplexed client "SMTPSender" that owns the pool of outbound SMTP
// connections (CSMTPClientConnection). It keeps the settings every connection of the
// pool shares (state time-out, duration, ESMTP flag, rate limits, pool size) and the
// traffic log "SMTPOut", makes the pool's connections and turns connection failures
// (refused or broken connections, time-outs) into the target's outcome. Handing work to
// an idle connection is the sender's (CSMTPSender::StartNextEmail).
//
// Interface: CSMTPClient(name, connections); ConfigureClient(config, schema) reads
// smtpsender:connections, smtplogging, esmtp, maxrecvbps, maxsendbps, timeout, duration;
// CreateConnection; OnConnectionError (LogConnectError); GetSender, GetClientLog (the
// owner's); GetTrafficLog; GetEsmtp, GetTimeout (every state's time-out), GetDuration
// (kept; nothing in the conversation consults it).
//
// Concurrency: the main-loop thread only.
#ifndef MAILSERVER_SMTP_SMTP_CLIENT_H
#define MAILSERVER_SMTP_SMTP_CLIENT_H

#include <cstdint>
#include <memory>

#include "shared/net/multiplexer/multiplexed_client.h"

class CConfig;
class CLogFile;
class CSMTPSender;
class CXMLNode;

inline constexpr char kSMTPClientName[] = "SMTPSender";
inline constexpr char kSMTPClientTrafficLogName[] = "SMTPOut";

class CSMTPClient : public CMultiplexedClient {
 public:
  static constexpr int32_t kDefaultConnections = 4;
  static constexpr int32_t kDefaultRateLimit = 1048576;
  static constexpr int32_t kDefaultTimeout = 60;
  static constexpr int32_t kDefaultDuration = 6000;

  CSMTPClient(const char* clientName, int32_t connections);
  ~CSMTPClient() override;

  // Reads the pool's settings (the sender logs the section).
  void ConfigureClient(CConfig& config, CXMLNode* schemaRoot);

  std::unique_ptr<CMultiplexerConnection> CreateConnection() override;
  // LogConnectError: the failure of a connect, of the connection or a time-out becomes
  // the outcome of the target's open recipients; 1 (the socket is closed).
  int32_t OnConnectionError(CMultiplexerConnection* connection, int32_t code, const char* text) override;

  // The sender that owns this client (the connections read its settings and stores).
  virtual CSMTPSender& GetSender() = 0;
  // The component log every connection writes to (may be null).
  virtual CLogFile* GetClientLog() = 0;
  // The traffic log "SMTPOut" while smtpsender:smtplogging is on, else null.
  CLogFile* GetTrafficLog() const { return trafficLog.get(); }

  int32_t GetEsmtp() const { return esmtp; }
  int32_t GetTimeout() const { return timeout; }
  int32_t GetDuration() const { return duration; }
  void SetEsmtp(int32_t on) { esmtp = on; }
  void SetTimeout(int32_t seconds);

 protected:
  int32_t esmtp = 0;
  int32_t timeout = kDefaultTimeout;
  int32_t duration = kDefaultDuration;
  std::unique_ptr<CLogFile> trafficLog;
};

#endif  // MAILSERVER_SMTP_SMTP_CLIENT_H
