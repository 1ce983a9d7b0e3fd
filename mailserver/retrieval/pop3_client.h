// CPOP3Client: the POP3 protocol client on the main loop. Managers queue POP3 jobs; each
// free connection takes the next runnable one (after asking the manager to queue the
// accounts that are due) and carries it out.
//
// Interface: CPOP3Client(manager, log); QueueJob, QueueJobSorted (both append at the
// tail); SetStateTimeout(seconds); the multiplexer's CreateConnection,
// ActivateConnection, OnConnectionError; trafficLog (non-zero: jobs queued from here on
// log their traffic).
//
// Main-loop thread only; the connections refer to the jobs that this client's job list
// owns and let go of them before the list is destroyed.
#ifndef MAILSERVER_RETRIEVAL_POP3_CLIENT_H
#define MAILSERVER_RETRIEVAL_POP3_CLIENT_H

#include <cstdint>
#include <memory>

#include "mailserver/retrieval/email_protocol_client.h"

class CPOP3Client : public CEmailProtocolClient {
 public:
  static constexpr int32_t kStateTimeoutSeconds = 120;

  CPOP3Client(CEmailProtClientManager* clientManager, CLogFile* componentLog);
  ~CPOP3Client() override;

  int32_t QueueJob(CEmlJob** job) override;
  virtual int32_t QueueJobSorted(CEmlJob** job);
  void SetStateTimeout(int32_t seconds) { SetConnectionTimeout(seconds); }

  std::unique_ptr<CMultiplexerConnection> CreateConnection() override;
  int32_t ActivateConnection(CMultiplexerConnection* connection, CSocketSet* set) override;
  int32_t OnConnectionError(CMultiplexerConnection* connection, int32_t code, const char* text) override;

  int32_t trafficLog = 0;
};

#endif  // MAILSERVER_RETRIEVAL_POP3_CLIENT_H
