// CIMAPManager: the engine of the IMAP push. It keeps the push accounts (CIMAPPushRule),
// queues each e-mail for a matching recipient in the account's push store, and uploads
// the stored e-mails with APPEND over the connections of its own IMAP client, one
// connection per account at a time; after an upload the connection waits in IDLE on the
// folder, ready for the next e-mail.
//
// Interface: the CEmailProtClientManager operations (OnLeaveOp confirms uploads and
// lets waiting e-mails join the job, ReportJobError disables an account, OnIdleReached
// hands a waiting e-mail to a job at the point of idling, QueueDueAccounts starts the
// next account's upload, OnPollPass starts the uploads whose e-mails became ready);
// SetLog, SetCounters, SetContext(processor, Process store) for alert e-mails,
// SetProductName, SetWriterPool; Configure(config, schema) -> 1; ProcessEmail(store,
// e-mail); QueueForUpload; StartPush; AddPushOps; FindAccount(name); CountPushed(size);
// GetClient.
//
// Handing over: an e-mail whose every recipient one account serves, without copying,
// moves from the Process store into that account's push store (CEmailStore::HandOver):
// its rewrite is committed by the writer pool, off the main loop, and the push store
// keeps the object, which the upload takes without reading the file again. Until the
// commit is done the file stays in the Process store and the e-mail is not uploaded; the
// next pass of the client's loop after it is done starts the upload. Copies, e-mails for
// several accounts and e-mails served in part are written into each push store instead
// (AddEmail), and the served recipients leave the e-mail.
//
// Durability: an e-mail is in its account's push store (written and synced) before the
// pipeline lets go of it, or, handed over, stays in the Process store until its file is
// whole in the push store (a restart processes it again; one still in the push store
// then goes up after the check below). It leaves the push store only after the tagged
// OK to its own APPEND (a job sends them pipelined, and each confirmation lets the next
// waiting e-mail join the job ahead of its IDLE; the store's folder is synced after a
// run of removals and when the job idles or ends).
// An upload that fails or whose connection breaks leaves the file for the next attempt,
// after the next configuration or start. Such an e-mail, and one left by an earlier run,
// may have been stored by the server before its OK was read: before its APPEND the
// folder is searched for its Message-ID, and when found it counts as uploaded.
//
// Concurrency: the main loop's thread only (the processor and the client's multiplexer
// both run there); nothing is locked.
#ifndef MAILSERVER_RETRIEVAL_IMAP_MANAGER_H
#define MAILSERVER_RETRIEVAL_IMAP_MANAGER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "mailserver/retrieval/email_prot_client_manager.h"
#include "mailserver/retrieval/imap_push_rule.h"
#include "shared/base/strings/str.h"

class CConfig;
class CEmail;
class CEmailProcessor;
class CEmailStore;
class CIMAPClient;
class CIMAPJob;
class CIMAPPushJob;
class CLogFile;
class CStatCounter;
class CStoreWriterPool;
class CXMLNode;

class CIMAPManager : public CEmailProtClientManager {
 public:
  CIMAPManager();
  ~CIMAPManager() override;
  CIMAPManager(const CIMAPManager&) = delete;
  CIMAPManager& operator=(const CIMAPManager&) = delete;

  // --- CEmailProtClientManager ---------------------------------------------------------
  int32_t OnFolderList(const char*, const char*, CEmailFolderList*, int32_t) override { return -5; }
  int32_t OnHeaders(const char*, const char*, const char*, CExtendibleList<CSZList>*, int32_t) override {
    return -5;
  }
  int32_t ReconcileUidList(const char*, const char*, const char*, TimeValue, CEmlUIDList*, bool,
                           CEmlUIDList*) override {
    return -5;
  }
  void QueueDueAccounts() override;
  bool OnLeaveOp(const char* accountUid, const char* jobUid, CEmlJob* job) override;
  void ReportJobError(const char* accountUid, const char* jobUid, CEmlJob* job) override;
  bool OnIdleReached(const char* accountUid, const char* jobUid, CEmlJob* job) override;
  int32_t GetJobTimeLimit(int32_t protocol) override;
  void OnPollPass() override;

