// The multiplexed HTTP client: its job queue, the hand-out of jobs to connections and
// what happens to a job when its transfer ends or fails.
#include "shared/web/client/http_client.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/net_results.h"
#include "shared/web/client/http_client_connection.h"

// Runs the client side of each HTTP job between the job list and the connections.
// ActivateConnection takes a runnable job from the list, marks its host active and hands it to a
// connection; the job then ends through OnJobDone or OnJobFailed, or goes back to the list through
// RetryJob or RequeueJob. The list and activeHosts are shared by all these steps, so a path that
// gives up a job also has to take its host off activeHosts. The host name is read from the job
// itself, which fixes the order: host first, then the call that passes the job on.
CHTTPClient::CHTTPClient(const char* clientName) : CMultiplexedClient(clientName, kConnections) {
  SetRateLimits(kRateLimit, kRateLimit);
}

CHTTPClient::~CHTTPClient() {
  // The connections go before the jobs they may still point at.
  for (int32_t index = 0; index < connections.count; ++index) {
    auto* connection = dynamic_cast<CHTTPClientConnection*>(connections.items[index]);
    // ReleaseJob also deletes or closes a partly written response file, so an interrupted transfer
    // is not left open.
    if (connection != nullptr) connection->ReleaseJob();
  }
  DeleteConnections();
}

int32_t CHTTPClient::AddJob(const char* url, const char* name, const char* fileName) {
  if (url == nullptr || *url == 0 || strstr(url, "://") == nullptr) return 0;
  auto* job = new CHTTPJob(this, url, name, fileName);
  if (defaultCallback != nullptr) job->callback = defaultCallback;
  return QueueJob(job);
}

int32_t CHTTPClient::QueueJob(CHTTPJob* job) {
  if (job == nullptr) return 0;
  if (job->callback == nullptr) job->callback = defaultCallback;
  jobs.Add(job, kJobAtTail);
  return 1;
}

// Walks the pending list only: a job that a connection is already transferring is not touched. A
// null owner matches every pending job.
int32_t CHTTPClient::CancelJobs(void* jobOwner) {
  int32_t deleted = 0;
  CHTTPJob* job = jobs.pending.head;
  while (job != nullptr) {
    // Read before Delete, because job->next may not be used once the job is gone.
    CHTTPJob* following = job->next;
    if (jobOwner == nullptr || job->owner == jobOwner) {
      jobs.Delete(job);
      ++deleted;
    }
    job = following;
  }
  if (jobOwner == nullptr) activeHosts.Reset();
  return deleted;
}

// A null host counts as idle, and the comparison ignores ASCII case.
int32_t CHTTPClient::IsHostIdle(const char* host) const {
  return host != nullptr && activeHosts.FindNoCase(host) >= 0 ? 0 : 1;
}

void CHTTPClient::AddActiveHost(const char* host) {
  if (host != nullptr && *host != 0) activeHosts.Add(host);
}

void CHTTPClient::RemoveActiveHost(const char* host) {
  if (host != nullptr) activeHosts.Remove(host);
}

int32_t CHTTPClient::RetryJob(CHTTPJob* job, TimeValue now) {
  if (job == nullptr) return 0;
  RemoveActiveHost(job->endpoint.host.GetTextOrEmpty());
  return jobs.Retry(job, now);
}

// Used after a redirect: unlike RetryJob it passes no time.
int32_t CHTTPClient::RequeueJob(CHTTPJob* job) {
  if (job == nullptr) return 0;
  RemoveActiveHost(job->endpoint.host.GetTextOrEmpty());
  return jobs.Requeue(job, true);
}

std::unique_ptr<CMultiplexerConnection> CHTTPClient::CreateConnection() {
  // Without a pending or active job no connection is made.
  if (!HasWork()) return nullptr;
  auto connection = std::make_unique<CHTTPClientConnection>();
  // The filter is passed on at creation, so the owner has to set it before connections are made.
  connection->SetAddressFilter(addressFilter, addressFilterContext);
  return connection;
}

