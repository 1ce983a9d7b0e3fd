// CTLSSession: a socket's TLS conversation over a memory-BIO engine.
#include "shared/net/tls/tls_session.h"

#include <algorithm>
#include <cstring>

#include "shared/net/socket/net_results.h"
#include "shared/net/socket/socket.h"
#include "shared/net/tls/tls_credential.h"
#include "shared/net/tls/tls_provider.h"
#include "shared/platform/net_socket.h"

namespace {

// The largest plaintext one TLS record carries.
constexpr int32_t kRecordPlaintextMax = 16384;
constexpr size_t kOutputChunk = 16384;

const char* FailureText(TlsFailure failure) {
  switch (failure) {
    case TlsFailure::kInvalidToken: return kTLSInvalidTokenText;
    case TlsFailure::kWrongPrincipal: return kTLSWrongPrincipalText;
    case TlsFailure::kUntrustedRoot: return kTLSUntrustedRootText;
    default: return kTLSErrorText;
  }
}

}  // namespace

CTLSSession::CTLSSession(int isClient, TLSSessionVariant sessionVariant)
    : CTLSSessionBase(isClient),
      variant(sessionVariant),
      input(static_cast<char*>(malloc(kTLSInputBufferSize))) {}

CTLSSession::~CTLSSession() = default;

void CTLSSession::Start(CSocket* owner, CTLSCredential* serverCredential, int handle,
                        const char* serverName) {
  (void)handle;  // every transfer names its handle
  engine.reset();
  contextCreated = false;
  peerClosed = false;
  pendingPlaintext.Empty();
  pendingOutput.Empty();
  requestedServerName.Empty();
  socket = owner;
  credential = serverCredential;
  state = kTLSStateHandshaking;
  if (client) {
    hostName.SetText(serverName);
    hasOutput = 1;  // the client speaks first
    needsRead = 0;
  } else {
    hasOutput = 0;
    needsRead = 1;
    // The server's connection is made now, holding its own reference to the listener's
    // settings: a listener that replaces its credential later leaves this session intact.
    if (credential != nullptr && credential->GetContext() != nullptr) {
      engine = TlsEngine::CreateServer(*credential->GetContext());
    }
  }
}

const char* CTLSSession::GetProtocolVersion() const {
  return engine && contextCreated ? engine->ProtocolVersion() : "";
}

const char* CTLSSession::GetRequestedServerName() {
  if (engine && requestedServerName.GetLength() == 0) {
    requestedServerName.AssignCString(engine->RequestedServerName().c_str());
  }
  return requestedServerName.GetTextOrEmpty();
}

// --- Engine and handshake ---------------------------------------------------------

bool CTLSSession::EnsureEngine() {
  if (engine) return true;
  if (client) {
    CTLSProvider* provider = GetTLSProvider();
    if (provider != nullptr) {
      engine = provider->NewClientEngine(hostName.GetTextOrEmpty(), allowUnverifiedPeer == 0);
    }
  }
  // A server without an engine had no usable credential when it started.
  return engine != nullptr;
}

// Moves what the engine produced into the pending output.
bool CTLSSession::CollectOutput() {
  char chunk[kOutputChunk];
  while (engine && engine->PendingOutput() > 0) {
    const size_t count = engine->TakeOutput(chunk, sizeof chunk);
    if (count == 0) break;
    const int32_t before = pendingOutput.GetLength();
    if (pendingOutput.AppendBytes(static_cast<int32_t>(count), chunk) !=
        before + static_cast<int32_t>(count)) {
      return false;
    }
  }
  UpdateOutputFlag();
  return true;
}

int32_t CTLSSession::Fail() {
  state = kTLSStateFailed;
  needsRead = 0;
  pendingPlaintext.Empty();
  return kNetTLSFailure;
}

int32_t CTLSSession::HandshakeFailed(TlsFailure failure) {
  if (socket != nullptr) socket->GetErrorText().AssignCString(FailureText(failure));
  needsRead = 0;
  // The alert the engine queued for the peer stays pending and goes out before the
  // socket closes.
  CollectOutput();
  if (!client) return Fail();
  if (variant == TLSSessionVariant::kArchiveIndex) {
    state = kTLSStateClosed;
    return kNetTLSClosed;
  }
  state = kTLSStateFailedClosing;
  return kNetTLSFailure;
}

