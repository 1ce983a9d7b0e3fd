// Tests of CSendBuffer's own editing: dropping what was sent and appending in place.
#include "shared/net/multiplexer/send_buffer.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string TextOf(const CSendBuffer& buffer) {
  return std::string(buffer.GetTextOrEmpty(), static_cast<size_t>(buffer.GetLength()));
}

TEST(SendBufferTest, DropSentKeepsOnlyTheUnsentRest) {
  CSendBuffer buffer(16);
  buffer.Append("headbody");
  buffer.sentOffset = 4;
  buffer.DropSent();
  EXPECT_EQ(TextOf(buffer), "body");
  EXPECT_EQ(buffer.sentOffset, 0);
  buffer.sentOffset = 4;  // everything sent
  buffer.DropSent();
  EXPECT_EQ(buffer.GetLength(), 0);
  EXPECT_EQ(buffer.sentOffset, 0);
}

TEST(SendBufferTest, BytesWrittenIntoAppendSpaceCountOnlyOnceCommitted) {
  CSendBuffer buffer(4);
  buffer.Append("ab");
  char* space = buffer.AppendSpace(100000);  // grows well past the first capacity
  ASSERT_NE(space, nullptr);
  EXPECT_GE(buffer.GetCapacity(), 100003);
  EXPECT_EQ(buffer.GetLength(), 2);
  memset(space, 'x', 100000);
  buffer.CommitAppended(3);  // fewer than asked for: a short read
  EXPECT_EQ(TextOf(buffer), "abxxx");
  EXPECT_EQ(buffer.GetTextOrEmpty()[5], 0);  // still terminated
  EXPECT_EQ(buffer.AppendSpace(-1), nullptr);
  EXPECT_EQ(buffer.AppendSpace(INT32_MAX), nullptr);
  EXPECT_EQ(TextOf(buffer), "abxxx");
}

}  // namespace
