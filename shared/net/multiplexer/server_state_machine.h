// CMultiplexerServerStateMachine: the machine of a server session; each step is the
// connection's OnStep, unless the connection is overdue (its client fell behind the pace,
// server_connection.h), which ends it through OnOverdue; and a state that lasts too long
// terminates the connection.
//
// Interface: CMultiplexerServerStateMachine(connection), ProcessState, OnTimeout.
#ifndef SHARED_NET_MULTIPLEXER_SERVER_STATE_MACHINE_H
#define SHARED_NET_MULTIPLEXER_SERVER_STATE_MACHINE_H

#include <cstdint>

#include "shared/net/multiplexer/connection_state_machine.h"

class CServerConnection;

class CMultiplexerServerStateMachine : public CConnectionStateMachine {
 public:
  explicit CMultiplexerServerStateMachine(CServerConnection* owner,
                                          SecondsSource source = &ReadSystemClock)
      : CConnectionStateMachine(source), server(owner) {}
  ~CMultiplexerServerStateMachine() override = default;

  int32_t ProcessState(CState* state) override;

 private:
  CServerConnection* server;  // not owned
};

#endif  // SHARED_NET_MULTIPLEXER_SERVER_STATE_MACHINE_H
