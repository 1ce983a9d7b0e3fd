// SeedPseudoRandom, SeedPseudoRandomFromSystem, PseudoRandom15. See pseudo_random.h.
#include "shared/base/numbers/pseudo_random.h"

#include <atomic>
#include <ctime>

#include "shared/platform/os_random.h"

namespace {

std::atomic<uint32_t> theState{1};

constexpr uint32_t NextState(uint32_t state) { return state * 214013u + 2531011u; }

}  // namespace

void SeedPseudoRandom(uint32_t seed) { theState.store(seed, std::memory_order_relaxed); }

void SeedPseudoRandomFromSystem() {
  uint32_t seed = 0;
  // The clock only when the kernel's source cannot be read: these numbers guard nothing.
  if (!FillRandomBytes(&seed, sizeof seed)) seed = static_cast<uint32_t>(std::time(nullptr));
  SeedPseudoRandom(seed);
}

int32_t PseudoRandom15() {
  uint32_t state = theState.load(std::memory_order_relaxed);
  uint32_t next = NextState(state);
  while (!theState.compare_exchange_weak(state, next, std::memory_order_relaxed)) next = NextState(state);
  return static_cast<int32_t>((next >> 16) & 0x7FFF);
}
