// CHTTPChunkedDecoder: decodes the chunked transfer coding of a request body (RFC 9112
// section 7.1) from bytes that arrive in any pieces.
//
// Interface:
//   CHTTPChunkedDecoder(maxBodyBytes, maxLineBytes)  the most decoded bytes accepted and
//       the longest chunk-size or trailer line (its CR LF included);
//   Step(count, bytes, &used, &data, &dataLength)   handles the start of the bytes:
//       *used of them are taken; when a piece of chunk data was among them, *data and
//       *dataLength point at it inside bytes. Call again with the rest while the result is
//       kNeedMore and *used > 0;
//   IsDone, GetDecodedLength, Reset.
//
// The body ends with the zero-size chunk and the trailer section after it, whose lines
// are read and dropped; bytes after that belong to the next request and are not taken.
// Chunk extensions are skipped.
//
// Security: the grammar is checked strictly, since a lenient reading that differs from a
// proxy's is how requests are smuggled: a size is hexadecimal digits only (leading zeros
// allowed), a line ends with CR LF and nothing else, chunk data is followed by CR LF
// exactly, and no line may hold a bare CR, a bare LF or a zero byte. Sizes are checked
// against the body limit before a byte of the chunk is taken, so no arithmetic can wrap;
// lines and the trailer section are bounded.
#ifndef SHARED_WEB_HTTP_HTTP_CHUNKED_DECODER_H
#define SHARED_WEB_HTTP_HTTP_CHUNKED_DECODER_H

#include <cstdint>

class CHTTPChunkedDecoder {
 public:
  enum class Result {
    kNeedMore,   // everything given was taken (or *used bytes were; call again)
    kDone,       // the body ended; bytes after *used are not the body's
    kBadSyntax,  // not a chunked body (answer 400)
    kTooLarge,   // the decoded body would pass the limit (answer 413)
  };

  CHTTPChunkedDecoder(int64_t maxBodyBytes, int32_t maxLineBytes);

  Result Step(int32_t count, const char* bytes, int32_t* used, const char** data,
              int32_t* dataLength);
  bool IsDone() const { return state == State::kDone; }
  int64_t GetDecodedLength() const { return decoded; }
  void Reset();

 private:
  enum class State { kSizeLine, kData, kDataEnd, kTrailer, kDone, kFailed };

  // Takes line bytes up to and including LF into `line`; answers true with the line
  // complete (line holds it without CR LF), false when more bytes are needed.
  bool TakeLine(int32_t count, const char* bytes, int32_t* used, Result* failure);
  Result ParseSizeLine();
  Result Fail(Result result);

  int64_t maxBodyBytes;
  int32_t maxLineBytes;
  State state = State::kSizeLine;
  int64_t remaining = 0;   // bytes of the current chunk still to come
  int64_t decoded = 0;     // chunk data bytes so far
  int32_t lineLength = 0;  // bytes of the current line taken so far, CR LF included
  int32_t trailerBytes = 0;
  int32_t dataEndBytes = 0;  // of the CR LF after chunk data
  bool sawCr = false;      // the last byte of the line taken so far was CR
  char line[64];           // the start of a size line: enough for any valid size
  int32_t lineKept = 0;
};

#endif  // SHARED_WEB_HTTP_HTTP_CHUNKED_DECODER_H
