// The common client of the mail protocols: job queue, job completion and message streams.
#include "mailserver/retrieval/email_protocol_client.h"

#include "mailserver/retrieval/email_prot_client_manager.h"
#include "shared/base/streams/memory_stream.h"

// Connects the managers that hand in jobs with the connections that work on them. A queued job
// waits in the shared list until it is finished through this client, and message data goes to a
// stream from the manager or, failing that, to memory.
CEmailProtocolClient::CEmailProtocolClient(const char* clientName, CEmailProtClientManager* clientManager,
                                           CLogFile* componentLog)
    : CMultiplexedClient(clientName, kConnections), manager(clientManager), log(componentLog) {}

CEmailProtocolClient::~CEmailProtocolClient() = default;

int32_t CEmailProtocolClient::QueueJob(CEmlJob** job) { return jobs.AddTakeOwnership(job, kJobAtTail); }

void CEmailProtocolClient::FinishJob(CEmlJob** job, bool failed) {
  if (job == nullptr || *job == nullptr) return;
  (*job)->Complete(failed);
  // This comes after the job's own Complete, which still needs the job to report to its manager.
  jobs.Complete(job, true);
}

std::unique_ptr<CByteStream> CEmailProtocolClient::OpenMessageStream(const char* recordName) {
  std::unique_ptr<CByteStream> stream;
  if (manager != nullptr) stream = manager->GetStoreRecord(recordName);
  // No manager and a manager that answers null end alike, so the caller gets a stream in both
  // cases.
  if (stream == nullptr) {
    auto memory = std::make_unique<CMemoryStream>();
    memory->Open(3);
    stream = std::move(memory);
  }
  return stream;
}

void CEmailProtocolClient::DiscardRecord(const char* recordName) {
  if (manager != nullptr) manager->DiscardRecord(recordName);
}
