// Small numeric helpers shared by the colour and image code and the SQL bitmask terms.
//
// Interface: CountBits(x) -> the number of 1 bits of x; SquareInt(x) -> x * x;
// SqrtInt(x) -> the square root of x, truncated (0 for a negative x); PowFloat(x, y) ->
// x to the power y; Abs64(x) -> the absolute value of x.
//
// SquareInt answers 64 bits so that the square of any 32-bit value (a colour distance
// term, an image size) is exact instead of overflowing.
#ifndef SHARED_BASE_NUMBERS_SMALL_NUMBERS_H
#define SHARED_BASE_NUMBERS_SMALL_NUMBERS_H

#include <bit>
#include <cmath>
#include <cstdint>

// A negative 32-bit value counts its two's-complement bits (-1 has 32).
constexpr int32_t CountBits(uint32_t value) { return std::popcount(value); }

constexpr int64_t SquareInt(int32_t value) { return int64_t{value} * value; }

// Exact for every 64-bit value: the floating-point root is corrected to the largest
// integer whose square does not pass the value.
inline int64_t SqrtInt(int64_t value) {
  if (value <= 0) return 0;
  const uint64_t target = static_cast<uint64_t>(value);
  uint64_t root = static_cast<uint64_t>(std::sqrt(static_cast<double>(value)));
  while (root * root > target) root--;
  while ((root + 1) * (root + 1) <= target) root++;
  return static_cast<int64_t>(root);
}

inline float PowFloat(float base, float exponent) { return std::pow(base, exponent); }

// The one 64-bit value without a positive twin answers the largest positive value.
constexpr int64_t Abs64(int64_t value) {
  if (value == INT64_MIN) return INT64_MAX;
  return value < 0 ? -value : value;
}

#endif  // SHARED_BASE_NUMBERS_SMALL_NUMBERS_H
