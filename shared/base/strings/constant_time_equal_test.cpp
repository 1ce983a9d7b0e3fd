// Tests of ConstantTimeEqual: equality, a difference at either end, length mismatches
// and empty runs.
#include "shared/base/strings/constant_time_equal.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ConstantTimeEqualTest, Cases) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"secret", "secret", true},   {"secret", "Secret", false}, {"secret", "secreT", false},
      {"secret", "secret1", false}, {"secret1", "secret", false}, {"", "", true},
      {"", "x", false},             {"x", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConstantTimeEqual(c.a, std::strlen(c.a), c.b, std::strlen(c.b)), c.equal)
        << c.a << " / " << c.b;
  }
  // Bytes past the given lengths are never looked at (a prefix of a longer run).
  EXPECT_TRUE(ConstantTimeEqual("abcX", 3, "abcY", 3));
}

}  // namespace
