// The area tree and its dispatch, run in process through the HTTP server's own dispatch:
// the path walk, access levels, sessions by cookie and variable, logout and keep-alive,
// the page's head, the request log line, and the tree's own operations.
#include "shared/web/interface/web_area.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/net/multiplexer/send_buffer.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/logs/log_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/testing/test_web_interface.h"

namespace {

// Sends raw HTTP text through a test server's dispatcher and checks the status, the response text
// and the state left in sessions, users and logs. The fixture builds a small tree of areas and
// hands it to the server; Request parses and dispatches one request, keeping the status for the
// test to read. Unless a test gives an area its own page, the area answers with its key, a bar and
// the part of the path the walk left over, so a body shows where the walk ended. Time comes from
// this variable, which SetUp resets so that no test inherits another's clock.
TimeValue testNow = 1700000000;
// Reads the variable at each call, so a test moves the authenticator's time by changing testNow,
// without waiting.
TimeValue TestClock() { return testNow; }

// root ("root", public) -> webmail (login) -> inbox; root -> settings; root -> odd (3).
class WebAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testNow = 1700000000;
    server.GetAuthenticator().SetClock(&TestClock);
    users.Add("dirk", "secret");
    server.SetUserLookup(&users);
    auto root = std::make_unique<CTestWebArea>(&server, "root", kWebAccessPublic);
    auto webmail = std::make_unique<CTestWebArea>(&server, "WebMail", kWebAccessLogin);
    auto inbox = std::make_unique<CTestWebArea>(&server, "inbox", kWebAccessInherit);
    auto settings = std::make_unique<CTestWebArea>(&server, "settings", kWebAccessInherit);
    // Level 3 is neither public nor login and stands for a level the dispatch does not serve.
    auto odd = std::make_unique<CTestWebArea>(&server, "odd", 3);
    // The plain pointers are taken before the moves below, which leave the unique_ptrs empty. The
    // tree owns the areas from then on.
    rootArea = root.get();
    webmailArea = webmail.get();
    inboxArea = inbox.get();
    // Inbox has to be added while webmail is still held here; after the next line the local
    // pointer is null. The order in which the root gets its children is also the sibling order a
    // later test expects.
    webmail->AddSubArea(std::move(inbox));
    root->AddSubArea(std::move(webmail));
    root->AddSubArea(std::move(settings));
    root->AddSubArea(std::move(odd));
    server.SetRootArea(std::move(root));
  }

  // Dispatches one request ("GET /x HTTP/1.1" and header lines); answers the response.
  std::string Request(const std::string& line, const std::string& headers = "") {
    // Each extra header line must bring its own line end, because only the blank line that closes
    // the head is added here.
    const std::string raw = line + "\r\nHost: h\r\n" + headers + "\r\n";
    text.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    request = std::make_unique<CHTTPRequest>();
    // The third argument is the length of the head. Here it is the whole text, so this helper can
    // only send requests without a body.
    request->Load(0, "127.0.0.1", text.GetLength(), &text, nullptr);
    CSendBuffer response(0);
    status = server.DispatchRequest(*request, response);
    // Built with an explicit length, so the whole response is kept even if it contains a zero
    // byte.
    return std::string(response.GetTextOrEmpty(), static_cast<size_t>(response.GetLength()));
  }

  static std::string Body(const std::string& response) {
    // The first blank line ends the head; the 4 skips its two line ends. A response without one
    // counts as having no body.
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
  }

  CWebSession* Login() {
    // The session is made directly on the server, so tests start logged in without posting the
    // form. The address is the one Request loads its requests with.
    return server.CreateSession(std::make_unique<CFakeUserAccount>("dirk", "secret"), "127.0.0.1");
  }

  // Declared before the server, which holds a pointer to it: members are destroyed in reverse
  // order, so the lookup outlives the server.
  CFakeUserLookup users;
  CTestWebInterface server;
  CTestWebArea* rootArea = nullptr;
  CTestWebArea* webmailArea = nullptr;
  CTestWebArea* inboxArea = nullptr;
  // The request is given the address of this text, so both are members, and the request, declared
  // later, is destroyed first.
  CStr text;
  std::unique_ptr<CHTTPRequest> request;
  int32_t status = 0;
};

