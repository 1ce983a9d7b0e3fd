// A multistatus answer written while its members are listed (see dav_multistatus_stream.h),
// and the request layer's writer of its head and start (webdav_server.h).
#include "mailserver/webapps/webdav/dav_multistatus_stream.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "mailserver/webapps/webdav/webdav_server.h"
#include "shared/base/time/cached_clock.h"
#include "shared/platform/monotonic_clock.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_response_header.h"

namespace {

constexpr int32_t kStreamPieceBytes = 65536;
constexpr int32_t kMembersPerStep = 32;
constexpr int64_t kNanosecondsPerMs = 1000000;
constexpr char kChunkedHeader[] = "Transfer-Encoding: chunked\r\n";
constexpr char kLastChunk[] = "0\r\n\r\n";

// The platform's monotonic counter counts nanoseconds.
int64_t MonotonicNanoseconds() { return ReadMonotonicCounter(); }

}  // namespace

CDAVMultiStatusStream::CDAVMultiStatusStream(const CStr& documentPrefix,
                                             std::unique_ptr<CXMLNode> requested,
                                             std::unique_ptr<CDAVMemberListing> listing,
                                             bool chunkedBody)
    : prefix(documentPrefix),
      properties(std::move(requested)),
      members(std::move(listing)),
      chunked(chunkedBody) {}

CDAVMultiStatusStream::~CDAVMultiStatusStream() { members.reset(); }

void CDAVMultiStatusStream::AppendChunk(const CStr& bytes, bool chunked, CStr& out) {
  if (!chunked) {
    out.AppendCStr(bytes);
    return;
  }
  if (bytes.GetLength() == 0) return;
  char size[24];
  std::snprintf(size, sizeof size, "%" PRIx32 "\r\n", static_cast<uint32_t>(bytes.GetLength()));
  out.Append(size);
  out.AppendCStr(bytes);
  out.Append("\r\n");
}

bool CDAVMultiStatusStream::WriteMembers(CStr& piece, int64_t started) {
  CDAVResponseList batch;
  while (piece.GetLength() < kStreamPieceBytes) {
    batch.clear();
    const bool more = members->Next(batch, kMembersPerStep);
    for (const auto& entry : batch) CWebDAVServer::WriteResponseElement(*entry, prefix, piece);
    if (!more) return false;
    if (sliceWork + MonotonicNanoseconds() - started >= kDAVListingSliceMs * kNanosecondsPerMs) break;
  }
  return true;
}

int32_t CDAVMultiStatusStream::Fill(CSendBuffer& buffer) {
  const int64_t started = MonotonicNanoseconds();
  const int64_t pause = kDAVListingPauseMs * kNanosecondsPerMs;
  if (pausedAt >= 0) {
    // Nothing during the pause: the send ends its turn and the loop serves the others.
    if (started - pausedAt < pause) return 1;
    pausedAt = -1;
    sliceWork = 0;
  }
  // A gap since the last piece means the loop went round meanwhile: a new slice.
  if (lastFillEnd >= 0 && started - lastFillEnd >= pause) sliceWork = 0;
  CStr piece;
  const bool more = members != nullptr && WriteMembers(piece, started);
  const int64_t ended = MonotonicNanoseconds();
  sliceWork += ended - started;
  lastFillEnd = ended;
  if (!more) {
    // The copies of a large folder's entries go now, not when the connection does.
    members.reset();
    properties.reset();
    CWebDAVServer::AppendMultiStatusClosing(prefix, piece);
    AppendChunk(piece, chunked, buffer);
    if (chunked) buffer.Append(kLastChunk);
    return 0;
  }
  AppendChunk(piece, chunked, buffer);
  if (sliceWork >= kDAVListingSliceMs * kNanosecondsPerMs) pausedAt = ended;
  return 1;
}

void CWebDAVServer::WriteMultiStatusStream(CSendBuffer& response, CHTTPRequest& request,
                                           const CStr& prefix, const CDAVResponseList& responses,
                                           std::unique_ptr<CXMLNode> properties) {
  // HTTP/1.0 knows no chunks: there the body ends with the connection.
  const bool chunked = request.GetMinorVersion() >= 1;
  const char* extra = chunked ? kChunkedHeader : nullptr;
  WriteHTTPResponseHeader(response, 207, nullptr, -1, GetCachedTime(), kDAVXmlContentType, 1,
                          chunked ? static_cast<int32_t>(sizeof kChunkedHeader - 1) : 0, extra, 1,
                          closeAfterResponse);
  CStr start;
  AppendMultiStatusOpening(prefix, start);
  for (const auto& entry : responses) WriteResponseElement(*entry, prefix, start);
  CDAVMultiStatusStream::AppendChunk(start, chunked, response);
  response.SetSource(std::make_unique<CDAVMultiStatusStream>(prefix, std::move(properties),
                                                             std::move(pendingMembers), chunked));
}
