// CArchiver: the archiver component ("archiver", "Archiver"): an e-mail process of the
// pipeline that copies every e-mail matching its direction switches and restrictions into
// its Input store, moves them in batches into its Queue store and hands their paths to the
// archive index service (kovra); it also searches and fetches archived e-mails for its
// admin verbs, resends and forwards them through the pipeline and exports them.
//
// Interface:
//   Configure(configuration, schema, section) -> 1: the archive client's configuration,
//     the Input and Queue stores under archive root + "input" / "queue", the requeue of
//     what the Queue folder still holds, the restrictions and the switches;
//   Process(store, e-mail): the e-mail (or null after archiver:blackholesmtp);
//   FlushInputStore(thread) -> the queue result (at most 512 files per call);
//   RequeueForIndex(): every file of the Queue folder is queued again, 512 per request;
//   IsReadyForImport() -> 1 while the service keeps up (back-pressure for importers);
//   MoveToInputStore(path, copy) -> 1 when the file was moved (or copied) into Input;
//   IsMailboxIncluded, IsFolderIncluded, IsEmailIncluded: the restrictions, locked;
//   retrieval and admin verbs: archiver_retrieval.cpp and archiver_commands.cpp.
//
// Durability: a file leaves the Queue folder only when kovra takes it (it moves the file
// into its own queue); a file still there is queued again after a ready reply and at each
// configuration, and kovra takes a file once, so every archived e-mail is indexed once.
// The two stores are not indexed: their files are only passing through, and rows of
// files that kovra moves away would stay behind in the store index.
//
// Concurrency: Process and the replies run on the main loop, importers and the admin
// verbs' background tasks on their own threads. storeLock guards the two stores, the
// flush and the requeue; restrictionLock the restriction lists (taken after storeLock).
#ifndef MAILSERVER_ARCHIVE_ARCHIVER_H
#define MAILSERVER_ARCHIVE_ARCHIVER_H

#include <cstdint>
#include <functional>
#include <memory>

#include "mailserver/app/archive_client/archive_client.h"
#include "mailserver/archive/archive_restrictions.h"
#include "shared/base/threads/critical_section.h"

class CByteStream;
class CExportThread;
class CServiceReply;
class CThread;
class CUser;
struct ArchiveQuery;
struct ArchivedEmail;

inline constexpr char kArchiverDisplayName[] = "Archiver";
inline constexpr char kArchiverKeyName[] = "archiver";
inline constexpr char kArchiverInputStoreName[] = "Input";
inline constexpr char kArchiverQueueStoreName[] = "Queue";
inline constexpr char kArchiverStatFile[] = "smtpproxy.stat";
inline constexpr char kArchiverStatFileText[] = "V1.0";
// Files moved into the Queue store and queued with the service in one go.
inline constexpr int32_t kArchiverFlushBatch = 512;
// Back-pressure of imports: the Queue folder's files, the service's queue, free space (KB).
inline constexpr int32_t kArchiverQueueFolderLimit = 512;
inline constexpr int32_t kArchiverServiceQueueLimit = 2048;
inline constexpr double kArchiverMinimumDiskSpaceKB = 51200.0;
inline constexpr int32_t kArchiverStatusInterval = 600;
// The named property of e-mails made inside the system; such e-mails are never archived.
inline constexpr char kSystemTypeProperty[] = "systype";
inline constexpr char kArchiveBitsProperty[] = "ArchiveBits";

class CArchiver : public CArchiveClient {
 public:
  CArchiver();
  ~CArchiver() override;

  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  void Stop() override;
  std::unique_ptr<CLogFile> CreateLog() override;
  int64_t ReportMemory(CStr& items) override;
  int32_t GetStoreCount() override { return 2; }
  CEmailStore* GetStore(int32_t index) override;

  CEmail* Process(CEmailStore* store, CEmail* email) override;
  virtual void RequeueForIndex();
  int32_t IsReadyForImport();
  int32_t FlushInputStore(CThread* thread);
  int32_t MoveToInputStore(const char* path, int32_t copy);
  bool IsMailboxIncluded(const char* mailbox);
  bool IsFolderIncluded(const char* folder);
  bool IsEmailIncluded(CEmail& email);

