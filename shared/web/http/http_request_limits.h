// CHTTPRequestLimits: how much of a received request the server holds, in memory and on
// disk, before it refuses the request; and the folder where request bodies and uploaded
// files are kept while a request is handled.
//
// Interface: the fields below with their defaults; kHTTPTempFolder.
//
// The first three are the settings an administrator may change: the server reads them
// from its own configuration section with ReadHTTPRequestLimits
// (http_request_limits_reader.h); the others bound the work a hostile request can cause
// and are not meant to be tuned.
//
// Security: every limit here is a bound on memory, disk or time that a client controls
// by what it sends; none may be switched off (a value of 0 or less refuses everything
// it bounds).
#ifndef SHARED_WEB_HTTP_HTTP_REQUEST_LIMITS_H
#define SHARED_WEB_HTTP_HTTP_REQUEST_LIMITS_H

#include <cstdint>

// Request bodies past the memory buffer while they arrive, and the files split out of
// multipart bodies, live here (below the program folder, created mode 0700 by the
// server).
inline constexpr const char* kHTTPTempFolder = "./temp/http/";

struct CHTTPRequestLimits {
  // The request line and the header lines with their CR LF ends and the empty line.
  int32_t maxHeadBytes = 64 * 1024;
  // A plain body, or a chunked one after decoding; and the form variables a multipart
  // body yields.
  int32_t maxBodyBytes = 32 * 1024 * 1024;
  // A multipart/form-data body, which goes to a file in the temp folder.
  int64_t maxUploadBytes = int64_t{512} * 1024 * 1024;

  // A plain body is kept in memory up to this many bytes and goes to a file in the temp
  // folder past them, so that what a connection holds in memory while a body arrives
  // stays small whatever the body's length.
  int32_t bodyMemoryBytes = 64 * 1024;
  // A chunk-size line with its extensions, and one trailer line.
  int32_t maxChunkLineBytes = 4096;
  // Query or form variables kept per request; further ones are dropped.
  int32_t maxVariables = 100000;
  // File parts of one multipart body stored as uploaded files; further ones are skipped.
  int32_t maxUploadedFiles = 1000;
  // The header lines of one multipart part.
  int32_t maxPartHeadBytes = 16 * 1024;
};

#endif  // SHARED_WEB_HTTP_HTTP_REQUEST_LIMITS_H
