// The web interface over the network, with real clients: curl walks the area tree, keeps
// a session alive and tries to log it out from outside; hostile front-end prefixes never
// reach the page; headless chromium shows a public page rendered from a template with
// its tags, and its links send no referrer to another origin.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/base/os/program_identity.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/client/testing/python_http_peer.h"
#include "shared/web/http/testing/http_server_fixture.h"
#include "shared/web/interface/common_tags.h"
#include "shared/web/interface/testing/selenium_chromium.h"
#include "shared/web/interface/testing/test_web_interface.h"
#include "shared/web/templates/template_tag_resolver.h"

namespace {

// The tests search the rendered page for these ids and for the form's action, so a change here has
// to be made there too.
constexpr char kPublicPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Public</title></head><body>
<p id="product"><?QZV_PRODUCTNAME?></p>
<p id="version"><?QZV_PRODUCTVERSION?> build <?QZV_PRODUCTBUILD?></p>
<p id="date"><?QZV_DATE?></p>
<form id="login" method="POST" action="<?TEST_PREFIX?>/qzv/mail"></form>
<a id="away" href="<?TEST_AWAY?>">away</a>
</body></html>)";

// The public page's tags: the common ones, the front-end prefix and the other origin.
class CPublicPageTags : public CTemplateTagResolver {
 public:
  // Returns nonzero for a tag it has handled and 0 for an unknown one. The common tags come first,
  // so the two test tags are reached only when those do not match.
  int32_t Resolve(CTemplate*, int32_t, const char* token, CStr& out) override {
    if (ResolveCommonTags(token, out)) return 1;
    if (strcmp(token, "TEST_PREFIX") == 0) {
      // Written as it stands, so the page shows exactly what the server has kept of the prefix in
      // the request.
      out.AppendCStr(server->GetFrontEndPrefix());
      return 1;
    }
    if (strcmp(token, "TEST_AWAY") == 0) {
      out.Append(awayUrl.c_str());
      return 1;
    }
    return token[0] == ' ';  // the closing token of every template
  }
  // Set in SetUp before the first page is rendered; Resolve uses it without a check.
  CHTTPInterface* server = nullptr;
  // Empty, and so a link to the page itself, until the browser test fills it in.
  std::string awayUrl;
};

// Runs a server with a public root page made from a template, a public area "tree" and an area
// "mail" that needs a login, plus a session that is already logged in.
class WebInterfacePeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The product's name and version are not kept in the fixture, so TearDown has to reset them or
    // they would reach later tests.
    SetRunningProductName("Brindlow Tarlen");
    SetRunningProductVersion("7.2.1", "4711");
    ASSERT_TRUE(WriteTestFile(folder.Join("public.tmpl"), kPublicPage));
    server.SetTempFolder(folder.Join("temp/http/").c_str());
    server.SetHost("127.0.0.1");
    server.SetPort(FreeLoopbackPort("127.0.0.1"));
    users.Add("dirk", "secret");
    server.SetUserLookup(&users);
    tags.server = &server;

    auto root = std::make_unique<CTestWebArea>(&server, "qzv", kWebAccessPublic);
    CServerTemplate* page = server.GetTemplate(folder.Join("public.tmpl").c_str(), nullptr);
    ASSERT_NE(page, nullptr);
    page->SetResolver(-1, &tags);
    // The callback keeps the bare template pointer, so the template must live as long as the root
    // area does. The page is rendered anew for every request, which is what lets tag values change
    // between requests.
    root->page = [page](CWebArea&, CWebRequestContext&, CSZList&, CStr&, CStr& body) {
      page->ReloadIfChanged();
      page->Render(body);
      return 200;
    };
    root->AddSubArea(std::make_unique<CTestWebArea>(&server, "tree", kWebAccessPublic));
    root->AddSubArea(std::make_unique<CTestWebArea>(&server, "mail", kWebAccessLogin));
    server.SetRootArea(std::move(root));

    // The session is made directly on the server, so the tests need no login over the network; its
    // id then serves as the cookie.
    CWebSession* session =
        server.CreateSession(std::make_unique<CFakeUserAccount>("dirk", "secret"), "127.0.0.1");
    ASSERT_NE(session, nullptr);
    sessionId = session->GetIdText().GetTextOrEmpty();
    cookie = "secureid=" + sessionId;

    ASSERT_EQ(server.StartListening(), 0);
    base = "http://127.0.0.1:" + std::to_string(server.GetBoundPort());
    loop.Start(&server);
  }

  void TearDown() override {
    // The loop stops first, so no page is being rendered while the product's name and version are
    // reset.
    loop.Stop();
    SetRunningProductName(nullptr);
    SetRunningProductVersion(nullptr, nullptr);
  }

  // "<status> <body>" of one GET.
  std::string Get(const std::string& path, bool withCookie = true) {
    // The status is printed behind the body with a blank between them, as both come through the
    // same output.
    std::vector<std::string> arguments = {"-w", " %{http_code}"};
    if (withCookie) {
      arguments.push_back("-b");
      arguments.push_back(cookie);
    }
    arguments.push_back(base + path);
    std::string output = RunCurl(arguments);
    // The status holds no blank, so the last one is the separator even when the body has blanks of
    // its own: "tree|a/b 200" becomes "200 tree|a/b". Output without any blank is returned
    // unchanged and fails the comparison.
    const size_t blank = output.rfind(' ');
    if (blank == std::string::npos) return output;
    return output.substr(blank + 1) + " " + output.substr(0, blank);
  }

  ScopedTestFolder folder;
  // Declared before the server, which keeps a pointer to it, and therefore destroyed after it.
  CFakeUserLookup users;
  CTestWebInterface server;
  CPublicPageTags tags;
  CServerLoop loop;
  std::string base;
  std::string sessionId;
  std::string cookie;
};

