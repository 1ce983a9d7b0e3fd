// CHTTPJob: one HTTP request queued on the multiplexed HTTP client, with its upload
// parts (CHTTPUploadFileOp), the stored response and the hooks and callback events that
// tell its owner how it went.
//
// Interface:
//   CHTTPJob(owner, url, name, fileName)  a job for the url (http://, https://, webcal://;
//     a text without a scheme starts with the host); name is the base of the default
//     response file ("tmp_<hash>_<n>" when empty); fileName, when given, is where the
//     response goes;
//   SetURL, GetURL, SetMethod; AddOp(new CHTTPUploadFileOp(path)) adds an upload part;
//   FormatRequest(out) -> 1 while more request bytes are to come;
//   ReadResponseFile(out) -> 1 when the stored response (up to 8 MB) was read;
//   the hooks DataStoredHook, CompletedHook, FailedHook(kind, error, text) and
//   NotifyEvent16's Event16Hook, for subclasses;
//   OnData / OnComplete / OnFailed / NotifyEvent16 run a hook and tell the callback.
//
// Uploads: a job with upload parts is a POST of multipart/form-data (RFC 7578, a boundary
// of its own) sent with chunked transfer coding over HTTP/1.1, each file a part named "file<n>" with its file
// name (the last component of its path); a file that cannot be opened sends an empty
// part. A body stream set on the request without parts is sent with its length.
//
// Responses go to a file: the job's file name when given, else "<name>.tmp" (sanitised,
// made unique) in "temp/httpclient", a folder of mode 0700. Such a temporary response
// lives as long as its job: the owner reads it in its hook or callback, and the job's
// destructor deletes it, so a long-running client does not fill the disk.
#ifndef SHARED_WEB_CLIENT_HTTP_JOB_H
#define SHARED_WEB_CLIENT_HTTP_JOB_H

#include <cstdint>
#include <memory>

#include "shared/base/files/disk_file.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/net/jobs/job.h"
#include "shared/web/client/http_client_request.h"

class CHTTPJob;

// Callback events of an HTTP job.
inline constexpr int32_t kHTTPJobDataStored = 2;
inline constexpr int32_t kHTTPJobCompleted = 4;
inline constexpr int32_t kHTTPJobFailed = 8;
inline constexpr int32_t kHTTPJobEvent16 = 16;

// The status of a job that is to be sent again after a redirect.
inline constexpr int32_t kHTTPJobStatusResend = 5;

// The folder of response files without a name of their own.
inline constexpr const char* kHTTPClientTempFolder = "temp/httpclient";

// The start of the delimiter of the upload parts (the boundary parameter of the
// Content-Type); each job adds random digits, so no uploaded file can hold it by chance
// or by design and end its part early.
inline constexpr const char* kHTTPUploadBoundary = "-------HTTPBoundary";

class CHTTPJobCallback {
 public:
  virtual ~CHTTPJobCallback() = default;
  virtual void OnHTTPJobEvent(int32_t event, CHTTPJob* job) = 0;
};

// An upload part: the path of a file to send.
class CHTTPUploadFileOp : public COp {
 public:
  explicit CHTTPUploadFileOp(const char* filePath) : path(filePath != nullptr ? filePath : "") {}
  CXStr path;
};

class CHTTPJob : public CNetJob<CHTTPJob, COp> {
 public:
  static constexpr int32_t kUploadPiece = 65536;
  static constexpr int32_t kBodyStreamPiece = 1048576;
  static constexpr int64_t kMaxResponseFileRead = 8388608;

  CHTTPJob();
  CHTTPJob(void* jobOwner, const char* newUrl, const char* newName, const char* fileName);
  ~CHTTPJob() override;

  void SetURL(const char* newUrl);
  const CStr& GetURL();
  void SetMethod(const char* text) { request.SetMethod(text); }
  int32_t ReadResponseFile(CStr& out);
  void ResetForResend();
  // Every sending starts from the first byte: a retried or redirected job is sent whole
  // again.
  void PrepareToSend();
  void StoreResult(int64_t length, std::unique_ptr<CFileStream>* stream);
  void OnData();
  void OnComplete();
  void NotifyEvent16();
  void OnFailed(int32_t kind, int32_t failure, const char* text);

  virtual void DataStoredHook() {}
  virtual void CompletedHook() {}
  virtual void Event16Hook() {}
  virtual void FailedHook(int32_t kind, int32_t failure, const char* text) {
    (void)kind;
    (void)failure;
    (void)text;
  }
  virtual int32_t FormatRequest(CStr& out);

  CStr name;
  void* owner = nullptr;
  int32_t formatted = 0;
  CHTTPClientRequest request;
  int32_t redirects = 0;
  std::unique_ptr<CDiskFile> uploadFile;
  CHTTPJobCallback* callback = nullptr;
  CStr url;
  CStr boundary;  // of this job's uploads, made when they are first formatted
  bool ownsResponseFile = false;  // the stored response is a temporary file of the client

 private:
  int32_t FormatUploadPiece(CStr& out);
  // Frames bytes as one chunk of the chunked transfer coding.
  static void AppendChunk(CStr& out, int32_t count, const char* bytes);
  // Closes the part being sent (the file on disk stays).
  void CloseUploadFile() { uploadFile.reset(); }
};

#endif  // SHARED_WEB_CLIENT_HTTP_JOB_H
