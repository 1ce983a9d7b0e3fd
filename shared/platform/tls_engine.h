// TLS over OpenSSL's libssl, in place of Schannel: the contexts that hold one side's
// settings and the engine of one connection. An engine speaks TLS into and out of a pair
// of memory buffers (a memory-BIO pair), so the socket code keeps its own receive and
// send and decides itself when bytes move.
//
// Interface:
//   TlsInitialise()                  loads libssl's tables once; false when unusable;
//   TlsContext::CreateClient(caFile, caFolder)  outbound settings: TLS 1.2 and 1.3, the
//                                    peer's chain verified against the trust anchors
//                                    (a PEM file and/or a hashed folder);
//   TlsContext::CreateServer(certificate, &problem)  inbound settings with the
//                                    certificate, its chain and its private key;
//   TlsEngine::CreateClient(context, hostName, verifyPeer)  a client connection: SNI
//                                    for a host name, and with verifyPeer the chain and
//                                    the host name (or IP address) checked;
//   TlsEngine::CreateServer(context) a server connection;
//   engine: FeedInput (bytes received), BufferedInput (received but not yet used),
//           PendingOutput/TakeOutput (bytes to send), Handshake, Read, Write, Shutdown
//           (close_notify), LastFailure (why a handshake failed), IsHandshakeDone,
//           ProtocolVersion, RequestedServerName (the SNI a client sent).
//
// An engine belongs to one thread at a time; contexts may be shared by engines of any
// thread (each engine holds its own reference).
//
// Security: clients verify by default; only an explicit verifyPeer = false (opportunistic
// TLS) lets an unverified peer through. Protocols below TLS 1.2, renegotiation and
// compression are off. OpenSSL's error queue is emptied after every call that failed, so
// a failure of one connection is never read as another's.
#ifndef SHARED_PLATFORM_TLS_ENGINE_H
#define SHARED_PLATFORM_TLS_ENGINE_H

#include <cstddef>
#include <memory>
#include <string>

#include "shared/platform/stored_certificate.h"

struct ssl_ctx_st;
struct ssl_st;
struct bio_st;

// Where outbound verification finds its trust anchors unless told otherwise.
inline constexpr char kTlsDefaultTrustFolder[] = "/etc/ssl/certs";

bool TlsInitialise();

// Why a server context could not be made.
enum class TlsCredentialProblem { kNone, kNoPrivateKey, kUnusable };

class TlsContext {
 public:
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Either trust location may be null; both null means the system's store: the files
  // that OpenSSL's SSL_CERT_FILE and SSL_CERT_DIR name, else kTlsDefaultTrustFolder.
  static std::unique_ptr<TlsContext> CreateClient(const char* caFile, const char* caFolder);
  static std::unique_ptr<TlsContext> CreateServer(const StoredCertificate& certificate,
                                                  TlsCredentialProblem* problem);
  bool IsServer() const { return server; }

 private:
  friend class TlsEngine;
  TlsContext(ssl_ctx_st* newContext, bool isServer) : context(newContext), server(isServer) {}

  ssl_ctx_st* context;
  bool server;
};

// The causes of a failed handshake the layer above tells apart.
enum class TlsFailure {
  kNone,
  kInvalidToken,    // the peer's messages are malformed or out of order
  kWrongPrincipal,  // the certificate is not for the host name asked for
  kUntrustedRoot,   // the chain does not end at a trusted anchor
  kOther,           // anything else (no common protocol or cipher, an alert, expiry ...)
};

enum class TlsHandshakeStatus { kDone, kWantInput, kFailed };
enum class TlsReadStatus { kData, kWantInput, kPeerClosed, kFailed };

class TlsEngine {
 public:
  ~TlsEngine();
  TlsEngine(const TlsEngine&) = delete;
  TlsEngine& operator=(const TlsEngine&) = delete;

  // Null when OpenSSL cannot make the connection object. hostName may be null or empty
  // (no SNI, and with verifyPeer no certificate can match: the handshake fails).
  static std::unique_ptr<TlsEngine> CreateClient(const TlsContext& context, const char* hostName,
                                                 bool verifyPeer);
  static std::unique_ptr<TlsEngine> CreateServer(const TlsContext& context);

  bool FeedInput(const void* bytes, size_t count);
  size_t BufferedInput() const;
  size_t PendingOutput() const;
  // Moves up to size bytes of pending output into buffer; answers the count.
  size_t TakeOutput(void* buffer, size_t size);

  // One step: consumes what input there is and queues what the peer is to get.
  TlsHandshakeStatus Handshake();
  bool IsHandshakeDone() const;
  // One record's worth of plaintext at most; *count gets the bytes of kData.
  TlsReadStatus Read(void* buffer, size_t size, size_t* count);
  // Encrypts all of data into the pending output (records of at most 16,384 bytes).
  bool Write(const void* data, size_t length);
  // Queues close_notify; false when the connection cannot send one (the handshake is
  // unfinished or the connection failed).
  bool Shutdown();

  TlsFailure LastFailure() const { return failure; }
  // "TLSv1.2", "TLSv1.3", ...
  const char* ProtocolVersion() const;
  std::string RequestedServerName() const;

 private:
  TlsEngine() = default;
  bool Attach(const TlsContext& context);
  void RecordHandshakeFailure(int result);

  ssl_st* ssl = nullptr;
  bio_st* input = nullptr;   // owned by ssl
  bio_st* output = nullptr;  // owned by ssl
  bool client = false;
  bool fatal = false;        // a fatal error: nothing more may be asked of the connection
  TlsFailure failure = TlsFailure::kNone;
};

#endif  // SHARED_PLATFORM_TLS_ENGINE_H
