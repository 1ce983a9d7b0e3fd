// CConnectionStateMachine: the state machine of one pooled connection, tied back to the
// connection that owns it. The server and client machines derive from it.
//
// Interface: everything of CFixedStateMachine; connection (set by
// CMultiplexerConnection::SetStateMachine); disconnectStateId, the state a session goes
// to when it ends (0 unless the owner sets it); OnTimeout terminates the connection,
// which is what both kinds of session do when a state lasts too long.
#ifndef SHARED_NET_MULTIPLEXER_CONNECTION_STATE_MACHINE_H
#define SHARED_NET_MULTIPLEXER_CONNECTION_STATE_MACHINE_H

#include <cstdint>

#include "shared/base/state/fixed_state_machine.h"

class CMultiplexerConnection;

class CConnectionStateMachine : public CFixedStateMachine {
 public:
  explicit CConnectionStateMachine(SecondsSource source = &ReadSystemClock)
      : CFixedStateMachine(source) {}
  ~CConnectionStateMachine() override = default;

  void OnTimeout() override;

  // The owning connection; not owned (the connection owns the machine).
  CMultiplexerConnection* connection = nullptr;
  int32_t disconnectStateId = 0;
};

#endif  // SHARED_NET_MULTIPLEXER_CONNECTION_STATE_MACHINE_H
