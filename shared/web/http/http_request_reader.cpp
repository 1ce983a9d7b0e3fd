// CHTTPRequestReader: collecting and framing one request (see http_request_reader.h).
#include "shared/web/http/http_request_reader.h"

#include <algorithm>

#include "shared/base/strings/str_search.h"

namespace {

constexpr char kHeadEnd[] = "\r\n\r\n";
// A request text that grew this large for one request is given back afterwards rather
// than kept for the connection's next, usually small, request.
constexpr int32_t kKeptTextCapacity = 256 * 1024;

}  // namespace

CHTTPRequestReader::CHTTPRequestReader(const CHTTPRequestLimits& limits,
                                       const char* tempFolder)
    : limits(limits), tempFolder(tempFolder), chunked(limits.maxBodyBytes,
                                                      limits.maxChunkLineBytes) {}

void CHTTPRequestReader::Reset() {
  state = State::kHead;
  refusalStatus = 0;
  skippedLineEnds = 0;
  if (requestText.GetCapacity() > kKeptTextCapacity) {
    requestText = CStr();
  } else {
    requestText.Empty();
  }
  headLength = 0;
  facts = CHTTPHeadFacts();
  bodyRemaining = 0;
  chunked.Reset();
  bodyFile.reset();
  bodyHeld = false;
}

int32_t CHTTPRequestReader::Feed(int32_t count, const char* bytes) {
  if (bytes == nullptr || count <= 0) return 0;
  int32_t used = 0;
  while (used < count && (state == State::kHead || (state == State::kBody && !bodyHeld))) {
    const int32_t taken = state == State::kHead ? FeedHead(count - used, bytes + used)
                                                : FeedBody(count - used, bytes + used);
    used += taken;
    if (taken == 0) break;
  }
  return used;
}

void CHTTPRequestReader::Refuse(int32_t status) {
  state = State::kFailed;
  refusalStatus = status;
  bodyFile.reset();
}

int32_t CHTTPRequestReader::FeedHead(int32_t count, const char* bytes) {
  int32_t used = 0;
  // Empty lines before a request line (a client's stray CR LF after a body) are no
  // request yet.
  while (requestText.GetLength() == 0 && used < count &&
         (bytes[used] == '\r' || bytes[used] == '\n')) {
    ++used;
    if (++skippedLineEnds > limits.maxHeadBytes) {
      Refuse(HTTPRequestRefusal::kBadRequest);
      return used;
    }
  }
  if (used == count) return used;

  const int32_t before = requestText.GetLength();
  // One byte past the limit shows that the head is too long without storing more.
  const int64_t room = std::max<int64_t>(int64_t{limits.maxHeadBytes} + 1 - before, 1);
  const int32_t take = static_cast<int32_t>(std::min<int64_t>(count - used, room));
  if (requestText.AppendBytes(take, bytes + used) != before + take) {
    Refuse(HTTPRequestRefusal::kServerError);
    return used + take;
  }
  const int32_t from = before > 3 ? before - 3 : 0;
  const char* text = requestText.GetData();
  const char* end = MemFind(text + from, requestText.GetLength() - from, kHeadEnd, 4);
  // Lines end in CR LF (RFC 9112): a bare LF in the head would leave it without an end,
  // and the client waiting for an answer that never comes.
  const int32_t headBytes = end != nullptr ? static_cast<int32_t>(end - text) + 4
                                           : requestText.GetLength();
  for (int32_t index = before; index < headBytes; index++) {
    if (text[index] == '\n' && (index == 0 || text[index - 1] != '\r')) {
      Refuse(HTTPRequestRefusal::kBadRequest);
      return used + take;
    }
  }
  if (end == nullptr || end - text + 4 > limits.maxHeadBytes) {
    if (requestText.GetLength() > limits.maxHeadBytes) {
      Refuse(MemFind(text, requestText.GetLength(), "\r\n", 2) == nullptr
                 ? HTTPRequestRefusal::kUriTooLong
                 : HTTPRequestRefusal::kHeadTooLarge);
    }
    return used + take;
  }
  headLength = static_cast<int32_t>(end - text) + 4;
  // Bytes past the head came in this piece: they are the body's, or the next request's.
  const int32_t beyond = requestText.GetLength() - headLength;
  requestText.KeepMid(0, headLength);
  used += take - beyond;
  StartBody();
  return used;
}

void CHTTPRequestReader::StartBody() {
  const int32_t status = CheckHTTPRequestHead(headLength, requestText.GetData(), facts);
  if (status != 0) {
    Refuse(status);
    return;
  }
  const bool toFile = facts.boundary.GetLength() > 0;
  const int64_t limit = toFile ? limits.maxUploadBytes : limits.maxBodyBytes;
  if (!facts.chunked && facts.contentLength <= 0) {
    state = State::kComplete;
    return;
  }
  if (!facts.chunked && facts.contentLength > limit) {
    Refuse(HTTPRequestRefusal::kPayloadTooLarge);
    return;
  }
  chunked = CHTTPChunkedDecoder(limit, limits.maxChunkLineBytes);
  bodyRemaining = facts.chunked ? 0 : facts.contentLength;
  state = State::kBody;
  bodyHeld = holdBody;
}

bool CHTTPRequestReader::StoreBody(int32_t count, const char* bytes) {
  if (count <= 0) return true;
  const bool formData = facts.boundary.GetLength() > 0;
  const int64_t held = int64_t{requestText.GetLength()} - headLength;
  if (bodyFile == nullptr && (formData || held + count > limits.bodyMemoryBytes) &&
      !SpoolBody(formData)) {
    return false;
  }
  if (bodyFile != nullptr) return bodyFile->Write(count, bytes);
  const int32_t before = requestText.GetLength();
  return requestText.AppendBytes(count, bytes) == before + count;
}

bool CHTTPRequestReader::SpoolBody(bool formData) {
  bodyFile = CHTTPBodyFile::Create(tempFolder.GetTextOrEmpty(), formData);
  if (bodyFile == nullptr) return false;
  // What came so far goes first; the text keeps the head alone, and gives back the room
  // the body's first bytes took.
  const int32_t held = requestText.GetLength() - headLength;
  if (held > 0 && !bodyFile->Write(held, requestText.GetData() + headLength)) return false;
  CStr head(headLength, requestText.GetData());
  requestText = std::move(head);
  return true;
}

int32_t CHTTPRequestReader::FeedBody(int32_t count, const char* bytes) {
  if (!facts.chunked) {
    const int32_t take = static_cast<int32_t>(std::min<int64_t>(bodyRemaining, count));
    if (!StoreBody(take, bytes)) {
      Refuse(HTTPRequestRefusal::kServerError);
      return take;
    }
    bodyRemaining -= take;
    if (bodyRemaining == 0) state = State::kComplete;
    return take;
  }
  int32_t used = 0;
  const char* data = nullptr;
  int32_t dataLength = 0;
  const CHTTPChunkedDecoder::Result result =
      chunked.Step(count, bytes, &used, &data, &dataLength);
  if (!StoreBody(dataLength, data)) {
    Refuse(HTTPRequestRefusal::kServerError);
    return used;
  }
  switch (result) {
    case CHTTPChunkedDecoder::Result::kNeedMore: break;
    case CHTTPChunkedDecoder::Result::kDone: state = State::kComplete; break;
    case CHTTPChunkedDecoder::Result::kBadSyntax:
      Refuse(HTTPRequestRefusal::kBadRequest);
      break;
    case CHTTPChunkedDecoder::Result::kTooLarge:
      Refuse(HTTPRequestRefusal::kPayloadTooLarge);
      break;
  }
  return used;
}
