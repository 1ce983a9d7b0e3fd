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
//   Process(store, e-mail): the e-mail (or null after archiver:blackholesmtp); an e-mail
//     whose copy the Input store cannot take (a full disk) is deferred: it goes back to
//     the In store and is archived on a later try, and IsReadyFor holds back every
//     e-mail that would be copied (and every journal report) for
//     kArchiverCopyRetrySeconds after such a failure, so that none goes on without its
//     copy and the folder is not tried with each e-mail; the others go on at once;
//   FlushInputStore(thread) -> 1 when files moved to the Queue store were handed on
//     (at most 512 per call); MoveInputBatch(thread, paths) is its move;
//   RequeueForIndex(): every file of the Queue folder is queued again, 512 per request;
//   QueueBatch(paths), ListQueueFolder(out), PostHandOverReply(reply),
//     PostHandOverTaken(count), PostServiceSettingsTaken(data folder, nice): what the
//     hand-over thread (archive_hand_over.h) uses;
//   SetWriterPool(pool): the pool that completes the copies into the Input store;
//   IsReadyForImport() -> 1 while the service keeps up (back-pressure for importers);
//   MoveToInputStore(path, copy) -> 1 when the file was moved (or copied) into Input;
//   the mail importers chosen by archiver:radioexchange and archiver:pstscanenable
//     (archiver_importers.cpp) feed the Input store from their own threads;
//   IsMailboxIncluded, IsFolderIncluded, IsEmailIncluded: the restrictions, locked;
//   retrieval and admin verbs: archiver_retrieval.cpp and archiver_commands.cpp.
//
// The hand-over: Process only begins the copy of an e-mail into the Input store (its
// commit goes to the writer pool) and tells the hand-over thread, which moves the copies
// into the Queue store and sends them to kovra; kovra's replies are applied on the main
// loop. Nothing on the main loop waits for kovra or for the disk.
//
// Durability: the e-mail passed on carries the copy's commit as the one its next move
// must follow, so the file it came from leaves only once the copy is in place; a kill
// before that leaves the e-mail where the pipeline takes it up again. A file leaves the
// Queue folder only when kovra takes it (it moves the file into its own queue); a file
// still there is sent again after a ready reply, after kovra was away, and at each
// configuration, and kovra keeps one e-mail of a Message-ID, so every archived e-mail is
// indexed once.
// The two stores are not indexed: their files are only passing through, and rows of
// files that kovra moves away would stay behind in the store index.
//
// Concurrency: Process and the replies run on the main loop, the hand-over, importers and
// the admin verbs' background tasks on their own threads. storeLock guards the two
// stores' folders (each move of a flush, the listing of the Queue folder, the opening);
// flushLock one walk of the Input store at a time, whose pauses run without storeLock.
// Process adds to the Input store through the store's own lock only, so the main loop
// never waits behind a flush. restrictionLock guards the restriction lists (taken after
// storeLock).
#ifndef MAILSERVER_ARCHIVE_ARCHIVER_H
#define MAILSERVER_ARCHIVE_ARCHIVER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mailserver/app/archive_client/archive_client.h"
#include "mailserver/archive/archive_restrictions.h"
#include "mailserver/archive/import/import_target.h"
#include "shared/base/threads/critical_section.h"

class CArchiveHandOver;
class CArchiveWebArea;
class CByteStream;
class CExportThread;
class CMailboxImporter;
class CMailRoot;
class CPSTScanImporter;
class CServiceReply;
class CStoreWriterPool;
class CThread;
class CUser;
class CWebUIServer;
struct ArchiveQuery;
struct ArchivedEmail;

inline constexpr char kArchiverDisplayName[] = "Archiver";
inline constexpr char kArchiverKeyName[] = "archiver";
inline constexpr char kArchiverInputStoreName[] = "Input";
// After a copy into the Input store failed, e-mails wait this long before the next try.
inline constexpr int32_t kArchiverCopyRetrySeconds = 5;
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
// Headers of e-mails that the archiver or the server made; the importers drop them.
inline constexpr char kArchiverHeader[] = "X-BrindlowArchiver:";
inline constexpr char kAutoGeneratedHeader[] = "X-QZV-AutoGenerated:";
inline constexpr int32_t kArchiverImporterStartDelayMs = 5000;

class CArchiver : public CArchiveClient, public CImportTarget {
 public:
  CArchiver();
  ~CArchiver() override;

  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  void Stop() override;
  std::unique_ptr<CLogFile> CreateLog() override;
  int64_t ReportMemory(CStr& items) override;
  int32_t GetStoreCount() override { return 2; }
  CEmailStore* GetStore(int32_t index) override;

  int32_t IsReadyFor(CEmail& email) override;
  CEmail* Process(CEmailStore* store, CEmail* email) override;
  virtual void RequeueForIndex();
  CLogFile* GetImportLog() override { return GetLog(); }
  int32_t IsReadyForImport() override;
  int32_t FlushInputStore(CThread* thread) override;
  int32_t MoveToInputStore(const char* path, int32_t copy) override;
  bool IsMailboxIncluded(const char* mailbox) override;
  bool IsFolderIncluded(const char* folder) override;
  bool IsEmailIncluded(CEmail& email) override;
  void CopyRestrictionLists(CImportRestrictionLists& out) override;

