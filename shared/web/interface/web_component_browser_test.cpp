// Web components in a real browser: headless chromium on a page with a cached and an
// uncached component. A size button posts the component form and changes only its
// component; the cached rendering survives other requests and is rebuilt after "dirty";
// actions, parameters and titles holding quotes, backslashes and "</script>" run no
// script and reach the component exactly as written; html5lib parses every page
// without errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/http/testing/http_server_fixture.h"
#include "shared/web/interface/testing/component_page_area.h"
#include "shared/web/interface/testing/selenium_chromium.h"
#include "shared/web/interface/testing/test_web_interface.h"

namespace {

// One value serves as action, parameter and title, and each part of it tries a different way out:
// the quotes end a script string or an attribute, the backslash starts an escape, "</script>" ends
// a script block. The number left in window.pwned tells which way worked. The closing "&amp;" is
// literal text: if it were written unescaped, the browser would read it back as a bare "&" and the
// comparisons would fail.
constexpr char kPayload[] =
    "a'b\"c\\d</script><script>window.pwned=1</script><img src=x onerror=\"window.pwned=2\">&amp;";

// The doctype and the charset are needed because html5lib reports a missing doctype as a parse
// error, and the test expects an empty error list.
constexpr char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Components</title></head><body>
<?QZV_COMPONENTS_START?>
<?QZV_COMP_alpha?>
<?QZV_COMP_beta?>
<?QZV_COMPONENTS_END?>
</body></html>)";

// The first visit only puts the browser on the server's origin, since WebDriver sets a cookie just
// for the site it is on. parse_errors fetches the page by a request of its own, which renders the
// uncached beta once more; so beta is printed by size alone, while alpha's whole text, with its
// render count, must stay the same. submit waits until the old html element is gone, or the next
// read could still see the page before the post.
constexpr char kSteps[] = R"PY(
import urllib.request, html5lib
base, sid = args[0], args[1]

def parse_errors(label):
    raw = urllib.request.urlopen(urllib.request.Request(
        base + "/", headers={"Cookie": "secureid=" + sid})).read()
    parser = html5lib.HTMLParser()
    parser.parse(raw)
    print(label + " parse errors=" + repr(parser.errors))

def body(name):
    return driver.find_element(By.ID, name + "-body").text

driver.get(base + "/nothing-here")
driver.add_cookie({"name": "secureid", "value": sid, "path": "/"})
driver.get(base + "/")
print("first alpha=" + body("alpha") + " beta " + body("beta").split(" ")[1])
parse_errors("first")

def submit(action):
    # The page is replaced by the answer to the form post.
    old = driver.find_element(By.TAG_NAME, "html")
    action()
    WebDriverWait(driver, 20).until(gone(old))

def size(name):
    return body(name).split(" ")[1]

submit(lambda: driver.find_element(By.CSS_SELECTOR, "#cmpbeta .sizebar a[title='Minimize']").click())
print("minimized alpha=" + body("alpha") + " beta " + size("beta"))

submit(lambda: driver.find_element(By.CSS_SELECTOR, "#cmpalpha a[tabindex='3']").click())
print("button pwned=" + repr(driver.execute_script("return window.pwned")))
print("button title=" + str(driver.find_element(By.CSS_SELECTOR, "#cmpalpha a[tabindex='3']")
                            .get_attribute("title") == args[2]))

submit(lambda: driver.find_element(By.CSS_SELECTOR, "#cmpbeta a[class]").click())
print("link pwned=" + repr(driver.execute_script("return window.pwned")))

submit(lambda: driver.execute_script("document.frmcomps.dirty.value='1'; document.frmcomps.submit();"))
print("dirty alpha=" + body("alpha") + " beta " + size("beta"))
parse_errors("last")
)PY";

class WebComponentBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server must be fully set up before the loop starts, because from then on it answers
    // requests while the test body waits for the script.
    server.SetTempFolder(folder.Join("temp/http/").c_str());
    server.SetHost("127.0.0.1");
    server.SetPort(FreeLoopbackPort("127.0.0.1"));
    users.Add("dirk", "secret");
    server.SetUserLookup(&users);
    auto root = std::make_unique<CComponentPageArea>(&server, "root", kWebAccessLogin);
    ASSERT_TRUE(root->SetPage(kPage));
    root->SetCharsetName("utf-8");
    root->cached = {"alpha"};
    root->uncached = {"beta"};
    root->payload = kPayload;
    server.SetRootArea(std::move(root));
    // The session is made directly, so the browser needs no login form: the script receives the id
    // and sends it as the "secureid" cookie.
    session = server.CreateSession(std::make_unique<CFakeUserAccount>("dirk", "secret"),
                                   "127.0.0.1");
    ASSERT_NE(session, nullptr);
    sessionId = session->GetIdText().GetTextOrEmpty();
    ASSERT_EQ(server.StartListening(), 0);
    base = "http://127.0.0.1:" + std::to_string(server.GetBoundPort());
    loop.Start(&server);
  }

  // Also runs when SetUp or an assertion gave up early. After a normal run it is the second Stop,
  // so Stop has to bear being repeated.
  void TearDown() override { loop.Stop(); }

  // Members are destroyed in reverse order: the loop goes before the server it runs, and the
  // server before the users and the folder it was given.
  ScopedTestFolder folder;
  CFakeUserLookup users;
  CTestWebInterface server;
  CServerLoop loop;
  CWebSession* session = nullptr;
  std::string base;
  std::string sessionId;
};

TEST_F(WebComponentBrowserTest, SizeButtonsCachesAndHostileActionsInChromium) {
  std::string output;
  const bool ran = RunSeleniumSteps(kSteps, {base, sessionId, kPayload}, &output);
  // The loop stops before the assertion and before the components are read, so no request can
  // change them during the checks.
  loop.Stop();
  ASSERT_TRUE(ran) << output;
  // Size 2 is maximized and 0 minimized. Alpha keeps renders=1 through beta's size change and
  // reaches 2 only after the "dirty" post.
  for (const char* line : {
           "first alpha=renders=1 size=2 value=0 beta size=2\n",
           "first parse errors=[]\n",
           "minimized alpha=renders=1 size=2 value=0 beta size=0\n",
           "button pwned=None\n",
           "button title=True\n",
           "link pwned=None\n",
           "dirty alpha=renders=2 size=2 value=0 beta size=0\n",
           "last parse errors=[]\n",
       }) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
  // The hostile act and prm of the image button and the link arrived exactly.
  auto* alpha = static_cast<CCountingComponent*>(session->FindComponent("alpha"));
  auto* beta = static_cast<CCountingComponent*>(session->FindComponent("beta"));
  ASSERT_NE(alpha, nullptr);
  ASSERT_NE(beta, nullptr);
  // Alpha's values came through the image button, beta's through the text link, so both writers
  // are covered.
  EXPECT_EQ(alpha->lastAct, kPayload);
  EXPECT_EQ(alpha->lastPrm, kPayload);
  EXPECT_EQ(beta->lastAct, kPayload);
  EXPECT_EQ(beta->lastPrm, kPayload);
}

}  // namespace
