// CMultiplexerServerStateMachine: forwards each step to the server connection.
#include "shared/net/multiplexer/server_state_machine.h"

#include "shared/net/multiplexer/server_connection.h"

int32_t CMultiplexerServerStateMachine::ProcessState(CState* state) {
  return server != nullptr ? server->OnStep(state) : (state != nullptr ? state->id : 0);
}
