// CPOP3Manager: the engine of the POP3 downloader. It keeps the download accounts
// (CPOP3Account), queues a POP3 or IMAP job for the next due account whenever one of its
// two clients offers a free connection, reconciles the server's UID list with the
// account's UID cache, delivers every downloaded message into the pipeline, reports
// failures (log line and, once per account, an alert e-mail) and keeps the user accounts
// in step with the user database.
//
// Interface: the CEmailProtClientManager operations; SetRecipientRegistry(index);
// SetContext(processor, Recv, In, Process); SetUserDatabase; SetCounters; SetLog;
// SetProductNames; Configure(config, schema) -> 1; FindAccount(address);
// UpdateUserAccounts(now) -> true when it read the users (at most once a minute, the
// first call always; called from QueueDueAccounts and the component's idle calls);
// CreatePop3Job, CreateImapJob; SendErrorAlerts;
// DeliverRetrievedMessage and its helpers AddCandidate, AddCandidatesFromHeader;
// GetPOP3Client, GetIMAPClient; accounts.
//
// Durability: a downloaded message is written by the connection into a record of the
// Recv store's folder and completed into the In store (AcceptRecord); DeliverMessage
// answers 0, which lets the job delete it on the server and count its UID as seen, only
// once that record is on the disk, or -24 when the message had no recipient.
//
// Concurrency: the main loop's thread only (the clients' multiplexer passes, the
// component's idle calls and configuration); nothing is locked.
#ifndef MAILSERVER_RETRIEVAL_POP3_MANAGER_H
#define MAILSERVER_RETRIEVAL_POP3_MANAGER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "mailserver/retrieval/email_prot_client_manager.h"
#include "mailserver/retrieval/eml_job.h"
#include "mailserver/retrieval/pop3_account.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CConfig;
class CEmailProcessor;
class CEmailStore;
class CIMAPClient;
class CIMAPJob;
class CLocalDestinationIndex;
class CHTTPRequest;
class CLogFile;
class CMimePart;
class CPatternList;
class CPOP3Client;
class CPOP3Job;
class CStatCounter;
class CUser;
class CUserDatabase;
class CWebUIArea;
class CWebUIServer;
class CXMLNode;

// Alert kinds (bits of "pop3reader:erroruser").
inline constexpr int32_t kAlertAuthentication = 2;
inline constexpr int32_t kAlertConnection = 4;
inline constexpr int32_t kAlertOther = 8;
// The user accounts are looked at no more often than this.
inline constexpr TimeValue kUserSyncSeconds = 60;
// IMAPFOLDERS gives up on a server that has not listed its folders by then.
inline constexpr int32_t kFolderListSeconds = 15;

class CPOP3Manager : public CEmailProtClientManager {
 public:
  CPOP3Manager();
  ~CPOP3Manager() override;
  CPOP3Manager(const CPOP3Manager&) = delete;
  CPOP3Manager& operator=(const CPOP3Manager&) = delete;

  // --- CEmailProtClientManager ---------------------------------------------------------
  int32_t OnCapabilities(const char*, const char*, CSZList*) override { return -5; }
  int32_t OnFolderList(const char*, const char*, CEmailFolderList*, int32_t) override { return -5; }
  int32_t OnFolderStatus(const char*, const char*, const char*, int32_t, int32_t, int32_t) override {
    return -5;
  }
  int32_t OnHeaders(const char*, const char*, const char*, CExtendibleList<CSZList>*, int32_t) override {
    return -5;
  }
  int32_t DeliverMessage(const char* accountUid, const char* jobUid, const char* folder, CEmlUIDMsg* entry,
                         std::unique_ptr<CEmail>& email, const char* flags, const char* date) override;
  CEmlUIDCache* GetUidCache(const char* accountUid, const char* jobUid, const char* folder) override;
  std::unique_ptr<CByteStream> GetStoreRecord(const char* recordName) override;
  void DiscardRecord(const char* recordName) override;
  int32_t ReconcileUidList(const char* accountUid, const char* jobUid, const char* folder, TimeValue now,
                           CEmlUIDList* jobList, bool expire, CEmlUIDList* outList) override;
  void QueueDueAccounts() override;
  bool IsAccountActive(const char* accountUid, const char* jobUid) override;
  void ReportJobError(const char* accountUid, const char* jobUid, CEmlJob* job) override;
  void MarkAccountChecked(const char* accountUid, const char* jobUid, CEmlJob* job) override;
  int32_t GetJobTimeLimit(int32_t protocolKind) override;

  // --- Set-up ---------------------------------------------------------------------------
  void SetRecipientRegistry(CLocalDestinationIndex* index) { localRecipients = index; }
  void SetContext(CEmailProcessor* processor, CEmailStore* recv, CEmailStore* in, CEmailStore* process);
  void SetUserDatabase(CUserDatabase* database) { userDatabase = database; }
  // With user accounts on, Configure registers the users' page "pop3reader" on it once.
  void SetWebInterface(CWebUIServer* server) { webInterface = server; }
  CWebUIArea* GetUserSettingsPage() const { return userSettingsPage; }
  void SetCounters(CStatCounter* downloaded, CStatCounter* kilobytes);
  void SetLog(CLogFile* componentLog);
  void SetProductNames(const char* product, const char* company);
  int32_t Configure(CConfig& config, CXMLNode* schema);

