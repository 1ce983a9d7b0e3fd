// TLS sessions of sockets: a CSocket that holds one sends and receives through it. The
// session runs the handshake, encrypts outgoing bytes into TLS records, decrypts incoming
// ones and keeps what the socket could not pass on yet (in place of an Schannel security
// context). Client sessions serve outgoing connections, server sessions connections
// accepted on SSL listeners with the listener's credential.
//
// Interface (CSocketTLSSession, see socket_tls_session.h):
//   Start(socket, credential, handle, hostName)  begins anew: state 1 (handshaking); a
//       client speaks first (has-output 1, needs-read 0), a server waits (0, 1);
//   Receive(handle, buffer, size, &error)  decrypted bytes held back first, else one
//       recv into the 65,536-byte input buffer and a handshake or decryption step: a
//       count of plaintext, 0, -1 (recv failed, *error), -5 (TLS failure), -6 (closed:
//       also once the peer's close_notify was read and what came before it handed out);
//   Send(handle, data, length, &error)  pending encrypted output first (nothing new
//       taken: 0); otherwise, once established, the whole piece is encrypted and counts
//       as taken (length) however much of it the socket accepted; during a client's
//       handshake the handshake runs and nothing is taken (0);
//   Close()  1 when the session is closed, 0 when a closing record (close_notify) or the
//       alert of a failed handshake was just queued and still has to be written;
//   HasPendingPlaintext(), NeedsRead(), HasOutput(), SetAllowUnverifiedPeer(allow);
//   GetState(), GetProtocolVersion() ("TLSv1.3" ...), GetRequestedServerName() (SNI).
//
// States: 0 new, 1 handshaking, 3 established, 4 failed (every further call -5), 5 a
// client's handshake failed and the session is closing, 6 closed. A failed handshake
// puts its text into the socket's error text ("SSPI Untrusted root certificate on
// server", "SSPI Wrong Principal - incorrect host specified", "SSPI Invalid token error"
// or "SSPI error") and answers -5 on the call that failed; in the archive index variant a
// client's failed handshake answers -6 and a client closes without close_notify.
//
// A server session takes its own reference to the credential's settings in Start, so
// the listener may replace or delete its credential while sessions run.
//
// Security: client sessions verify the server's chain and host name unless
// SetAllowUnverifiedPeer(1) was called before the handshake; with verification on and
// no host name nothing can pass. Pending output never holds more than one piece of
// caller data, and the input buffer and pending plaintext are bounded by one receive.
#ifndef SHARED_NET_TLS_TLS_SESSION_H
#define SHARED_NET_TLS_TLS_SESSION_H

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/net/socket/socket_tls_session.h"
#include "shared/platform/tls_engine.h"

class CSocket;
class CTLSCredential;

inline constexpr int32_t kTLSStateNew = 0;
inline constexpr int32_t kTLSStateHandshaking = 1;
inline constexpr int32_t kTLSStateEstablished = 3;
inline constexpr int32_t kTLSStateFailed = 4;
inline constexpr int32_t kTLSStateFailedClosing = 5;
inline constexpr int32_t kTLSStateClosed = 6;

inline constexpr int32_t kTLSInputBufferSize = 65536;

inline constexpr char kTLSInvalidTokenText[] = "SSPI Invalid token error";
inline constexpr char kTLSWrongPrincipalText[] = "SSPI Wrong Principal - incorrect host specified";
inline constexpr char kTLSUntrustedRootText[] = "SSPI Untrusted root certificate on server";
inline constexpr char kTLSErrorText[] = "SSPI error";

// How sessions close: the mail server's, or the archive index service's simpler form.
enum class TLSSessionVariant { kMailServer, kArchiveIndex };

class CTLSSessionBase : public CSocketTLSSession {
 public:
  explicit CTLSSessionBase(int isClient) : client(isClient ? 1 : 0) {}
  ~CTLSSessionBase() override = default;

  int HasPendingPlaintext() const override { return 0; }
  int NeedsRead() const override { return needsRead; }
  int HasOutput() const override { return hasOutput; }
  int32_t GetState() const { return state; }
  int IsClient() const { return client; }

 protected:
  int32_t state = kTLSStateNew;
  int needsRead = 0;
  int hasOutput = 0;
  CTLSCredential* credential = nullptr;  // a server's; not owned, read only in Start
  int client;
  CXStr hostName;
  CSocket* socket = nullptr;  // receives the failure texts; not owned
};

class CTLSSession : public CTLSSessionBase {
 public:
  explicit CTLSSession(int isClient, TLSSessionVariant variant = TLSSessionVariant::kMailServer);
  ~CTLSSession() override;

  void Start(CSocket* owner, CTLSCredential* serverCredential, int handle,
             const char* serverName) override;
  int32_t Receive(int handle, char* buffer, int32_t size, int* error) override;
  int32_t Send(int handle, const char* data, int32_t length, int* error) override;
  int Close() override;
  int HasPendingPlaintext() const override { return pendingPlaintext.GetLength() > 0 ? 1 : 0; }
  void SetAllowUnverifiedPeer(int allow) override { allowUnverifiedPeer = allow ? 1 : 0; }

  const char* GetProtocolVersion() const;
  const char* GetRequestedServerName();

 private:
  struct FreeDeleter {
    void operator()(char* block) const { free(block); }
  };
  enum class Step { kDone, kWaiting, kFailed };

  bool EnsureEngine();
  Step HandshakeStep(int32_t* failureResult);
  int32_t HandshakeFailed(TlsFailure failure);
  int32_t ReceiveStep(int32_t received, char* buffer, int32_t size);
  int32_t DecryptInto(char* buffer, int32_t size);
  int32_t EncryptAndWrite(int handle, const char* data, int32_t length, int* error);
  int32_t SendDuringHandshake(int handle, const char* data, int32_t length, int* error);
  int32_t WritePending(int handle, int* error);
  bool CollectOutput();
  int32_t HandOut(char* buffer, int32_t size);
  int32_t Fail();
  void UpdateOutputFlag() { hasOutput = pendingOutput.GetLength() > 0 ? 1 : 0; }

  TLSSessionVariant variant;
  int allowUnverifiedPeer = 0;
  CStr pendingPlaintext;
  CStr pendingOutput;
  std::unique_ptr<TlsEngine> engine;  // the connection's TLS state; null until first used
  bool contextCreated = false;        // a handshake step has run
  bool peerClosed = false;            // the peer's close_notify was read
  std::unique_ptr<char, FreeDeleter> input;  // kTLSInputBufferSize bytes
  CStr requestedServerName;
};

#endif  // SHARED_NET_TLS_TLS_SESSION_H
