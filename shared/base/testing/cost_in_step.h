// A size series for work on a stranger's text: each shape's cost at 64 KB and at 256 KB,
// its growth judged against the growth of the first shape (the control, ordinary text)
// measured in the same run, so that a busy machine slows both alike; a walk that goes
// back over its text grows with the square of the size and fails.
//
// Interface: ExpectCostsGrowInStep(names, seconds): seconds(index, bytes) -> the least
// processor time of some runs of shape `index` at `bytes`; names[0] is the control.
#ifndef SHARED_BASE_TESTING_COST_IN_STEP_H
#define SHARED_BASE_TESTING_COST_IN_STEP_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

template <typename Seconds>
void ExpectCostsGrowInStep(const std::vector<std::string>& names, Seconds seconds) {
  constexpr size_t kSmall = 64 * 1024;
  constexpr size_t kLarge = 256 * 1024;
  // A first pass warms the allocator up.
  for (size_t i = 0; i < names.size(); i++) seconds(i, kLarge);
  std::vector<double> growth(names.size());
  for (size_t i = 0; i < names.size(); i++) {
    const double small = std::max(seconds(i, kSmall), 1e-6);
    const double large = std::max(seconds(i, kLarge), 1e-6);
    growth[i] = large / small;
    std::printf("%s: 64 KB %.3f ms, 256 KB %.3f ms\n", names[i].c_str(), small * 1000, large * 1000);
  }
  for (size_t i = 1; i < names.size(); i++) {
    EXPECT_LT(growth[i], 3 * std::max(growth[0], 4.0))
        << names[i] << " grew " << growth[i] << " times, " << names[0] << " " << growth[0];
  }
}

#endif  // SHARED_BASE_TESTING_COST_IN_STEP_H
