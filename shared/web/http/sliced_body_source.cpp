// A response body made while it is sent, in slices of bounded main-loop time (see
// sliced_body_source.h).
#include "shared/web/http/sliced_body_source.h"

#include <cinttypes>
#include <cstdio>

#include "shared/platform/monotonic_clock.h"

namespace {

constexpr int64_t kNanosecondsPerMs = 1000000;
constexpr char kLastChunk[] = "0\r\n\r\n";

// The platform's monotonic counter counts nanoseconds.
int64_t MonotonicNanoseconds() { return ReadMonotonicCounter(); }

}  // namespace

CSlicedBodySource::CSlicedBodySource(bool chunkedBody) : chunked(chunkedBody) {}

CSlicedBodySource::~CSlicedBodySource() = default;

void CSlicedBodySource::AppendChunk(const CStr& bytes, bool chunked, CStr& out) {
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

bool CSlicedBodySource::WritePart(CStr& part, int64_t started) {
  while (part.GetLength() < kSlicedBodyPieceBytes) {
    if (!WriteSome(part)) return false;
    if (sliceWork + MonotonicNanoseconds() - started >= kSlicedBodySliceMs * kNanosecondsPerMs) break;
  }
  return true;
}

int32_t CSlicedBodySource::Fill(CSendBuffer& buffer) {
  const int64_t started = MonotonicNanoseconds();
  const int64_t pause = kSlicedBodyPauseMs * kNanosecondsPerMs;
  if (pausedAt >= 0) {
    // Nothing during the pause: the send ends its turn and the loop serves the others.
    if (started - pausedAt < pause) return 1;
    pausedAt = -1;
    sliceWork = 0;
  }
  // A gap since the last part means the loop went round meanwhile: a new slice.
  if (lastFillEnd >= 0 && started - lastFillEnd >= pause) sliceWork = 0;
  CStr part;
  const bool more = WritePart(part, started);
  const int64_t ended = MonotonicNanoseconds();
  sliceWork += ended - started;
  lastFillEnd = ended;
  if (!more) {
    WriteEnd(part);
    AppendChunk(part, chunked, buffer);
    if (chunked) buffer.Append(kLastChunk);
    return 0;
  }
  AppendChunk(part, chunked, buffer);
  if (sliceWork >= kSlicedBodySliceMs * kNanosecondsPerMs) pausedAt = ended;
  return 1;
}
