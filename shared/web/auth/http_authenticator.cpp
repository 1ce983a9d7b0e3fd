// CHTTPAuthenticator: session ids, Basic and Digest logins, Digest challenges.
#include "shared/web/auth/http_authenticator.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>
#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/constant_time_equal.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/ciphers/random_hex.h"
#include "shared/web/auth/auth_header_params.h"
#include "shared/web/auth/digest_auth.h"
#include "shared/web/auth/user_lookup.h"
#include "shared/web/http/http_error_page.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_response_header.h"

namespace {

// Turns a request into a web session: first by a session id in the query or form, otherwise by its
// Authorization header, Basic or Digest. Digest needs an earlier challenge: SendDigestChallenge
// makes a nonce and files it with a session's id, and CheckDigest later finds the session through
// that map. When the login is right but the nonce is no longer known, there is no session and the
// stale flag is set, for the caller to pass on with the next challenge. The session store and the
// user lookup serve both kinds of login.
constexpr char kSessionIdEnds[] = "&\r\n ;";

bool StartsWithNoCase(const char* text, const char* prefix) {
  const size_t length = strlen(prefix);
  return strlen(text) >= length &&
         AsciiStrEqualNoCaseN(text, prefix, static_cast<int32_t>(length));
}

// Digest's "uri" must name the resource of this very request; a captured header is then
// of no use for another one. An absolute URI is compared by its path and query.
bool UriMatchesRequest(CHTTPRequest& request, const char* uri) {
  if (StartsWithNoCase(uri, "http://") || StartsWithNoCase(uri, "https://")) {
    const char* slash = strchr(strstr(uri, "://") + 3, '/');
    uri = slash != nullptr ? slash : "/";
  }
  const CStr& path = request.GetPath();
  const char* query = request.GetQueryString();
  if (query == nullptr) return strcmp(uri, path.GetTextOrEmpty()) == 0;
  // The path ended at "?", or, without one, at "&": either form may be the target.
  for (const char* separator : {"?", "&"}) {
    CStr target(path);
    target.Append(separator);
    target.Append(query);
    if (strcmp(uri, target.GetTextOrEmpty()) == 0) return true;
  }
  return false;
}

// For a Digest header without user name: the path's second segment (/dav/alice/x).
void UserFromPath(CHTTPRequest& request, CStr& user) {
  const char* path = request.GetPath().GetTextOrEmpty();
  // The search starts behind a leading slash, so "/dav/alice/x" finds the slash before "alice" and
  // the name ends at the next one. A path without a second segment leaves user as it was.
  const char* start = *path == '/' ? strchr(path + 1, '/') : strchr(path, '/');
  if (start == nullptr) return;
  ++start;
  const size_t length = strcspn(start, "/\\");
  user.SetBytes(static_cast<int32_t>(length), start);
}

}  // namespace

// The opaque text falls back to "0" when no random value can be had; CheckDigest does not read it
// back, so no login depends on it.
CHTTPAuthenticator::CHTTPAuthenticator(CWebSessionObserver* observer)
    : sessions(observer), realm(kDefaultRealm), clock(&GetCachedTime) {
  // Kept for servers that set their own; nonces are random values now.
  digestSecret.SetRandomText(kSecretLength, CStr::kRandomLetters, "");
  // Clients echo the opaque text unchanged; one random value per server serves.
  if (!RandomHexText(kNonceBytes, opaque)) opaque.AssignCString("0");
}

CHTTPAuthenticator::~CHTTPAuthenticator() = default;

// Cuts at the first "&", ";", blank or line end, so "abc;x=1" gives "abc"; a null value gives an
// empty id.
void SessionIdOfValue(const char* value, CStr& out) {
  out.Empty();
  if (value != nullptr) out.SetBytes(static_cast<int32_t>(strcspn(value, kSessionIdEnds)), value);
}

// The form is asked first, so a "prm" in the body hides one in the query.
bool IsAutomaticRefresh(CHTTPRequest& request) {
  const char* parameter = request.GetPostVar(3, "prm", true);
  if (parameter == nullptr) parameter = request.GetQueryVar(3, "prm", true);
  return parameter != nullptr && strcmp(parameter, kAutomaticRefresh) == 0;
}

