// CBucketModulo: a 32-bit hash modulo a fixed bucket count, without a division.
//
// Interface: CBucketModulo(count) for a count of at least 1; Of(hash) -> hash % count.
//
// The hash tables pick a bucket for every lookup, and a 32-bit division takes more time
// than the rest of a short lookup. The remainder is computed instead from a 64-bit
// fixed-point reciprocal of the count (Lemire, Kaser and Kurz, "Faster Remainder by
// Direct Computation", 2019), which is exact for every 32-bit hash and count.
#ifndef SHARED_BASE_HASH_BUCKET_MODULO_H
#define SHARED_BASE_HASH_BUCKET_MODULO_H

#include <cstdint>

class CBucketModulo {
 public:
  // A count below 1 counts as 1.
  explicit CBucketModulo(int32_t count)
      : divisor(count > 0 ? static_cast<uint32_t>(count) : 1u),
        // 2^64 / count rounded up; for a count of 1 it wraps to 0 and every hash gives 0.
        reciprocal(UINT64_MAX / divisor + 1) {}

  uint32_t Of(uint32_t hash) const {
    const uint64_t fraction = reciprocal * hash;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(fraction) * divisor) >> 64);
  }

 private:
  uint32_t divisor;
  uint64_t reciprocal;
};

#endif  // SHARED_BASE_HASH_BUCKET_MODULO_H
