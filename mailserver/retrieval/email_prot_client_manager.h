// CEmailProtClientManager: what a mail protocol client's jobs, connections and clients
// tell and ask the component that made the jobs (the downloader's manager, the IMAP push
// manager). Every operation has a default, so a manager implements only what it needs.
//
// Calls come from the main loop's thread (the client's multiplexer); none may block.
// Results: see each operation. Account uid and job uid are the job's two keys.
#ifndef MAILSERVER_RETRIEVAL_EMAIL_PROT_CLIENT_MANAGER_H
#define MAILSERVER_RETRIEVAL_EMAIL_PROT_CLIENT_MANAGER_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/streams/byte_stream.h"
#include "shared/base/time/time_value.h"
#include "shared/email/message/email.h"

class CEmailFolderList;
class CEmlJob;
class CEmlUIDCache;
class CEmlUIDList;
class CEmlUIDMsg;
class CSZList;

// Answers of OnHeaders that keep the header lists with the manager.
inline constexpr int32_t kHeadersKept = 0;
inline constexpr int32_t kHeadersKeptPending = -18;
inline constexpr int32_t kHeadersKeptLimit = -23;
// OnHeaders: stop reading the untagged data now.
inline constexpr int32_t kHeadersStop = -5;

class CEmailProtClientManager {
 public:
  virtual ~CEmailProtClientManager() = default;
  virtual int32_t OnCapabilities(const char* accountUid, const char* jobUid, CSZList* capabilities) {
    (void)accountUid, (void)jobUid, (void)capabilities;
    return 0;
  }
  // Non-zero keeps the list.
  virtual int32_t OnFolderList(const char* accountUid, const char* jobUid, CEmailFolderList* folders,
                               int32_t report) {
    (void)accountUid, (void)jobUid, (void)folders, (void)report;
    return 1;
  }
  virtual int32_t OnFolderStatus(const char* accountUid, const char* jobUid, const char* folder,
                                 int32_t exists, int32_t unseen, int32_t uidValidity) {
    (void)accountUid, (void)jobUid, (void)folder, (void)exists, (void)unseen, (void)uidValidity;
    return 0;
  }
  virtual void QueueInboxCheck(const char* accountUid) { (void)accountUid; }
  // 0, -18 or -23 keep the lists with the manager; anything else lets the caller free them.
  virtual int32_t OnHeaders(const char* accountUid, const char* jobUid, const char* folder,
                            CExtendibleList<CSZList>* headers, int32_t report) {
    (void)accountUid, (void)jobUid, (void)folder, (void)headers, (void)report;
    return 1;
  }
  // A fetched message: 0 when it was taken (the manager may move the e-mail out of
  // `email`), -24 when it has no local recipient, another value on a storage error.
  virtual int32_t DeliverMessage(const char* accountUid, const char* jobUid, const char* folder,
                                 CEmlUIDMsg* entry, std::unique_ptr<CEmail>& email,
                                 const char* flags, const char* date) {
    (void)accountUid, (void)jobUid, (void)folder, (void)entry, (void)email, (void)flags, (void)date;
    return -5;
  }
  // Non-zero stops the transfer.
  virtual int32_t CheckTransfer(const char* accountUid, const char* jobUid, int64_t total, int64_t chunk) {
    (void)accountUid, (void)jobUid, (void)total, (void)chunk;
    return 0;
  }
  virtual CEmlUIDCache* GetUidCache(const char* accountUid, const char* jobUid, const char* folder) {
    (void)accountUid, (void)jobUid, (void)folder;
    return nullptr;
  }
  // The place a fetched message is written to; null lets the client use memory.
  virtual std::unique_ptr<CByteStream> GetStoreRecord(const char* recordName) {
    (void)recordName;
    return nullptr;
  }
  virtual void DiscardRecord(const char* recordName) { (void)recordName; }
  virtual int32_t ReconcileUidList(const char* accountUid, const char* jobUid, const char* folder,
                                   TimeValue now, CEmlUIDList* jobList, bool expire,
                                   CEmlUIDList* outList) {
    (void)accountUid, (void)jobUid, (void)folder, (void)now, (void)jobList, (void)expire, (void)outList;
    return 0;
  }
  virtual void QueueDueAccounts() {}
  // Once per pass of the main loop, before its wait.
  virtual void OnPollPass() {}
  virtual bool IsAccountActive(const char* accountUid, const char* jobUid) {
    (void)accountUid, (void)jobUid;
    return true;
  }
  virtual bool OnLeaveOp(const char* accountUid, const char* jobUid, CEmlJob* job) {
    (void)accountUid, (void)jobUid, (void)job;
    return true;
  }
  virtual void ReportJobError(const char* accountUid, const char* jobUid, CEmlJob* job) {
    (void)accountUid, (void)jobUid, (void)job;
  }
  virtual void MarkAccountChecked(const char* accountUid, const char* jobUid, CEmlJob* job) {
    (void)accountUid, (void)jobUid, (void)job;
  }
  // True to stay idle; false when the manager changed the job's ops instead.
  virtual bool OnIdleReached(const char* accountUid, const char* jobUid, CEmlJob* job) {
    (void)accountUid, (void)jobUid, (void)job;
    return true;
  }
  virtual void OnIdleStarted(const char* accountUid, const char* jobUid, CEmlJob* job) {
    (void)accountUid, (void)jobUid, (void)job;
  }
  // Seconds a job may enumerate messages (0: no limit).
  virtual int32_t GetJobTimeLimit(int32_t protocol) {
    (void)protocol;
    return 0;
  }
};

#endif  // MAILSERVER_RETRIEVAL_EMAIL_PROT_CLIENT_MANAGER_H