// The first of the three variables that is present decides: if its session has ended, the others
// are not tried and the caller goes on to the Authorization header.
CWebSession* CHTTPAuthenticator::SessionFromId(CHTTPRequest& request) {
  const char* id = request.GetQueryVar(3, "sid", true);
  if (id == nullptr) id = request.GetPostVar(8, "secureid", true);
  if (id == nullptr) id = request.GetQueryVar(8, "secureid", true);
  if (id == nullptr) return nullptr;
  CStr text;
  SessionIdOfValue(id, text);
  // The flag is false for an automatic refresh, just as RememberNonce passes false when it only
  // asks whether a session still exists.
  return sessions.FindSession(text.GetTextOrEmpty(), !IsAutomaticRefresh(request), users, Now());
}

// A live session id wins, and the Authorization header is then not looked at. The failure record
// is cleared first, so afterwards it speaks of this call alone; only the Digest path fills it.
// stale may be null and is only ever set to 1 here, so the caller has to clear it beforehand.
CWebSession* CHTTPAuthenticator::Authenticate(CHTTPRequest& request, const char* configuredUser,
                                              const char* configuredPassword, int32_t* stale) {
  loginFailed = false;
  failedUser.Empty();
  CWebSession* session = SessionFromId(request);
  if (session != nullptr) return session;
  const char* authorization = request.GetHeader(14, "Authorization:");
  if (authorization == nullptr || *authorization == 0) return nullptr;
  if (StartsWithNoCase(authorization, "Basic")) {
    // Skips the five letters of "Basic"; what remains is decoded in place to "name:password".
    CStr credentials(authorization + 5);
    credentials.Trim();
    credentials.FromBase64();
    CWebSession* found = nullptr;
    CheckBasicAuthorization(request.GetPeerAddress().GetTextOrEmpty(),
                            credentials.GetTextOrEmpty(), &found);
    return found;
  }
  const char* blank = strchr(authorization, ' ');
  if (StartsWithNoCase(authorization, "Digest") && blank != nullptr) {
    while (*blank == ' ') ++blank;
    return CheckDigest(request, blank, configuredUser, configuredPassword, stale);
  }
  return nullptr;
}

