// The pseudo-random sequence: the known sequence of seed 1, the range, and that
// threads drawing together never receive the same step twice.
#include "shared/base/numbers/pseudo_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

TEST(PseudoRandomTest, SeedOneGivesTheKnownSequence) {
  SeedPseudoRandom(1);
  for (int32_t expected : {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358}) {
    EXPECT_EQ(PseudoRandom15(), expected);
  }
  SeedPseudoRandom(1);
  EXPECT_EQ(PseudoRandom15(), 41) << "seeding restarts the sequence";
}

TEST(PseudoRandomTest, SystemSeedStaysInRangeAndVaries) {
  SeedPseudoRandomFromSystem();
  std::set<int32_t> seen;
  for (int draw = 0; draw < 1000; draw++) {
    int32_t value = PseudoRandom15();
    ASSERT_GE(value, 0);
    ASSERT_LE(value, kPseudoRandomMax);
    seen.insert(value);
  }
  EXPECT_GT(seen.size(), 900u);
}

// Each step of the sequence goes to exactly one caller: the numbers drawn by four
// threads together are, as a multiset, those of one thread drawing them all.
TEST(PseudoRandomTest, ConcurrentDrawsShareOneSequence) {
  constexpr int kThreads = 4;
  constexpr int kDraws = 20000;
  SeedPseudoRandom(7);
  std::vector<int32_t> expected;
  for (int draw = 0; draw < kThreads * kDraws; draw++) expected.push_back(PseudoRandom15());
  SeedPseudoRandom(7);
  std::vector<std::vector<int32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; thread++) {
    threads.emplace_back([&drawn, thread] {
      for (int draw = 0; draw < kDraws; draw++) drawn[thread].push_back(PseudoRandom15());
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<int32_t> all;
  for (const auto& part : drawn) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}
