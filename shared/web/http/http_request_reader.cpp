// CHTTPRequestReader: collecting and framing one request (see http_request_reader.h).
#include "shared/web/http/http_request_reader.h"

#include <algorithm>

#include "shared/base/strings/str_search.h"
#include "shared/web/http/http_body_spool.h"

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
  keepLimit = 0;
  bodyBytes = 0;
  bodyDropped = false;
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
  keepLimit = limit;
  chunked = CHTTPChunkedDecoder(limit, limits.maxChunkLineBytes);
  bodyRemaining = facts.chunked ? 0 : facts.contentLength;
  state = State::kBody;
  bodyHeld = holdBody;
}

void CHTTPRequestReader::AdmitBody(bool wanted) {
  if (state != State::kBody || !bodyHeld) return;
  bodyHeld = false;
  if (wanted) {
    // A body that cannot fit is told so now, before the client sends it; a chunked one
    // when it passes the bound.
    if (!facts.chunked && GoesToFile() &&
        !CHTTPBodySpool::Shared().HasRoomFor(tempFolder.GetTextOrEmpty(), facts.contentLength)) {
      Refuse(HTTPRequestRefusal::kInsufficientStorage);
    }
    return;
  }
  // A stranger's body is kept only as far as a login form needs, in memory: nothing of
  // it reaches the disk past that before someone is known to want it.
  keepLimit = std::min<int64_t>(keepLimit, limits.bodyMemoryBytes);
}

bool CHTTPRequestReader::GoesToFile() const {
  return facts.boundary.GetLength() > 0 || facts.contentLength > limits.bodyMemoryBytes;
}

void CHTTPRequestReader::DropBody() {
  bodyDropped = true;
  bodyFile.reset();
  requestText.KeepMid(0, headLength);
}

void CHTTPRequestReader::EndBody() {
  if (bodyDropped) {
    Refuse(HTTPRequestRefusal::kPayloadTooLarge);
  } else {
    state = State::kComplete;
  }
}

int32_t CHTTPRequestReader::StoreBody(int32_t count, const char* bytes) {
  if (count <= 0) return 0;
  bodyBytes += count;
  if (bodyDropped) return 0;
  if (bodyBytes > keepLimit) {
    DropBody();
    return 0;
  }
  const bool formData = facts.boundary.GetLength() > 0;
  const int64_t held = int64_t{requestText.GetLength()} - headLength;
  if (bodyFile == nullptr && (formData || held + count > limits.bodyMemoryBytes)) {
    const int32_t status = SpoolBody(formData);
    if (status != 0) return status;
  }
  if (bodyFile != nullptr) return WriteToFile(count, bytes);
  const int32_t before = requestText.GetLength();
  return requestText.AppendBytes(count, bytes) == before + count ? 0
                                                                 : HTTPRequestRefusal::kServerError;
}

int32_t CHTTPRequestReader::SpoolBody(bool formData) {
  bodyFile = CHTTPBodyFile::Create(tempFolder.GetTextOrEmpty(), formData);
  if (bodyFile == nullptr) return HTTPRequestRefusal::kServerError;
  // What came so far goes first; the text keeps the head alone, and gives back the room
  // the body's first bytes took.
  const int32_t held = requestText.GetLength() - headLength;
  const int32_t status = WriteToFile(held, requestText.GetData() + headLength);
  if (status != 0) return status;
  CStr head(headLength, requestText.GetData());
  requestText = std::move(head);
  return 0;
}

int32_t CHTTPRequestReader::WriteToFile(int32_t count, const char* bytes) {
  if (bodyFile->Write(count, bytes)) return 0;
  return bodyFile->LackedRoom() ? HTTPRequestRefusal::kInsufficientStorage
                                : HTTPRequestRefusal::kServerError;
}

int32_t CHTTPRequestReader::FeedBody(int32_t count, const char* bytes) {
  if (!facts.chunked) {
    const int32_t take = static_cast<int32_t>(std::min<int64_t>(bodyRemaining, count));
    const int32_t status = StoreBody(take, bytes);
    if (status != 0) {
      Refuse(status);
      return take;
    }
    bodyRemaining -= take;
    if (bodyRemaining == 0) EndBody();
    return take;
  }
  int32_t used = 0;
  const char* data = nullptr;
  int32_t dataLength = 0;
  const CHTTPChunkedDecoder::Result result =
      chunked.Step(count, bytes, &used, &data, &dataLength);
  const int32_t status = StoreBody(dataLength, data);
  if (status != 0) {
    Refuse(status);
    return used;
  }
  switch (result) {
    case CHTTPChunkedDecoder::Result::kNeedMore: break;
    case CHTTPChunkedDecoder::Result::kDone: EndBody(); break;
    case CHTTPChunkedDecoder::Result::kBadSyntax:
      Refuse(HTTPRequestRefusal::kBadRequest);
      break;
    case CHTTPChunkedDecoder::Result::kTooLarge:
      Refuse(HTTPRequestRefusal::kPayloadTooLarge);
      break;
  }
  return used;
}
