// Tests of CFixedStateMachine's coarse clock.
#include "shared/base/state/fixed_state_machine.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

// Drives the coarse clock from a settable time source, to see on which call the cached value is
// refreshed and that values stored by other methods show through.
int64_t fakeNow = 0;
int64_t FakeSeconds() { return fakeNow; }

class IdleMachine : public CFixedStateMachine {
 public:
  IdleMachine() : CFixedStateMachine(&FakeSeconds) {}
  int32_t ProcessState(CState* state) override { return state->id; }
  void OnTimeout() override {}
};

TEST(FixedStateMachineTest, CoarseTimeReadsTheClockOnEvery101stCall) {
  fakeNow = 1000;
  IdleMachine machine;
  // The constructor has already cached 1000, so 2000 can appear only after a refresh.
  fakeNow = 2000;
  for (int call = 1; call <= 100; call++) {
    ASSERT_EQ(machine.GetCoarseTime(), 1000) << call;
    ASSERT_EQ(machine.callCount, call);
  }
  EXPECT_EQ(machine.GetCoarseTime(), 2000);
  EXPECT_EQ(machine.callCount, 0);
  EXPECT_EQ(machine.clock, 2000);

  // A second round shows that the count restarts from 0, so the period stays 101 calls.
  fakeNow = 3000;
  for (int call = 1; call <= 100; call++) ASSERT_EQ(machine.GetCoarseTime(), 2000) << call;
  EXPECT_EQ(machine.GetCoarseTime(), 3000);
}

TEST(FixedStateMachineTest, CoarseTimeAnswersTheClockOthersSet) {
  fakeNow = 1000;
  IdleMachine machine;
  fakeNow = 1500;
  machine.Start(0);  // Start and CheckTimeout restamp the cached clock too
  EXPECT_EQ(machine.GetCoarseTime(), 1500);
  // The source still says 1500, so an answer of 1700 must come from the stored clock.
  machine.CheckTimeout(1700);
  EXPECT_EQ(machine.GetCoarseTime(), 1700);
  EXPECT_EQ(machine.callCount, 2);  // neither resets the call count
}

}  // namespace
