// ReadHTTPRequestLimits: the request size limits an HTTP server takes from its own
// section of the configuration: "httpheadlimit", "httpbodylimit" and "httpuploadlimit",
// all in KB.
//
// Interface:
//   ReadHTTPRequestLimits(configuration, schemaRoot, sectionUid, limits)
//     reads "<section uid>:httpheadlimit" and the two others into the matching fields of
//     limits. A setting that the schema does not describe keeps the value limits held
//     (CHTTPRequestLimits' defaults: 64 KB, 32 MB, 512 MB); so does a value of 0 or less.
//     The other fields of limits are not settings and stay as they are.
//
// Security: these bound what one client can make the server hold. A value cannot switch
// a limit off or make it refuse everything: 0 or less keeps the previous value, and a
// value above what the request text can hold is cut to a ceiling.
#ifndef SHARED_WEB_HTTP_HTTP_REQUEST_LIMITS_READER_H
#define SHARED_WEB_HTTP_HTTP_REQUEST_LIMITS_READER_H

#include <cstdint>

#include "shared/web/http/http_request_limits.h"

class CConfig;
class CXMLNode;

// The largest values the head and body settings take, in KB.
inline constexpr int32_t kMaxHTTPHeadSizeKB = 16 * 1024;
inline constexpr int32_t kMaxHTTPBodySizeKB = 1024 * 1024;

void ReadHTTPRequestLimits(CConfig& configuration, CXMLNode* schemaRoot,
                           const char* sectionUid, CHTTPRequestLimits& limits);

#endif  // SHARED_WEB_HTTP_HTTP_REQUEST_LIMITS_READER_H
