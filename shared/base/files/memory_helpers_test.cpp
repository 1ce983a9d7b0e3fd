// Tests of the memory helpers: zeroed blocks, deep copies of text arrays, and the byte
// searches' empty-pattern and too-long-pattern rules.
#include "shared/base/files/memory_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Checks the helpers on small fixed inputs, mostly at their edges: zero sizes, null slots,
// repeated frees, and patterns that are empty, too long or contain zero bytes. Searches are
// compared by pointer, so the position found is tested and not just the fact of a match.
TEST(MemoryHelpers, ZeroedBlocks) {
  EXPECT_EQ(AllocZeroed(0), nullptr);
  EXPECT_EQ(CallocChecked(0, 4), nullptr);
  EXPECT_EQ(CallocChecked(4, 0), nullptr);
  auto* block = static_cast<unsigned char*>(CallocChecked(16, 4));
  ASSERT_NE(block, nullptr);
  // 16 elements of 4 bytes make the 64 bytes checked.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
  std::free(block);
}

TEST(MemoryHelpers, StringArrays) {
  // The null in the middle must stay null without ending the copy early.
  const char* texts[] = {"one", nullptr, "three"};
  char** copy = DuplicateStringArray(3, texts);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy[0], "one");
  EXPECT_EQ(copy[1], nullptr);
  EXPECT_STREQ(copy[2], "three");
  // Different addresses show that the text was copied, not shared.
  EXPECT_NE(copy[0], texts[0]);
  int32_t count = 3;
  FreeStringArray(&count, &copy);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(copy, nullptr);
  FreeStringArray(&count, &copy);  // nothing to do
  EXPECT_EQ(DuplicateStringArray(0, texts), nullptr);
  EXPECT_EQ(DuplicateStringArray(2, nullptr), nullptr);
}

TEST(MemoryHelpers, Searches) {
  const char data[] = "abcabc";
  // "bc" starts at offsets 1 and 4 of "abcabc", so the two directions must give different answers.
  EXPECT_EQ(MemSearch(data, 6, "bc", 2), data + 1);
  EXPECT_EQ(MemSearchLast(data, 6, "bc", 2), data + 4);
  EXPECT_EQ(MemSearch(data, 6, "", 0), data);
  EXPECT_EQ(MemSearchLast(data, 6, "", 0), data);
  EXPECT_EQ(MemSearch(data, 2, "abc", 3), nullptr);
  EXPECT_EQ(MemSearchLast(data, 2, "abc", 3), nullptr);
  EXPECT_EQ(MemSearch(data, 6, "x", 1), nullptr);
  // Zero bytes are ordinary bytes.
  const char binary[] = {'a', 0, 'b', 0, 'c'};
  EXPECT_EQ(MemSearch(binary, 5, "\0b", 2), binary + 1);
  // Zeros stand at offsets 1 and 3; the last one counts.
  EXPECT_EQ(MemSearchLast(binary, 5, "\0", 1), binary + 3);
}

}  // namespace