  // --- The hand-over (archive_hand_over.h) --------------------------------------------
  // Moves up to 512 e-mails of the Input store into the Queue store (stopping early when
  // the thread is asked to stop), adding the paths of those moved; answers how many it
  // walked.
  int32_t MoveInputBatch(CThread* thread, CSZList& paths);
  // Hands the paths to the hand-over thread, lowering the Queue store's count by their
  // number; 1 when it took any.
  int32_t QueueBatch(const CSZList& paths);
  void ListQueueFolder(CSZList& out);
  // On the main loop, later: a reply of kovra applied; files kovra took counted.
  void PostHandOverReply(const ArchiveReplyState& reply);
  void PostHandOverTaken(int64_t count);
  void PostServiceSettingsTaken(const std::string& newDataFolder, int32_t newNice);
  void SetWriterPool(CStoreWriterPool* pool);
  CArchiveHandOver* GetHandOver() const { return handOver.get(); }

  // --- Retrieval (archiver_retrieval.cpp) --------------------------------------------
  // On the main loop: the URL of a search of the archive index service, narrowed to the
  // user's own addresses when a user is given (false for a user without archive review
  // rights); conditions receives the search in words, for the log.
  bool PrepareArchiveQuery(const ArchiveQuery& query, CUser* user, CStr& url, CStr& conditions);
  // On the main loop: the archive client key that the searches carry, so that the archive
  // index service tells them from those of other processes at this address (read, or made,
  // at the first call; empty when it can be neither).
  const std::string& GetClientKey();
  // On the main loop, once a prepared search ended (answered false: no reply, status the
  // HTTP status): logs a failure, or at debug level a reply that is not XML.
  void ReportArchiveQuery(const char* conditions, int32_t status, bool answered, const CStr& body);
  // Blocking: runs on the caller's thread (a background task, the export thread).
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
  CMailboxImporter* GetMailboxImporter() const { return mailboxImporter.get(); }
  CPSTScanImporter* GetPSTScanImporter() const { return pstScanImporter.get(); }
  // The web UI server the archive pages join (archiver:webuienable); set by the application.
  void SetWebInterface(CWebUIServer* server) { webInterface = server; }
  CArchiveWebArea* GetWebArea() const { return webArea; }

  int32_t smtpArchiving = 0;
  int32_t smtpInbound = 0;
  int32_t smtpOutbound = 1;
  int32_t smtpInternal = 0;
  int32_t deleteAfterArchiving = 0;
  int32_t resendExternal = 0;
  CStr resendSubjectTag;
  int32_t flushPauseMs = 0;
  TimeValue statFileTime = 0;
  // Until then e-mails wait in the In store: a copy could not be written just before.
  TimeValue copyRetryTime = 0;
  CStr exportRoot;
  // How long a newly made importer waits before its first step.
  int32_t importerStartDelayMs = kArchiverImporterStartDelayMs;
  // The server's mailboxes, imported with archiver:radioexchange "brindlow"; null when
  // the server keeps none.
  CMailRoot* mailRoot = nullptr;
  // The version a new Exchange importer assumes under a forced presence, where the
  // registry tells none (Exchange 2010).
  int32_t exchangeVersion = 4;
  // The PST extractor a new PST scan importer runs.
  CStr pstExtractor{"readpst"};

 private:
  // The importers chosen by the settings (archiver_importers.cpp); called without the
  // store and restriction locks, since replacing an importer waits for its thread,
  // which may be waiting for those locks.
  void ConfigureImporters(CConfig& configuration, CXMLNode* schemaRoot);
  void ConfigureMailboxImporter(CConfig& configuration, CXMLNode* schemaRoot);
  void ConfigurePSTScanImporter(CConfig& configuration, CXMLNode* schemaRoot);
  void WritePSTScanConfigFile(int32_t restrictFlag);
  // The "exchange" source: false when the importer was deleted (Exchange missing, or its
  // PST export cannot work).
  bool ConfigureExchangeImporter(CConfig& configuration, CXMLNode* schemaRoot, bool& created);
  // The archive pages: registered with the web UI server once they are switched on.
  void ConfigureWebArea(CConfig& configuration, CXMLNode* schemaRoot);
  // The current mailbox importer when it has the object name, else a new one (made by
  // make, owned by the archiver, the old one stopped first).
  CMailboxImporter* KeepOrCreate(const char* objectName, std::unique_ptr<CMailboxImporter> (*make)(), bool& created);
  void StopImporters();
  // Ends the hand-over thread (the object stays: importers may still hand it files).
  void StopHandOver();
  bool PassesFolderWriteTest(const char* folder, const char* writeFailure, const char* deleteFailure);
  // Configure's steps under the store and restriction locks.
  int32_t ConfigureLocked(CConfig& configuration, CXMLNode* schemaRoot, const char* section);
  void OpenStores();
  void ReadSwitches(CConfig& configuration, CXMLNode* schemaRoot);
  // Process's steps: whether the e-mail is to be archived (logSkips: log why not), and
  // the archiving itself.
  bool ShouldArchive(CEmail& email, bool logSkips);
  // Begins the copy of archived into the Input store; passedOn (the e-mail the process
  // passes on) is made to follow its commit. false when the Input store did not take it.
  bool ArchiveEmail(CEmail& archived, CEmail& passedOn);
  void WriteStatFileOnce();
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
  std::mutex flushLock;
  CCriticalSection restrictionLock;
  // Declared after the stores: each importer's thread reaches them until it ends.
  std::unique_ptr<CMailboxImporter> mailboxImporter;
  std::unique_ptr<CPSTScanImporter> pstScanImporter;
  CWebUIServer* webInterface = nullptr;  // not owned
  CArchiveWebArea* webArea = nullptr;    // the web interface's once registered
  std::string clientKey;                 // GetClientKey's; never logged
  // Reaches the stores and locks above until it has ended; started by the first
  // configuration.
  std::unique_ptr<CArchiveHandOver> handOver;
  bool handOverStarted = false;
};

#endif  // MAILSERVER_ARCHIVE_ARCHIVER_H
