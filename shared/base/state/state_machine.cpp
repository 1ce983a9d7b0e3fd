// The one instantiation of the state machine that every machine of the system derives
// from.
#include "shared/base/state/state_machine.h"

template class CStateMachine<CState>;
