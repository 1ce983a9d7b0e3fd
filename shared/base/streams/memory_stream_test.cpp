// Tests of CMemoryStream: reads in pieces up to the end, seeks outside the data, the
// start of the content after Rewind and Close with a base, length fields and cuts
// inside and outside the written bytes, and writes that cannot grow the buffer.
#include "shared/base/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "shared/base/strings/escapes.h"
#include "shared/base/testing/realloc_failure.h"
#include "shared/base/testing/str_bytes.h"

namespace {

// Each case builds its own stream, writes known text and checks the returned status together with
// the bytes, position or length left behind. ReadRest drains the stream from the cursor to the
// end, so a second call gives an empty string unless something was written or the cursor was moved
// back in between. The table cases make a new stream for each row, so a cut or an overwritten
// header cannot reach the next one. Refused memory is simulated inside inner blocks, which end
// before the cases go on to write or read normally.
std::string ReadRest(CMemoryStream& stream) {
  CStr rest;
  EXPECT_EQ(stream.ReadAll(rest), kStreamOk);
  return StrBytes(rest);
}

TEST(MemoryStream, ReadsInPiecesUntilTheEnd) {
  CMemoryStream stream;
  ASSERT_EQ(stream.WriteText("0123456789"), kStreamOk);
  CStr* window = nullptr;
  ASSERT_EQ(stream.Read(4, &window), kStreamOk);
  EXPECT_EQ(StrBytes(*window), "0123");
  EXPECT_EQ(stream.Tell(), 4);
  ASSERT_EQ(stream.Read(100, &window), kStreamOk);
  EXPECT_EQ(StrBytes(*window), "456789");
  EXPECT_EQ(stream.Tell(), 10);
  // Cleared so that the check below can tell that a failed Read does not touch the caller's
  // pointer.
  window = nullptr;
  EXPECT_EQ(stream.Read(100, &window), kStreamNothingToRead);
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(StrBytes(*stream.GetWindow()), "456789");  // a failed read changes nothing
  EXPECT_EQ(stream.Tell(), 10);

  // Writes append behind what was read; reading goes on with them.
  ASSERT_EQ(stream.WriteText("ab"), kStreamOk);
  // Zero and negative counts report nothing to read even though "ab" is waiting, and they must not
  // consume it.
  ASSERT_EQ(stream.Read(0, &window), kStreamNothingToRead);
  ASSERT_EQ(stream.Read(-5, &window), kStreamNothingToRead);
  EXPECT_EQ(ReadRest(stream), "ab");
  EXPECT_EQ(stream.Tell(), 12);
  EXPECT_EQ(ReadRest(stream), "");
  EXPECT_TRUE(stream.IsOpen());
  EXPECT_EQ(stream.Open(0), kStreamOk);
  EXPECT_EQ(stream.Delete(), kStreamOk);
  EXPECT_EQ(stream.GetLength(), 12);
}

TEST(MemoryStream, SeeksOutsideTheData) {
  CMemoryStream stream;
  ASSERT_EQ(stream.WriteText("abcdef"), kStreamOk);
  CStr* window = nullptr;
  EXPECT_EQ(stream.Seek(-1), kStreamWriteFailed);
  EXPECT_EQ(stream.Seek(INT64_MAX), kStreamOk);  // past the end: nothing to read there
  EXPECT_EQ(stream.Read(10, &window), kStreamNothingToRead);
  EXPECT_EQ(ReadRest(stream), "");
  ASSERT_EQ(stream.Seek(4), kStreamOk);
  ASSERT_EQ(stream.Read(10, &window), kStreamOk);
  EXPECT_EQ(StrBytes(*window), "ef");
  stream.SetBase(INT64_MAX);
  EXPECT_EQ(stream.Seek(1), kStreamWriteFailed);  // base + offset overflows
}

TEST(MemoryStream, RewindAndCloseGoBackToTheContentStart) {
  CMemoryStream stream;
  ASSERT_EQ(stream.WriteText("HEADER"), kStreamOk);
  ASSERT_EQ(stream.WriteText("content"), kStreamOk);
  CStr* window = nullptr;
  ASSERT_EQ(stream.Read(6, &window), kStreamOk);
  // The header read has left the cursor at byte 6, so position 0 with base 6 describes that same
  // byte.
  stream.SetBase(6);
  EXPECT_EQ(stream.Tell(), 0);
  // 13 bytes written less the 6 in front of the base.
  EXPECT_EQ(stream.GetLength(), 7);
  ASSERT_EQ(stream.Read(3, &window), kStreamOk);
  EXPECT_EQ(StrBytes(*window), "con");

  ASSERT_EQ(stream.Rewind(), kStreamOk);
  EXPECT_EQ(stream.Tell(), 0);
  EXPECT_EQ(stream.GetWindow()->GetLength(), 0);
  ASSERT_EQ(stream.Read(3, &window), kStreamOk);
  // A rewind to the buffer's start instead of the base would give "HEA" here.
  EXPECT_EQ(StrBytes(*window), "con");
  // The window starts at buffer byte 6, which is offset 0 when counted from base 6.
  EXPECT_EQ(stream.OffsetOf(window->GetData()), 0);

  ASSERT_EQ(stream.Close(), kStreamOk);
  EXPECT_EQ(stream.Tell(), 0);
  EXPECT_EQ(ReadRest(stream), "content");
}

TEST(MemoryStream, LengthFieldsOnlyInsideTheWrittenBytes) {
  const std::string header = "QZVML100EMAIL   LLLLLLLLLL";
  // Each row writes into 26 header bytes followed by 30 content bytes, 56 in all. The field is ten
  // characters wide, right-aligned and padded with spaces, so 46 is the last offset that fits and
  // 47 fails. At offset 17 it covers bytes 17 to 26, and its only digit lands on the first content
  // byte, outside the header compared below.
  struct Case {
    int64_t offset;
    int64_t value;
    int32_t result;
    std::string header;  // the header afterwards
  } cases[] = {
      {16, 1234, kStreamOk, "QZVML100EMAIL         1234"},
      {16, -1, kStreamOk, "QZVML100EMAIL           30"},  // the content behind the base
      {0, 42, kStreamOk, "        42AIL   LLLLLLLLLL"},
      {17, 1, kStreamOk, "QZVML100EMAIL   L         "},  // ends in the content
      {47, 1, kStreamWriteFailed, header},  // would pass the end
      {-1, 1, kStreamWriteFailed, header},
      {INT64_MAX, 1, kStreamWriteFailed, header},
      {16, 10000000000, kStreamWriteFailed, header},  // needs eleven characters
  };
  for (const Case& c : cases) {
    CMemoryStream stream;
    ASSERT_EQ(stream.WriteText(header.c_str()), kStreamOk);
    ASSERT_EQ(stream.WriteText("0123456789abcdefghij0123456789"), kStreamOk);
    // Sets what the value -1 stands for: 56 - 26 = 30. The field offsets still count from the
    // buffer's start.
    stream.SetBase(26);
    EXPECT_EQ(stream.WriteLengthField(c.offset, c.value), c.result) << c.offset;
    // A negative offset reaches in front of the base: 26 - 26 = 0, the first header byte.
    ASSERT_EQ(stream.Seek(-26), kStreamOk);
    CStr all;
    ASSERT_EQ(stream.ReadAll(all), kStreamOk);
    EXPECT_EQ(StrBytes(all).substr(0, 26), c.header.substr(0, 26)) << c.offset;
    // A length field overwrites bytes in place, so the total stays the same whether the call
    // succeeds or fails.
    EXPECT_EQ(all.GetLength(), 56) << c.offset;
  }
}

TEST(MemoryStream, TruncateOnlyCuts) {
  struct Case {
    int64_t length;
    int32_t result;
    std::string left;
  } cases[] = {
      {4, kStreamOk, "0123"},
      {0, kStreamOk, ""},
      {10, kStreamOk, "0123456789"},
      {-1, kStreamOk, "0123456789"},          // nothing to do
      {11, kStreamWriteFailed, "0123456789"},  // within the capacity, but never written
      {-2, kStreamWriteFailed, "0123456789"},
  };
  for (const Case& c : cases) {
    CMemoryStream stream;
    ASSERT_EQ(stream.WriteText("0123456789"), kStreamOk);
    EXPECT_EQ(stream.Truncate(c.length), c.result) << c.length;
    EXPECT_EQ(ReadRest(stream), c.left) << c.length;
  }
  // A cut below the read position leaves nothing to read there.
  CMemoryStream stream;
  ASSERT_EQ(stream.WriteText("0123456789"), kStreamOk);
  CStr* window = nullptr;
  ASSERT_EQ(stream.Read(8, &window), kStreamOk);
  // The cursor stays at 8 while the buffer shrinks to 3 bytes.
  ASSERT_EQ(stream.Truncate(3), kStreamOk);
  EXPECT_EQ(stream.Read(5, &window), kStreamNothingToRead);
  EXPECT_EQ(ReadRest(stream), "");
  // The text goes in at byte 3, the new end, not at the cursor. The buffer then holds 6 bytes,
  // still short of cursor 8, so only the rewind makes them readable.
  ASSERT_EQ(stream.WriteText("xyz"), kStreamOk);
  ASSERT_EQ(stream.Rewind(), kStreamOk);
  EXPECT_EQ(ReadRest(stream), "012xyz");
}

TEST(MemoryStream, EscapedAndReplacingWrites) {
  CMemoryStream stream;
  EXPECT_EQ(stream.WriteEscaped("a<b", 3, kXmlEscape), kStreamOk);
  EXPECT_EQ(stream.WriteReplacing("x\ny", 1, "\n", 2, "\r\n"), kStreamOk);
  // Both writes append to the same buffer, so one read returns the escaped text directly followed
  // by the replaced one.
  EXPECT_EQ(ReadRest(stream), "a&lt;bx\r\ny");
}

TEST(MemoryStream, AFailedWriteIsReportedAndLeavesTheBytesAlone) {
  CMemoryStream stream;
  ASSERT_EQ(stream.WriteText("kept"), kStreamOk);
  std::string big(4096, 'x');
  {
    ScopedReallocFailure failure;
    EXPECT_EQ(stream.WriteText(big.c_str()), kStreamWriteFailed);
    // Shows that a reallocation really was refused, so the failed write did not come from some
    // other check.
    EXPECT_GT(failure.Refused(), 0);
  }
  EXPECT_EQ(stream.Write(-1, "x"), kStreamWriteFailed);
  EXPECT_EQ(stream.Write(3, nullptr), kStreamWriteFailed);
  EXPECT_EQ(stream.GetLength(), 4);
  CStr out;
  // The same text is accepted once the block has ended, and it leaves 4100 bytes for the read that
  // follows.
  ASSERT_EQ(stream.WriteText(big.c_str()), kStreamOk);
  {
    ScopedReallocFailure failure;
    EXPECT_EQ(stream.ReadAll(out), kStreamNothingToRead);  // out cannot take the bytes
  }
  // The refused ReadAll has not moved the position, so the next read still returns everything from
  // "kept" on.
  EXPECT_EQ(stream.Tell(), 0);
  EXPECT_EQ(ReadRest(stream), "kept" + big);
}

}  // namespace
