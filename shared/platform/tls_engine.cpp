// TLS contexts and per-connection engines on OpenSSL 3's libssl with a memory-BIO pair.
#include "shared/platform/tls_engine.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Only the seven characters before the terminating zero reach OpenSSL, since CreateServer passes
// sizeof minus one. A server resumes a session only under the same context value.
constexpr unsigned char kSessionIdContext[] = "qzv-tls";

// A variable set to an empty string counts as unset, so CreateClient can still fall back to its
// default folder. The pointer belongs to the environment and is not to be freed.
const char* NonEmptyEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? value : nullptr;
}

// Has to run before an engine attaches, because SSL_new copies the context's settings into each
// connection at that moment.
void ApplyCommonSettings(SSL_CTX* context) {
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // Idle connections hand their record buffers back; a server holds many of them.
  SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
}

bool IsAddressLiteral(const char* host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

// Three groups of X509 codes collapse into the causes callers tell apart. An expired certificate,
// for example, falls to the default and becomes kOther.
TlsFailure ClassifyVerifyResult(long result) {
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH:
      return TlsFailure::kWrongPrincipal;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return TlsFailure::kUntrustedRoot;
    default:
      return TlsFailure::kOther;
  }
}

// Failures that mean "no common ground" or that the peer gave up (an alert it sent)
// rather than "the peer sent something malformed".
bool IsNegotiationFailure(int reason) {
  // OpenSSL reports a received alert as 1000 plus its number: handshake_failure, alert 40, arrives
  // as reason 1040.
  if (reason >= SSL_AD_REASON_OFFSET) return true;  // an alert received from the peer
  switch (reason) {
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_NO_SHARED_GROUPS:
    case SSL_R_NO_SHARED_SIGNATURE_ALGORITHMS:
    case SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM:
    case SSL_R_VERSION_TOO_LOW:
    case SSL_R_VERSION_TOO_HIGH:
    case SSL_R_CERTIFICATE_VERIFY_FAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool TlsInitialise() { return OPENSSL_init_ssl(0, nullptr) == 1; }

TlsContext::~TlsContext() { SSL_CTX_free(context); }

// The environment and the default folder come into play only when both arguments are null or
// empty. One explicit location therefore replaces the system's store instead of adding to it.
std::unique_ptr<TlsContext> TlsContext::CreateClient(const char* caFile, const char* caFolder) {
  if (!TlsInitialise()) return nullptr;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  ApplyCommonSettings(context);
  const char* file = caFile != nullptr && *caFile != 0 ? caFile : nullptr;
  const char* folder = caFolder != nullptr && *caFolder != 0 ? caFolder : nullptr;
  if (file == nullptr && folder == nullptr) {
    // The variables every OpenSSL program on the machine honours, so that an
    // administrator can point the system's store at a private authority.
    file = NonEmptyEnvironment("SSL_CERT_FILE");
    folder = NonEmptyEnvironment("SSL_CERT_DIR");
    // With just SSL_CERT_FILE set, folder stays null and the default folder is not searched.
    if (file == nullptr && folder == nullptr) folder = kTlsDefaultTrustFolder;
  }
  // A trust location that cannot be read leaves no anchors: every verified handshake
  // then fails, which is the safe side.
  SSL_CTX_load_verify_locations(context, file, folder);
  // A failed load leaves entries in this thread's error queue, where a later SSL_get_error on some
  // connection would take them for its own.
  ERR_clear_error();
  // This is the default that engines inherit; TlsEngine::CreateClient overrides it for a single
  // connection when verifyPeer is false.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  return std::unique_ptr<TlsContext>(new TlsContext(context, false));
}

// problem must not be null: it is written on every path, and stays kNone only when a context is
// returned.
std::unique_ptr<TlsContext> TlsContext::CreateServer(const StoredCertificate& certificate,
                                                     TlsCredentialProblem* problem) {
  *problem = TlsCredentialProblem::kNone;
  if (!certificate.HasPrivateKey()) {
    *problem = TlsCredentialProblem::kNoPrivateKey;
    return nullptr;
  }
  SSL_CTX* context = TlsInitialise() ? SSL_CTX_new(TLS_server_method()) : nullptr;
  bool usable = context != nullptr;
  if (usable) {
    ApplyCommonSettings(context);
    SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
    // The steps stop at the first failure. The certificate goes in before the key, so that the key
    // can be checked against it.
    usable = SSL_CTX_use_certificate(context, certificate.Certificate()) == 1 &&
             SSL_CTX_use_PrivateKey(context, certificate.PrivateKey()) == 1 &&
             SSL_CTX_check_private_key(context) == 1 &&
             SSL_CTX_set_session_id_context(context, kSessionIdContext,
                                            sizeof kSessionIdContext - 1) == 1;
  }
  STACK_OF(X509)* chain = certificate.Chain();
  // The add1 call takes its own reference to each chain certificate, so the caller's
  // StoredCertificate keeps its own.
  for (int i = 0; usable && chain != nullptr && i < sk_X509_num(chain); ++i) {
    usable = SSL_CTX_add1_chain_cert(context, sk_X509_value(chain, i)) == 1;
  }
  ERR_clear_error();
  if (!usable) {
    // SSL_CTX_free accepts null, so this branch also serves the case where no context could be
    // made.
    SSL_CTX_free(context);
    *problem = TlsCredentialProblem::kUnusable;
    return nullptr;
  }
  return std::unique_ptr<TlsContext>(new TlsContext(context, true));
}

// Also frees both BIOs once SSL_set_bio has handed them over. After a failed Attach, ssl may be
// null, which SSL_free accepts.
TlsEngine::~TlsEngine() { SSL_free(ssl); }

bool TlsEngine::Attach(const TlsContext& context) {
  ssl = SSL_new(context.context);
  input = BIO_new(BIO_s_mem());
  output = BIO_new(BIO_s_mem());
  // Until SSL_set_bio the BIOs belong to this method, so it frees them here and clears the
  // pointers. A connection object that was made stays in ssl for the destructor.
  if (ssl == nullptr || input == nullptr || output == nullptr) {
    BIO_free(input);
    BIO_free(output);
    input = output = nullptr;
    ERR_clear_error();
    return false;
  }
  // An empty input buffer means "wait for more", never end of stream.
  BIO_set_mem_eof_return(input, -1);
  BIO_set_mem_eof_return(output, -1);
  SSL_set_bio(ssl, input, output);
  return true;
}

std::unique_ptr<TlsEngine> TlsEngine::CreateClient(const TlsContext& context, const char* hostName,
                                                   bool verifyPeer) {
  std::unique_ptr<TlsEngine> engine(new TlsEngine());
  engine->client = true;
  // A server context is refused before anything is attached, and the unfinished engine is
  // destroyed on return.
  if (context.IsServer() || !engine->Attach(context)) return nullptr;
  SSL_set_connect_state(engine->ssl);
  std::string host = hostName != nullptr ? hostName : "";
  // A fully qualified name's final dot is no part of the name in SNI or certificates.
  if (!host.empty() && host.back() == '.') host.pop_back();
  // SNI carries host names only, so an address literal sends none and is matched against the
  // certificate's IP entries instead.
  const bool isAddress = !host.empty() && IsAddressLiteral(host.c_str());
  bool ok = true;
  if (!host.empty() && !isAddress) ok = SSL_set_tlsext_host_name(engine->ssl, host.c_str()) == 1;
  if (verifyPeer) {
    X509_VERIFY_PARAM* parameters = SSL_get0_param(engine->ssl);
    // A wildcard must fill a whole label: "*.example.org" can match, "w*.example.org" cannot.
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (host.empty()) {
      // No name to hold the certificate against: no certificate may pass. An empty
      // expected name would otherwise skip the name check altogether.
      ok = ok && X509_VERIFY_PARAM_set1_host(parameters, "\x01", 1) == 1;
    } else if (isAddress) {
      ok = ok && X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) == 1;
    } else {
      ok = ok && X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), host.size()) == 1;
    }
  } else {
    SSL_set_verify(engine->ssl, SSL_VERIFY_NONE, nullptr);
  }
  ERR_clear_error();
  return ok ? std::move(engine) : nullptr;
}

