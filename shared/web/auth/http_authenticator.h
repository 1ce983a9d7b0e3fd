// CHTTPAuthenticator: ties each request of an HTTP server to a web session: by a session
// id the client echoes ("sid", "secureid"), by an HTTP Basic login checked against the
// user directory, or by an HTTP Digest answer (RFC 2617, MD5, qop "auth") to a challenge
// sent earlier; and writes those Digest challenges. The server owns one.
//
// Interface:
//   CHTTPAuthenticator(observer)   the session table reports to observer (not owned);
//   Authenticate(request, configuredUser, configuredPassword, &stale) -> session or null:
//       with a configured user name, Digest logins are checked against that one name and
//       password instead of the directory; stale is set when a correct Digest answer
//       names a nonce that has expired (the next challenge then says stale="true");
//   CheckBasicAuthorization(peer, "user:password", &session) -> 0 or -1;
//   SendDigestChallenge(peer, session, stale, response) -> 401: appends a complete 401
//       response (challenge header and error page) offering qop "auth"; the nonce is a
//       fresh 128-bit random value mapped to a new pending session (or to the given one);
//       no session id is ever sent in a challenge;
//   SetUserLookup (not owned; null: no directory), realm, configured defaults,
//   GetSessions (the table), SetClock (tests);
//   SessionIdOfValue(value, out)  the session id a "sid" or "secureid" value carries: its
//       text up to the first "&", CR, LF, blank or ";";
//   IsAutomaticRefresh(request)  the variable "prm" (POST, else GET) is "rfrsh": a page
//       that reloads itself, which must not keep its session alive, so a lookup for
//       such a request does not touch the session.
//
// A Digest answer is accepted only when all of these hold: qop is "auth"; the realm is
// this server's; the uri is the request's target; the response is right for the
// password (compared in constant time); the nonce names a live session, which is not
// bound to another user; and the nonce count is above every count used before with that
// nonce. The user is then moved into the nonce's session.
//
// Security: nonces and session ids come from the operating system's random source
// (web_session.h) and are unrelated, so a nonce, which every Authorization header
// repeats, never serves as a session id ("sid"); the nonce map is bounded (kMaxNonces). The
// checks above close replay (nc), reuse of a captured header for another resource (uri)
// or realm, and session takeover by a second user. Stored passwords that only name a
// directory ("$ldap$...") never serve as Digest passwords.
#ifndef SHARED_WEB_AUTH_HTTP_AUTHENTICATOR_H
#define SHARED_WEB_AUTH_HTTP_AUTHENTICATOR_H

#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/web/auth/web_session_table.h"

class CHTTPRequest;
class CUserLookup;

inline constexpr char kAutomaticRefresh[] = "rfrsh";
void SessionIdOfValue(const char* value, CStr& out);
bool IsAutomaticRefresh(CHTTPRequest& request);

class CHTTPAuthenticator {
 public:
  using Clock = TimeValue (*)();
  static constexpr const char* kDefaultRealm = "httpserver@localhost";
  static constexpr int32_t kSecretLength = 12;
  static constexpr int32_t kNonceBytes = 16;
  static constexpr size_t kMaxNonces = 8192;

  explicit CHTTPAuthenticator(CWebSessionObserver* observer);
  ~CHTTPAuthenticator();
  CHTTPAuthenticator(const CHTTPAuthenticator&) = delete;
  CHTTPAuthenticator& operator=(const CHTTPAuthenticator&) = delete;

  CWebSession* Authenticate(CHTTPRequest& request, const char* configuredUser,
                            const char* configuredPassword, int32_t* stale);
  // Whether the last Authenticate met a Digest answer that failed (a wrong password, an
  // unknown user, a replayed or foreign nonce; not a stale one), and the user it named.
  bool HasLoginFailed() const { return loginFailed; }
  const CStr& GetFailedUser() const { return failedUser; }
  int32_t CheckBasicAuthorization(const char* peerAddress, const char* credentials,
                                  CWebSession** session);
  int32_t SendDigestChallenge(const char* peerAddress, CWebSession* session, int32_t stale,
                              CStr& response);

  void SetUserLookup(CUserLookup* lookup) { users = lookup; }
  CUserLookup* GetUserLookup() const { return users; }
  void SetRealm(const char* text) { realm.AssignCString(text); }
  const CStr& GetRealm() const { return realm; }
  // A concrete server may replace the random per-process secret.
  void SetDigestSecret(const char* text) { digestSecret.AssignCString(text); }
  CWebSessionTable& GetSessions() { return sessions; }
  void SetClock(Clock source) { clock = source; }
  TimeValue Now() const { return clock(); }

 private:
  CWebSession* SessionFromId(CHTTPRequest& request);
  CWebSession* CheckDigest(CHTTPRequest& request, const char* parameters,
                           const char* configuredUser, const char* configuredPassword,
                           int32_t* stale);

  CWebSession* FailLogin(const CStr& user);
  void RememberNonce(const CStr& nonce, const CWebSession& session, TimeValue now);
  // The live session a nonce was handed out for, or null (then the nonce is forgotten).
  CWebSession* SessionOfNonce(const char* nonce);

  struct SNonce {
    std::string sessionId;
    TimeValue issued = 0;
  };

  CWebSessionTable sessions;
  bool loginFailed = false;
  CStr failedUser;
  CUserLookup* users = nullptr;  // not owned
  CStr realm;
  CStr digestSecret;
  CStr opaque;
  std::unordered_map<std::string, SNonce> nonces;
  Clock clock;
};

#endif  // SHARED_WEB_AUTH_HTTP_AUTHENTICATOR_H
