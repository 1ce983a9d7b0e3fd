// Web logins in process, through the HTTP server's own dispatch: the login results and
// their pages, the session cookie, a fresh session per login, tokens, the failure log and
// the per-peer block, the login template's tags, and the user-field actions with the
// cross-site rule.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/scoped_time_zone.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/logs/log_folder.h"
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/login_token.h"
#include "shared/web/interface/testing/test_web_interface.h"
#include "shared/web/interface/web_area.h"
#include "shared/web/templates/template.h"

namespace {

// Sends text requests through a web server object in the same process and checks what comes back.
// The base fixture gives that server one known user and a public root area with a login-only area
// below it; its request helper builds the text, parses it, dispatches it, keeps the result code in
// a member and returns the response. That member holds just the latest request's code, so it has
// to be read before the next request is sent. Cookies, form tokens and ids taken from one step are
// fed into later ones, which makes the order of steps within a test matter. The derived fixture
// starts with a session already open and posts forms as that session's own page would.
constexpr char kLoginPage[] =
    "<?QZV_LOGIN_USER?>|<?QZV_LOGIN_PASS?>|<?QZV_LOGIN_URL?>|<?QZV_LOGIN_SUBMIT[Go]?>|"
    "<?QZV_LOGIN_ERROR[m0,m1,m2,m3,m4,m5,m6,m7]?>|<?QZV_PRODUCTNAME?>|<?QZV_OTHER?>";

// root ("root", public) -> webmail (login required).
class WebLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    users.Add("dirk", "secret");
    server.SetUserLookup(&users);
    auto root = std::make_unique<CTestWebArea>(&server, "root", kWebAccessPublic);
    auto webmail = std::make_unique<CTestWebArea>(&server, "webmail", kWebAccessLogin);
    // Taken before the move below, after which the local unique_ptr is empty. The pointer is
    // borrowed: the area belongs to root, and root is handed to the server.
    webmailArea = webmail.get();
    root->AddSubArea(std::move(webmail));
    server.SetRootArea(std::move(root));
  }

  // One request: "GET /x" or "POST /x" with a form body; answers the whole response.
  std::string Request(const std::string& methodAndTarget, const std::string& body = "",
                      const std::string& headers = "", const char* peer = "127.0.0.1",
                      int32_t tls = 0) {
    std::string raw = methodAndTarget + " HTTP/1.1\r\nHost: h\r\n" + headers;
    // A request without a body carries neither of these headers, so a plain GET stays a bare head.
    if (!body.empty()) {
      raw += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n";
    }
    raw += "\r\n";
    // Measured after the blank line and before the body is appended, so it is the offset at which
    // the body starts.
    const int32_t headLength = static_cast<int32_t>(raw.size());
    raw += body;
    // The length is passed along with the bytes, so the text does not depend on a terminating
    // zero.
    text.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    request = std::make_unique<CHTTPRequest>();
    request->Load(tls, peer, body.empty() ? text.GetLength() : headLength, &text, nullptr);
    CSendBuffer response(0);
    // This is the dispatcher's own result, which can differ from the status line in the response:
    // the login template test expects 401 here and "200 OK" in the text.
    status = server.DispatchRequest(*request, response);
    return std::string(response.GetTextOrEmpty(), static_cast<size_t>(response.GetLength()));
  }

  static std::string Body(const std::string& response) {
    const size_t end = response.find("\r\n\r\n");
    // The first blank line ends the head, and the 4 skips its "\r\n\r\n". A response without one
    // gives "", the same as an empty body.
    return end == std::string::npos ? "" : response.substr(end + 4);
  }

  // The id of the session cookie a response sets; "" when it sets none.
  static std::string CookieId(const std::string& response) {
    const std::string name = "Set-Cookie: secureid=";
    const size_t at = response.find(name);
    if (at == std::string::npos) return "";
    const size_t start = at + name.size();
    // From "Set-Cookie: secureid=abc; Path=/" this cuts "abc". The expiring cookie of a logout,
    // "secureid=; Max-Age=0", gives "" as well, so a logout has to be checked by its full header.
    return response.substr(start, response.find(';', start) - start);
  }

  // Opens a session directly on the server, without a login request, for an account built here
  // rather than found through users. The account moves into the session, so the returned pointer
  // is borrowed and must not be used once that session has ended.
  CFakeUserAccount* AddSession(CWebSession** session, const char* password = "secret") {
    auto account = std::make_unique<CFakeUserAccount>("dirk", password);
    CFakeUserAccount* user = account.get();
    *session = server.CreateSession(std::move(account), "127.0.0.1");
    return user;
  }

  // Members are destroyed in reverse order, so the server goes before the user lookup it points
  // to, and the cipher folder goes last. Keep keys and users above server.
  ScopedCipherDataFolder keys;
  CFakeUserLookup users;
  CTestWebInterface server;
  CTestWebArea* webmailArea = nullptr;
  CStr text;
  // Kept as a member together with text, which it was loaded from, so both stay in place until the
  // next Request() replaces them.
  std::unique_ptr<CHTTPRequest> request;
  int32_t status = 0;
};

