// Tests of the login checks: a Digest exchange from challenge to session with the checks
// that close replay and reuse (nonce count, realm, uri, qop, session owner), stale
// nonces, directory passwords, Basic logins and session ids.
#include "shared/web/auth/http_authenticator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shared/web/auth/auth_header_params.h"
#include "shared/web/auth/digest_auth.h"
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/http/http_request.h"

namespace {

// Drives CHTTPAuthenticator with raw HTTP text parsed by a CHTTPRequest, a fake directory and a
// clock set by hand. A Digest test gets a nonce from Challenge, fills an Answer, lets Request
// compute the response and build the header, and passes the result to Check, which returns the
// session or null. The response is computed from the same values the header sends, so a changed
// realm or uri is not simply a bad hash. The fixture has one request object, so each Load replaces
// the request before it.
TimeValue testNow = 1700000000;
// SetClock takes a plain function pointer, which can carry no state, so the time it returns has to
// live outside the fixture.
TimeValue TestClock() { return testNow; }

class HTTPAuthenticatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable outlives a test and ExpiredNonceGivesStale moves it forward, so it is set back
    // before each test.
    testNow = 1700000000;
    auth.SetClock(&TestClock);
    auth.SetRealm("testrealm@host.com");
    users.Add("Mufasa", "Circle Of Life");
    users.Add("alice", "wonder");
    // This stored password is a directory marker; DigestAnswersThatMustFail answers with exactly
    // this text.
    users.Add("dirk", "$ldap$cn=dirk");
    auth.SetUserLookup(&users);
  }

  // A challenge as a client sees it: the nonce of the WWW-Authenticate line.
  std::string Challenge() {
    CStr response;
    EXPECT_EQ(auth.SendDigestChallenge("127.0.0.1", nullptr, 0, response), 401);
    const std::string text = response.GetTextOrEmpty();
    // The 7 is the length of nonce=" with its quote, so start is the first character of the value,
    // which runs to the next quote.
    const size_t start = text.find("nonce=\"") + 7;
    return text.substr(start, text.find('"', start) - start);
  }

  // The defaults form a correct first answer, so a test changes just the field it is about. A
  // further answer to the same nonce must raise nc.
  struct Answer {
    std::string user = "Mufasa";
    std::string password = "Circle Of Life";
    std::string realm = "testrealm@host.com";
    std::string uri = "/dir/index.html";
    std::string nc = "00000001";
    std::string qop = "auth";
    bool withQop = true;
  };

  // The target goes into the request line, a.uri into the header and the hash. Keeping them apart
  // lets a test send a correct answer for one resource with a request for another.
  CHTTPRequest& Request(const std::string& nonce, const Answer& a,
                        const std::string& target = "/dir/index.html") {
    char* digest = BuildDigestResponse(a.user.c_str(), a.realm.c_str(), a.password.c_str(), "GET",
                                       a.uri.c_str(), nonce.c_str(), a.nc.c_str(), "0a4f113b",
                                       a.withQop, a.qop.c_str());
    std::string header = "Authorization: Digest username=\"" + a.user + "\", realm=\"" + a.realm +
                         "\", nonce=\"" + nonce + "\", uri=\"" + a.uri + "\", response=\"" +
                         digest + "\", opaque=\"" + nonce + "\", cnonce=\"0a4f113b\"";
    if (a.withQop) header += ", qop=" + a.qop + ", nc=" + a.nc;
    // The text is released with free, and only after header has copied it.
    free(digest);
    return Load("GET " + target + " HTTP/1.1\r\nHost: h\r\n" + header + "\r\n\r\n");
  }

  CHTTPRequest& Load(const std::string& raw) {
    text.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    // The body starts after the four characters of the blank line, so raw must contain one. For
    // "GET / HTTP/1.1" and a blank line the find gives 14 and the offset is 18, the full length:
    // an empty body.
    const int32_t bodyOffset = static_cast<int32_t>(raw.find("\r\n\r\n") + 4);
    request.Load(0, "127.0.0.1", bodyOffset, &text, nullptr);
    return request;
  }

  // An empty configured user leaves the check to the directory. Callers that don't look at stale
  // may pass null, since a local then takes its place.
  CWebSession* Check(CHTTPRequest& r, int32_t* stale = nullptr, const char* user = "",
                     const char* password = "") {
    int32_t ignored = 0;
    return auth.Authenticate(r, user, password, stale != nullptr ? stale : &ignored);
  }

  // Declared before auth and so destroyed after it, because auth holds a bare pointer to this
  // directory.
  CFakeUserLookup users;
  CHTTPAuthenticator auth{nullptr};
  CStr text;
  CHTTPRequest request;
};

