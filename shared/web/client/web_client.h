// CWebClient: one blocking HTTP(S) request at a time, on the calling thread, with two
// transports: the internet library (libcurl, when the client was made with one) and the
// client's own socket (plain TCP, or TLS through the network layer for https).
//
// Interface:
//   CWebClient(useInternet, agentName); OpenInternetSession(agentName);
//   SetURL(url)           endpoint, "Host" header and path from an http(s) URL;
//   SetProxy(type, host, port, user, password)  library transport only: 0 direct,
//                         1 preconfigured (the http_proxy/https_proxy/no_proxy
//                         environment), 2 CERN (HTTP proxy), 3 SOCKS, 4 NTLM (the
//                         environment's proxy, the login becomes NTLM with the user);
//   SetIfModifiedSince(time);
//   ExecuteWinInet(&head, &body, connectTimeout, receiveTimeout) -> status: the entry
//                         point; the library transport when there is an internet
//                         session, else Execute; the response texts are handed to the
//                         pointers given (else they stay in the request);
//   Execute(connectTimeout, receiveTimeout) -> status over the own socket: redirects
//                         (301/302, at most two per execution), Digest logins (qop
//                         "auth"), NTLM logins (mechanism 8: negotiate, then the
//                         answer to the server's challenge on the same connection),
//                         chunked and Content-Length bodies;
//   SetMaxBodyBytes(n), SetDefaultMaxBodyBytes(n) the largest body held in memory, per
//                         client and for clients made afterwards;
//   GetMemoryUsage.
//
// Results: the HTTP status (bodies are read for 200-299 and 500 only); -1 the
// connection could not be made; -2 the request could not be sent (a TLS handshake that
// failed, a server that is not who the URL names, included); -3 no valid response head
// (none, one that does not begin with "HTTP/1.", or one over kMaxResponseHeadBytes);
// -4 the server went quiet beyond the receive time-out before the body was whole;
// -7 the connection ended before the body was whole; -10003 the body is larger than the
// limit; -10002 no response to read.
//
// Security: https verifies the server's chain and host name (against the TLS layer's
// trust anchors) unless the endpoint allows unverified peers, and never falls back to
// plain text. Authorization and Cookie headers and the login go with a redirect only to
// the same host and port and never from https to http. Heads and bodies are bounded.
// The password is never written to a log or an error text; the Digest cnonce comes from
// the operating system's random source.
#ifndef SHARED_WEB_CLIENT_WEB_CLIENT_H
#define SHARED_WEB_CLIENT_WEB_CLIENT_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/net/multiplexer/host_port.h"
#include "shared/net/multiplexer/login_info.h"
#include "shared/web/client/http_client_request.h"

class CNtlmHttpAuth;
class CSocket;
class InternetSession;

// The proxy types of SetProxy (their names are shown by the command-line proxy test).
inline constexpr int32_t kWebProxyNone = -1;
inline constexpr int32_t kWebProxyDirect = 0;
inline constexpr int32_t kWebProxyPreconfig = 1;
inline constexpr int32_t kWebProxyCern = 2;
inline constexpr int32_t kWebProxySocks = 3;
inline constexpr int32_t kWebProxyNtlm = 4;

// The request flags of the library transport: always fetch from the server, keep no copy.
inline constexpr int32_t kInternetFlagReload = static_cast<int32_t>(0x80000000u);
inline constexpr int32_t kInternetFlagNoCacheWrite = 0x04000000;

class CWebClient {
 public:
  static constexpr int32_t kDefaultTimeoutSeconds = 60;
  static constexpr int32_t kMaxResponseHeadBytes = 64 * 1024;
  static constexpr int32_t kMaxExecutionDepth = 3;
  static constexpr int32_t kMaxDigestAttempts = 3;
  static constexpr int32_t kLibraryMaxRedirects = 10;
  static constexpr int64_t kInitialMaxBodyBytes = int64_t{64} * 1024 * 1024;

  CWebClient(bool useInternet, const char* agentName);
  virtual ~CWebClient();
  CWebClient(const CWebClient&) = delete;
  CWebClient& operator=(const CWebClient&) = delete;

  void OpenInternetSession(const char* agentName);
  void SetURL(const char* url);
  void SetProxy(int32_t type, const char* host, int32_t port, const char* user, const char* password);
  void SetIfModifiedSince(TimeValue time);

  virtual int32_t ExecuteWinInet(std::unique_ptr<CStr>* head, std::unique_ptr<CStr>* body,
                                 int32_t newConnectTimeout, int32_t newReceiveTimeout);
  virtual int32_t Execute(int32_t newConnectTimeout, int32_t newReceiveTimeout);
  virtual void OnProxyLoginSet() {}

  // A value below 1 keeps the limit as it was.
  void SetMaxBodyBytes(int64_t bytes);
  int64_t GetMaxBodyBytes() const { return maxBodyBytes; }
  static void SetDefaultMaxBodyBytes(int64_t bytes);
  static int64_t GetDefaultMaxBodyBytes();

  int64_t GetMemoryUsage() const;
  bool HasInternetSession() const { return internet != nullptr; }

  CHostPort endpoint;
  CLoginInfo login;
  CHTTPClientRequest request;
  int32_t connectTimeout = kDefaultTimeoutSeconds;
  int32_t receiveTimeout = kDefaultTimeoutSeconds;
  int32_t depth = 0;
  std::unique_ptr<CSocket> socket;
  std::unique_ptr<InternetSession> internet;
  int32_t openFlags = 0;

 private:
  int32_t ExecuteWithLibrary();
  // The own socket: connect (with TLS for https), 0 or -1.
  int32_t OpenSocket();
  void CloseSocket();
  // One receive into out, waiting up to the receive time-out: 0 (possibly no new bytes on
  // a TLS socket), -4 time-out, -7 the peer closed, or another failure.
  int32_t ReceiveSome(CStr& out);
  int32_t ReadResponseHead();
  int32_t ReadResponseBody();
  int32_t ReadChunkedBody();
  int32_t ReadBody();
  // Whether the server keeps the connection open after this response.
  bool ResponseKeepsConnection();
  // 301/302: the redirect followed (its result), or the status when it is not followed.
  int32_t FollowRedirect(int32_t status);
  // 401 with a Digest login: true when an Authorization header was set for another try.
  // After a first answer only a stale nonce is answered again: the same credentials
  // once more would only count as another failed login at the server.
  bool AnswerDigestChallenge(bool onlyWhenStale);
  // An NTLM login with a user: its state after the first step, else null.
  std::unique_ptr<CNtlmHttpAuth> StartNtlm();
  // 401 with an NTLM state: true when the next NTLM message was set for another try.
  bool AnswerNtlmChallenge(CNtlmHttpAuth& ntlm);

  int64_t maxBodyBytes;
  bool peerClosed = false;
};

#endif  // SHARED_WEB_CLIENT_WEB_CLIENT_H
