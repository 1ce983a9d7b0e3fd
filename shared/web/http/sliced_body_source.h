// CSlicedBodySource: a response body that is made while it is sent (a listing of a folder
// of any size), in slices of bounded main-loop time, so that the loop's other clients
// (SMTP greetings, other users' pages) are served between slices. The body source
// (send_buffer.h) behind a folder's PROPFIND answer and its browse page.
//
// Interface: CSlicedBodySource(chunked) for a body framed as chunks (RFC 9112 section
// 7.1, HTTP/1.1) or sent as it is (HTTP/1.0: it ends with the connection); the concrete
// kind gives WriteSome(out) (appends the next few pieces of the body; false once nothing
// is left) and WriteEnd(out) (appends the body's end after the last piece and frees what
// the pieces needed); Fill(buffer) appends the next part and answers 1 while more
// follows, 0 after the end; IsReady() 1; AppendChunk(bytes, chunked, out) frames bytes as
// one chunk (nothing for no bytes, which would end the body), or appends them as they
// are; kChunkedTransferHeader is the header line that announces chunks.
//
// Slices: a Fill writes about kSlicedBodyPieceBytes at most, and the Fills of one body in
// one turn of the main loop together work at most kSlicedBodySliceMs; after that Fill
// hands out nothing until kSlicedBodyPauseMs have passed. The slice is short because the
// bodies sent at the same time each take theirs in a turn, and a client waiting for its
// greeting waits a few turns.
#ifndef SHARED_WEB_HTTP_SLICED_BODY_SOURCE_H
#define SHARED_WEB_HTTP_SLICED_BODY_SOURCE_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/send_buffer.h"

// The work of one slice, the least pause between two slices, and the bytes one Fill
// writes before it hands them on.
inline constexpr int64_t kSlicedBodySliceMs = 5;
inline constexpr int64_t kSlicedBodyPauseMs = 1;
inline constexpr int32_t kSlicedBodyPieceBytes = 65536;
inline constexpr char kChunkedTransferHeader[] = "Transfer-Encoding: chunked\r\n";

class CSlicedBodySource : public CSendSource {
 public:
  explicit CSlicedBodySource(bool chunked);
  ~CSlicedBodySource() override;

  int32_t Fill(CSendBuffer& buffer) final;
  int32_t IsReady() override { return 1; }

  static void AppendChunk(const CStr& bytes, bool chunked, CStr& out);

 protected:
  virtual bool WriteSome(CStr& out) = 0;
  virtual void WriteEnd(CStr& out) = 0;

 private:
  // Writes pieces into part until it is big enough or the slice is used up; false once
  // nothing is left.
  bool WritePart(CStr& part, int64_t started);

  bool chunked;
  // Monotonic nanoseconds: the work of the current slice, when the last Fill ended, and
  // when the pause began (-1: none).
  int64_t sliceWork = 0;
  int64_t lastFillEnd = -1;
  int64_t pausedAt = -1;
};

#endif  // SHARED_WEB_HTTP_SLICED_BODY_SOURCE_H
