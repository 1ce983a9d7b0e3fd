// CHTTPClientConnection: one connection of the multiplexed HTTP client. It takes a job,
// connects to its server (plain or TLS), sends the request piece by piece, reads the
// response head, stores the body in the job's response file, follows redirects and hands
// the outcome back to its client.
//
// Interface: SetJob(job); GetJob; the client connection's operations (CreateStateMachine,
// HandleState, OnState, ReadResponse, OnResponse, NotifyOwner, OnTerminate); FinishJob
// (redirected), FollowRedirect (url, status), ReleaseJob, IsResponseComplete.
//
// States: 1 connect (then 2, on failure 5), 2 send the request and read the response
// (then 6), 5 connection failed (then 6), 6 disconnect. One job per connection: the
// connection ends after each response.
//
// Security: the response is the server's input. The head is bounded by the connection's
// maximum response size; a head without an HTTP status line fails the transfer; the body
// is written only up to its Content-Length and up to the client's response size limit,
// chunk sizes are read as at most eight hexadecimal digits, and a body cut short of its
// length or of its last chunk is a failed transfer, not a response. A redirect to another
// endpoint (host, port or TLS) carries no cookies and no Authorization.
#ifndef SHARED_WEB_CLIENT_HTTP_CLIENT_CONNECTION_H
#define SHARED_WEB_CLIENT_HTTP_CLIENT_CONNECTION_H

#include <cstdint>
#include <memory>

#include "shared/base/streams/file_stream.h"
#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/client_connection.h"

class CHTTPClient;
class CHTTPJob;

class CHTTPClientConnection : public CClientConnection {
 public:
  enum : int32_t { kConnect = 1, kRequest = 2, kFailed = 5, kDisconnect = 6 };
  static constexpr int32_t kStateTimeoutSeconds = 60;
  static constexpr int32_t kMaxRedirects = 3;

  CHTTPClientConnection();
  ~CHTTPClientConnection() override;

  void CreateStateMachine() override;
  int32_t GetProtocolKind() override { return 4; }
  const char* GetProtocolName() override { return "HTTP"; }
  void GetStatusText(CStr& out) override;
  void NotifyOwner(int32_t code) override;
  void OnTerminate() override;
  int32_t HandleState(CState* state) override;
  int32_t OnState(CState* state) override;
  int32_t ReadResponse(CState* state, int32_t* code, CStr* text) override;
  int32_t OnResponse(CState* state, int32_t code, const CStr& text) override;

  void SetJob(CHTTPJob* newJob);
  CHTTPJob* GetJob() const { return job; }
  CHTTPJob** JobSlot() { return &job; }
  int32_t FinishJob(bool redirected);
  int32_t FollowRedirect(const char* target, int32_t redirectStatus);
  void ReleaseJob();
  // Whether what arrived is a whole response: a head, and the body up to its length or
  // its last chunk (or up to the close, when it has neither).
  bool IsResponseComplete() const;

  int32_t status = -4;
  int32_t headParsed = 0;
  CStr refreshURL;
  int64_t contentLength = -1;
  int32_t chunked = 0;
  CStr chunkBuffer;
  std::unique_ptr<CFileStream> responseFile;

 private:
  CHTTPClient* Client() const;
  // 1 when the response is complete, 0 while more is expected, -1 when it is unusable.
  int32_t ParseHead();
  int32_t SaveResponse(int32_t count, const char* bytes);
  int32_t SaveChunked(int32_t count, const char* bytes);
  int32_t StoreBody(int32_t count, const char* bytes);
  bool OpenResponseFile();
  void ClearJobLink();
  void FailTransfer(int32_t code, const char* text);

  CHTTPJob* job = nullptr;
  int64_t storedBytes = 0;
  bool bodyComplete = false;
  bool chunkTrailers = false;
  bool tooLarge = false;
  bool ownsResponseFileName = false;
};

#endif  // SHARED_WEB_CLIENT_HTTP_CLIENT_CONNECTION_H
