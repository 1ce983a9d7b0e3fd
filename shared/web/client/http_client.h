// CHTTPClient: the non-blocking HTTP client of the main loop. Its owner queues HTTP jobs;
// the client hands each to one of its connections, which sends the request and stores
// the response in a file; failed transfers are retried through the job list and each
// job's end is told to its hooks and its callback.
//
// Interface:
//   CHTTPClient(name)  4 connections, no jobs; the owner sets jobs.maxRetries,
//     jobs.retryDelay (and defaultCallback, maxResponseBytes) before queuing;
//   AddJob(url, name, fileName) -> 1 queued, 0 for a url without "://";
//   QueueJob(job) -> 1 (the list owns the job); CancelJobs(owner) -> jobs deleted;
//   IsHostIdle, AddActiveHost, RemoveActiveHost; RetryJob, RequeueJob;
//   the multiplexer's CreateConnection, ActivateConnection, OnConnectionError;
//   OnJobDone(&job), OnJobFailed(&job, kind, error, text);
//   addressFilter: a check of each resolved address before a connection connects.
//
// Main-loop thread only.
#ifndef SHARED_WEB_CLIENT_HTTP_CLIENT_H
#define SHARED_WEB_CLIENT_HTTP_CLIENT_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/net/jobs/job_list.h"
#include "shared/net/multiplexer/multiplexed_client.h"
#include "shared/net/socket/socket.h"
#include "shared/web/client/http_job.h"

class CHTTPClientConnection;

class CHTTPClient : public CMultiplexedClient {
 public:
  static constexpr int32_t kConnections = 4;
  // The largest response body stored for a job unless the owner sets another bound.
  static constexpr int64_t kDefaultMaxResponseBytes = 104857600;
  // Transfers run at full speed (8 Gbit/s shared, in the multiplexer's unit of 1024
  // bit/s) unless the owner sets its own limits: the multiplexer's default would hold
  // uploads to 16 KB/s.
  static constexpr int32_t kRateLimit = 8388608;

  explicit CHTTPClient(const char* clientName);
  ~CHTTPClient() override;

  int32_t AddJob(const char* url, const char* name, const char* fileName);
  int32_t QueueJob(CHTTPJob* job);
  int32_t CancelJobs(void* jobOwner);
  int32_t IsHostIdle(const char* host) const;
  void AddActiveHost(const char* host);
  void RemoveActiveHost(const char* host);
  int32_t RetryJob(CHTTPJob* job, TimeValue now);
  int32_t RequeueJob(CHTTPJob* job);

  std::unique_ptr<CMultiplexerConnection> CreateConnection() override;
  int32_t ActivateConnection(CMultiplexerConnection* connection, CSocketSet* set) override;
  int32_t OnConnectionError(CMultiplexerConnection* connection, int32_t code,
                            const char* text) override;
  virtual void OnJobDone(CHTTPJob** job);
  virtual void OnJobFailed(CHTTPJob** job, int32_t kind, int32_t failure, const char* text);

  bool HasWork() const { return jobs.pending.head != nullptr || jobs.active.head != nullptr; }

  CSZList activeHosts;
  CHTTPJobCallback* defaultCallback = nullptr;
  CJobList<CHTTPJob> jobs;
  int64_t maxResponseBytes = kDefaultMaxResponseBytes;
  // Where the connections may connect, asked with each resolved address (redirects
  // included); null: anywhere.
  SocketAddressFilter addressFilter = nullptr;
  void* addressFilterContext = nullptr;
};

// Queues the urls on a client of 32 connections and drives it in a loop of its own until
// every job has ended or 10,000 idle passes went by; answers the number of jobs that
// completed.
int32_t HTTPClientSelfTest(int32_t count, const char* const* urls);

#endif  // SHARED_WEB_CLIENT_HTTP_CLIENT_H
