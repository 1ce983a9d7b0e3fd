// The IMAP client: job hand-out to connections, lookups over the active jobs, failures.
#include "mailserver/retrieval/imap_client.h"

#include <cstring>

#include "mailserver/retrieval/email_prot_client_manager.h"
#include "mailserver/retrieval/imap_connection.h"
#include "shared/base/time/cached_clock.h"

CIMAPClient::CIMAPClient(CEmailProtClientManager* clientManager, CLogFile* componentLog)
    : CEmailProtocolClient("IMAPClient", clientManager, componentLog) {
  SetConnectionTimeout(kConnectionTimeoutSeconds);
  SetRateLimits(kRateLimit, kRateLimit);
}

CIMAPClient::~CIMAPClient() {
  // The connections (destroyed by the multiplexer base) go after the job list: they
  // must not point at its jobs by then.
  for (int32_t index = 0; index < connections.count; ++index) {
    auto* connection = dynamic_cast<CIMAPConnection*>(connections.items[index]);
    if (connection != nullptr) connection->DetachJobs();
  }
}

int32_t CIMAPClient::QueueJob(CEmlJob** job) {
  if (job != nullptr && *job != nullptr && trafficLog != 0) (*job)->trafficLog = 1;
  return CEmailProtocolClient::QueueJob(job);
}

int32_t CIMAPClient::QueueJobSorted(CEmlJob** job) { return QueueJob(job); }

CIMAPConnection* CIMAPClient::FindConnection(const CEmlJob* job) const {
  if (job == nullptr) return nullptr;
  for (int32_t index = 0; index < connections.count; ++index) {
    auto* connection = dynamic_cast<CIMAPConnection*>(connections.items[index]);
    if (connection == nullptr || !connection->IsActive() || connection->CurrentJob() == nullptr) continue;
    const CHostPort& endpoint = connection->GetEndpoint();
    if (strcmp(endpoint.host.GetTextOrEmpty(), job->endpoint.host.GetTextOrEmpty()) == 0 &&
        strcmp(connection->GetLogin().userName.GetTextOrEmpty(), job->login.userName.GetTextOrEmpty()) == 0 &&
        endpoint.port == job->endpoint.port && endpoint.ssl == job->endpoint.ssl) {
      return connection;
    }
  }
  return nullptr;
}

CIMAPJob* CIMAPClient::FindIdlingJob(const char* accountUid) const {
  if (accountUid == nullptr) return nullptr;
  for (CEmlJob* job = jobs.active.head; job != nullptr; job = job->next) {
    auto* imapJob = dynamic_cast<CIMAPJob*>(job);
    if (imapJob != nullptr && imapJob->IsIdling() && imapJob->JobUid() == nullptr &&
        strcmp(imapJob->accountUid.GetTextOrEmpty(), accountUid) == 0) {
      return imapJob;
    }
  }
  return nullptr;
}

bool CIMAPClient::AllJobsIdle() const {
  if (!HasJobs()) return false;
  for (CEmlJob* job = jobs.active.head; job != nullptr; job = job->next) {
    if (!job->IsIdling()) return false;
  }
  return true;
}

bool CIMAPClient::HasRoomForJob() const {
  if (!HasJobs()) return true;
  int32_t active = 0;
  for (CEmlJob* job = jobs.active.head; job != nullptr; job = job->next) {
    if (job->IsIdling()) return true;
    ++active;
  }
  return active < connectionCount;
}

std::unique_ptr<CMultiplexerConnection> CIMAPClient::CreateConnection() {
  auto connection = std::make_unique<CIMAPConnection>(log);
  connection->SetMaxResponseBytes(CIMAPConnection::kMaxResponseBytes);
  return connection;
}

void CIMAPClient::AddSockets(CSocketSet& set) {
  // Work that became ready since the last pass (a store commit done) joins a job before
  // the sockets are collected, so that the wait already watches what it sends.
  if (manager != nullptr) manager->OnPollPass();
  CEmailProtocolClient::AddSockets(set);
}

int32_t CIMAPClient::ActivateConnection(CMultiplexerConnection* connection, CSocketSet* set) {
  (void)set;
  auto* imapConnection = dynamic_cast<CIMAPConnection*>(connection);
  if (imapConnection == nullptr) return 0;
  if (imapConnection->CurrentJob() != nullptr) {
    // A session that ended with its job still attached starts again for it.
    imapConnection->SetState(kImapConnect);
    return 1;
  }
  if (manager != nullptr) manager->QueueDueAccounts();
  CEmlJob* job = jobs.TakeNextRunnable(connection->GetTime());
  auto* imapJob = dynamic_cast<CIMAPJob*>(job);
  if (imapJob == nullptr) {
    if (job != nullptr) FinishJob(&job, true);  // only IMAP jobs belong here
    connection->ResetTimer();
    return 0;
  }
  imapConnection->AttachJob(imapJob);
  return 1;
}

int32_t CIMAPClient::OnConnectionError(CMultiplexerConnection* connection, int32_t code, const char* text) {
  auto* imapConnection = dynamic_cast<CIMAPConnection*>(connection);
  if (imapConnection != nullptr) imapConnection->FailJob(code, text);
  return 1;
}
