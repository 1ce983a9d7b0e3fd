// HTTP Digest authentication (RFC 2617, MD5, qop "auth") shared by the HTTP server and
// the HTTP clients: the response a client computes, the challenge header a server sends,
// and a comparison of secrets that takes the same time wherever they differ.
//
// Interface:
//   BuildDigestResponse(user, realm, password, method, uri, nonce, nc, cnonce, qopGiven,
//       qop) -> a malloc'ed 32-digit lower-case hex text (the caller frees it), or null:
//       MD5(HA1 ":" nonce ":" [nc ":" cnonce ":" qop ":"] HA2) with HA1 = MD5(user ":"
//       realm ":" password) and HA2 = MD5(method ":" uri); the bracketed part only with
//       qopGiven. The body is never hashed (no "auth-int").
//   WriteAuthenticateHeader(header, kind, realm, domain, nonce, opaque, stale): status
//       401 and the "WWW-Authenticate:" line as the header's raw text; kind kBasicAuth or
//       kDigestAuth; domain may be null.
//
// Security: MD5 is what the protocol names. Callers compare a client's response with
// ConstantTimeEqual (shared/base/strings/constant_time_equal.h), so the time taken does not tell how much of a guess was right.
#ifndef SHARED_WEB_AUTH_DIGEST_AUTH_H
#define SHARED_WEB_AUTH_DIGEST_AUTH_H

#include <cstdint>

class CHTTPResponseHeader;

inline constexpr int32_t kBasicAuth = 0;
inline constexpr int32_t kDigestAuth = 1;

char* BuildDigestResponse(const char* user, const char* realm, const char* password,
                          const char* method, const char* uri, const char* nonce,
                          const char* nc, const char* cnonce, bool qopGiven, const char* qop);

void WriteAuthenticateHeader(CHTTPResponseHeader& header, int32_t kind, const char* realm,
                             const char* domain, const char* nonce, const char* opaque,
                             bool stale);

#endif  // SHARED_WEB_AUTH_DIGEST_AUTH_H