  // --- Accounts -------------------------------------------------------------------------
  CPOP3Account* FindAccount(const char* address);
  // Queues at most one job; true when it did.
  bool QueueNextDueAccount(TimeValue now);
  // True when it read the user database.
  bool UpdateUserAccounts(TimeValue now);
  std::unique_ptr<CPOP3Job> CreatePop3Job(CPOP3Account& account);
  std::unique_ptr<CIMAPJob> CreateImapJob(CPOP3Account& account);
  void SendErrorAlerts(CPOP3Account* account, int32_t code, const char* text);
  // Whether a job of the account is pending, running or queued on a connection.
  bool HasJobFor(const char* address);

  // --- Delivery (pop3_delivery.cpp) -----------------------------------------------------
  int32_t DeliverRetrievedMessage(CEmlUIDMsg* entry, std::unique_ptr<CEmail>& email, CPOP3Account& account,
                                  const char* flags, const char* date);
  void AddCandidate(CPOP3Account& account, CSZList& candidates, const char* text, const char* source);
  void AddCandidatesFromHeader(CPOP3Account& account, CEmail& email, CSZList& candidates, int32_t prefixLength,
                               const char* name, const char* source);

  // --- Export (pop3_export.cpp): 0, or -9 when the file cannot be written --------------
  int32_t ExportMessage(CEmail* email, const char* folder, const char* format, const char* nameTemplate,
                        int32_t maxLength);
  int32_t ExportAttachments(CEmail* email, CPatternList* patterns, const char* folder, const char* nameTemplate,
                            int32_t maxLength);
  // The template in name with its tags replaced, cut to maxLength, made a file name.
  void ExpandFileName(CEmail& email, CMimePart* attachment, int32_t maxLength, CStr& name);
  int32_t WriteExport(int descriptor, const char* path, CEmail& email, const char* format);

  // --- Admin verbs (pop3_commands.cpp) -------------------------------------------------
  int32_t HandleCommand(const char* action, CHTTPRequest* request, CStr& reply);
  int32_t RequestDownload(const char* address, CStr& reply);
  int32_t ResetAccount(const char* address, const char* server, const char* name, CStr& reply);
  void ListImapFolders(const char* user, const char* password, const char* host, int32_t port, bool tls,
                       CStr& reply);

  CPOP3Client& GetPOP3Client() { return *pop3Client; }
  CIMAPClient& GetIMAPClient() { return *imapClient; }
  CLogFile* GetLog() const { return log; }
  std::vector<std::unique_ptr<CPOP3Account>> accounts;

 private:
  void CollectCandidates(CPOP3Account& account, CEmail& email, CSZList& candidates);
  void RouteCandidates(CPOP3Account& account, CEmail& email, const CSZList& candidates);
  void KeepListedRecipients(CPOP3Account& account, CEmail& email);
  void SetEnvelopeSender(CPOP3Account& account, CEmail& email);
  // Completes the record into the In store and waits until it is on the disk.
  bool StoreDelivered(std::unique_ptr<CEmail>& email);
  void ReplaceSystemAccounts(CConfig& config, CXMLNode* schema, const char* defaultServer,
                             int32_t defaultPort);
  void LoadUserAccount(CUser& user);
  void ApplyAlertTags(CStr& text, CPOP3Account& account, int32_t code, const char* errorText) const;
  void SendAlertEmail(CPOP3Account& account, int32_t code, const char* text, bool userAlert);

  CEmailStore* recvStore = nullptr;  // the stores and processor are not owned
  int32_t jobTimeLimit = 0;
  size_t roundRobin = 0;
  bool unsorted = true;
  CEmailStore* inStore = nullptr;
  CEmailStore* processStore = nullptr;
  CEmailProcessor* processor = nullptr;
  int32_t userAlertKinds = 0;
  bool adminAlerts = false;
  CStr alertSubject, alertBody, alertFrom;
  bool userAccountsEnabled = false;
  TimeValue lastUserSync = 0;
  CUserDatabase* userDatabase = nullptr;  // not owned
  CWebUIServer* webInterface = nullptr;   // not owned
  CWebUIArea* userSettingsPage = nullptr;  // the web interface's once registered
  CStatCounter* downloadedCounter = nullptr;
  CStatCounter* kilobyteCounter = nullptr;
  CLogFile* log = nullptr;  // the component's; not owned
  CStr productName, companyName;
  std::unique_ptr<CPOP3Client> pop3Client;
  std::unique_ptr<CIMAPClient> imapClient;
  CLocalDestinationIndex* localRecipients = nullptr;  // not owned
};

#endif  // MAILSERVER_RETRIEVAL_POP3_MANAGER_H