TEST_F(WebAreaTest, PathWalkFindsTheAreaAndLeavesTheRestOfThePath) {
  // The webmail cases need a login; the cookie goes with every request so that one loop can serve
  // all cases.
  const std::string cookie = std::string("Cookie: secureid=") + Login()->GetIdText().GetTextOrEmpty() +
                             "\r\n";
  // An area's own name is skipped when repeated, at the root and below it. Empty parts are dropped
  // and a backslash separates like a slash, so "//webmail\inbox//x" reaches inbox with "x" left.
  // The first part that names no child stops the walk: "/unknown/settings" stays at the root with
  // both parts, although settings exists.
  const struct {
    const char* path;
    const char* body;
  } cases[] = {
      {"/", "root|"},
      {"/root", "root|"},
      {"/root/root/settings", "settings|"},
      {"/SETTINGS/a/b", "settings|a/b"},
      {"/webmail/inbox/7", "inbox|7"},
      {"/webmail/webmail/inbox", "inbox|"},
      {"//webmail\\inbox//x", "inbox|x"},
      {"/unknown/settings", "root|unknown/settings"},
      // An area without children ends the walk: the rest stays with it.
      {"/settings/settings", "settings|settings"},
      // The walk is by the raw path; its parts are compared as they came.
      {"/web%6dail", "root|web%6dail"},
      {"/webmail/x?action=none", "webmail|x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string response = Request(std::string("GET ") + c.path + " HTTP/1.1", cookie);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(Body(response), c.body);
  }
}

TEST_F(WebAreaTest, AccessLevelsDecideWhoIsServed) {
  // The same id is sent as it is in the cookie but URL-encoded in the query, where some characters
  // would otherwise be read as syntax.
  const std::string id = Login()->GetIdText().GetTextOrEmpty();
  // Settings and inbox have no level of their own here: the first is public through the root, the
  // second needs a login through webmail.
  const struct {
    const char* name;
    std::string line;
    std::string headers;
    int32_t status;
    const char* bodyPart;
  } cases[] = {
      {"public without session", "GET /settings HTTP/1.1", "", 200, "settings|"},
      {"login without session", "GET /webmail/inbox HTTP/1.1", "", 401, "<FORM ACTION='/webmail/inbox/'"},
      {"login with an unknown id", "GET /webmail HTTP/1.1", "Cookie: secureid=bm9uZSwx\r\n", 401,
       "<FORM ACTION"},
      {"login by cookie", "GET /webmail/inbox HTTP/1.1", "Cookie: secureid=" + id + "\r\n", 200,
       "inbox|"},
      {"cookie after other cookies", "GET /webmail HTTP/1.1",
       "Cookie: theme=dark; lang=de; secureid=" + id + "\r\n", 200, "webmail|"},
      {"login by variable", "GET /webmail?secureid=" + UrlEncoded(id) + " HTTP/1.1", "",
       200, "webmail|"},
      {"level neither public nor login", "GET /odd HTTP/1.1", "Cookie: secureid=" + id + "\r\n", 501,
       "501"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string response = Request(c.line, c.headers);
    EXPECT_EQ(status, c.status);
    EXPECT_NE(response.find(c.bodyPart), std::string::npos) << response;
    // These three headers are expected in every case, the 401 and 501 answers included.
    EXPECT_NE(response.find("Referrer-Policy: same-origin\r\n"), std::string::npos);
    EXPECT_NE(response.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
    EXPECT_NE(response.find("X-Frame-Options: SAMEORIGIN\r\n"), std::string::npos);
  }
}

// The page posts to its area whatever path asked for it: neither markup nor another
// host's address ("//host") of the path reaches the page.
TEST_F(WebAreaTest, BuiltInLoginPagePostsToItsAreaAndShowsTheMessage) {
  // There is no session, so the login form answers. The quote in the path would end the form's
  // ACTION value if the path were copied into the page.
  const std::string response = Request("GET /webmail//evil.example/'><script>x()</script> HTTP/1.1");
  EXPECT_EQ(status, 401);
  EXPECT_EQ(response.find("script"), std::string::npos) << response;
  EXPECT_EQ(response.find("evil"), std::string::npos) << response;
  // The address is made from the keys of the area found, so nothing after "/webmail" in the
  // request can appear in it.
  EXPECT_NE(response.find("<FORM ACTION='/webmail/' METHOD=POST>"), std::string::npos) << response;
  EXPECT_NE(response.find("<INPUT TYPE=HIDDEN NAME=URL VALUE='/webmail/'>"), std::string::npos) << response;
  // The leading line end makes sure the header starts a line of its own.
  EXPECT_NE(response.find("\r\nContent-Security-Policy: form-action 'self'\r\n"), std::string::npos) << response;
  EXPECT_NE(response.find("Content-Type: text/html"), std::string::npos);
  // No credentials: no message, only the form.
  EXPECT_NE(response.find("<!--No template specified--><FORM"), std::string::npos);
}

TEST_F(WebAreaTest, WithoutRootEveryRequestIsNotImplemented) {
  // Takes the whole tree away from the server, so no area is left to start the walk from.
  server.SetRootArea(nullptr);
  const std::string response = Request("GET / HTTP/1.1");
  EXPECT_EQ(status, 501);
  // Searching backwards from position 0 can only match at the very start, which makes this a test
  // for a prefix.
  EXPECT_EQ(response.rfind("HTTP/1.1 501", 0), 0u) << response;
  EXPECT_NE(response.find("Referrer-Policy: same-origin"), std::string::npos);
}

TEST_F(WebAreaTest, KeepAliveAnswersEmptyAndTouchesTheSession) {
  CWebSession* session = Login();
  const std::string id = session->GetIdText().GetTextOrEmpty();
  // Moves the clock on, so that a touched session can be told from one still carrying its login
  // time.
  testNow += 600;
  const std::string response =
      Request("GET /webmail?action=KeepAlive HTTP/1.1", "Cookie: secureid=" + id + "\r\n");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(response.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_NE(response.find("Content-Length: 0\r\n"), std::string::npos) << response;
  EXPECT_EQ(Body(response), "");
  // The area's page was not called: the keep-alive is answered before it.
  EXPECT_EQ(webmailArea->requests, 0);
  EXPECT_EQ(session->lastAccess, testNow);
  // Without a session it answers the same.
  EXPECT_EQ(Body(Request("GET /?action=keepalive HTTP/1.1")), "");
  EXPECT_EQ(status, 200);
}

TEST_F(WebAreaTest, AutomaticRefreshDoesNotExtendTheSession) {
  CWebSession* session = Login();
  const std::string id = session->GetIdText().GetTextOrEmpty();
  const TimeValue loggedIn = testNow;
  testNow += 600;
  // Tries the id as a variable together with the cookie, then the cookie alone. The second text is
  // spelled out as a std::string because all elements of the list must have one type.
  for (const std::string& line :
       {"GET /webmail?prm=rfrsh&secureid=" + UrlEncoded(id) + " HTTP/1.1",
        std::string("GET /webmail?prm=rfrsh HTTP/1.1")}) {
    SCOPED_TRACE(line);
    Request(line, "Cookie: secureid=" + id + "\r\n");
    EXPECT_EQ(status, 200);
    // The page was served, yet the last access is still the login time, 600 behind the clock.
    EXPECT_EQ(session->lastAccess, loggedIn);
  }
  // The counter-check: the same request with another prm value does touch the session, so it is
  // the value that makes the difference.
  Request("GET /webmail?prm=other HTTP/1.1", "Cookie: secureid=" + id + "\r\n");
  EXPECT_EQ(session->lastAccess, testNow);
}

TEST_F(WebAreaTest, LogoutNeedsTheSessionIdBesidesTheCookie) {
  const std::string id = Login()->GetIdText().GetTextOrEmpty();
  const std::string cookie = "Cookie: secureid=" + id + "\r\n";
  // A link from another site carries the cookie but cannot know the id.
  Request("GET /webmail?action=logout HTTP/1.1", cookie);
  EXPECT_EQ(status, 200);
  // The request was answered with 200, but the session is still there.
  EXPECT_EQ(server.GetAuthenticator().GetSessions().GetCount(), 1);
  // A wrong id does not end the session either, even though the cookie beside it is valid.
  Request("GET /webmail?action=logout&secureid=bm9uZSwx HTTP/1.1", cookie);
  EXPECT_EQ(server.GetAuthenticator().GetSessions().GetCount(), 1);

  // With the id the session ends, and the page is served as to a visitor: the current
  // area (the root, no walk) answers.
  const std::string response =
      Request("GET /webmail?action=logout&secureid=" + UrlEncoded(id) + " HTTP/1.1", cookie);
  EXPECT_EQ(server.GetAuthenticator().GetSessions().GetCount(), 0);
  EXPECT_EQ(status, 200);
  // Since no walk took place, the root still has the whole path as its rest, hence "root|webmail"
  // and not "webmail|".
  EXPECT_EQ(Body(response), "root|webmail");
  // The old cookie now names no session, so an ordinary request for the same area is walked as
  // usual and asks for a login.
  EXPECT_EQ(Request("GET /webmail HTTP/1.1", cookie).find("HTTP/1.1 401"), 0u);
}

TEST_F(WebAreaTest, SessionFoundByCookieSavesItsUser) {
  const std::string id = Login()->GetIdText().GetTextOrEmpty();
  Request("GET /webmail HTTP/1.1", "Cookie: secureid=" + id + "\r\n");
  // At least one save is asked for, not an exact number, so further saves during a request do not
  // break the test.
  EXPECT_GE(users.saveCalls, 1);
}

TEST_F(WebAreaTest, PageHeadCarriesTypeAndCharsetUnlessThePageNamesOne) {
  webmailArea->SetCharsetName("UTF-8");
  const std::string cookie = std::string("Cookie: secureid=") + Login()->GetIdText().GetTextOrEmpty() +
                             "\r\n";
  std::string response = Request("GET /webmail HTTP/1.1", cookie);
  EXPECT_NE(response.find("Content-Type: text/html; charset=UTF-8\r\n"), std::string::npos)
      << response;
  EXPECT_NE(response.find("Cache-Control: no-cache"), std::string::npos);
  // The body is "webmail|", which is 8 bytes.
  EXPECT_NE(response.find("Content-Length: 8\r\n"), std::string::npos);

  // The root was given no charset name and falls back to ISO-8859-1; webmail's setting does not
  // reach its parent.
  EXPECT_NE(Request("GET / HTTP/1.1").find("charset=ISO-8859-1\r\n"), std::string::npos);

  // Replaces the area's standard answer. What the page puts into headers and body is merged into
  // the response, and its return value becomes the status.
  webmailArea->page = [](CWebArea&, CWebRequestContext&, CSZList&, CStr& headers, CStr& body) {
    headers.Append("Content-type: text/plain\r\nX-Page: 1\r\n");
    body.Append("plain");
    return 202;
  };
  response = Request("GET /webmail HTTP/1.1", cookie);
  EXPECT_EQ(status, 202);
  // The page named its own type, so the default one must be left out; two type headers would
  // contradict each other. The other standard headers are still added, as the checks below show.
  EXPECT_EQ(response.find("Content-Type: text/html"), std::string::npos) << response;
  EXPECT_NE(response.find("X-Page: 1\r\n"), std::string::npos);
  EXPECT_NE(response.find("Referrer-Policy: same-origin\r\n"), std::string::npos);

  // "direct": the page writes the whole response itself.
  webmailArea->page = [](CWebArea&, CWebRequestContext&, CSZList&, CStr& headers, CStr& body) {
    headers.Append("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
    body.Append("ok");
    return 200;
  };
  response = Request("GET /webmail?type=direct HTTP/1.1", cookie);
  // Compared as a whole: no status line, header or length is added to what the page wrote.
  EXPECT_EQ(response, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  // Compared with case: "Direct" is a page like any other.
  response = Request("GET /webmail?type=Direct HTTP/1.1", cookie);
  EXPECT_NE(response.find("Referrer-Policy"), std::string::npos);
}

TEST_F(WebAreaTest, PostedClockTimesReachTheSession) {
  CWebSession* session = Login();
  // Written out by hand because this request has a body, which the Request helper cannot send. The
  // length of 56 is 28 for the browserTime pair, 1 for the ampersand and 27 for the serverTime
  // pair; it has to be changed together with the text.
  const std::string raw = std::string("POST /webmail HTTP/1.1\r\nHost: h\r\nCookie: secureid=") +
                          session->GetIdText().GetTextOrEmpty() +
                          "\r\nContent-Length: 56\r\n\r\n"
                          "browserTime=20240101T130000Z&serverTime=20240101T120000Z";
  text.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
  request = std::make_unique<CHTTPRequest>();
  // Only the part up to and including the blank line counts as the head; the posted variables
  // follow it in the same text.
  request->Load(0, "127.0.0.1", static_cast<int32_t>(raw.find("\r\n\r\n") + 4), &text, nullptr);
  CSendBuffer response(0);
  EXPECT_EQ(server.DispatchRequest(*request, response), 200);
  // Browser time minus server time: 13:00 less 12:00 is 3600 seconds.
  EXPECT_EQ(session->browserTimeOffset, 3600);
}

TEST_F(WebAreaTest, RequestLogLineAtDebugLevelOnly) {
  ScopedTestFolder folder;
  // The folder is set before the log is created, so that the file ends up in the test's own
  // folder.
  SetLogFolder(folder.Path().c_str());
  CLogFile log("webui", false, false, false);
  server.SetLog(&log);
  const std::string cookie = std::string("Cookie: secureid=") + Login()->GetIdText().GetTextOrEmpty() +
                             "\r\n";
  log.level = kLogLevelFull;
  Request("GET /webmail?a=1 HTTP/1.1", cookie);
  // The lines have to be flushed before the file is read, otherwise a missing line would prove
  // nothing.
  log.Flush(true);
  EXPECT_EQ(ReadTestFile(folder.Join("webui.log")).find("/webmail"), std::string::npos);

  log.level = kLogLevelDebug;
  Request("GET /webmail?a=1&QZV_PASS=hidden HTTP/1.1", cookie);
  log.Flush(true);
  const std::string written = ReadTestFile(folder.Join("webui.log"));
  // The line holds the address, the user, the path, the method and the variables. QZV_PASS was
  // sent after a=1, and its value must not appear anywhere in the file.
  EXPECT_NE(written.find("127.0.0.1:dirk:/webmail GET a=1"), std::string::npos) << written;
  EXPECT_EQ(written.find("hidden"), std::string::npos);
  // The log is local while the server belongs to the fixture and lives longer, so the server has
  // to let go of it here. The log folder is reset for the tests that follow.
  server.SetLog(nullptr);
  SetLogFolder(nullptr);
}

TEST_F(WebAreaTest, LevelsAndLoginTemplatesAreInherited) {
  CTemplate loginPage;
  webmailArea->SetLoginTemplate(&loginPage);
  // Inbox has neither a level nor a template of its own; both come from webmail, its nearest
  // ancestor that has them.
  EXPECT_EQ(inboxArea->GetAccessLevel(), kWebAccessLogin);
  EXPECT_EQ(inboxArea->GetLoginTemplate(), &loginPage);
  CWebArea* settings = rootArea->FindChild("settings");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->GetAccessLevel(), kWebAccessPublic);
  // Webmail's template is not seen here: the search goes up through the parents, not across to
  // siblings.
  EXPECT_EQ(settings->GetLoginTemplate(), nullptr);

  // Every area inheriting: level 1, and the root's template.
  CTemplate rootPage;
  rootArea->SetAccessLevel(kWebAccessInherit);
  rootArea->SetLoginTemplate(&rootPage);
  EXPECT_EQ(settings->GetAccessLevel(), kWebAccessInherit);
  EXPECT_EQ(settings->GetLoginTemplate(), &rootPage);
  // With no ancestor left to inherit from, the level stays neither public nor login, and the
  // request is refused like the one for odd.
  EXPECT_EQ(Request("GET /settings HTTP/1.1").find("HTTP/1.1 501"), 0u);
}

TEST_F(WebAreaTest, ChildrenAreLowerCasedKeptInOrderAndFoundIgnoringCase) {
  // The area was created as "WebMail"; its key is kept in lower case, while the search accepts any
  // case.
  EXPECT_STREQ(rootArea->FindChild("WEBMAIL")->GetKey(), "webmail");
  // Null or an empty name gives the first child, and null where there are no children, as for
  // inbox below.
  EXPECT_EQ(rootArea->FindChild(nullptr), webmailArea);
  EXPECT_EQ(rootArea->FindChild(""), webmailArea);
  // Only direct children are searched; inbox is a grandchild of the root.
  EXPECT_EQ(rootArea->FindChild("inbox"), nullptr);
  EXPECT_EQ(inboxArea->FindChild(nullptr), nullptr);
  EXPECT_EQ(inboxArea->GetParent(), webmailArea);
  std::string order;
  for (CWebArea* child = rootArea->FirstChild(); child != nullptr; child = child->NextSibling()) {
    order += std::string(child->GetKey()) + ",";
  }
  EXPECT_EQ(order, "webmail,settings,odd,");
}

// Session hooks reach every area of the tree.
class CountingArea : public CWebArea {
 public:
  using CWebArea::CWebArea;
  // Counts, then runs the base class's handling, so that counting replaces none of it. The
  // deletion hook does the same.
  void OnSessionAdded(CWebSession* session) override {
    ++added;
    CWebArea::OnSessionAdded(session);
  }
  void OnSessionDeleted(CWebSession* session) override {
    ++deleted;
    CWebArea::OnSessionDeleted(session);
  }
  int added = 0;
  int deleted = 0;
};

TEST(WebAreaSessionHooksTest, SessionsAddedAndDeletedAreToldToEveryArea) {
  CTestWebInterface server;
  auto root = std::make_unique<CountingArea>(&server, "root");
  auto child = std::make_unique<CountingArea>(&server, "child");
  auto grandChild = std::make_unique<CountingArea>(&server, "grand");
  // Taken before the moves, as the tree owns the areas afterwards. The tree is put together from
  // the bottom up, since each move empties the local pointer.
  CountingArea* rootArea = root.get();
  CountingArea* grandArea = grandChild.get();
  child->AddSubArea(std::move(grandChild));
  root->AddSubArea(std::move(child));
  server.SetRootArea(std::move(root));
  // A session can be created without a user account; the hooks are called all the same.
  CWebSession* session = server.CreateSession(nullptr, "127.0.0.1");
  ASSERT_NE(session, nullptr);
  server.DeleteSession(&session);
  // Exactly one call each: an area told twice about the same session would fail here as well.
  EXPECT_EQ(rootArea->added, 1);
  EXPECT_EQ(grandArea->added, 1);
  EXPECT_EQ(grandArea->deleted, 1);
}

TEST(WebAreaUserTest, SaveUserGoesThroughTheServersDirectory) {
  CTestWebInterface server;
  CWebArea area(&server, "a");
  CFakeUserAccount user("dirk", "secret");
  // The server has no user lookup yet, so there is nowhere to save to and the answer is false.
  EXPECT_FALSE(area.SaveUser(&user, false));
  CFakeUserLookup users;
  server.SetUserLookup(&users);
  EXPECT_TRUE(area.SaveUser(&user, true));
  EXPECT_EQ(users.saveCalls, 1);
  // A null user is refused even though a lookup is now set.
  EXPECT_FALSE(area.SaveUser(nullptr, true));
}

}  // namespace