TEST_F(HTTPAuthenticatorTest, DigestAnswerLogsTheUserIntoTheNoncesSession) {
  const std::string nonce = Challenge();
  // A challenge given no session creates a pending one, which the correct answer below then fills
  // with the user.
  EXPECT_EQ(auth.GetSessions().GetPendingCount(), 1);
  CWebSession* session = Check(Request(nonce, Answer()));
  ASSERT_NE(session, nullptr);
  ASSERT_NE(session->GetUser(), nullptr);
  EXPECT_STREQ(session->GetUser()->GetName(), "Mufasa");
  // The nonce is a random value of its own: 128 bits, never the session's id, so that it
  // does not serve as a "sid".
  EXPECT_EQ(nonce.size(), 32U);
  EXPECT_STRNE(session->GetIdText().GetTextOrEmpty(), nonce.c_str());
  EXPECT_EQ(Check(Load("GET /p?sid=" + nonce + " HTTP/1.1\r\n\r\n")), nullptr);
  // The unknown sid was refused, but that request carried no Digest answer, so it is not a failed
  // login.
  EXPECT_FALSE(auth.HasLoginFailed());
  // The next request of the same client counts on.
  Answer next;
  next.nc = "00000002";
  EXPECT_EQ(Check(Request(nonce, next)), session);
}

