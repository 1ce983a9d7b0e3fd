// Tests of the operating system's random source: buffers are filled, large ones too, and
// two draws differ.
#include "shared/platform/os_random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(OsRandom, FillsBuffersThatDiffer) {
  std::vector<unsigned char> first(1 << 20, 0);
  std::vector<unsigned char> second(1 << 20, 0);
  ASSERT_TRUE(FillRandomBytes(first.data(), first.size()));
  ASSERT_TRUE(FillRandomBytes(second.data(), second.size()));
  EXPECT_NE(std::memcmp(first.data(), second.data(), first.size()), 0);
  // Every byte value turns up in a megabyte of random bytes.
  bool seen[256] = {};
  for (unsigned char b : first) seen[b] = true;
  for (int value = 0; value < 256; ++value) EXPECT_TRUE(seen[value]) << value;
}

TEST(OsRandom, EmptyAndNullBuffers) {
  EXPECT_TRUE(FillRandomBytes(nullptr, 0));
  EXPECT_FALSE(FillRandomBytes(nullptr, 4));
}

}  // namespace
