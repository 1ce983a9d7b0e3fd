// The process's one 15-bit pseudo-random sequence, for numbers that must differ from
// run to run but protect nothing: message ids, MIME boundaries, copy names, generated
// sample text.
//
// Interface:
//   SeedPseudoRandom(seed)        restarts the sequence at seed (tests seed explicitly)
//   SeedPseudoRandomFromSystem()  seeds it from the operating system's random source;
//                                 the application calls it once at start
//   PseudoRandom15()              the next number, 0 to 32767
//
// The sequence is x = x * 214013 + 2531011 (modulo 2^32), each number being bits 16 to
// 30 of the new x, so seed 1 gives 41, 18467, 6334, 26500 ... Before any seed the state
// is 1. The state is one atomic word, so threads may draw at the same time.
//
// Security: every number is predictable from a few of its neighbours. Keys, tokens,
// session ids and passwords come from FillRandomBytes (shared/platform/os_random.h).
#ifndef SHARED_BASE_NUMBERS_PSEUDO_RANDOM_H
#define SHARED_BASE_NUMBERS_PSEUDO_RANDOM_H

#include <cstdint>

inline constexpr int32_t kPseudoRandomMax = 32767;

void SeedPseudoRandom(uint32_t seed);
void SeedPseudoRandomFromSystem();
int32_t PseudoRandom15();

#endif  // SHARED_BASE_NUMBERS_PSEUDO_RANDOM_H