TEST_F(HTTPAuthenticatorTest, DigestAnswersThatMustFail) {
  const struct {
    const char* name;
    void (*change)(Answer&);
    std::string target;
  } cases[] = {
      {"wrong password", [](Answer& a) { a.password = "Circle of life"; }, "/dir/index.html"},
      {"other realm", [](Answer& a) { a.realm = "other@host"; }, "/dir/index.html"},
      {"uri of another resource", [](Answer&) {}, "/dir/secret.html"},
      {"no qop", [](Answer& a) { a.withQop = false; }, "/dir/index.html"},
      {"auth-int", [](Answer& a) { a.qop = "auth-int"; }, "/dir/index.html"},
      {"unknown user", [](Answer& a) { a.user = "nobody"; }, "/dir/index.html"},
      {"directory marker as password",
       [](Answer& a) {
         // The response is right for the text stored for dirk, so comparing hashes alone would let
         // this login in.
         a.user = "dirk";
         a.password = "$ldap$cn=dirk";
       },
       "/dir/index.html"},
      {"malformed nc", [](Answer& a) { a.nc = "1"; }, "/dir/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own nonce, so a refusal in one case cannot be the reason for a refusal in
    // the next.
    const std::string nonce = Challenge();
    Answer answer;
    c.change(answer);
    EXPECT_EQ(Check(Request(nonce, answer, c.target)), nullptr);
    EXPECT_TRUE(auth.HasLoginFailed());
    EXPECT_STREQ(auth.GetFailedUser().GetTextOrEmpty(), answer.user.c_str());
  }
}

TEST_F(HTTPAuthenticatorTest, ReplayedNonceCountIsRefused) {
  const std::string nonce = Challenge();
  Answer answer;
  // The count need not start at 1. After 5 is accepted, 5 and 4 are refused because they are not
  // above it, and 6 passes, so the refusals did not use up the nonce.
  answer.nc = "00000005";
  ASSERT_NE(Check(Request(nonce, answer)), nullptr);
  EXPECT_EQ(Check(Request(nonce, answer)), nullptr);  // the same header again
  answer.nc = "00000004";
  EXPECT_EQ(Check(Request(nonce, answer)), nullptr);
  answer.nc = "00000006";
  EXPECT_NE(Check(Request(nonce, answer)), nullptr);
}

TEST_F(HTTPAuthenticatorTest, AnotherUserCannotTakeOverAnAnsweredNonce) {
  const std::string nonce = Challenge();
  ASSERT_NE(Check(Request(nonce, Answer())), nullptr);
  Answer alice;
  alice.user = "alice";
  alice.password = "wonder";
  // The count is raised and the password is right, so what refuses alice is that the session
  // already belongs to Mufasa.
  alice.nc = "00000002";
  EXPECT_EQ(Check(Request(nonce, alice)), nullptr);
}

TEST_F(HTTPAuthenticatorTest, ExpiredNonceGivesStale) {
  const std::string nonce = Challenge();
  // One second past the expiry time, so the session behind the nonce is no longer live although
  // the answer itself is correct.
  testNow += CWebSessionTable::kDefaultExpirySeconds + 1;
  int32_t stale = 0;
  EXPECT_EQ(Check(Request(nonce, Answer()), &stale), nullptr);
  EXPECT_EQ(stale, 1);
  EXPECT_FALSE(auth.HasLoginFailed());  // a stale nonce is no failed login
  // A wrong answer to an unknown nonce is no reason for stale.
  stale = 0;
  // Stale tells a client that its password was right and only the nonce was old, so a wrong
  // password must not set it.
  Answer wrong;
  wrong.password = "x";
  EXPECT_EQ(Check(Request("bm9uZSwx", wrong), &stale), nullptr);
  EXPECT_EQ(stale, 0);
}

TEST_F(HTTPAuthenticatorTest, ConfiguredLoginReplacesTheDirectory) {
  const std::string nonce = Challenge();
  Answer admin;
  admin.user = "Administrator";
  admin.password = "secret";
  // The client writes "Administrator" and the configured name is "administrator": the names match
  // without regard to case, while the hash has to use the client's spelling.
  EXPECT_NE(Check(Request(nonce, admin), nullptr, "administrator", "secret"), nullptr);
  // Directory users do not count then, and an empty configured password admits nobody.
  const std::string second = Challenge();
  EXPECT_EQ(Check(Request(second, Answer()), nullptr, "administrator", "secret"), nullptr);
  admin.password = "";
  // The nonce was already answered with count 1, so a higher count rules out replay as the reason.
  // The response is right for the empty password.
  admin.nc = "00000002";
  EXPECT_EQ(Check(Request(second, admin), nullptr, "administrator", ""), nullptr);
}

TEST_F(HTTPAuthenticatorTest, EmptyDigestUserComesFromThePath) {
  const std::string nonce = Challenge();
  // The header names no user; the computation used "alice", the path's second segment.
  char* digest = BuildDigestResponse("alice", "testrealm@host.com", "wonder", "GET",
                                     "/dav/alice/file", nonce.c_str(), "00000001", "c", true,
                                     "auth");
  const std::string raw =
      "GET /dav/alice/file HTTP/1.1\r\nAuthorization: Digest username=\"\", "
      "realm=\"testrealm@host.com\", nonce=\"" + nonce + "\", uri=\"/dav/alice/file\", "
      "response=\"" + digest + "\", cnonce=\"c\", qop=auth, nc=00000001\r\n\r\n";
  free(digest);
  // The response was hashed with "alice", so it can match only if the server takes the name from
  // the path before it computes its own.
  CWebSession* session = Check(Load(raw));
  ASSERT_NE(session, nullptr);
  EXPECT_STREQ(session->GetUser()->GetName(), "alice");
}

TEST_F(HTTPAuthenticatorTest, BasicLoginReusesTheUsersSession) {
  // "alice:wonder" and "alice:wrong" in Base64.
  CWebSession* first = Check(Load("GET / HTTP/1.1\r\nAuthorization: Basic YWxpY2U6d29uZGVy\r\n\r\n"));
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->GetUser()->GetName(), "alice");
  // The cast holds because the fake directory creates no other kind of account.
  auto* account = static_cast<CFakeUserAccount*>(first->GetUser());
  EXPECT_EQ(account->ipText, "127.0.0.1");
  EXPECT_EQ(account->lastLogin, testNow);
  // The scheme in lower case, two blanks before the value and one after it are accepted, and the
  // login returns the existing session instead of adding a second.
  EXPECT_EQ(Check(Load("GET / HTTP/1.1\r\nAuthorization: basic  YWxpY2U6d29uZGVy \r\n\r\n")), first);
  EXPECT_EQ(auth.GetSessions().GetCount(), 1);
  EXPECT_EQ(Check(Load("GET / HTTP/1.1\r\nAuthorization: Basic YWxpY2U6d3Jvbmc=\r\n\r\n")), nullptr);
  // Without a directory no Basic login succeeds.
  auth.SetUserLookup(nullptr);
  // The credentials are the ones accepted above, but without a directory there is nothing to check
  // them against.
  EXPECT_EQ(Check(Load("GET / HTTP/1.1\r\nAuthorization: Basic YWxpY2U6d29uZGVy\r\n\r\n")), nullptr);
}

