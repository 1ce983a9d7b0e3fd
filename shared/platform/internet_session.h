// InternetSession: one HTTP or HTTPS transfer at a time over libcurl, in place of the
// Windows Internet library's session, connection and request objects that the blocking
// web client's library transport uses.
//
// Interface:
//   InternetSession(agentName)      the User-Agent text and a libcurl handle whose
//       connections are kept between transfers; Valid() is false when libcurl failed;
//   SetProxy(kind, address)         kDirect (no proxy, whatever the environment says),
//       kEnvironment (http_proxy / https_proxy / no_proxy, libcurl's reading of them),
//       kHttp ("host:port", a CERN-style HTTP proxy, CONNECT for https) or kSocks
//       ("host:port", SOCKS 5 with names resolved by the proxy);
//   SetProxyLogin(user, password, ntlmOnly)  credentials for the proxy (empty: none);
//   Perform(transfer, receiver)      runs one request: the receiver is handed every line
//       of each response head (a new status line starts a new response: redirects,
//       authentication rounds) and the body bytes of the final response. Results:
//         kInternetOk             a response arrived (the receiver saw it whole);
//         kInternetConnectFailed  the host or proxy could not be resolved or reached;
//         kInternetSendFailed     the request could not be sent (TLS refused, reset);
//         kInternetBadResponse    what came back was no HTTP/1.x response;
//         kInternetTimedOut       the peer went quiet beyond the receive time-out;
//         kInternetIncomplete     the connection ended before the body was whole;
//         kInternetAborted        the receiver refused bytes (a size limit).
//       LastError() says why, in libcurl's words (never with a password in it).
//
// Redirects (301, 302, 303, 307, 308) are followed up to InternetTransfer::maxRedirects,
// http and https only; libcurl sends credentials and the caller's Authorization and
// Cookie headers only to the host (and port and scheme) they were given for.
//
// Security: https verifies the server's chain and host name unless the transfer
// allows unverified peers; the trust anchors are the transfer's (else the system's).
// Passwords go only into libcurl's options, never into an error text.
#ifndef SHARED_PLATFORM_INTERNET_SESSION_H
#define SHARED_PLATFORM_INTERNET_SESSION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t kInternetOk = 0;
inline constexpr int32_t kInternetConnectFailed = -1;
inline constexpr int32_t kInternetSendFailed = -2;
inline constexpr int32_t kInternetBadResponse = -3;
inline constexpr int32_t kInternetTimedOut = -4;
inline constexpr int32_t kInternetIncomplete = -7;
inline constexpr int32_t kInternetAborted = -10003;

enum class InternetProxyKind { kDirect, kEnvironment, kHttp, kSocks };
enum class InternetAuth { kNone, kDigest, kNtlm };

struct InternetTransfer {
  std::string url;
  std::string method = "GET";      // empty: GET
  std::string version = "HTTP/1.0";
  std::vector<std::string> headers;  // "Name: value" lines without CR LF
  const char* body = nullptr;
  int64_t bodyLength = 0;
  InternetAuth auth = InternetAuth::kNone;
  std::string user;
  std::string password;
  int32_t connectTimeoutMs = 60000;
  // The longest the peer may stay silent while a response is awaited or arrives.
  int32_t receiveTimeoutMs = 60000;
  int32_t maxRedirects = 10;
  std::string caFile;    // empty: the system's anchors (or caFolder)
  std::string caFolder;
  bool allowUnverifiedPeer = false;
};

// Receives what Perform reads. Returning false stops the transfer (kInternetAborted).
class InternetReceiver {
 public:
  virtual ~InternetReceiver() = default;
  // One head line with its CR LF (the empty line that ends a head too).
  virtual bool OnHeadLine(const char* bytes, size_t count) = 0;
  // Body bytes of the response whose status line came last.
  virtual bool OnBody(const char* bytes, size_t count) = 0;
};

class InternetSession {
 public:
  explicit InternetSession(const char* agentName);
  ~InternetSession();
  InternetSession(const InternetSession&) = delete;
  InternetSession& operator=(const InternetSession&) = delete;

  bool Valid() const { return handle != nullptr; }
  void SetProxy(InternetProxyKind kind, const std::string& address);
  void SetProxyLogin(const std::string& user, const std::string& password, bool ntlmOnly);
  int32_t Perform(const InternetTransfer& transfer, InternetReceiver& receiver);
  const std::string& LastError() const { return lastError; }

 private:
  void* handle = nullptr;  // CURL*
  std::string agent;
  InternetProxyKind proxyKind = InternetProxyKind::kDirect;
  std::string proxyAddress;
  std::string proxyUser;
  std::string proxyPassword;
  bool proxyNtlmOnly = false;
  std::string lastError;
};

#endif  // SHARED_PLATFORM_INTERNET_SESSION_H