// Null has three meanings here: a required parameter is missing (nothing is recorded), the login
// failed (loginFailed and failedUser are set), or the login was right but its nonce leads to no
// session (*stale becomes 1).
CWebSession* CHTTPAuthenticator::CheckDigest(CHTTPRequest& request, const char* parameters,
                                             const char* configuredUser,
                                             const char* configuredPassword, int32_t* stale) {
  CAuthHeaderParams params;
  params.Parse(parameters);
  CStr user, response, clientRealm, uri, qop, nc, nonce, cnonce;
  if (!params.Get(9, "username=", user) || !params.Get(9, "response=", response) ||
      !params.Get(6, "realm=", clientRealm) || !params.Get(4, "uri=", uri)) {
    return nullptr;
  }
  // Reached with an empty name only when the header has username="" in it; without the parameter
  // the function has already returned.
  if (user.GetLength() == 0) UserFromPath(request, user);
  const bool qopGiven = params.Get(4, "qop=", qop) != 0;
  params.Get(3, "nc=", nc);
  params.Get(6, "nonce=", nonce);
  params.Get(7, "cnonce=", cnonce);
  // Without qop there is no nonce count, and without one a captured header could be
  // replayed; "auth-int" would need the body, which is not hashed here.
  if (!qopGiven || strcmp(qop.GetTextOrEmpty(), "auth") != 0) return FailLogin(user);
  // The client's realm goes into the hash below, so it must be this server's own, letter for
  // letter.
  if (strcmp(clientRealm.GetTextOrEmpty(), realm.GetTextOrEmpty()) != 0) return FailLogin(user);
  if (!UriMatchesRequest(request, uri.GetTextOrEmpty())) return FailLogin(user);

  std::unique_ptr<CUserAccount> account;
  CStr password;
  // A configured user replaces the user lookup altogether: another name is not searched for there,
  // but keeps an empty password and is refused below.
  if (configuredUser != nullptr && *configuredUser != 0) {
    if (CompareTextNoCase(user.GetTextOrEmpty(), configuredUser) == 0) {
      password.AssignCString(configuredPassword);
    }
  } else if (users != nullptr) {
    account = users->FindUser(user.GetTextOrEmpty(), 0);
    // Digest has to hash the password text itself, so an account for which IsDirectoryPassword
    // holds gets none here and cannot log in this way.
    if (account != nullptr && !IsDirectoryPassword(account->GetPassword())) {
      password.AssignCString(account->GetPassword());
    }
  }
  // Catches unknown users and empty passwords alike. Going on with an empty one would accept a
  // response that anyone could compute.
  if (password.GetLength() == 0) return FailLogin(user);

  char* expected = BuildDigestResponse(user.GetTextOrEmpty(), clientRealm.GetTextOrEmpty(),
                                       password.GetTextOrEmpty(),
                                       request.GetMethod().GetTextOrEmpty(),
                                       uri.GetTextOrEmpty(), nonce.GetTextOrEmpty(),
                                       nc.GetTextOrEmpty(), cnonce.GetTextOrEmpty(), qopGiven,
                                       qop.GetTextOrEmpty());
  const bool right = expected != nullptr && ConstantTimeEqual(expected, strlen(expected), response.GetTextOrEmpty(),
                                              static_cast<size_t>(response.GetLength()));
  free(expected);
  if (!right) return FailLogin(user);

  // The nonce is looked up only after the response has proved right, so stale is reported only to
  // a client that knows the password.
  CWebSession* session = SessionOfNonce(nonce.GetTextOrEmpty());
  if (session == nullptr) {
    if (stale != nullptr) *stale = 1;
    return nullptr;
  }
  // A nonce answered for one user is that user's; nobody else takes the session over.
  const CUserAccount* owner = session->GetUser();
  if (owner != nullptr && CompareTextNoCase(owner->GetName(), user.GetTextOrEmpty()) != 0) {
    return FailLogin(user);
  }
  // Comes after all the other checks, so a refused login does not touch the session's nonce count.
  if (!session->AcceptNonceCount(nc.GetTextOrEmpty())) return FailLogin(user);
  // The first login binds the account to the session; on later ones the account just fetched is
  // dropped. With a configured user there is no account, and the session is given no user here.
  if (account != nullptr && owner == nullptr) session->SetUser(std::move(account));
  return session;
}

// Returns null so that a check can record the failure and leave in one statement.
CWebSession* CHTTPAuthenticator::FailLogin(const CStr& user) {
  loginFailed = true;
  failedUser = user;
  return nullptr;
}

// Returns 0 for a right login and -1 otherwise; session may be null when only the verdict is
// wanted, and is set to null on failure.
int32_t CHTTPAuthenticator::CheckBasicAuthorization(const char* peerAddress,
                                                    const char* credentials,
                                                    CWebSession** session) {
  if (session != nullptr) *session = nullptr;
  if (users == nullptr || credentials == nullptr) return -1;
  // Split at the first colon, so the password may contain more of them: "bob:a:b" is user "bob"
  // with password "a:b".
  const char* colon = strchr(credentials, ':');
  if (colon == nullptr) return -1;
  CStr name(static_cast<int32_t>(colon - credentials), credentials);
  std::unique_ptr<CUserAccount> account = users->FindUser(name.GetTextOrEmpty(), 0);
  if (account == nullptr) return -1;
  CStr errorText;
  int32_t detail = 0;
  if (users->Authenticate(*account, colon + 1, errorText, detail) != 0) return -1;
  const TimeValue now = Now();
  // Basic sends the password with every request, so it is checked each time but the user's session
  // is used again; otherwise each request would leave a new one behind. The name must be read
  // before the account is moved into CreateSession.
  CWebSession* found = sessions.FindBasicSession(account->GetName(), now);
  if (found != nullptr) {
    found->lastAccess = now;
  } else {
    found = sessions.CreateSession(std::move(account), peerAddress, now);
    if (found == nullptr) return -1;
    found->basicLogin = 1;
  }
  if (session != nullptr) *session = found;
  return 0;
}