std::unique_ptr<TlsEngine> TlsEngine::CreateServer(const TlsContext& context) {
  std::unique_ptr<TlsEngine> engine(new TlsEngine());
  if (!context.IsServer() || !engine->Attach(context)) return nullptr;
  SSL_set_accept_state(engine->ssl);
  return engine;
}

// The memory BIO copies the bytes, so the caller may reuse its buffer at once. BIO_write counts in
// int, hence the refusal above INT_MAX.
bool TlsEngine::FeedInput(const void* bytes, size_t count) {
  if (count == 0) return true;
  if (count > INT_MAX) return false;
  return BIO_write(input, bytes, static_cast<int>(count)) == static_cast<int>(count);
}

// Counts encrypted bytes libssl has not yet pulled from the BIO, not plaintext it already holds.
size_t TlsEngine::BufferedInput() const { return BIO_ctrl_pending(input); }

size_t TlsEngine::PendingOutput() const { return BIO_ctrl_pending(output); }

size_t TlsEngine::TakeOutput(void* buffer, size_t size) {
  if (size == 0 || PendingOutput() == 0) return 0;
  const int count = BIO_read(output, buffer, size > INT_MAX ? INT_MAX : static_cast<int>(size));
  return count > 0 ? static_cast<size_t>(count) : 0;
}

