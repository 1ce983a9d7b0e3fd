// A multistatus answer written while its members are listed (see dav_multistatus_stream.h),
// and the request layer's writer of its head and start (webdav_server.h).
#include "mailserver/webapps/webdav/dav_multistatus_stream.h"

#include <utility>

#include "mailserver/webapps/webdav/webdav_server.h"
#include "shared/base/time/cached_clock.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_response_header.h"

namespace {

constexpr int32_t kMembersPerStep = 32;

}  // namespace

CDAVMultiStatusStream::CDAVMultiStatusStream(const CStr& documentPrefix,
                                             std::unique_ptr<CXMLNode> requested,
                                             std::unique_ptr<CDAVMemberListing> listing,
                                             bool chunkedBody)
    : CSlicedBodySource(chunkedBody),
      prefix(documentPrefix),
      properties(std::move(requested)),
      members(std::move(listing)) {}

CDAVMultiStatusStream::~CDAVMultiStatusStream() { members.reset(); }

bool CDAVMultiStatusStream::WriteSome(CStr& out) {
  if (members == nullptr) return false;
  CDAVResponseList batch;
  const bool more = members->Next(batch, kMembersPerStep);
  for (const auto& entry : batch) CWebDAVServer::WriteResponseElement(*entry, prefix, out);
  return more;
}

void CDAVMultiStatusStream::WriteEnd(CStr& out) {
  // The copies of a large folder's entries go now, not when the connection does.
  members.reset();
  properties.reset();
  CWebDAVServer::AppendMultiStatusClosing(prefix, out);
}

void CWebDAVServer::WriteMultiStatusStream(CSendBuffer& response, CHTTPRequest& request,
                                           const CStr& prefix, const CDAVResponseList& responses,
                                           std::unique_ptr<CXMLNode> properties) {
  // HTTP/1.0 knows no chunks: there the body ends with the connection.
  const bool chunked = request.GetMinorVersion() >= 1;
  const char* extra = chunked ? kChunkedTransferHeader : nullptr;
  WriteHTTPResponseHeader(response, 207, nullptr, -1, GetCachedTime(), kDAVXmlContentType, 1,
                          chunked ? static_cast<int32_t>(sizeof kChunkedTransferHeader - 1) : 0, extra, 1,
                          closeAfterResponse);
  CStr start;
  AppendMultiStatusOpening(prefix, start);
  for (const auto& entry : responses) WriteResponseElement(*entry, prefix, start);
  CSlicedBodySource::AppendChunk(start, chunked, response);
  response.SetSource(std::make_unique<CDAVMultiStatusStream>(prefix, std::move(properties),
                                                             std::move(pendingMembers), chunked));
}
