// CIMAPClient: the IMAP protocol client on the main loop. Managers queue IMAP jobs; each
// free connection takes the next one (after asking the manager to queue the accounts that
// are due) and carries it out.
//
// Interface: CIMAPClient(manager, log); QueueJob, QueueJobSorted; FindConnection(job);
// FindIdlingJob(accountUid); AllJobsIdle; HasRoomForJob; the multiplexer's AddSockets
// (tells the manager of the pass first), CreateConnection, ActivateConnection,
// OnConnectionError; trafficLog (non-zero: jobs
// queued from here on log their traffic).
//
// Main-loop thread only; the connections refer to the jobs that this client's job list
// owns and let go of them before the list is destroyed.
#ifndef MAILSERVER_RETRIEVAL_IMAP_CLIENT_H
#define MAILSERVER_RETRIEVAL_IMAP_CLIENT_H

#include <cstdint>
#include <memory>

#include "mailserver/retrieval/email_protocol_client.h"
#include "mailserver/retrieval/imap_job.h"

class CIMAPConnection;

class CIMAPClient : public CEmailProtocolClient {
 public:
  static constexpr int32_t kConnectionTimeoutSeconds = 900;
  // Transfers at full speed unless the owner sets limits (units of 1024 bit/s).
  static constexpr int32_t kRateLimit = 8388608;

  CIMAPClient(CEmailProtClientManager* clientManager, CLogFile* componentLog);
  ~CIMAPClient() override;

  int32_t QueueJob(CEmlJob** job) override;
  virtual int32_t QueueJobSorted(CEmlJob** job);
  CIMAPConnection* FindConnection(const CEmlJob* job) const;
  CIMAPJob* FindIdlingJob(const char* accountUid) const;
  bool AllJobsIdle() const;
  bool HasRoomForJob() const;

  void AddSockets(CSocketSet& set) override;
  std::unique_ptr<CMultiplexerConnection> CreateConnection() override;
  int32_t ActivateConnection(CMultiplexerConnection* connection, CSocketSet* set) override;
  int32_t OnConnectionError(CMultiplexerConnection* connection, int32_t code, const char* text) override;

  int32_t trafficLog = 0;
};

#endif  // MAILSERVER_RETRIEVAL_IMAP_CLIENT_H