CTLSSession::Step CTLSSession::HandshakeStep(int32_t* failureResult) {
  if (client && allowUnverifiedPeer == 0 && hostName.GetLength() == 0) {
    // Nothing to hold the server's certificate against: no server can be verified.
    *failureResult = HandshakeFailed(TlsFailure::kWrongPrincipal);
    return Step::kFailed;
  }
  if (!EnsureEngine()) {
    *failureResult = HandshakeFailed(TlsFailure::kOther);
    return Step::kFailed;
  }
  const TlsHandshakeStatus status = engine->Handshake();
  contextCreated = true;
  if (!CollectOutput()) {
    *failureResult = HandshakeFailed(TlsFailure::kOther);
    return Step::kFailed;
  }
  switch (status) {
    case TlsHandshakeStatus::kDone:
      state = kTLSStateEstablished;
      needsRead = 1;
      return Step::kDone;
    case TlsHandshakeStatus::kWantInput:
      needsRead = 1;
      return Step::kWaiting;
    default:
      *failureResult = HandshakeFailed(engine->LastFailure());
      return Step::kFailed;
  }
}

// --- Receiving --------------------------------------------------------------------

int32_t CTLSSession::HandOut(char* buffer, int32_t size) {
  const int32_t count = std::min(size, pendingPlaintext.GetLength());
  if (count <= 0) return 0;
  memcpy(buffer, pendingPlaintext.GetData(), static_cast<size_t>(count));
  pendingPlaintext.KeepMid(count, pendingPlaintext.GetLength() - count);
  return count;
}

// Decrypts every complete record the engine holds into the pending plaintext, then hands
// out what fits the caller's buffer.
int32_t CTLSSession::DecryptInto(char* buffer, int32_t size) {
  char chunk[kRecordPlaintextMax];
  for (;;) {
    size_t count = 0;
    const TlsReadStatus status = engine->Read(chunk, sizeof chunk, &count);
    if (status == TlsReadStatus::kData) {
      const int32_t before = pendingPlaintext.GetLength();
      if (pendingPlaintext.AppendBytes(static_cast<int32_t>(count), chunk) !=
          before + static_cast<int32_t>(count)) {
        return Fail();
      }
      continue;
    }
    if (status == TlsReadStatus::kWantInput) {
      // Part of a record waits for the rest.
      needsRead = engine->BufferedInput() > 0 ? 1 : 0;
      break;
    }
    if (status == TlsReadStatus::kPeerClosed) {
      // The peer's close_notify: what was decrypted is still handed out; nothing more
      // will come. Many peers wait for our own notice before they end the connection,
      // so the end of the stream is reported (below, or on the next receive) rather
      // than left for a closed connection that may never come.
      needsRead = 0;
      peerClosed = true;
      break;
    }
    return Fail();
  }
  // Post-handshake messages (a key update) may want an answer.
  if (!CollectOutput()) return Fail();
  if (peerClosed && pendingPlaintext.GetLength() == 0) return kNetTLSClosed;
  return HandOut(buffer, size);
}

int32_t CTLSSession::ReceiveStep(int32_t received, char* buffer, int32_t size) {
  if (state == kTLSStateHandshaking) {
    if (received == 0) {
      // The peer went away in the middle of the handshake. A client reports it; for a
      // server it is a visitor that left, closed quietly.
      if (client) return HandshakeFailed(TlsFailure::kOther);
      state = kTLSStateClosed;
      needsRead = 0;
      return kNetTLSClosed;
    }
    int32_t failureResult = 0;
    const Step step = HandshakeStep(&failureResult);
    if (step == Step::kFailed) return failureResult;
    // Application data may have come right behind the last handshake record.
    if (step == Step::kDone) return DecryptInto(buffer, size);
    return 0;
  }
  // Established.
  if (received == 0) {
    Close();
    return 0;
  }
  return DecryptInto(buffer, size);
}

int32_t CTLSSession::Receive(int handle, char* buffer, int32_t size, int* error) {
  *error = 0;
  if (pendingPlaintext.GetLength() > 0) return HandOut(buffer, size);
  if (peerClosed && state == kTLSStateEstablished) return kNetTLSClosed;
  switch (state) {
    case kTLSStateHandshaking:
    case kTLSStateEstablished:
      break;
    case kTLSStateFailedClosing:
      if (Close() == 1 && pendingOutput.GetLength() == 0) {
        needsRead = 0;
        hasOutput = 0;
        return kNetTLSClosed;
      }
      return kNetTLSFailure;
    case kTLSStateClosed:
      return kNetTLSClosed;
    default:
      return kNetTLSFailure;
  }
  if (!input) return Fail();
  if (!EnsureEngine()) {
    // A server without a usable credential, or no provider: the handshake cannot begin.
    int32_t failureResult = 0;
    HandshakeStep(&failureResult);
    return failureResult;
  }
  // The engine keeps a record that is not complete yet; the input buffer takes at most
  // what is left of its size beside it.
  const size_t held = engine->BufferedInput();
  if (held >= static_cast<size_t>(kTLSInputBufferSize)) return Fail();
  const int32_t room = kTLSInputBufferSize - static_cast<int32_t>(held);
  const int32_t received = NetReceive(handle, input.get(), room);
  if (received < 0) {
    *error = SocketLastError();
    return kNetFailure;
  }
  if (received > 0 && !engine->FeedInput(input.get(), static_cast<size_t>(received))) return Fail();
  return ReceiveStep(received, buffer, size);
}

