// CEmailProtocolClient: the client multiplexer that the POP3 and IMAP clients share: the
// job list through which managers hand jobs to the client and free connections take
// them, the manager the jobs report to, and the component's log for the connections.
//
// Interface: CEmailProtocolClient(name, connections, manager, log); QueueJob(&job)
// (appended, the pointer cleared); FinishJob(&job, failed) (the job's Complete, then the
// list deletes it); OpenMessageStream(recordName) (the manager's store record, else
// memory); DiscardRecord; HasJobs; the multiplexer's operations.
//
// Main-loop thread only. The connections are destroyed before the job list, and drop
// their job pointers first.
#ifndef MAILSERVER_RETRIEVAL_EMAIL_PROTOCOL_CLIENT_H
#define MAILSERVER_RETRIEVAL_EMAIL_PROTOCOL_CLIENT_H

#include <cstdint>
#include <memory>

#include "mailserver/retrieval/eml_job.h"
#include "shared/net/jobs/job_list.h"
#include "shared/net/multiplexer/multiplexed_client.h"

class CByteStream;
class CEmailProtClientManager;
class CLogFile;

class CEmailProtocolClient : public CMultiplexedClient {
 public:
  static constexpr int32_t kConnections = 4;

  CEmailProtocolClient(const char* clientName, CEmailProtClientManager* clientManager, CLogFile* componentLog);
  ~CEmailProtocolClient() override;

  virtual int32_t QueueJob(CEmlJob** job);
  void FinishJob(CEmlJob** job, bool failed);
  std::unique_ptr<CByteStream> OpenMessageStream(const char* recordName);
  void DiscardRecord(const char* recordName);
  bool HasJobs() const { return jobs.pending.head != nullptr || jobs.active.head != nullptr; }

  CEmailProtClientManager* GetManager() const { return manager; }
  void SetManager(CEmailProtClientManager* newManager) { manager = newManager; }
  CLogFile* GetLog() const { return log; }
  // Connections made from here on write into the log.
  void SetLog(CLogFile* componentLog) { log = componentLog; }
  CJobList<CEmlJob>& GetJobList() { return jobs; }

 protected:
  CJobList<CEmlJob> jobs;
  CEmailProtClientManager* manager = nullptr;  // not owned
  CLogFile* log = nullptr;                      // not owned
};

#endif  // MAILSERVER_RETRIEVAL_EMAIL_PROTOCOL_CLIENT_H
