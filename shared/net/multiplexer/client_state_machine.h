// CMultiplexerClientStateMachine: the machine of an outgoing session. It connects in its
// connect state, ends the session in its disconnect state, waits for complete responses
// while the awaiting flag is set, and otherwise hands the state to the connection.
//
// Interface: CMultiplexerClientStateMachine(connection, connectStateId,
// disconnectStateId), ProcessState, OnTimeout (terminates the connection);
// connectStateId, disconnectStateId (base) and awaitingResponse (base) are public.
//
// A response that fills the connection's maximum response size without completing is
// dropped, reported (-10003, "Response too long") and the session goes to its
// disconnect state.
//
// Leaving a state switches receiving off; the receive buffer is kept, so bytes that came
// behind a response (pipelined answers) are read by the next awaiting state first.
// ReadResponse therefore takes the response it reports out of the buffer.
#ifndef SHARED_NET_MULTIPLEXER_CLIENT_STATE_MACHINE_H
#define SHARED_NET_MULTIPLEXER_CLIENT_STATE_MACHINE_H

#include <cstdint>

#include "shared/net/multiplexer/connection_state_machine.h"

class CClientConnection;

class CMultiplexerClientStateMachine : public CConnectionStateMachine {
 public:
  CMultiplexerClientStateMachine(CClientConnection* owner, int32_t connectState,
                                 int32_t disconnectState,
                                 SecondsSource source = &ReadSystemClock)
      : CConnectionStateMachine(source), connectStateId(connectState), client(owner) {
    disconnectStateId = disconnectState;
  }
  ~CMultiplexerClientStateMachine() override = default;

  int32_t ProcessState(CState* state) override;

  int32_t connectStateId;

 private:
  int32_t Next(CState* state);

  CClientConnection* client;  // not owned
};

#endif  // SHARED_NET_MULTIPLEXER_CLIENT_STATE_MACHINE_H