TEST_F(HTTPAuthenticatorTest, SessionIdsFromQueryAndForm) {
  // The session is put straight into the table, so the requests below need no login and test the
  // id alone.
  CWebSession* session = auth.GetSessions().CreateSession(
      std::make_unique<CFakeUserAccount>("alice", "wonder"), "127.0.0.1", testNow);
  ASSERT_NE(session, nullptr);
  const std::string id = session->GetIdText().GetTextOrEmpty();
  // The id ends at the "&"; with "&x=1" included it would match no session.
  EXPECT_EQ(Check(Load("GET /p?sid=" + id + "&x=1 HTTP/1.1\r\n\r\n")), session);
  EXPECT_EQ(Check(Load("GET /p?secureid=" + id + " HTTP/1.1\r\n\r\n")), session);
  const std::string form = "secureid=" + id;
  EXPECT_EQ(Check(Load("POST /p HTTP/1.1\r\nContent-Length: " + std::to_string(form.size()) +
                       "\r\n\r\n" + form)),
            session);
  EXPECT_EQ(Check(Load("GET /p?sid=AAAA HTTP/1.1\r\n\r\n")), nullptr);
  // The user was removed from the directory: the session goes with it.
  users.Remove("alice");
  EXPECT_EQ(Check(Load("GET /p?sid=" + id + " HTTP/1.1\r\n\r\n")), nullptr);
  // The lookup removed the session from the table rather than just refusing the request.
  EXPECT_EQ(auth.GetSessions().GetCount(), 0);
}

TEST_F(HTTPAuthenticatorTest, ChallengeIsACompleteResponse) {
  CStr response;
  EXPECT_EQ(auth.SendDigestChallenge("10.0.0.1", nullptr, 1, response), 401);
  const std::string text = response.GetTextOrEmpty();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("HTTP/1.1 401 ", 0), 0u) << text;
  EXPECT_NE(text.find("stale=\"true\""), std::string::npos);
  const size_t headEnd = text.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  const size_t lengthAt = text.find("Content-Length: ");
  ASSERT_NE(lengthAt, std::string::npos);
  // The number starts 16 characters on, after "Content-Length: ", and stoul stops at the line end.
  // The body is what follows the head and its four-character blank line: 200 characters with
  // headEnd at 150 leave 46.
  EXPECT_EQ(std::stoul(text.substr(lengthAt + 16)), text.size() - headEnd - 4);
  // Two challenges never share a nonce.
  EXPECT_NE(Challenge(), Challenge());
}

}  // namespace
