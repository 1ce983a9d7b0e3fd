// A file answered as an HTTP response: conditional requests, byte ranges, the content
// type from the MIME table, and the body streamed from disk by a CFileSendTask.
//
// Interface:
//   SHTTPFileRequest         what of the request matters: the method and the values of
//                            the Range, If-Range, If-Modified-Since, If-None-Match and
//                            If-Match headers (null when absent);
//   FileRequestOf(request)   those read from a received CHTTPRequest (the pointers are
//                            the request's and live until its next Load or Reset);
//   IsFileNotModified(request, modified, now)  whether the 304 rule below holds for a
//                            file last modified at `modified` (for files answered from
//                            memory);
//   WriteHTTPFileResponse(response, request, path, contentType, cacheable, minorVersion,
//       close, entityTag, headLines) -> HTTP status: writes the whole response into the
//       send buffer and, when a body follows, attaches the task that streams it.
//       contentType null takes the MIME table's type of the path's extension. The request
//       is an SHTTPFileRequest or a CHTTPRequest. With entityTag set the answer carries
//       the file's entity tag (http_entity_tag.h) and the entity-tag conditions below
//       count. headLines (null: none) are head lines of the caller's that every answer
//       but the 404 carries.
//
// Answers:
//   404  the path cannot be opened or is no regular file (the error page as body);
//   412  (entity tags on) an If-Match that does not name the file's tag: no body;
//   304  (entity tags on) GET or HEAD with an If-None-Match that names it (weakly);
//        another method gets 412;
//   304  GET or HEAD with an If-Modified-Since date (valid, not in the future, no
//        If-None-Match beside it) at or after the file's modification time: no body;
//   416  GET whose ranges all lie past the end: "Content-Range: bytes */<size>";
//   206  GET with satisfiable ranges: one range, or multipart/byteranges for several;
//   200  everything else: the whole file, "Accept-Ranges: bytes". HEAD gets the head of
//        the 200 answer without the body.
// A Range header is used only with GET; an invalid one is ignored (200). With If-Range
// the ranges count only when its value is an HTTP date equal to the file's modification
// time, and that time lies before now (a time in the current second is no safe
// validator), or, with entity tags on, the file's tag (strong comparison); without them
// an entity tag never matches.
//
// Security: the path is opened as given. Confining it to what this client may read is
// the caller's job (the web area's folder check, the store's own data paths) and must be
// done before the call; nothing here takes a path from the request. Only regular files
// are served. Header values from the request are only parsed, never copied into the
// response.
#ifndef SHARED_WEB_HTTP_HTTP_FILE_RESPONSE_H
#define SHARED_WEB_HTTP_HTTP_FILE_RESPONSE_H

#include <cstdint>

#include "shared/base/time/time_value.h"

class CHTTPRequest;
class CSendBuffer;

struct SHTTPFileRequest {
  const char* method = "GET";
  const char* range = nullptr;
  const char* ifRange = nullptr;
  const char* ifModifiedSince = nullptr;
  const char* ifNoneMatch = nullptr;
  const char* ifMatch = nullptr;
};

SHTTPFileRequest FileRequestOf(CHTTPRequest& request);
bool IsFileNotModified(const SHTTPFileRequest& request, TimeValue modified, TimeValue now);

int32_t WriteHTTPFileResponse(CSendBuffer& response, const SHTTPFileRequest& request,
                              const char* path, const char* contentType, int32_t cacheable,
                              int32_t minorVersion, int32_t close, bool entityTag = false,
                              const char* headLines = nullptr);
int32_t WriteHTTPFileResponse(CSendBuffer& response, CHTTPRequest& request, const char* path,
                              const char* contentType, int32_t cacheable, int32_t minorVersion,
                              int32_t close, bool entityTag = false, const char* headLines = nullptr);

#endif  // SHARED_WEB_HTTP_HTTP_FILE_RESPONSE_H