// The expected texts are the status, the area's name and the rest of the path. The cases show that
// the root's own name may lead the path, even twice, and that a child is found whatever its case.
TEST_F(WebInterfacePeersTest, CurlWalksTheAreaTree) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/tree/a/b", "200 tree|a/b"},
      {"/qzv/tree", "200 tree|"},
      {"/qzv/qzv/TREE/x", "200 tree|x"},
      {"/mail/inbox", "200 mail|inbox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Get(c.path), c.expected);
  }
  // The root and an unknown child both give the root's page.
  for (const char* path : {"/", "/nothing/tree"}) {
    SCOPED_TRACE(path);
    const std::string page = Get(path);
    // rfind from position 0 matches only at the very start, so this tests how the page begins.
    EXPECT_EQ(page.rfind("200 <!DOCTYPE html>", 0), 0u) << page;
    EXPECT_NE(page.find("<p id=\"product\">Brindlow Tarlen</p>"), std::string::npos) << page;
  }
  // Without the session the login area answers its login page.
  EXPECT_EQ(Get("/mail", false).substr(0, 4), "401 ");
}

TEST_F(WebInterfacePeersTest, KeepAliveAndLogoutOverTheNetwork) {
  // The body is thrown away and only counted: a keep-alive answers 200 with 0 bytes.
  EXPECT_EQ(RunCurl({"-b", cookie, "-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                     base + "/mail?action=keepalive"}),
            "200 0");
  // A link from elsewhere brings the cookie but not the id: the session stays.
  Get("/?action=logout");
  EXPECT_EQ(Get("/mail"), "200 mail|");
  // The page's own logout link names the id.
  Get("/?action=logout&secureid=" + UrlEncoded(sessionId));
  // The cookie is still sent, so the 401 shows that the session itself is gone from the server.
  EXPECT_EQ(Get("/mail").substr(0, 4), "401 ");
}

// The values try another host, a scheme, a quote that would end the attribute, a script element
// and a user part before a host.
TEST_F(WebInterfacePeersTest, HostileFrontEndPrefixesNeverReachThePage) {
  for (const char* value : {"//evil.example", "http:x", "/a\"b", "/a'><script>x</script>",
                            "javascript:alert(1)", "/ok@evil.example"}) {
    SCOPED_TRACE(value);
    const std::string page = Get("/?wuiprf=" + UrlEncoded(value));
    EXPECT_EQ(page.rfind("200 ", 0), 0u);
    // The value must not appear in the page at all, and the form's action must be the one without
    // a prefix.
    EXPECT_EQ(page.find(value), std::string::npos) << page;
    EXPECT_NE(page.find("action=\"/qzv/mail\""), std::string::npos) << page;
  }
  // The counterpart to the loop: a proper prefix does reach the page, so the checks above do not
  // pass merely because the parameter is ignored.
  const std::string page = Get("/?wuiprf=/front-end");
  EXPECT_NE(page.find("action=\"/front-end/qzv/mail\""), std::string::npos) << page;
  // The prefix belongs to the one request.
  EXPECT_NE(Get("/").find("action=\"/qzv/mail\""), std::string::npos);
}

TEST_F(WebInterfacePeersTest, BrowserShowsTheTagsAndSendsNoReferrerElsewhere) {
  // The peer listens on a port of its own, which already makes it another origin for the browser.
  PythonHttpPeer away;
  ASSERT_TRUE(away.Start("127.0.0.1", false)) << away.Failure();
  // Resolve reads awayUrl while a page is rendered, so the loop stands still while it changes.
  loop.Stop();
  tags.awayUrl = away.Url("/echo");
  loop.Start(&server);

  std::string output;
  const bool ran = RunSeleniumSteps(
      R"PY(driver.get(args[0] + "/")
for name in ("product", "version", "date"):
    print(name + "=" + driver.find_element(By.ID, name).text)
driver.find_element(By.ID, "away").click()
WebDriverWait(driver, 20).until(EC.url_contains("/echo"))
echo = driver.find_element(By.TAG_NAME, "body").text
print("echo-start=" + str(echo.startswith("GET /echo")))
print("referer=" + str("referer:" in echo.lower()))
)PY",
      {base}, &output);
  ASSERT_TRUE(ran) << output;
  EXPECT_NE(output.find("product=Brindlow Tarlen\n"), std::string::npos) << output;
  EXPECT_NE(output.find("version=7.2.1 build 4711\n"), std::string::npos) << output;
  // Built in local time with the same layout that the date tag is expected to use.
  char today[64];
  const time_t now = time(nullptr);
  strftime(today, sizeof today, "%a, %d %b %Y", localtime(&now));
  EXPECT_NE(output.find(std::string("date=") + today + "\n"), std::string::npos) << output;
  // Shows that the browser reached the echo page; without it, a page that merely failed to load
  // would also lack the referrer and pass the next check.
  EXPECT_NE(output.find("echo-start=True\n"), std::string::npos) << output;
  EXPECT_NE(output.find("referer=False\n"), std::string::npos) << output;
}

}  // namespace