void TlsEngine::RecordHandshakeFailure(int result) {
  fatal = true;
  // Has to be read before the queue is cleared, because SSL_get_error looks at the queue to decide
  // on SSL_ERROR_SSL.
  const int kind = SSL_get_error(ssl, result);
  const long verifyResult = SSL_get_verify_result(ssl);
  // A verification error takes precedence over the queue, whose generic entry would not tell a
  // wrong name from an unknown root. With SSL_VERIFY_NONE the result is still recorded but did not
  // cause the failure, so it is passed over.
  if (client && verifyResult != X509_V_OK && SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE) {
    failure = ClassifyVerifyResult(verifyResult);
  } else if (kind == SSL_ERROR_SSL) {
    const unsigned long error = ERR_peek_last_error();
    failure = ERR_GET_LIB(error) == ERR_LIB_SSL && !IsNegotiationFailure(ERR_GET_REASON(error))
                  ? TlsFailure::kInvalidToken
                  : TlsFailure::kOther;
  } else {
    failure = TlsFailure::kOther;
  }
  ERR_clear_error();
}

// Callers alternate this with TakeOutput and FeedInput until it stops answering kWantInput. Output
// should be sent after kDone and kFailed too: the last flight or an alert may be waiting.
TlsHandshakeStatus TlsEngine::Handshake() {
  if (fatal) return TlsHandshakeStatus::kFailed;
  if (SSL_is_init_finished(ssl)) return TlsHandshakeStatus::kDone;
  // SSL_get_error consults the thread's queue, so a stale entry would turn a plain wait for input
  // into a failure.
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl);
  if (result == 1) return TlsHandshakeStatus::kDone;
  if (SSL_get_error(ssl, result) == SSL_ERROR_WANT_READ) return TlsHandshakeStatus::kWantInput;
  RecordHandshakeFailure(result);
  return TlsHandshakeStatus::kFailed;
}

bool TlsEngine::IsHandshakeDone() const { return SSL_is_init_finished(ssl) == 1; }

TlsReadStatus TlsEngine::Read(void* buffer, size_t size, size_t* count) {
  *count = 0;
  if (fatal) return TlsReadStatus::kFailed;
  ERR_clear_error();
  // Records without application data, such as TLS 1.3 session tickets, are consumed here too, so
  // input may have been used up although the answer is kWantInput.
  if (SSL_read_ex(ssl, buffer, size, count) == 1) return TlsReadStatus::kData;
  switch (SSL_get_error(ssl, 0)) {
    case SSL_ERROR_WANT_READ:
      return TlsReadStatus::kWantInput;
    case SSL_ERROR_ZERO_RETURN:
      return TlsReadStatus::kPeerClosed;
    default:
      // failure is left alone, since LastFailure speaks of the handshake only.
      fatal = true;
      ERR_clear_error();
      return TlsReadStatus::kFailed;
  }
}

// Call only after the handshake is done. Earlier, SSL_write_ex would try to continue the
// handshake, and its wait for input would be marked fatal here.
bool TlsEngine::Write(const void* data, size_t length) {
  if (fatal) return false;
  if (length == 0) return true;
  ERR_clear_error();
  size_t written = 0;
  if (SSL_write_ex(ssl, data, length, &written) == 1 && written == length) return true;
  fatal = true;
  ERR_clear_error();
  return false;
}

bool TlsEngine::Shutdown() {
  if (fatal || !SSL_is_init_finished(ssl)) return false;
  ERR_clear_error();
  // Zero means that close_notify went out but the peer's has not come in; one means both have.
  // Either counts as success.
  const int result = SSL_shutdown(ssl);
  ERR_clear_error();
  return result >= 0;
}

const char* TlsEngine::ProtocolVersion() const { return SSL_get_version(ssl); }

// Without SNI, OpenSSL answers null, which becomes an empty string.
std::string TlsEngine::RequestedServerName() const {
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  return name != nullptr ? name : "";
}
