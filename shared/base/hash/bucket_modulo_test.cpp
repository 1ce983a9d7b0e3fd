// Tests of CBucketModulo against the division it stands in for, over the bucket counts
// the system uses, edge counts, and hashes from the whole 32-bit range.
#include "shared/base/hash/bucket_modulo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

TEST(BucketModulo, EqualsTheRemainder) {
  const uint32_t counts[] = {1,     2,     3,       7,           8,           131,
                             256,   512,   1000,    1024,        1200,        3192,
                             6000,  8191,  10000,   65521,       65536,       1000003,
                             0x40000001u, 0x7FFFFFFEu, 0x7FFFFFFFu};
  std::mt19937 random(20261214);
  for (uint32_t count : counts) {
    const CBucketModulo modulo(static_cast<int32_t>(count));
    for (uint32_t hash : {0u, 1u, count - 1, count, count + 1, 0x7FFFFFFFu, 0x80000000u,
                          0xFFFFFFFEu, 0xFFFFFFFFu}) {
      ASSERT_EQ(modulo.Of(hash), hash % count) << hash << " % " << count;
    }
    for (int i = 0; i < 20000; ++i) {
      const uint32_t hash = static_cast<uint32_t>(random());
      ASSERT_EQ(modulo.Of(hash), hash % count) << hash << " % " << count;
    }
  }
  EXPECT_EQ(CBucketModulo(0).Of(12345), 0u);
  EXPECT_EQ(CBucketModulo(-5).Of(12345), 0u);
}

}  // namespace
