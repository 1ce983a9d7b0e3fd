// CHTTPClientRequest: the request an HTTP client sends (method, path, version, header
// lines, a body text or stream) and the response it got (status, raw head, body, the
// head's lines and its Set-Cookie values). The blocking web client and the multiplexed
// HTTP jobs share it.
//
// Interface:
//   request: SetPath (trimmed, inner blanks as "%20"), SetMethod, SetVersion, SetHeader /
//     SetHeaderInt / SetContentType (replaces the first line that begins with the name),
//     RemoveHeader, ClearHeaders, AppendBody, SetBody, SetBodyStream, SetDefaultAcceptHeaders,
//     SetIfModifiedSince, Format (the request head, and the body text, as sent);
//   response: ResetResponse, SetStatus, SetResponseHead, NewResponseHead, NewResponseBody,
//     GetResponseHeaders (the head's lines, built once), GetHeaderValue, GetContentLength,
//     GetSetCookies, SetResponseFile;
//   mode bit kResponseToFile: the body goes to responseFileName (HTTP jobs).
//
// Security: the response side is the peer's input. Header values are read from the
// lines of one bounded head; Content-Length is read as a 64-bit decimal and anything
// else (a sign, blanks inside, other characters, an overflow) counts as absent.
#ifndef SHARED_WEB_CLIENT_HTTP_CLIENT_REQUEST_H
#define SHARED_WEB_CLIENT_HTTP_CLIENT_REQUEST_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/base/streams/byte_stream.h"
#include "shared/base/streams/file_stream.h"
#include "shared/base/strings/split_text.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/time_value.h"

class CHTTPClientRequest {
 public:
  static constexpr int32_t kResponseToFile = 1;
  static constexpr int32_t kNoStatus = -4;

  CHTTPClientRequest();
  virtual ~CHTTPClientRequest();
  CHTTPClientRequest(const CHTTPClientRequest&) = delete;
  CHTTPClientRequest& operator=(const CHTTPClientRequest&) = delete;

  // --- The request ---------------------------------------------------------------------
  bool SetPath(const char* text);
  bool SetMethod(const char* text);
  bool SetVersion(const char* text);
  // name may end with ":" (dropped). Always true.
  bool SetHeader(const char* name, const char* value);
  bool SetHeaderInt(const char* name, int64_t number);
  bool SetContentType(const char* value);
  // Removes the first line that begins with name (ASCII case ignored); true when one was.
  bool RemoveHeader(const char* name);
  // The value of the first request header line that begins with name ("Host"), or null.
  const char* GetRequestHeader(const char* name) const;
  bool ClearHeaders();
  void AppendBody(int32_t count, const char* text);
  void AppendBody(const char* text);
  // An empty (or null) text only removes the body.
  void SetBody(const CStr* text);
  // Takes the stream over and clears *stream; closeIt: close it before it is deleted.
  void SetBodyStream(bool closeIt, std::unique_ptr<CByteStream>* stream);
  bool SetDefaultAcceptHeaders();
  void SetIfModifiedSince(TimeValue time);
  // The request head (when there is a path) and the body text.
  void Format(const char* hostValue, CStr& out) const;
  // The body's length when known: the text's, else the stream's; 0 without either.
  int64_t GetBodyLength() const;

  // --- The response --------------------------------------------------------------------
  void ResetResponse();
  void SetStatus(int32_t newStatus, int32_t length, const char* text);
  void SetResponseHead(int32_t length, const char* text);
  CStr* NewResponseHead(int32_t capacity);
  CStr* NewResponseBody();
  // Null without a head.
  CSplitText* GetResponseHeaders();
  // The value after "name:" in the first response line that begins with it (ASCII case
  // ignored; the ":" may be part of name or not), blanks skipped; null when absent.
  const char* GetHeaderValue(const char* name);
  int64_t GetContentLength();
  CSZList* GetSetCookies();
  void SetResponseFile(int64_t length, std::unique_ptr<CFileStream>* stream);

  int32_t mode = 2;
  CStr path;
  std::unique_ptr<CStr> body;
  std::unique_ptr<CByteStream> bodyStream;
  int32_t closeStream = 0;
  CStr method;
  CStr version;
  std::unique_ptr<CSZList> headers;
  int32_t status = kNoStatus;
  CStr statusText;
  std::unique_ptr<CStr> responseHead;
  std::unique_ptr<CStr> responseBody;
  std::unique_ptr<CSplitText> responseHeaders;
  CXStr responseFileName;
  int64_t responseLength = 0;
  std::unique_ptr<CFileStream> responseFile;
  std::unique_ptr<CSZList> setCookies;

 private:
  void DeleteBody();
};

#endif  // SHARED_WEB_CLIENT_HTTP_CLIENT_REQUEST_H