// The fragments are chosen to tell the outcomes apart. "incorrect.<FORM" has the form directly
// after the message, so it also proves that no caps lock hint was added, as for "wrong"; "Wrong"
// and "7wrong" do get the hint. In the second row "+DIRK+" decodes to " DIRK " and still finds
// dirk, so names are trimmed and matched without regard to case, while passwords are only trimmed.
TEST_F(WebLoginTest, CredentialsGiveThePageOrTheMessageOfTheirFailure) {
  const struct {
    std::string line;
    std::string body;
    int32_t status;
    const char* shown;
  } cases[] = {
      {"POST /webmail", "QZV_USER=dirk&QZV_PASS=secret", 200, "webmail|"},
      {"POST /webmail", "QZV_USER=+DIRK+&QZV_PASS=+secret+", 200, "webmail|"},
      {"POST /webmail", "QZV_USER=dirk&QZV_PASS=wrong", 401, "incorrect.<FORM"},
      {"POST /webmail", "QZV_USER=dirk&QZV_PASS=Wrong", 401, "Is capslock on?"},
      {"POST /webmail", "QZV_USER=dirk&QZV_PASS=7wrong", 401, "Is capslock on?"},
      {"POST /webmail", "QZV_USER=dirk&QZV_PASS=", 401, "incorrect.<FORM"},
      // An unknown user gets the wrong password's answer (the log keeps the difference).
      {"POST /webmail", "QZV_USER=nobody&QZV_PASS=secret", 401, "incorrect.<FORM"},
      {"POST /webmail", "QZV_USER=nobody&QZV_PASS=Secret", 401, "Is capslock on?"},
      {"POST /webmail", "QZV_PASS=secret", 401, "specified--><FORM"},
      {"POST /webmail", "QZV_USER=+&QZV_PASS=secret", 401, "specified--><FORM"},
      // The password counts only in the body, never in a URL.
      {"GET /webmail?QZV_USER=dirk&QZV_PASS=secret", "", 401, "incorrect.<FORM"},
      {"POST /webmail?QZV_PASS=secret", "QZV_USER=dirk", 401, "incorrect.<FORM"},
      {"POST /webmail", "QZV_PASS=secret&QZV_USER=dirk", 200, "webmail|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " " + c.body);
    const std::string response = Request(c.line, c.body);
    EXPECT_EQ(status, c.status);
    EXPECT_NE(response.find(c.shown), std::string::npos) << response;
    // Both sides are booleans: a cookie has to be present on success and absent on failure, so a
    // refused login that still opened a session would show up here.
    EXPECT_EQ(CookieId(response).empty(), c.status != 200);
  }
}

// A login that arrives with an existing session's cookie must not take that session over. It gets
// a new id and the old session ends, so an id placed in a browser beforehand is worth nothing
// after the login.
TEST_F(WebLoginTest, LoginMakesAFreshSessionWithItsCookieAndLogoutExpiresIt) {
  CWebSession* planted = nullptr;
  AddSession(&planted);
  // Copied as text because the login below ends this session, after which planted must not be
  // read.
  const std::string plantedId = planted->GetIdText().GetTextOrEmpty();
  const int savesBefore = users.saveCalls;
  std::string response = Request("POST /webmail", "QZV_USER=dirk&QZV_PASS=secret&QZV_LOGINKEEP=1&javascript=0",
                                 "Cookie: secureid=" + plantedId + "\r\n", "10.1.2.3");
  EXPECT_EQ(status, 200);
  const std::string id = CookieId(response);
  EXPECT_NE(response.find("Set-Cookie: secureid=" + id + "; Path=/; HttpOnly; SameSite=Strict\r\n"),
            std::string::npos) << response;
  EXPECT_NE(id, plantedId);
  EXPECT_EQ(server.FindSession(plantedId.c_str(), false), nullptr);
  CWebSession* session = server.FindSession(id.c_str(), false);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->keepLoggedIn, 1);
  EXPECT_EQ(session->javascript, 0);
  EXPECT_EQ(static_cast<CFakeUserAccount*>(session->GetUser())->ipText, "10.1.2.3");
  EXPECT_GT(users.saveCalls, savesBefore);

  // The session serves the page without credentials, and no browser keeps it; a login
  // over TLS marks the cookie.
  response = Request("GET /webmail", "", "Cookie: secureid=" + id + "\r\n");
  EXPECT_EQ(status, 200);
  EXPECT_NE(response.find("\r\nCache-Control: no-store\r\n"), std::string::npos) << response;
  response = Request("POST /webmail", "QZV_USER=dirk&QZV_PASS=secret", "", "127.0.0.1", 1);
  EXPECT_NE(response.find("; SameSite=Strict; Secure\r\n"), std::string::npos) << response;

  // The logout link names the session by its form token, as the pages write it.
  response = Request("GET /webmail?action=logout&secureid=" + std::string(session->GetFormToken().GetTextOrEmpty()),
                     "", "Cookie: secureid=" + id + "\r\n");
  EXPECT_EQ(Body(response), "root|webmail");
  // Max-Age=0 makes the browser drop the cookie. Path has to equal the one used when it was set,
  // since browsers tell cookies apart by name, domain and path.
  EXPECT_NE(response.find("Set-Cookie: secureid=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict\r\n"),
            std::string::npos) << response;
  // The session is gone from here on, so the session pointer must not be used below this line.
  EXPECT_EQ(server.FindSession(id.c_str(), false), nullptr);
}

