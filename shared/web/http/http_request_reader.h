// CHTTPRequestReader: collects one HTTP/1.x request (RFC 9112) from the bytes a
// connection receives, in whatever pieces they arrive, and frames its body.
//
// Interface:
//   Feed(count, bytes)   takes the bytes that belong to the current request from the
//                        start of bytes and answers how many it took; the rest (a
//                        pipelined next request) stays with the caller. Takes nothing
//                        once the request is complete or refused.
//   GetState             kHead (waiting for the end of the head), kBody, kComplete,
//                        kFailed; GetRefusalStatus tells the status to answer a refused
//                        request with (400, 413, 414, 431, 500, 501, 505), after which
//                        the connection is closed.
//   HasStarted           whether any byte of a request has arrived (an idle connection
//                        has none).
//   GetFacts             the head's framing facts (http_head_check.h), from kBody on:
//                        keepAlive tells whether the connection may take another request,
//                        expectsContinue whether the client waits for "100 Continue"
//                        before it sends the body.
//   GetRequestText, GetHeadLength, TakeBodyFile  the complete request, for
//                        CHTTPRequest::Load: the head, followed by the body when it is
//                        held in memory (plain or de-chunked, up to limits.bodyMemoryBytes);
//                        a multipart/form-data body, and any other body past that
//                        buffer, goes to a CHTTPBodyFile in the temp folder instead.
//   Reset                for the next request on the connection.
//   SetHoldBody(true)    stops Feed at the end of each head (state kBody, nothing of the
//                        body taken) until AdmitBody: the server first decides whether
//                        to accept the request at all (IsBodyHeld tells it is waiting).
//   AdmitBody(wanted)    the server's word on a held head: of the body of a request
//                        nobody can be known to want (no session or login checked on its
//                        head) at most limits.bodyMemoryBytes are kept; a longer one is
//                        read to its end without being kept and then refused 413, so that
//                        a client that reads no answer before it has sent its body hears
//                        it rather than a reset; a wanted body that goes to disk must
//                        fit the room left for all bodies (507 from the Content-Length
//                        when it says so, else at the byte that passes).
//
// Driving it, per connection (one reader and one CHTTPRequest, both set up with the
// limits of ReadHTTPRequestLimits and the temp folder the server created and emptied):
//   1. On received bytes: used = Feed(n, bytes); drop the used bytes from the receive
//      buffer and keep the rest (they are the next request's).
//   2. kHead: wait; a time-out with !HasStarted() is an idle connection, closed without
//      an answer. kBody: when GetFacts().expectsContinue, send "HTTP/1.1 100 Continue"
//      CR LF CR LF once before waiting for the body.
//   3. kFailed: answer GetRefusalStatus() with "Connection: close" and close once sent;
//      feed nothing more.
//   4. kComplete: body = TakeBodyFile(); request.Load(tls, peer, GetHeadLength(),
//      &GetRequestText(), &body); dispatch. The request text belongs to the reader and
//      must stay unchanged while the request is in use.
//   5. Once the response is sent: request.Reset() (deletes the uploads), then close when
//      !GetFacts().keepAlive, the response said close or the peer has closed; otherwise
//      Reset() and go to 1 with the bytes kept from the last Feed before reading more.
//
// Framing: the head ends at the first CR LF CR LF; empty lines before the request line
// are skipped; a line of the head that ends in a bare LF is refused (400). The body length comes from the head alone (CheckHTTPRequestHead):
// Content-Length, or the chunked coding up to its zero-size chunk and trailer section;
// without either the body is empty.
//
// Security: every byte a client sends is bounded before it is stored: the head by
// limits.maxHeadBytes (414 when the request line alone is longer, else 431), a body in
// memory or spooled by limits.maxBodyBytes and a multipart body on disk by limits.maxUploadBytes
// (413, refused from the Content-Length before any body byte is read when it says so).
// What all requests' bodies keep on disk together is bounded (http_body_spool.h; 507).
// Nothing is allocated ahead from what a header claims.
#ifndef SHARED_WEB_HTTP_HTTP_REQUEST_READER_H
#define SHARED_WEB_HTTP_HTTP_REQUEST_READER_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/web/http/http_body_file.h"
#include "shared/web/http/http_chunked_decoder.h"
#include "shared/web/http/http_head_check.h"
#include "shared/web/http/http_request_limits.h"

class CHTTPRequestReader {
 public:
  enum class State { kHead, kBody, kComplete, kFailed };

  explicit CHTTPRequestReader(const CHTTPRequestLimits& limits = CHTTPRequestLimits(),
                              const char* tempFolder = kHTTPTempFolder);
  CHTTPRequestReader(const CHTTPRequestReader&) = delete;
  CHTTPRequestReader& operator=(const CHTTPRequestReader&) = delete;

  // Take effect from the next request on.
  void SetLimits(const CHTTPRequestLimits& newLimits) { limits = newLimits; }
  void SetTempFolder(const char* folder) { tempFolder.AssignCString(folder); }

  int32_t Feed(int32_t count, const char* bytes);
  void SetHoldBody(bool hold) { holdBody = hold; }
  bool IsBodyHeld() const { return bodyHeld; }
  void AdmitBody(bool wanted);

  State GetState() const { return state; }
  int32_t GetRefusalStatus() const { return refusalStatus; }
  bool HasStarted() const { return state != State::kHead || requestText.GetLength() > 0; }
  const CHTTPHeadFacts& GetFacts() const { return facts; }

  CStr& GetRequestText() { return requestText; }
  int32_t GetHeadLength() const { return headLength; }
  std::unique_ptr<CHTTPBodyFile> TakeBodyFile() { return std::move(bodyFile); }

  void Reset();

 private:
  int32_t FeedHead(int32_t count, const char* bytes);
  int32_t FeedBody(int32_t count, const char* bytes);
  void StartBody();
  // 0, or the status to refuse the request with.
  int32_t StoreBody(int32_t count, const char* bytes);
  // Forgets what was kept of a body past keepLimit; the rest is read and dropped.
  void DropBody();
  // The body's end: the request is complete, or refused 413 when its body was dropped.
  void EndBody();
  // Moves the body so far from the request text into a new body file, where the rest
  // goes; 0, or the status to refuse the request with.
  int32_t SpoolBody(bool formData);
  // Appends to the body file: 0, or the status to refuse the request with.
  int32_t WriteToFile(int32_t count, const char* bytes);
  // Whether a body of the head's Content-Length goes to a file.
  bool GoesToFile() const;
  void Refuse(int32_t status);

  CHTTPRequestLimits limits;
  CStr tempFolder;
  State state = State::kHead;
  int32_t refusalStatus = 0;
  int32_t skippedLineEnds = 0;  // CR and LF bytes skipped before the request line
  CStr requestText;
  int32_t headLength = 0;
  CHTTPHeadFacts facts;
  int64_t bodyRemaining = 0;  // of a Content-Length body
  int64_t keepLimit = 0;      // what of this request's body may be kept
  int64_t bodyBytes = 0;      // of the body so far (decoded)
  bool bodyDropped = false;   // past keepLimit: read on and dropped
  CHTTPChunkedDecoder chunked;
  // Made with the first body byte, so that a request refused on its head leaves nothing
  // in the temp folder.
  std::unique_ptr<CHTTPBodyFile> bodyFile;
  bool holdBody = false;
  bool bodyHeld = false;
};

#endif  // SHARED_WEB_HTTP_HTTP_REQUEST_READER_H
