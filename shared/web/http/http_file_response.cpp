// File responses: the decisions (open, conditional, ranges) and then one header record.
#include "shared/web/http/http_file_response.h"

#include <cstring>
#include <memory>

#include "shared/base/mime/mime_type_table.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/web/http/file_send_task.h"
#include "shared/web/http/http_date.h"
#include "shared/web/http/http_entity_tag.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_response_header.h"
#include "shared/web/http/http_status_text.h"

namespace {

bool MethodIs(const char* method, const char* name) {
  return method != nullptr && strcmp(method, name) == 0;
}

// If-Range (RFC 9110 section 13.1.5): the ranges stand only while the file is the one the
// client saw: its strong entity tag (when tags are sent), or a date equal to its
// modification time from an earlier second (a later one is no strong enough validator).
bool RangesApply(const SHTTPFileRequest& request, TimeValue modified, TimeValue now,
                 const CStr& entityTag) {
  if (request.range == nullptr) return false;
  if (request.ifRange == nullptr) return true;
  if (entityTag.GetLength() > 0 && EntityTagListMatches(request.ifRange, entityTag.GetTextOrEmpty(), false)) {
    return true;
  }
  return ParseHTTPDate(request.ifRange) == modified && modified < now;
}

// The status the entity-tag conditions ask for (RFC 9110 sections 13.1.1, 13.1.2 and
// 13.2.2: If-Match first), 0 when they let the request through.
int32_t EntityTagConditionStatus(const SHTTPFileRequest& request, const CStr& entityTag) {
  if (request.ifMatch != nullptr && !EntityTagListMatches(request.ifMatch, entityTag.GetTextOrEmpty(), false)) {
    return kHTTPStatusPreconditionFailed;
  }
  if (request.ifNoneMatch != nullptr && EntityTagListMatches(request.ifNoneMatch, entityTag.GetTextOrEmpty(), true)) {
    const bool read = MethodIs(request.method, "GET") || MethodIs(request.method, "HEAD");
    return read ? kHTTPStatusNotModified : kHTTPStatusPreconditionFailed;
  }
  return 0;
}

// GetHeader's name and its length, from one literal.
template <size_t N>
const char* HeaderOf(CHTTPRequest& request, const char (&name)[N]) {
  return request.GetHeader(static_cast<int32_t>(N - 1), name);
}

}  // namespace

// If-Modified-Since (RFC 9110 section 13.1.3): ignored beside If-None-Match, when the
// date is not a valid HTTP date, or when it lies in the future (the client's clock is
// off, and a file changed before that date would be reported unchanged).
bool IsFileNotModified(const SHTTPFileRequest& request, TimeValue modified, TimeValue now) {
  if (!MethodIs(request.method, "GET") && !MethodIs(request.method, "HEAD")) return false;
  if (request.ifModifiedSince == nullptr || request.ifNoneMatch != nullptr) return false;
  const TimeValue since = ParseHTTPDate(request.ifModifiedSince);
  return since >= 0 && since <= now && modified <= since;
}

SHTTPFileRequest FileRequestOf(CHTTPRequest& request) {
  SHTTPFileRequest fileRequest;
  fileRequest.method = request.GetMethod().GetTextOrEmpty();
  fileRequest.range = HeaderOf(request, "Range:");
  fileRequest.ifRange = HeaderOf(request, "If-Range:");
  fileRequest.ifModifiedSince = HeaderOf(request, "If-Modified-Since:");
  fileRequest.ifNoneMatch = HeaderOf(request, "If-None-Match:");
  fileRequest.ifMatch = HeaderOf(request, "If-Match:");
  return fileRequest;
}

int32_t WriteHTTPFileResponse(CSendBuffer& response, CHTTPRequest& request, const char* path,
                              const char* contentType, int32_t cacheable, int32_t minorVersion,
                              int32_t close, bool entityTag, const char* headLines) {
  return WriteHTTPFileResponse(response, FileRequestOf(request), path, contentType, cacheable,
                               minorVersion, close, entityTag, headLines);
}

int32_t WriteHTTPFileResponse(CSendBuffer& response, const SHTTPFileRequest& request,
                              const char* path, const char* contentType, int32_t cacheable,
                              int32_t minorVersion, int32_t close, bool entityTag,
                              const char* headLines) {
  auto task = std::make_unique<CFileSendTask>();
  if (!task->OpenFile(path)) {
    WriteHTTPResponseHeader(response, kHTTPStatusNotFound, nullptr, kContentLengthErrorPage, -1,
                            "text/html", 0, 0, nullptr, minorVersion, close);
    return kHTTPStatusNotFound;
  }
  const int64_t size = task->GetStatus().size;
  const TimeValue modified = task->GetStatus().modifiedTime;
  const TimeValue now = GetCachedTime();
  const bool isGet = MethodIs(request.method, "GET");
  const bool isHead = MethodIs(request.method, "HEAD");

  CHTTPResponseHeader header;
  header.minorVersion = minorVersion;
  header.lastModified = modified;
  header.cacheable = cacheable;
  if (close) header.connection.AssignCString("close");
  if (headLines != nullptr) header.rawHeaders.AssignCString(headLines);
  CStr tag;
  if (entityTag) {
    AppendFileEntityTag(task->GetStatus(), tag);
    header.extraHeaders.AssignCString("ETag: ");
    header.extraHeaders.AppendCStr(tag);
    if (const int32_t refused = EntityTagConditionStatus(request, tag)) {
      header.status = refused;
      if (refused != kHTTPStatusNotModified) header.contentLength = 0;
      header.FormatAt(response, now);
      return refused;
    }
  }

  if (IsFileNotModified(request, modified, now)) {
    header.status = kHTTPStatusNotModified;
    header.FormatAt(response, now);
    return kHTTPStatusNotModified;
  }

  const char* type = contentType != nullptr ? contentType : CMimeTypeTable::TypeForFileName(path);
  header.status = kHTTPStatusOK;
  header.contentLength = size;
  header.contentType.AssignCString(type);
  header.acceptRanges.AssignCString("bytes");
  if (isGet && RangesApply(request, modified, now, tag)) {
    header.rangeList = ParseRangeHeader(request.range, task->Ranges());
  }
  const CByteRangeSelection::Outcome outcome = task->SelectRanges(size, type);
  header.FormatAt(response, now);

  int32_t status = kHTTPStatusOK;
  if (outcome == CByteRangeSelection::kRangesSatisfiable) status = kHTTPStatusPartialContent;
  if (outcome == CByteRangeSelection::kRangesUnsatisfiable) {
    return kHTTPStatusRangeNotSatisfiable;  // no body; the task closes the file
  }
  if (!isHead) response.SetSource(std::move(task));
  return status;
}
