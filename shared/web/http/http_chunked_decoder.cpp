// CHTTPChunkedDecoder: the chunked transfer coding of request bodies (see
// http_chunked_decoder.h).
#include "shared/web/http/http_chunked_decoder.h"

#include <algorithm>

#include "shared/base/strings/hex_digits.h"

namespace {

// Sixteen hexadecimal digits could pass int64_t; fifteen never do.
constexpr int32_t kMaxSignificantSizeDigits = 15;
// The trailer section, all its lines together, in lines of the longest allowed length.
constexpr int32_t kTrailerLinesAllowed = 16;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

CHTTPChunkedDecoder::CHTTPChunkedDecoder(int64_t maxBodyBytes, int32_t maxLineBytes)
    : maxBodyBytes(maxBodyBytes), maxLineBytes(maxLineBytes) {}

// The two limits stay, so the decoder can take another body. The bytes in line need no clearing,
// since lineKept bounds what is read from it.
void CHTTPChunkedDecoder::Reset() {
  state = State::kSizeLine;
  remaining = 0;
  decoded = 0;
  lineLength = 0;
  trailerBytes = 0;
  dataEndBytes = 0;
  sawCr = false;
  lineKept = 0;
}

CHTTPChunkedDecoder::Result CHTTPChunkedDecoder::Fail(Result result) {
  state = State::kFailed;
  return result;
}

// Collects one line across as many calls as it takes. False means either that the input ran out or
// that the line is bad; the caller tells them apart by state. After true, the caller must zero
// lineLength and lineKept.
bool CHTTPChunkedDecoder::TakeLine(int32_t count, const char* bytes, int32_t* used,
                                   Result* failure) {
  while (*used < count) {
    const char c = bytes[(*used)++];
    ++lineLength;
    if (lineLength > maxLineBytes) {
      *failure = Fail(Result::kBadSyntax);
      return false;
    }
    if (c == '\n') {
      if (!sawCr) {
        *failure = Fail(Result::kBadSyntax);
        return false;
      }
      sawCr = false;
      return true;
    }
    if (sawCr || c == 0) {  // a CR not followed by LF, or a zero byte
      *failure = Fail(Result::kBadSyntax);
      return false;
    }
    if (c == '\r') {
      sawCr = true;
    } else if (lineKept < static_cast<int32_t>(sizeof(line))) {
      // Bytes past the buffer are dropped but still count in lineLength, which lets ParseSizeLine
      // notice the cut.
      line[lineKept++] = c;
    }
  }
  return false;
}

CHTTPChunkedDecoder::Result CHTTPChunkedDecoder::ParseSizeLine() {
  // Without the CR LF. For "1A;x=1" lineLength is 8, this is 6, the digits give 26 and the ";"
  // ends them.
  const int32_t contentLength = lineLength - 2;
  int32_t position = 0;
  while (position < lineKept && line[position] == '0') ++position;
  const bool hadZero = position > 0;
  int64_t size = 0;
  int32_t digits = 0;
  while (position < lineKept && IsHexDigit(line[position])) {
    // Leading zeros were skipped before counting, so they never make a size too large.
    if (++digits > kMaxSignificantSizeDigits) return Fail(Result::kTooLarge);
    size = size * 16 + HexDigitValue(line[position]);
    ++position;
  }
  if (digits == 0 && !hadZero) return Fail(Result::kBadSyntax);
  // Digits running past what was kept: a size line of absurd length.
  if (position == lineKept && lineKept < contentLength) return Fail(Result::kBadSyntax);
  while (position < lineKept && IsBlank(line[position])) ++position;
  // After the size only blanks or an extension starting with ";" may follow; the extension's
  // content is ignored.
  if (position < contentLength && (position >= lineKept || line[position] != ';')) {
    return Fail(Result::kBadSyntax);
  }
  // Subtracting avoids the overflow that decoded + size could cause. With a limit of 100 and 90
  // decoded, a chunk of 10 passes and 11 fails.
  if (size > maxBodyBytes - decoded) return Fail(Result::kTooLarge);
  remaining = size;
  state = size == 0 ? State::kTrailer : State::kData;
  return Result::kNeedMore;
}

// Runs the state machine until it has a piece of data, needs input, ends or fails. Data points
// into the caller's bytes, without a copy. The caller moves on by *used and calls again, as
// kNeedMore can come back with input left over.
CHTTPChunkedDecoder::Result CHTTPChunkedDecoder::Step(int32_t count, const char* bytes,
                                                      int32_t* used, const char** data,
                                                      int32_t* dataLength) {
  *used = 0;
  *data = nullptr;
  *dataLength = 0;
  if (bytes == nullptr || count < 0) count = 0;
  Result failure = Result::kNeedMore;
  while (true) {
    switch (state) {
      case State::kDone:
        return Result::kDone;
      case State::kFailed:
        // A later call after a failure answers kBadSyntax, even if the first answer was kTooLarge,
        // until Reset.
        return failure == Result::kNeedMore ? Result::kBadSyntax : failure;
      case State::kSizeLine: {
        if (!TakeLine(count, bytes, used, &failure)) {
          return state == State::kFailed ? failure : Result::kNeedMore;
        }
        Result parsed = ParseSizeLine();
        lineLength = 0;
        lineKept = 0;
        if (state == State::kFailed) return parsed;
        break;
      }
      case State::kData: {
        if (*used == count) return Result::kNeedMore;
        const int32_t n =
            static_cast<int32_t>(std::min<int64_t>(remaining, int64_t{count} - *used));
        *data = bytes + *used;
        *dataLength = n;
        *used += n;
        remaining -= n;
        decoded += n;
        if (remaining == 0) {
          state = State::kDataEnd;
          dataEndBytes = 0;
        }
        // One piece per call: the outputs can describe only a single run, so the chunk's CR LF
        // waits for the next call.
        return Result::kNeedMore;
      }
      case State::kDataEnd: {
        if (*used == count) return Result::kNeedMore;
        // dataEndBytes remembers a CR already seen, so the pair may be split between two calls.
        const char expected = dataEndBytes == 0 ? '\r' : '\n';
        if (bytes[(*used)++] != expected) return Fail(Result::kBadSyntax);
        if (++dataEndBytes == 2) state = State::kSizeLine;
        break;
      }
      case State::kTrailer: {
        if (!TakeLine(count, bytes, used, &failure)) {
          return state == State::kFailed ? failure : Result::kNeedMore;
        }
        // Only CR LF: the line that ends the body. Other trailer lines are read and discarded, but
        // their lengths add up against the limit.
        const bool empty = lineLength == 2;
        trailerBytes += lineLength;
        lineLength = 0;
        lineKept = 0;
        if (empty) {
          state = State::kDone;
        } else if (trailerBytes > maxLineBytes * kTrailerLinesAllowed) {
          return Fail(Result::kBadSyntax);
        }
        break;
      }
    }
  }
}
