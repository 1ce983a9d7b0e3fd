// Tests of the byte-wise XOR routines.
#include "shared/base/strings/mem_xor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shared/base/strings/str.h"

namespace {

TEST(MemXor, CopyAndInPlace) {
  char* copy = MemXorAlloc(3, "abc", 0x20);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "ABC");
  free(copy);

  CStr s(4, "ab\0c");
  s.XorBytes('a');
  // The inner zero becomes the key 'a' itself, and 'a' becomes zero. The literal is split because
  // \x03 would otherwise take the following a as another hex digit.
  EXPECT_EQ(std::string(s.GetData(), s.GetLength()), std::string("\0\x03" "a\x02", 4));
  s.XorBytes('a');
  EXPECT_EQ(std::string(s.GetData(), s.GetLength()), std::string("ab\0c", 4));
  CStr none;
  // A string without a buffer stays without one.
  none.XorBytes('x');
  EXPECT_EQ(none.GetData(), nullptr);
}

}  // namespace