  // --- Retrieval (archiver_retrieval.cpp) --------------------------------------------
  // Blocking: runs on the caller's thread (a background task, the export thread).
  int32_t RunArchiveQuery(const ArchiveQuery& query, CUser* user, CStr& out);
  int32_t GetArchivedEmailRecord(const char* reference, CByteStream& stream, int32_t writeHeader);
  // On the main loop: an e-mail fetched on another thread becomes an e-mail of the
  // Process store and goes to the pipeline's direct path. Resend: to target (null: its
  // own recipients, filtered to local ones unless archiver:resendexternal); ToUser: to
  // the primary address of the user (empty name: its own recipients). Forward: to the
  // "address" of the request (addressGiven false when it had none), from the
  // administrator. Each answers 1 when the e-mail was stored for delivery.
  int32_t ResendArchivedEmail(const char* verb, const char* reference, const ArchivedEmail& fetched,
                              const char* target);
  int32_t ResendArchivedEmailToUser(const char* verb, const char* reference, const ArchivedEmail& fetched,
                                    const char* userName);
  int32_t ForwardArchivedEmail(const char* reference, const ArchivedEmail& fetched, const char* address,
                               bool addressGiven);

  // --- Admin verbs (archiver_commands.cpp) -------------------------------------------
  int32_t HandleCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                        CStr& reply) override;
  int32_t HandleReplyCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                             CServiceReply& reply) override;

  CEmailStore* GetInputStore() const { return inputStore.get(); }
  CEmailStore* GetQueueStore() const { return queueStore.get(); }
  CExportThread* GetExporter() const { return exporter.get(); }

  int32_t smtpArchiving = 0;
  int32_t smtpInbound = 0;
  int32_t smtpOutbound = 1;
  int32_t smtpInternal = 0;
  int32_t deleteAfterArchiving = 0;
  int32_t resendExternal = 0;
  CStr resendSubjectTag;
  int32_t flushPauseMs = 0;
  TimeValue statFileTime = 0;
  CStr exportRoot;

 private:
  // Configure's steps.
  void OpenStores();
  void ReadSwitches(CConfig& configuration, CXMLNode* schemaRoot);
  // Process's steps: whether the e-mail is to be archived, and the archiving itself.
  bool ShouldArchive(CEmail& email);
  // false when the Input store did not take the copy.
  bool ArchiveEmail(CEmail& email);
  void WriteStatFileOnce();
  // Queues the paths, lowering the Queue store's count by their number.
  int32_t QueueBatch(const CSZList& paths);
  // Sends a status request when the last status is old.
  void AskForStatus();
  // The admin verbs that answer through a background task (archiver_commands.cpp).
  int32_t StartTask(CServiceReply& reply, std::function<int32_t(CStr&)> work,
                    std::function<int32_t(int32_t, CStr&)> finish);
  int32_t HandleExportQueryList(CHTTPRequest* request, CServiceReply& reply);
  int32_t HandleExportGetEmail(CHTTPRequest* request, CServiceReply& reply);
  int32_t HandleExportResend(CHTTPRequest* request, CServiceReply& reply, bool forward);
  int32_t HandleStoreStatistics(CHTTPRequest* request, CServiceReply& reply);
  int32_t HandleExport(CHTTPRequest* request, CStr& reply);
  int32_t HandleJournalEnable(CHTTPRequest* request, CStr& reply);
  // A fetched e-mail as a new e-mail of the Process store named name; null (logged with
  // verb and reference) when it could not be made.
  std::unique_ptr<CEmail> RecreateEmail(const char* verb, const char* reference, const char* name,
                                        const ArchivedEmail& fetched);
  // "<prefix><hex of the reference>_<hex now><hex random>".
  static CStr MakeItemName(const char* prefix, const char* reference);
  // Deletes the e-mail from the Process store.
  void Discard(std::unique_ptr<CEmail> email);

  std::unique_ptr<CEmailStore> inputStore;
  std::unique_ptr<CEmailStore> queueStore;
  CArchiveRestrictions restrictions;
  std::unique_ptr<CExportThread> exporter;
  CCriticalSection storeLock;
  CCriticalSection restrictionLock;
};

#endif  // MAILSERVER_ARCHIVE_ARCHIVER_H