  // --- Set-up ---------------------------------------------------------------------------
  void SetLog(CLogFile* componentLog);
  void SetCounters(CStatCounter* pushed, CStatCounter* kilobytes);
  void SetContext(CEmailProcessor* emailProcessor, CEmailStore* process);
  void SetProductName(const char* product) { productName.AssignCString(product); }
  // The pool that commits the push stores' writes; null: they run on the caller's thread.
  void SetWriterPool(CStoreWriterPool* pool);
  int32_t Configure(CConfig& config, CXMLNode* schema);

  // --- Pushing --------------------------------------------------------------------------
  // The e-mail to go on with, or null when every recipient was served (it left the store).
  CEmail* ProcessEmail(CEmailStore* store, CEmail* email);
  // The account's copy flag; true without a store.
  bool QueueForUpload(CIMAPPushRule& account, CEmail& email);
  CIMAPJob* StartPush(CIMAPPushRule& account);
  // The upload of the e-mail and of further waiting ones (as many as a job may hold
  // unanswered), then IDLE on the folder; false when not even the first could be added.
  bool AddPushOps(CIMAPPushRule& account, std::unique_ptr<CEmail> email, CIMAPPushJob& job);
  CIMAPPushRule* FindAccount(const char* name);
  void CountPushed(int64_t size);
  // Waiting e-mails join the running job ahead of its IDLE; true when any did.
  bool TopUpUploads(CIMAPPushJob& job);
  // An upload of the job ended: confirmed (the file leaves the store) or not (it stays).
  void EndUpload(CIMAPPushJob& job, size_t index, bool confirmed);
  // The job ended: every upload it did not confirm stays in the store.
  void EndJob(CIMAPPushJob& job);

  CIMAPClient& GetClient() { return *client; }
  CLogFile* GetLog() const { return log; }
  std::vector<std::unique_ptr<CIMAPPushRule>> accounts;

 private:
  // The next stored e-mail of the account that no job is uploading; null when none.
  std::unique_ptr<CEmail> NextWaitingEmail(CIMAPPushRule& account);
  // The ops of one e-mail's upload (a Message-ID search first when it may be up already).
  bool AddUploadOps(CIMAPPushRule& account, std::unique_ptr<CEmail> email, CIMAPPushJob& job);
  // Waiting e-mails join the job while it holds fewer unanswered uploads than it may.
  void AddWaitingUploads(CIMAPPushRule& account, CIMAPPushJob& job);
  void TopUpAfterConfirmation(CIMAPPushJob& job);
  // The one account that serves every target, when it has a store and does not copy.
  CIMAPPushRule* SoleMovingAccount(const CSZList& targets);
  // The e-mail moves from the store into the account's push store; false (the caller
  // keeps it) when that store holds its id already or the move failed.
  bool HandOverForUpload(CIMAPPushRule& account, CEmailStore& store, std::unique_ptr<CEmail>& email);
  void NoteQueued(CIMAPPushRule& account, const char* id);
  void PrepareStore(CIMAPPushRule& account);
  void SendAlert(CIMAPPushRule& account, const char* errorText);
  void SyncRemovals(CIMAPPushRule& account);
  void ReadAccounts(CConfig& config, CXMLNode* schema, const CIMAPPushDefaults& defaults);
  void WarnAboutEndpoint(CIMAPPushRule& account);

  int32_t jobTimeLimit = 0;
  size_t rotatingIndex = 0;
  std::unique_ptr<CIMAPClient> client;
  bool alertAdmin = false;
  CStr alertSubject, alertBody, alertFrom;
  CStr productName;
  CLogFile* log = nullptr;  // the component's; not owned
  CStatCounter* pushedCounter = nullptr;
  CStatCounter* kilobyteCounter = nullptr;
  CEmailProcessor* processor = nullptr;  // not owned
  CEmailStore* processStore = nullptr;   // not owned
  CStoreWriterPool* writerPool = nullptr;  // not owned
};

#endif  // MAILSERVER_RETRIEVAL_IMAP_MANAGER_H