// A form of another site that posts a name and a password logs the browser in as nobody;
// the browser's own page, a typed address and clients that are no browser do.
TEST_F(WebLoginTest, CredentialsThatAnotherSitePostedLogNobodyIn) {
  server.webUIURL.AssignCString("https://mail.example.com/");
  const struct {
    const char* headers;
    bool loggedIn;
  } cases[] = {
      {"Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n", false},
      {"Origin: http://evil.example\r\n", false},
      {"Origin: http://h:8080\r\n", false},
      {"Origin: null\r\n", false},
      {"Sec-Fetch-Site: same-site\r\n", false},
      {"Origin: http://h\r\nSec-Fetch-Site: same-origin\r\n", true},
      {"Origin: HTTP://H\r\n", true},
      {"Origin: https://mail.example.com\r\n", true},
      {"Sec-Fetch-Site: none\r\n", true},
      {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    // Read anew for each row, because the sessions of earlier successful rows are still open.
    const int32_t before = server.GetAuthenticator().GetSessions().GetCount();
    const std::string response = Request("POST /webmail", "QZV_USER=dirk&QZV_PASS=secret", c.headers);
    EXPECT_EQ(status, c.loggedIn ? 200 : 401);
    EXPECT_EQ(CookieId(response).empty(), !c.loggedIn) << response;
    EXPECT_EQ(server.GetAuthenticator().GetSessions().GetCount(), before + (c.loggedIn ? 1 : 0));
  }
  // The port belongs to the comparison: with 8080 in the configured address, an origin that names
  // the same port is accepted.
  server.webUIURL.AssignCString("http://mail.example.com:8080/");
  Request("POST /webmail", "QZV_USER=dirk&QZV_PASS=secret", "Origin: http://mail.example.com:8080\r\n");
  EXPECT_EQ(status, 200);
  // A signed token names its own user and comes in mailed links that any site may show.
  CStr token;
  ASSERT_TRUE(EncodeLoginToken("dirk", ReadSystemClock(), token));
  // The same Sec-Fetch-Site value accompanies a refused password in the table above, so the token
  // is what makes the difference here.
  Request(std::string("GET /webmail?QZV_AUTOLOGIN=") + token.GetTextOrEmpty(), "", "Sec-Fetch-Site: cross-site\r\n");
  EXPECT_EQ(status, 200);
}

// The two messages separate the causes. A token that cannot be accepted counts as no credentials
// at all ("specified"), while a good token for a user who does not exist is answered like a wrong
// password ("incorrect").
TEST_F(WebLoginTest, TokensLogInOnlyWhileValidAndForExistingUsers) {
  CStr token;
  ASSERT_TRUE(EncodeLoginToken("dirk", ReadSystemClock(), token));
  const std::string valid = token.GetTextOrEmpty();
  // Issued one lifetime and five seconds ago, so it is past its end by a clear margin and not
  // right at the limit.
  ASSERT_TRUE(EncodeLoginToken("dirk", ReadSystemClock() - kLoginTokenLifetimeSeconds - 5, token));
  const std::string expired = token.GetTextOrEmpty();
  ASSERT_TRUE(EncodeLoginToken("gone", ReadSystemClock(), token));
  const std::string removed = token.GetTextOrEmpty();
  std::string changed = valid;
  // Replaces the middle character, with 'B' if it already was 'A', so the changed token is certain
  // to differ from the valid one.
  changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
  const struct {
    std::string token;
    int32_t status;
    const char* shown;
  } cases[] = {
      {valid, 200, "webmail|"},
      {changed, 401, "specified--><FORM"},
      {expired, 401, "specified--><FORM"},
      {removed, 401, "incorrect.<FORM"},
      {"ZGlyazpzZWNyZXQ=", 401, "specified--><FORM"},  // the old form: user:password
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const std::string response = Request("GET /webmail?QZV_AUTOLOGIN=" + c.token);
    EXPECT_EQ(status, c.status);
    EXPECT_NE(response.find(c.shown), std::string::npos) << response;
  }
}

TEST_F(WebLoginTest, FailuresAreLoggedOnceAndTenBlockThePeer) {
  ScopedTestFolder folder;
  SetLogFolder(folder.Path().c_str());
  CLogFile log("webui", false, false, false);
  log.level = kLogLevelFull;
  server.SetLog(&log);
  CWebSession* session = nullptr;
  // Opened before the failures begin, so that it can show below that a block stops logins but not
  // a session that already exists.
  AddSession(&session);
  const std::string cookie = std::string("Cookie: secureid=") + session->GetIdText().GetTextOrEmpty() + "\r\n";

  // The name decodes to "mallory", a line break and "forged". Written as it came, it could start a
  // log line of its own; the checks below expect the name to end at "mallory".
  Request("POST /webmail", "QZV_USER=mallory%0D%0Aforged&QZV_PASS=guess0", "", "10.0.0.7");
  // Starts at 1 because the request above was already the first failure. With a limit of 10 the
  // loop adds attempts 1 to 9, which makes ten in total.
  for (int attempt = 1; attempt < CAdminLoginGuard::kMaxFailures; ++attempt) {
    Request("POST /webmail", "QZV_USER=dirk&QZV_PASS=guess" + std::to_string(attempt), "", "10.0.0.7");
    EXPECT_EQ(status, 401);
  }
  // Blocked: even the right password is refused; the session and other peers still work.
  EXPECT_EQ(Request("POST /webmail", "QZV_USER=dirk&QZV_PASS=secret", "", "10.0.0.7").find("HTTP/1.1 429"), 0u);
  EXPECT_EQ(status, 429);
  Request("GET /webmail", "", cookie, "10.0.0.7");
  EXPECT_EQ(status, 200);
  // This is the one password login in the test that succeeds, and the "logged in" entry checked at
  // the end stands for it.
  Request("POST /webmail", "QZV_USER=dirk&QZV_PASS=secret", "", "10.0.0.8");
  EXPECT_EQ(status, 200);

  // Has to come before the file is read, so that entries still held by the log are in it.
  log.Flush(true);
  const std::string written = ReadTestFile(folder.Join("webui.log"));
  size_t lines = 0;
  for (size_t at = written.find("attempted to log in via HTTP"); at != std::string::npos;
       at = written.find("attempted to log in via HTTP", at + 1)) {
    ++lines;
  }
  // Eleven logins were refused but ten lines are expected: the attempt that met the block adds no
  // line of this kind.
  EXPECT_EQ(lines, static_cast<size_t>(CAdminLoginGuard::kMaxFailures)) << written;
  EXPECT_NE(written.find("User 'dirk' attempted to log in via HTTP: Password incorrect (10.0.0.7)"),
            std::string::npos) << written;
  EXPECT_NE(written.find("User 'mallory' attempted"), std::string::npos) << written;
  EXPECT_EQ(written.find("forged"), std::string::npos) << written;
  // The wrong passwords share the prefix "guess", so one search covers them; the next line does
  // the same for the correct password.
  EXPECT_EQ(written.find("guess"), std::string::npos) << written;
  EXPECT_EQ(written.find("secret"), std::string::npos) << written;
  EXPECT_NE(written.find("10.0.0.7 blocked for 10 minutes after 10 failed logins via HTTP"),
            std::string::npos) << written;
  EXPECT_NE(written.find("User dirk logged in via HTTP"), std::string::npos) << written;
  // The log and the folder are locals and the server outlives them, so both are detached before
  // they go away. The checks above are EXPECTs, which let the test run on to this point; an ASSERT
  // among them could return early and leave a dangling pointer.
  server.SetLog(nullptr);
  SetLogFolder(nullptr);
}

// The page's parts are separated by "|" and its error tag lists m0 to m7, so the message code can
// be read straight from the output: a wrong "x" gives m1 and a wrong "X" gives m5. In the last row
// the name decodes to a&b'<c>; the ampersand comes back escaped and the quote and angle brackets
// are dropped, leaving "a&amp;bc".
TEST_F(WebLoginTest, LoginTemplateShowsTheTagsAndTheMessageOfTheCode) {
  CTemplate page;
  ASSERT_EQ(page.LoadFromBuffer(kLoginPage, nullptr, "login"), 1);
  webmailArea->SetLoginTemplate(&page);
  // The part of the page that is the same for every row, from the end of the name field up to the
  // message. The password field has no value attribute, so a posted password is not echoed.
  const std::string fields =
      "|<input type='PASSWORD' name='QZV_PASS'>|/webmail/|<INPUT TYPE='SUBMIT' NAME='QZV_LOGIN' VALUE='Go'>|";
  const struct {
    std::string line;
    std::string body;
    std::string shown;
  } cases[] = {
      {"GET /webmail", "", "<input type='TEXT' name='QZV_USER' value=''>" + fields + "||"},
      // The form posts to its area, never to a host the path names.
      {"GET /webmail//evil.example/x", "", "<input type='TEXT' name='QZV_USER' value=''>" + fields + "||"},
      {"POST /webmail", "QZV_USER=nobody&QZV_PASS=x", "value='nobody'>" + fields + "m1|"},
      {"POST /webmail", "QZV_USER=dirk&QZV_PASS=x", "value='dirk'>" + fields + "m1|"},
      {"POST /webmail", "QZV_USER=dirk&QZV_PASS=X", "value='dirk'>" + fields + "m5|"},
      // The default readvise is not available: its text, and one head in the response.
      {"POST /webmail", "actionvar=readviseemail&QZV_USER=a%26b%27%3Cc%3E", "value='a&amp;bc'>" + fields + "m4|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " " + c.body);
    const std::string response = Request(c.line, c.body);
    EXPECT_EQ(status, 401);
    // The browser gets a normal page although the dispatcher reports 401. Searching from offset 1
    // on the next line skips this status line and would find a second head.
    EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
    EXPECT_EQ(response.find("HTTP/1.1", 1), std::string::npos) << response;
    EXPECT_NE(response.find("Content-Type: text/html\r\n"), std::string::npos) << response;
    EXPECT_NE(response.find("\r\nContent-Security-Policy: form-action 'self'\r\n"), std::string::npos) << response;
    EXPECT_NE(Body(response).find(c.shown), std::string::npos) << response;
    // The request tags are offered too (no product here); a token nobody knows writes
    // nothing.
    EXPECT_EQ(Body(response).substr(Body(response).size() - 2), "||") << response;
  }
  // The area holds a pointer to the local page, so it is cleared before page is destroyed.
  webmailArea->SetLoginTemplate(nullptr);
}

class UserFieldActionTest : public WebLoginTest {
 protected:
  void SetUp() override {
    // Has to run first: it creates the area and registers the user lookup that the lines below
    // build on.
    WebLoginTest::SetUp();
    user = AddSession(&session);
    id = session->GetIdText().GetTextOrEmpty();
    // "p" is allowed on purpose. The row that posts setusrfieldp then shows that the password is
    // refused even when the area's list names it.
    for (const char* field : {"note", "langs", "birth", "p"}) webmailArea->AllowUserField(field);
  }

  // Posts the form of the session's page (its secureid, the form token the page writes,
  // first) and answers the user's field after it.
  std::string Post(const std::string& form, const char* field) {
    Request("POST /webmail", "secureid=" + std::string(session->GetFormToken().GetTextOrEmpty()) + "&" + form,
            "Cookie: secureid=" + id + "\r\n");
    EXPECT_EQ(status, 200);
    const char* value = user->GetField(field);
    return value != nullptr ? value : "<none>";
  }

  // Both pointers are borrowed and stay good only while this session is open.
  CWebSession* session = nullptr;
  CFakeUserAccount* user = nullptr;
  std::string id;
};

// The forged requests come first and are judged together: had one of them got through, note would
// be set and commitCalls would not be 0. The table that follows runs on one user, so its rows
// build on each other: langs grows from "en" to "en,de", ignores a second "en", takes "fr", and is
// left with "de" after the deletion.
TEST_F(UserFieldActionTest, FieldsChangeOnlyByAPostOfTheSessionsOwnPage) {
  const std::string cookie = "Cookie: secureid=" + id + "\r\n";
  // Without the token, with another one (another session's too), by GET, or discarded: a
  // plain view.
  CWebSession* other = nullptr;
  AddSession(&other);
  Request("POST /webmail", "setusrfieldnote=forged", cookie);
  Request("POST /webmail", "secureid=x&setusrfieldnote=forged", cookie);
  Request("POST /webmail", "secureid=" + std::string(other->GetFormToken().GetTextOrEmpty()) + "&setusrfieldnote=forged",
          cookie);
  Request("GET /webmail?secureid=" + UrlEncoded(id) + "&setusrfieldnote=forged", "", cookie);
  Request("POST /webmail?secureid=" + UrlEncoded(id), "setusrfieldnote=forged", cookie);
  EXPECT_EQ(Post("discard=1&setusrfieldnote=forged", "note"), "<none>");
  EXPECT_EQ(users.commitCalls, 0);

  const struct {
    const char* form;
    const char* field;
    const char* value;
  } cases[] = {
      {"setusrfieldnote=+hello+", "note", "hello"},
      {"setusrfieldnote=a%22b", "note", "\"a\\\"b\""},
      {"setusrfieldother=x", "other", "<none>"},           // not an editable field
      {"setusrfieldp=stolen", "p", "secret"},              // the password never is
      {"adduserfielddatalangs=1&adduserfieldvaluelangs=+en+", "langs", "en"},
      {"adduserfielddatalangs=1&adduserfieldvaluelangs=de", "langs", "en,de"},
      {"adduserfielddatalangs=1&adduserfieldvaluelangs=en", "langs", "en,de"},
      {"adduserfielddatalangs=1&adduserfieldvaluelangs=fr", "langs", "en,de,fr"},
      {"deleteuserfielddatalangs=1&userdatalistlangs=en&userdatalistlangs=fr", "langs", "de"},
      {"setuserdatebirthDay=24&setuserdatebirthMonth=12&setuserdatebirthYear=1999", "birth",
       "24/12/1999"},
      {"setuserdateotherDay=24&setuserdateotherMonth=12&setuserdateotherYear=1999", "other",
       "<none>"},
  };
  // The zone decides how a date is written: Oslo puts the day first, New York further down puts
  // the month first, so day 5 and month 7 become "7/5/2001".
  ScopedTimeZone zone("Europe/Oslo");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(Post(c.form, c.field), c.value);
  }
  // The seven are two for note, four for langs and one for birth. The refused fields and the
  // repeated "en" change nothing and so commit nothing.
  EXPECT_EQ(users.commitCalls, 7);  // once per request that changed something
  ScopedTimeZone americas("America/New_York");
  EXPECT_EQ(Post("setuserdatebirthDay=5&setuserdatebirthMonth=7&setuserdatebirthYear=2001", "birth"),
            "7/5/2001");
}

// The rows share one account, so a password set by one row is the current password of the next;
// reordering them breaks the test. The codes expected are 1 for a confirmation that differs, 2 for
// a blank new password, 3 for a missing or wrong current password and 0 for success.
TEST_F(UserFieldActionTest, PasswordChangesNeedTheCurrentPasswordAndAnEqualConfirmation) {
  const struct {
    const char* form;
    int32_t error;
    const char* password;
  } cases[] = {
      {"setusrpassword=new1&setusrpassword2=new2&setusrpasswordcurrent=secret", 1, "secret"},
      {"setusrpassword=+&setusrpasswordcurrent=secret", 2, "secret"},
      {"setusrpassword=new1&setusrpassword2=new1", 3, "secret"},
      {"setusrpassword=new1&setusrpassword2=new1&setusrpasswordcurrent=wrong", 3, "secret"},
      {"setusrpassword=new1&setusrpassword2=new1&setusrpasswordcurrent=secret", 0, "new1"},
      // Without a confirmation field the password is set; trimmed as logins trim it.
      {"setusrpassword=+new2+&setusrpasswordcurrent=new1", 0, "new2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(Post(c.form, "p"), c.password);
    EXPECT_EQ(webmailArea->passwordError, c.error);
  }
  // Only the two rows with error 0 may commit.
  EXPECT_EQ(users.commitCalls, 2);

  // A directory user's password belongs to the directory.
  user->password = "$ldap$(uid=dirk)";
  // The form repeats the stored text exactly as the current password, and the change is still
  // refused with the directory's own code, so the refusal does not come from a mismatch.
  EXPECT_EQ(Post("setusrpassword=new3&setusrpasswordcurrent=$ldap$(uid=dirk)", "p"),
            "$ldap$(uid=dirk)");
  EXPECT_EQ(webmailArea->passwordError, kPasswordErrorDirectory);
}

}  // namespace
