// Tests of CHTTPChunkedDecoder: bodies in every piece size, the end of the body, trailers,
// and the malformed and oversized sizes that must be refused.
#include "shared/web/http/http_chunked_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using Result = CHTTPChunkedDecoder::Result;

struct Decoded {
  Result result = Result::kNeedMore;
  std::string data;
  int32_t used = 0;  // bytes of the input taken in all
};

Decoded Decode(const std::string& input, int32_t piece, int64_t maxBody = 1 << 20,
               int32_t maxLine = 64) {
  CHTTPChunkedDecoder decoder(maxBody, maxLine);
  Decoded out;
  int32_t offset = 0;
  while (offset < static_cast<int32_t>(input.size())) {
    const int32_t count = std::min<int32_t>(piece, static_cast<int32_t>(input.size()) - offset);
    int32_t pieceUsed = 0;
    while (true) {
      int32_t used = 0;
      const char* data = nullptr;
      int32_t dataLength = 0;
      out.result = decoder.Step(count - pieceUsed, input.data() + offset + pieceUsed, &used,
                                &data, &dataLength);
      out.data.append(data != nullptr ? data : "", dataLength);
      pieceUsed += used;
      if (out.result != Result::kNeedMore || used == 0 || pieceUsed == count) break;
    }
    out.used += pieceUsed;
    offset += count;
    if (out.result != Result::kNeedMore) break;
  }
  return out;
}

TEST(HTTPChunkedDecoderTest, DecodesInAnyPieces) {
  const std::string body =
      "5\r\nhello\r\n"
      "1;ext=\"a;b\"\r\n \r\n"
      "00000a ; x\r\n0123456789\r\n"
      "0\r\nTrailer: x\r\nOther: y\r\n\r\n";
  const std::string next = "GET /next HTTP/1.1\r\n";
  for (int32_t piece : {1, 2, 3, 7, 64, 4096}) {
    Decoded decoded = Decode(body + next, piece);
    EXPECT_EQ(Result::kDone, decoded.result) << piece;
    EXPECT_EQ("hello 0123456789", decoded.data) << piece;
    // The bytes after the trailer section are the next request's.
    EXPECT_EQ(static_cast<int32_t>(body.size()), decoded.used) << piece;
  }
}

TEST(HTTPChunkedDecoderTest, WaitsForTheZeroChunk) {
  Decoded decoded = Decode("3\r\nabc\r\n", 4096);
  EXPECT_EQ(Result::kNeedMore, decoded.result);
  EXPECT_EQ("abc", decoded.data);
  decoded = Decode("3\r\nabc\r\n0\r\n", 4096);
  EXPECT_EQ(Result::kNeedMore, decoded.result);  // the trailer section is still open
  decoded = Decode("0\r\n\r\n", 4096);
  EXPECT_EQ(Result::kDone, decoded.result);
  EXPECT_EQ("", decoded.data);
}

TEST(HTTPChunkedDecoderTest, RefusesMalformedAndOversizedBodies) {
  using namespace std::string_literals;
  const struct {
    std::string input;
    Result result;
  } cases[] = {
      {"\r\n"s, Result::kBadSyntax},  // no size
      {"x\r\n"s, Result::kBadSyntax},
      {"-1\r\n"s, Result::kBadSyntax},
      {"+5\r\nhello\r\n"s, Result::kBadSyntax},
      {"0x5\r\nhello\r\n"s, Result::kBadSyntax},
      {"5\nhello\r\n"s, Result::kBadSyntax},  // a bare LF ends no line
      {"5\r\r\nhello\r\n"s, Result::kBadSyntax},  // a bare CR
      {"5 x\r\nhello\r\n"s, Result::kBadSyntax},
      {"5\r\nhelloXX"s, Result::kBadSyntax},  // data not followed by CR LF
      {"5\r\nhello\n0\r\n\r\n"s, Result::kBadSyntax},
      {"0\r\nTrailer\rx\r\n\r\n"s, Result::kBadSyntax},
      {"1\0\r\n"s, Result::kBadSyntax},
      {"3\r\na\0c\r\n0\r\n\r\n"s, Result::kDone},  // zero bytes are data like any other
      {"100001\r\n"s, Result::kTooLarge},  // over the 1 MB limit
      {"fffffffffffffff\r\n"s, Result::kTooLarge},
      {"ffffffffffffffffffffffff\r\n"s, Result::kTooLarge},  // would wrap 64 bits
      {std::string(70, '0') + "1\r\nx\r\n0\r\n\r\n",
       Result::kBadSyntax},  // digits past what a size line keeps
      {"0000000000000001\r\nx\r\n0\r\n\r\n"s, Result::kDone},
  };
  for (const auto& c : cases) {
    for (int32_t piece : {1, 4096}) {
      EXPECT_EQ(c.result, Decode(c.input, piece, 1 << 20, 4096).result)
          << c.input << " in " << piece;
    }
  }
  Decoded decoded = Decode("3\r\na\0c\r\n0\r\n\r\n"s, 1);
  EXPECT_EQ(std::string("a\0c", 3), decoded.data);
}

TEST(HTTPChunkedDecoderTest, BoundsLinesAndTheWholeBody) {
  // Exactly at the body limit, and one byte over it across two chunks.
  EXPECT_EQ(Result::kDone, Decode("4\r\nabcd\r\n0\r\n\r\n", 3, 4).result);
  EXPECT_EQ(Result::kTooLarge, Decode("4\r\nabcd\r\n1\r\ne\r\n0\r\n\r\n", 3, 4).result);
  // A size line with extensions of exactly the line limit (CR LF included), and one
  // byte longer.
  const std::string extension(60, 'e');  // "1;" + 60 + CR LF = 64 bytes
  EXPECT_EQ(Result::kDone, Decode("1;" + extension + "\r\nx\r\n0\r\n\r\n", 5, 16, 64).result);
  EXPECT_EQ(Result::kBadSyntax,
            Decode("1;" + extension + "e\r\nx\r\n0\r\n\r\n", 5, 16, 64).result);
  // An endless trailer section is cut off.
  std::string trailers = "0\r\n";
  for (int i = 0; i < 40; ++i) trailers += "X-Long-Trailer: 0123456789012345678901\r\n";
  EXPECT_EQ(Result::kBadSyntax, Decode(trailers, 100, 16, 64).result);
}

}  // namespace
