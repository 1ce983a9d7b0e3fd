// CMultiplexerClientStateMachine: connect, disconnect, responses and the session's states.
#include "shared/net/multiplexer/client_state_machine.h"

#include <cstdlib>

#include "shared/base/state/state.h"
#include "shared/net/multiplexer/client_connection.h"
#include "shared/net/socket/net_results.h"

namespace {

// Moves an outgoing session on by one step per ProcessState call and answers the id of the state
// to be in next. Next tries the connect state, the disconnect state and the awaiting flag in that
// order, and leaves other cases to the connection's OnState.
constexpr char kResponseTooLong[] = "Response too long";

}  // namespace

int32_t CMultiplexerClientStateMachine::Next(CState* state) {
  const int32_t current = state->id;
  if (current == connectStateId) {
    char* text = nullptr;
    const int32_t result = client->Connect(&text);
    int32_t next = current;
    if (result == kNetOk) {
      client->SetSending(1);
      next = state->next;
    } else if (result == kNetTryLater) {
      client->SetSending(0);
    } else {
      // The id stays the connect state's here too; only a successful Connect moves on to
      // state->next.
      client->Close();
      client->ReportError(this, result, text);
    }
    free(text);
    return next;
  }
  if (current == disconnectStateId) {
    client->Disconnect(0);
    return disconnectStateId;
  }
  if (awaitingResponse) {
    int32_t code = 0;
    CStr text;
    if (client->ReadResponse(state, &code, &text)) {
      // Cleared before OnResponse, so that a handler can set it again to await another response.
      awaitingResponse = 0;
      return client->OnResponse(state, code, text);
    }
    // Checked after ReadResponse, so a complete response that fills the buffer exactly still
    // counts; a limit of 0 or less disables the check.
    const int32_t limit = client->GetMaxResponseBytes();
    if (limit > 0 && client->GetReceiveBuffer().GetLength() >= limit) {
      // An answer that never ends: drop it and end the session.
      awaitingResponse = 0;
      client->ClearReceiveBuffer();
      client->ReportError(this, kNetOutOfMemory, kResponseTooLong);
      return disconnectStateId;
    }
    if (!client->IsReceiving()) client->SetReceiving(1);
    return current;
  }
  return client->OnState(state);
}

int32_t CMultiplexerClientStateMachine::ProcessState(CState* state) {
  if (client == nullptr || state == nullptr) return state != nullptr ? state->id : 0;
  const int32_t current = state->id;
  const int32_t next = Next(state);
  if (next != current) client->SetReceiving(0);
  return next;
}
