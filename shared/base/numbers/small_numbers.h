// Small numeric helpers shared by the colour and image code and the SQL bitmask terms.
//
// Interface: CountBits(x) -> the number of 1 bits of x.
#ifndef SHARED_BASE_NUMBERS_SMALL_NUMBERS_H
#define SHARED_BASE_NUMBERS_SMALL_NUMBERS_H

#include <bit>
#include <cstdint>

// A negative 32-bit value counts its two's-complement bits (-1 has 32).
constexpr int32_t CountBits(uint32_t value) { return std::popcount(value); }

#endif  // SHARED_BASE_NUMBERS_SMALL_NUMBERS_H
