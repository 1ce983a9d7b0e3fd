// The system clock behind the state machines, and the one instantiation every machine of
// the system derives from.
#include "shared/base/state/state_machine.h"

#include <ctime>

int64_t SystemClockSeconds() { return static_cast<int64_t>(time(nullptr)); }

template class CStateMachine<CState>;