int32_t CHTTPClient::ActivateConnection(CMultiplexerConnection* connection, CSocketSet* set) {
  (void)set;
  auto* httpConnection = dynamic_cast<CHTTPClientConnection*>(connection);
  if (httpConnection == nullptr || jobs.pending.head == nullptr) return 0;
  // Pending jobs may exist with none runnable at this moment; the connection then gets no job and
  // 0 is returned.
  CHTTPJob* job = jobs.TakeNextRunnable(ReadSystemClock());
  if (job == nullptr) return 0;
  AddActiveHost(job->endpoint.host.GetTextOrEmpty());
  // SetJob copies the endpoint and clears the previous response, so it comes before the switch to
  // the connect state.
  httpConnection->SetJob(job);
  httpConnection->SetState(CHTTPClientConnection::kConnect);
  return 1;
}

int32_t CHTTPClient::OnConnectionError(CMultiplexerConnection* connection, int32_t code,
                                       const char* text) {
  auto* httpConnection = dynamic_cast<CHTTPClientConnection*>(connection);
  if (httpConnection == nullptr) return 1;
  CHTTPJob* job = httpConnection->GetJob();
  if (job != nullptr) {
    // A close is a normal end only for a body with neither length nor chunks, or one already
    // complete. With Content-Length 100 and 60 bytes stored, the same close leads to a retry.
    const bool closedByPeer = code == kNetPeerClosed || code == kNetAborted;
    if (closedByPeer && httpConnection->IsResponseComplete()) {
      // The server ended the response by closing: it is complete as received.
      httpConnection->FinishJob(false);
    } else {
      const int32_t retried = jobs.Retry(job, ReadSystemClock());
      if (retried == 0) {
        RemoveActiveHost(job->endpoint.host.GetTextOrEmpty());
      } else if (retried == kJobRetriesExhausted) {
        // Passing the slot rather than the pointer lets OnJobDone null the connection's own job,
        // so the ReleaseJob below finds nothing stale.
        OnJobFailed(httpConnection->JobSlot(), 0, code, text);
      }
      httpConnection->ReleaseJob();
    }
  }
  // The session is over either way: back to the pool, socket closed.
  httpConnection->Disconnect(code);
  return 0;
}

// The error is recorded before the job's hook runs, and the hook runs before OnJobDone, after
// which the caller's pointer is null.
void CHTTPClient::OnJobFailed(CHTTPJob** job, int32_t kind, int32_t failure, const char* text) {
  if (job == nullptr || *job == nullptr) return;
  (*job)->SetError(failure, text, -1);
  (*job)->OnFailed(kind, failure, text);
  OnJobDone(job);
}

void CHTTPClient::OnJobDone(CHTTPJob** job) {
  if (job == nullptr || *job == nullptr) return;
  RemoveActiveHost((*job)->endpoint.host.GetTextOrEmpty());
  jobs.Complete(job, true);
  *job = nullptr;
}

int32_t HTTPClientSelfTest(int32_t count, const char* const* urls) {
  static constexpr int32_t kSelfTestConnections = 32;
  static constexpr int32_t kSelfTestIdlePasses = 10000;
  static constexpr int32_t kSelfTestWaitMs = 100;
  class CCounter : public CHTTPJobCallback {
   public:
    void OnHTTPJobEvent(int32_t event, CHTTPJob*) override {
      if (event == kHTTPJobCompleted) ++completed;
    }
    int32_t completed = 0;
  } counter;
  // Declared after counter, so the client is destroyed first and its callback pointer stays valid
  // throughout.
  CHTTPClient client("httpClientTest");
  client.SetConnectionCount(kSelfTestConnections);
  client.SetConnectionTimeout(10);
  client.defaultCallback = &counter;
  for (int32_t index = 0; index < count; ++index) client.AddJob(urls[index], nullptr, nullptr);
  auto set = std::make_unique<CSocketSet>();
  int32_t idlePasses = 0;
  // idlePasses is a total and is not reset by a busy pass. At up to 100 ms a wait, 10,000 idle
  // passes bound the idle time to about 1,000 seconds.
  while (client.HasWork() && idlePasses < kSelfTestIdlePasses) {
    set->Clear();
    client.AddSockets(*set);
    set->Select(kSelfTestWaitMs);
    if (client.Poll(set.get()) == 0) ++idlePasses;
  }
  client.CancelJobs(nullptr);
  return counter.completed;
}
