// CMultiplexerServerStateMachine: forwards each step to the server connection.
#include "shared/net/multiplexer/server_state_machine.h"

#include "shared/net/multiplexer/server_connection.h"

int32_t CMultiplexerServerStateMachine::ProcessState(CState* state) {
  if (server == nullptr) return state != nullptr ? state->id : 0;
  // Checked before the state's work: a client that trickles bytes keeps the machine's
  // own time-out from firing, so its pace must end the session instead.
  if (server->IsOverdue()) return server->OnOverdue(state);
  return server->OnStep(state);
}
