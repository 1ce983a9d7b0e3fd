// The jobs of the archive client on its HTTP client: CArchiveQueueJob carries one "add"
// request (file paths for a local service, uploads for a remote one) and
// CArchiveStatusJob one status request. Both read the service's reply into the owning
// CArchiveClient when they complete.
//
// Interface:
//   CArchiveQueueJob(owner, url): a POST; AddFileReference(path) appends
//     "file=<URL-encoded path>&" to the body; AddPostedFile(path) adds an upload part;
//     RequeueRemaining(afterFailure) queues again, as a new request, the files of this
//     job that still exist (a local service moves the files it takes, so those left
//     were not taken); CollectRemainingFiles(afterFailure, out) lists them;
//   CArchiveStatusJob(owner, url): a GET; a failure for good is logged.
// Up to 9 retries for a queue job, 3 for a status job.
#ifndef MAILSERVER_APP_ARCHIVE_CLIENT_ARCHIVE_JOBS_H
#define MAILSERVER_APP_ARCHIVE_CLIENT_ARCHIVE_JOBS_H

#include <cstdint>

#include "shared/web/client/http_job.h"

class CArchiveClient;
class CSZList;

inline constexpr int32_t kArchiveQueueJobRetries = 9;
inline constexpr int32_t kArchiveStatusJobRetries = 3;

// One file of a remote "add" request.
class CArchivePostedFile : public CHTTPUploadFileOp {
 public:
  explicit CArchivePostedFile(const char* filePath) : CHTTPUploadFileOp(filePath) {}
};

class CArchiveQueueJob : public CHTTPJob {
 public:
  CArchiveQueueJob(CArchiveClient* client, const char* newUrl);

  void AddFileReference(const char* absolutePath);
  void AddPostedFile(const char* path);
  int32_t GetPostedFileCount() const { return GetOpCount(); }
  void RequeueRemaining(bool afterFailure);
  // The referenced files that still exist, and after a failure the posted ones too.
  void CollectRemainingFiles(bool afterFailure, CSZList& out) const;

  void CompletedHook() override;
  void FailedHook(int32_t kind, int32_t failure, const char* text) override;

  CArchiveClient* archiveClient;

 private:
  void CollectReferencedFiles(CSZList& out) const;
  void CollectPostedFiles(CSZList& out) const;
};

class CArchiveStatusJob : public CHTTPJob {
 public:
  CArchiveStatusJob(CArchiveClient* client, const char* newUrl);

  void CompletedHook() override;
  void FailedHook(int32_t kind, int32_t failure, const char* text) override;

  CArchiveClient* archiveClient;
};

#endif  // MAILSERVER_APP_ARCHIVE_CLIENT_ARCHIVE_JOBS_H
