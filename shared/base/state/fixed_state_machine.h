// CFixedStateMachine: the state machine of the protocol sessions and the e-mail processor,
// with a coarse clock for the bookkeeping they do on every pass.
//
// Interface: everything of CStateMachine<CState> (ProcessState and OnTimeout stay pure),
// plus GetCoarseTime, which reads the clock source only on every 101st call and otherwise
// answers the cached clock, so busy connections do not read the clock per byte.
#ifndef SHARED_BASE_STATE_FIXED_STATE_MACHINE_H
#define SHARED_BASE_STATE_FIXED_STATE_MACHINE_H

#include <cstdint>

#include "shared/base/state/state.h"
#include "shared/base/state/state_machine.h"

class CFixedStateMachine : public CStateMachine<CState> {
 public:
  // Calls between two refreshes of the cached clock.
  static constexpr int32_t kCoarseTimeCalls = 100;

  explicit CFixedStateMachine(SecondsSource source = &ReadSystemClock)
      : CStateMachine<CState>(source) {}
  ~CFixedStateMachine() override = default;

  // The cached clock; refreshed from the clock source when this call is the 101st since the
  // last refresh (or since construction).
  TimeValue GetCoarseTime();
};

#endif  // SHARED_BASE_STATE_FIXED_STATE_MACHINE_H
