// CFixedStateMachine: the coarse clock.
#include "shared/base/state/fixed_state_machine.h"

// Counts calls and rereads the time source once the count passes 100.
TimeValue CFixedStateMachine::GetCoarseTime() {
  callCount++;
  if (callCount > kCoarseTimeCalls) {
    callCount = 0;
    clock = CurrentSeconds();
  }
  return clock;
}