// Keeps the map below kMaxNonces before adding an entry. Several nonces may lead to one session,
// since a new challenge for it leaves the earlier entries in place.
void CHTTPAuthenticator::RememberNonce(const CStr& nonce, const CWebSession& session,
                                       TimeValue now) {
  if (nonces.size() >= kMaxNonces) {
    // Nonces of sessions that have ended go first; should that not make room, the older
    // half of the rest.
    for (auto entry = nonces.begin(); entry != nonces.end();) {
      if (sessions.FindSession(entry->second.sessionId.c_str(), false, nullptr, now) == nullptr) {
        entry = nonces.erase(entry);
      } else {
        ++entry;
      }
    }
    if (nonces.size() >= kMaxNonces) {
      std::vector<TimeValue> times;
      for (const auto& entry : nonces) times.push_back(entry.second.issued);
      // Puts the middle issue time in its place without sorting the rest. With times 1, 2, 3 and 4
      // the index is 2 and the median 3, so the loop below removes 1, 2 and 3 and keeps 4.
      std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
      const TimeValue median = times[times.size() / 2];
      for (auto entry = nonces.begin(); entry != nonces.end();) {
        // "<=" includes the median itself, so at least one entry goes even when all the times are
        // equal; in that case all of them go.
        entry = entry->second.issued <= median ? nonces.erase(entry) : std::next(entry);
      }
    }
  }
  nonces[nonce.GetTextOrEmpty()] = SNonce{session.GetIdText().GetTextOrEmpty(), now};
}

// Gives null both for an unknown nonce and for one whose session has ended, and drops the entry of
// the latter; CheckDigest reports either as stale.
CWebSession* CHTTPAuthenticator::SessionOfNonce(const char* nonce) {
  const auto entry = nonces.find(nonce);
  if (entry == nonces.end()) return nullptr;
  CWebSession* session = sessions.FindSession(entry->second.sessionId.c_str(), true, users, Now());
  if (session == nullptr) nonces.erase(entry);
  return session;
}

// Writes a complete response, header and page, and returns its status, 401 or 500. Without a
// session it creates one that has no user yet; CheckDigest fills that in when the challenge is
// answered.
int32_t CHTTPAuthenticator::SendDigestChallenge(const char* peerAddress, CWebSession* session,
                                                int32_t stale, CStr& response) {
  const TimeValue now = Now();
  // The nonce is a value of its own, mapped to the session: a session id is never sent
  // in a challenge, so a captured Authorization header holds nothing that would serve
  // as a "sid".
  CStr nonce;
  // Drawn before a session is created, so a failure here leaves no unused session behind.
  const bool random = RandomHexText(kNonceBytes, nonce);
  if (random && session == nullptr) session = sessions.CreateSession(nullptr, peerAddress, now);
  CStr page;
  if (!random || session == nullptr) {
    // No random value could be had: no challenge can be given.
    const int32_t length = BuildHTTPErrorPage(500, page);
    WriteHTTPResponseHeader(response, 500, nullptr, length, -1, "text/html", 0, 0, nullptr, 1, 1);
    response.AppendCStr(page);
    return 500;
  }
  session->SetVar("nonce", nonce.GetTextOrEmpty());
  // Without this entry the answer to the challenge would find no session and be called stale,
  // again and again.
  RememberNonce(nonce, *session, now);

  CHTTPResponseHeader header;
  header.minorVersion = 1;
  WriteAuthenticateHeader(header, kDigestAuth, realm.GetTextOrEmpty(), nullptr,
                          nonce.GetTextOrEmpty(), opaque.GetTextOrEmpty(), stale != 0);
  // The page is built before the header is formatted because the header states its length; it is
  // appended only afterwards.
  header.contentLength = BuildHTTPErrorPage(401, page);
  header.contentType.AssignCString("text/html");
  header.Format(response);
  response.AppendCStr(page);
  return 401;
}