// --- Sending ----------------------------------------------------------------------

// One send of the pending output; what went out is removed. 0 (also when the socket
// would block) or -1 with *error.
int32_t CTLSSession::WritePending(int handle, int* error) {
  if (pendingOutput.GetLength() == 0) return 0;
  const int32_t sent = NetSend(handle, pendingOutput.GetData(), pendingOutput.GetLength());
  if (sent < 0) {
    const int code = SocketLastError();
    if (code == WSAEWOULDBLOCK) return 0;
    *error = code;
    return kNetFailure;
  }
  pendingOutput.KeepMid(sent, pendingOutput.GetLength() - sent);
  UpdateOutputFlag();
  return 0;
}

int32_t CTLSSession::EncryptAndWrite(int handle, const char* data, int32_t length, int* error) {
  if (length <= 0 || data == nullptr) return 0;
  if (!engine->Write(data, static_cast<size_t>(length)) || !CollectOutput()) return Fail();
  // The data is taken once it is encrypted; what the socket does not take now goes out
  // first on the next calls.
  if (WritePending(handle, error) < 0) return kNetFailure;
  return length;
}

int32_t CTLSSession::SendDuringHandshake(int handle, const char* data, int32_t length,
                                         int* error) {
  if (!client) return 0;  // a server waits for the client
  int32_t failureResult = 0;
  const Step step = HandshakeStep(&failureResult);
  if (step == Step::kFailed) {
    WritePending(handle, error);  // the alert, if the socket takes it now
    *error = 0;
    return failureResult;
  }
  if (WritePending(handle, error) < 0) return kNetFailure;
  if (step != Step::kDone || pendingOutput.GetLength() > 0) return 0;
  if (engine->BufferedInput() > 0) {
    // Records behind the handshake wait as plaintext for the next receive.
    const int32_t decrypted = DecryptInto(nullptr, 0);
    if (decrypted < 0) return decrypted;
  }
  return EncryptAndWrite(handle, data, length, error);
}

int32_t CTLSSession::Send(int handle, const char* data, int32_t length, int* error) {
  *error = 0;
  const bool wasFailedClosing = state == kTLSStateFailedClosing;
  int32_t result = 0;
  if (pendingOutput.GetLength() > 0) {
    result = WritePending(handle, error);
  } else if (state == kTLSStateEstablished) {
    result = EncryptAndWrite(handle, data, length, error);
  } else if (state == kTLSStateHandshaking) {
    result = SendDuringHandshake(handle, data, length, error);
  } else if (state == kTLSStateClosed && length > 0) {
    result = kNetTLSClosed;  // nothing can be sent on a closed session
  }
  UpdateOutputFlag();
  if (state == kTLSStateFailed) return kNetTLSFailure;
  if (wasFailedClosing && state == kTLSStateFailedClosing && Close() == 1 &&
      pendingOutput.GetLength() == 0) {
    needsRead = 0;
    hasOutput = 0;
    return kNetTLSClosed;
  }
  return result;
}

// --- Closing ----------------------------------------------------------------------

int CTLSSession::Close() {
  if (state == kTLSStateClosed) return 1;
  const int32_t previous = state;
  state = kTLSStateClosed;
  needsRead = 0;
  if (!engine || !contextCreated) return 1;
  if (previous == kTLSStateHandshaking) {
    // An unfinished handshake has no close_notify; what it still had to say is moot.
    pendingOutput.Empty();
    UpdateOutputFlag();
    return 1;
  }
  if (previous != kTLSStateEstablished) {
    // A failed session: the alert of its failure may still wait to be written.
    UpdateOutputFlag();
    return pendingOutput.GetLength() > 0 ? 0 : 1;
  }
  if (client && variant == TLSSessionVariant::kArchiveIndex) return 1;
  if (!engine->Shutdown() || !CollectOutput()) return 1;
  return pendingOutput.GetLength() > 0 ? 0 : 1;
}
