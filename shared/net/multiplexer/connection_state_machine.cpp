// CConnectionStateMachine: a state that lasted too long ends the session.
#include "shared/net/multiplexer/connection_state_machine.h"

#include "shared/net/multiplexer/multiplexer_connection.h"

void CConnectionStateMachine::OnTimeout() {
  if (connection != nullptr) connection->Terminate();
}
