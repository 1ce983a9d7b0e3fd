// CArchiveClient: the base of the e-mail processes that hand files to the archive index
// service kovra over HTTP (the archiver with e-mail files, the attachment process with
// attachment XML files). It owns the service's endpoint, a multiplexed HTTP client
// ("KovraClient") that carries the "add" requests, the state read from the service's
// replies, the archived counter, and the finding, starting and configuring of a local
// service.
//
// Interface:
//   QueueFiles(endpoint, paths) -> 1 when at least one request went to the HTTP client:
//     a local service gets "file=<path>&" entries and moves the files into its queue; a
//     remote one gets the files as multipart uploads of about 1 MB per request;
//   BuildQueueJobs(endpoint, paths, jobs): the "add" requests QueueFiles sends, made but
//     not sent (the archiver's hand-over thread sends them on a client of its own);
//   ApplyReply(job, body) -> 1 when the job's reply says the service is ready (it then
//     also took the queue length and free disk space from the reply's start tag);
//   ReadArchiveReply(body) -> what a reply says; ApplyReplyState(reply) -> ApplyReply's
//     answer for a reply read elsewhere (the state fields it sets, no requeue);
//   RegisterStatistics: the "XmlArchived" or "EmailVaultArchived" counter;
//   Configure(configuration, schema, section) -> 1: endpoint, nice level and data folder;
//     the first time, a local service is found or installed from the program folder and
//     started, both ports are tested, and the service's settings are pushed to it; settings
//     that a local service could not take yet (it was still starting) wait in
//     pendingSettings for the first ready reply (the archiver's hand-over pushes them);
//   PushServiceSettings(endpoint, data folder, nice) -> true once the service at the
//     endpoint's admin port took them (blocking; any thread); TakeServiceSettings(data
//     folder, nice): they are the service's now (the main loop's record of them);
//   StopService: a local service is told to stop ("kovra -stop");
//   GetHTTPClient: the application drives it on its main loop; requests made on other
//     threads reach it through its hand-over list (archive_http_client.h).
//
// The reply fields are written on the main-loop thread and read by the archiver's
// readiness test on its import threads, which accepts a stale value: they are atomic.
#ifndef MAILSERVER_APP_ARCHIVE_CLIENT_ARCHIVE_CLIENT_H
#define MAILSERVER_APP_ARCHIVE_CLIENT_ARCHIVE_CLIENT_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/app/archive_client/archive_http_client.h"
#include "mailserver/app/archive_client/archive_store_endpoint.h"
#include "mailserver/app/email_process.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CArchiveQueueJob;
class CHTTPJob;
class CServiceControl;
class CServiceManager;
class CStatCounter;
class CSZList;

inline constexpr char kArchiveServiceName[] = "kovra";
inline constexpr char kArchiveServiceOldName[] = "vaultkovra";
inline constexpr char kArchiveClientName[] = "KovraClient";
// A remote "add" request is sent once its files pass this many bytes.
inline constexpr int64_t kArchiveUploadBatchBytes = 1048576;
inline constexpr double kArchiveInitialDiskSpaceKB = 524288000.0;
inline constexpr int32_t kArchiveDefaultNice = 50;
inline constexpr int32_t kArchiveClientRetries = 3;
inline constexpr int32_t kArchiveClientRetrySeconds = 120;

// The settings of a local service that a configuration could not push to it yet.
struct ArchiveServiceSettings {
  bool pending = false;
  std::string dataFolder;
  int32_t nice = 0;
};

// What one reply of the service says (see ApplyReply).
struct ArchiveReplyState {
  bool answered = false;  // the body holds a "<response" start tag
  int32_t ready = -1;     // 1 ready, 0 "Initializing", -1 the tag does not end
  bool refused = false;   // status="error": the files were not taken
  bool hasQueue = false;
  int32_t queue = 0;
  bool hasDiskSpace = false;
  double diskSpace = 0;
};

ArchiveReplyState ReadArchiveReply(const CStr& body);

class CArchiveClient : public CEmailProcess {
 public:
  CArchiveClient(const char* displayName, const char* keyName);
  ~CArchiveClient() override;

  int32_t QueueFiles(const CArchiveStoreEndpoint& target, const CSZList& paths);
  void BuildQueueJobs(const CArchiveStoreEndpoint& target, const CSZList& paths,
                      std::vector<std::unique_ptr<CArchiveQueueJob>>& jobs);
  int32_t ApplyReply(CHTTPJob& job, CStr& body);
  int32_t ApplyReplyState(const ArchiveReplyState& reply);
  void RegisterStatistics() override;
  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  void Stop() override { StopService(); }
  void StopService();
  bool PushServiceSettings(const CArchiveStoreEndpoint& target, const char* newDataFolder, int32_t newNice);
  void TakeServiceSettings(const char* newDataFolder, int32_t newNice);
  int32_t FindOrInstallService(CServiceManager& manager, const char* serviceName,
                               std::unique_ptr<CServiceControl>& control);

  CHTTPClient* GetHTTPClient() const { return httpClient.get(); }
  const CArchiveStoreEndpoint& GetEndpoint() const { return endpoint; }

  // The service's state from its replies: written on the main loop, read by the
  // archiver's import threads too.
  std::atomic<int32_t> queueLength{0};
  std::atomic<double> diskSpace{kArchiveInitialDiskSpaceKB};
  std::atomic<TimeValue> lastStatusTime{0};
  int32_t niceLevel = kArchiveDefaultNice;
  CStr archiveRoot;
  CStr dataFolder;
  std::atomic<int32_t> storeReady{0};
  int32_t serviceLocated = 0;
  CStatCounter* archivedCounter = nullptr;  // borrowed from the statistics set
  const char* indexWord;
  ArchiveServiceSettings pendingSettings;

 protected:
  void LogLine(int32_t kind, int32_t level, const char* format, ...) QZV_PRINTF_FORMAT(4, 5);

  CArchiveStoreEndpoint endpoint;
  // Jobs go in through Submit: importer and export threads queue files too.
  std::unique_ptr<CArchiveHTTPClient> httpClient;

 private:
  void BuildLocalJob(const CArchiveStoreEndpoint& target, const CSZList& paths,
                     std::vector<std::unique_ptr<CArchiveQueueJob>>& jobs);
  void BuildRemoteJobs(const CArchiveStoreEndpoint& target, const CSZList& paths,
                       std::vector<std::unique_ptr<CArchiveQueueJob>>& jobs);
  // The configuration steps.
  void CheckLocalService();
  void CheckRemoteService();
  int32_t TestPorts();
  int32_t TestPort(int32_t port, const char* name);
};

#endif  // MAILSERVER_APP_ARCHIVE_CLIENT_ARCHIVE_CLIENT_H
