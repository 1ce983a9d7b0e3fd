// Request and user tags in a real browser: headless chromium loads a page whose request
// variables, posted form, header, session variable, user fields and settings all carry a
// script payload; no script runs, and html5lib reads every value back as the text it
// was. The page's date picker shows the user's date and its tab link leads to the other
// area with the session.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/scoped_time_zone.h"
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/http/testing/http_server_fixture.h"
#include "shared/web/interface/testing/selenium_chromium.h"
#include "shared/web/interface/testing/template_page_area.h"
#include "shared/web/interface/testing/test_web_interface.h"

namespace {

// No comma (user lists split at commas) and no blank at either end (header values lose
// them): each value must come back exactly.
constexpr char kPayload[] =
    "\"'><script>window.pwned=1</script><img src=x onerror=\"window.pwned=2\">"
    "<svg onload=window.pwned=3></svg>&amp;&lt;b&gt; </p></div>";

// Each tag sits where a different escape would fail: body text, a double-quoted attribute, a
// single-quoted attribute and a textarea. The payload starts with both kinds of quote, so it would
// break out of either attribute if one were left raw. The ids are the names kSteps looks up, so
// the two strings must change together.
constexpr char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Tags</title><?QZV_STYLE?></head><body>
<p id="requestvar"><?QZV_REQUESTVAR_q?></p>
<input id="requestvar-attr" value="<?QZV_REQUESTVAR_q?>">
<a id="requestvar-single" title='<?QZV_REQUESTVAR_q?>'>x</a>
<p id="postvar"><?QZV_POSTVAR_q?></p>
<p id="anyvar"><?QZV_ANYVAR_q?></p>
<p id="sessionvar"><?QZV_ANYVAR_s?></p>
<input id="header" value="<?QZV_HTTPHDR_X-Test?>">
<p id="username"><?QZV_USER_NAME?></p>
<p id="displayname"><?QZV_DISPLAY_NAME?></p>
<a id="email" href="mailto:<?QZV_USER_EMAIL?>"><?QZV_USER_EMAIL?></a>
<input id="field" value='<?QZV_USER_FIELD(note)?>'>
<textarea id="fieldtext"><?QZV_USER_FIELD(note)?></textarea>
<div><?QZV_USER_LIST(note,id=listbox)?></div>
<p id="adminname"><?QZV_ADMIN_NAME?></p>
<p id="url"><?QZV_URL?></p>
<form id="poster" method="POST" action="/"><input name="q" id="q"></form>
<table><tr id="picker"><?QZV_USER_DATE_PICKER(setuserdatebirth)[setuserdatebirth,Birthday,a,b,c,d,e,f,g,h,i,j,k]?></tr></table>
<ul><?QZV_MENU_TABLI[tree,t.gif,Tree]?></ul>
</body></html>)";

// Python run by RunSeleniumSteps, which provides args, driver, By, EC and WebDriverWait. The first
// half fetches the page with urllib and parses it outside the browser, so no script could have
// altered what is checked. The second half repeats the visit in chromium. The cookie can only be
// set once a page of the same host is loaded, hence the visit to /nothing-here. The wait after the
// submit works because postvar is empty on the GET page. The slice [16:] cuts the 16 letters of
// "setuserdatebirth", leaving Day, Month and Year.
constexpr char kSteps[] = R"PY(
import urllib.parse, urllib.request, html5lib
from selenium.webdriver.support.ui import Select
base, sid, payload = args[0], args[1], args[2]
texts = ["requestvar", "postvar", "anyvar", "sessionvar", "username", "displayname",
         "fieldtext", "adminname", "url"]
values = ["requestvar-attr", "header", "field"]

def check(label, page, posted):
    doc = html5lib.parse(page, namespaceHTMLElements=False)
    for name in texts:
        element = doc.find(".//*[@id='%s']" % name)
        expected = payload if posted or name != "postvar" else ""
        text = "".join(element.itertext()) if element is not None else None
        print(("ok " if text == expected else "BAD ") + label + " " + name + " " + repr(text))
    for name in values:
        value = doc.find(".//*[@id='%s']" % name).get("value")
        print(("ok " if value == payload else "BAD ") + label + " " + name + " " + repr(value))
    title = doc.find(".//*[@id='requestvar-single']").get("title")
    print(("ok " if title == payload else "BAD ") + label + " title " + repr(title))
    options = ["".join(o.itertext()) for o in doc.findall(".//*[@id='listbox']/option")]
    print(("ok " if options == [payload] else "BAD ") + label + " list " + repr(options))
    email = "".join(doc.find(".//*[@id='email']").itertext())
    print(("ok " if email == "d@example.com" + payload else "BAD ") + label + " email " + repr(email))
    # The page's own markup has no script, no svg and no event handler but the date
    # picker's onchange.
    found = [e.tag for e in doc.iter() if e.tag in ("script", "svg")
             or any(name.lower().startswith("on") and (e.tag, name) != ("select", "onchange")
                    for name in e.attrib)]
    print(("ok " if not found else "BAD ") + label + " elements " + repr(found))

query = base + "/?q=" + urllib.parse.quote(payload, safe="")
headers = {"Cookie": "secureid=" + sid, "X-Test": payload}
raw = urllib.request.urlopen(urllib.request.Request(query, headers=headers)).read().decode("utf-8")
check("get", raw, False)
body = urllib.parse.urlencode({"q": payload}).encode("ascii")
raw = urllib.request.urlopen(urllib.request.Request(query, data=body, headers=headers)).read().decode("utf-8")
check("post", raw, True)

driver.execute_cdp_cmd("Network.enable", {})
driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"X-Test": payload}})
driver.get(base + "/nothing-here")
driver.add_cookie({"name": "secureid", "value": sid, "path": "/"})
driver.get(query)
print("browser-get pwned=" + repr(driver.execute_script("return window.pwned")))
print("browser-get text=" + str(driver.find_element(By.ID, "requestvar").text == payload.strip()))
print("browser-get value=" + str(driver.find_element(By.ID, "requestvar-attr").get_attribute("value") == payload))
print("browser-get field=" + str(driver.find_element(By.ID, "field").get_attribute("value") == payload))
print("browser-get header=" + str(driver.find_element(By.ID, "header").get_attribute("value") == payload))
for name in ("Day", "Month", "Year"):
    chosen = Select(driver.find_element(By.NAME, "setuserdatebirth" + name)).first_selected_option
    print("picker " + name + "=" + chosen.text)
cells = driver.find_elements(By.CSS_SELECTOR, "#picker select")
print("picker order=" + ",".join(cell.get_attribute("name")[16:] for cell in cells))
driver.execute_script("document.getElementById('q').value = arguments[0]; "
                      "document.getElementById('poster').submit()", payload)
WebDriverWait(driver, 20).until(EC.text_to_be_present_in_element((By.ID, "postvar"), "window"))
print("browser-post pwned=" + repr(driver.execute_script("return window.pwned")))
print("browser-post value=" + str(driver.find_element(By.ID, "postvar").get_attribute("textContent") == payload))
driver.find_element(By.CSS_SELECTOR, "li a").click()
WebDriverWait(driver, 20).until(EC.url_contains("/tree/"))
print("tab page=" + driver.find_element(By.TAG_NAME, "body").text)
)PY";

// Members are destroyed in reverse order, so users and folder, which the server is given in SetUp,
// are declared before it and outlive it.
class RequestTagsBrowserTest : public ::testing::Test {
 protected:
  // Everything the server needs is in place before the loop starts, so no page or setting changes
  // while a request is being answered.
  void SetUp() override {
    server.SetTempFolder(folder.Join("temp/http/").c_str());
    server.SetHost("127.0.0.1");
    server.SetPort(FreeLoopbackPort("127.0.0.1"));
    users.Add(kPayload, "secret");
    server.SetUserLookup(&users);
    // These two are settings of the server, not of the user; the page shows them through
    // QZV_ADMIN_NAME and QZV_URL.
    server.adminName.AssignCString(kPayload);
    server.webUIURL.AssignCString(kPayload);

    // Each page is set while the area is still held here, since the moves below hand the areas
    // over. The tree asks for a login, so reaching its page from the tab also shows that the
    // session came along.
    auto root = std::make_unique<CTemplatePageArea>(&server, "root", kWebAccessPublic);
    ASSERT_TRUE(root->SetPage(kPage));
    auto tree = std::make_unique<CTemplatePageArea>(&server, "tree", kWebAccessLogin);
    ASSERT_TRUE(tree->SetPage("<html><body>tree of <?QZV_USER_EMAIL?></body></html>"));
    root->AddSubArea(std::move(tree));
    server.SetRootArea(std::move(root));

    auto account = std::make_unique<CFakeUserAccount>(kPayload, "secret");
    account->displayName = kPayload;
    // The address keeps a plain start, which gives the last check of the test something to find
    // ahead of the payload.
    account->email = std::string("d@example.com") + kPayload;
    account->fields["note"] = kPayload;
    // Day first, as the Oslo zone below has it. 24 cannot be a month, so a reading in the wrong
    // order would not give the expected picker values.
    account->fields["birth"] = "24/12/1999";
    // The server takes the account and keeps the session; the pointer is only borrowed to prepare
    // it.
    CWebSession* session = server.CreateSession(std::move(account), "127.0.0.1");
    ASSERT_NE(session, nullptr);
    // No request sends a variable "s", so QZV_ANYVAR_s can only get its value from the session.
    session->SetVar("s", kPayload);
    // This is the session's id, which the script sends as the secureid cookie.
    sessionId = session->GetIdText().GetTextOrEmpty();

    ASSERT_EQ(server.StartListening(), 0);
    // The port is read back after listening has begun, so the address names the port really in
    // use.
    base = "http://127.0.0.1:" + std::to_string(server.GetBoundPort());
    loop.Start(&server);
  }

  // Stopped before the members go, so the loop never runs on a destroyed server. gtest also calls
  // this after a fatal failure in SetUp, when the loop may not have been started.
  void TearDown() override { loop.Stop(); }

  // First member, so the zone is set before the server is built and restored after it is gone.
  ScopedTimeZone zone{"Europe/Oslo"};
  ScopedTestFolder folder;
  CFakeUserLookup users;
  CTestWebInterface server;
  CServerLoop loop;
  std::string base;
  std::string sessionId;
};

TEST_F(RequestTagsBrowserTest, PayloadsStayTextAndNoScriptRuns) {
  std::string output;
  const bool ran = RunSeleniumSteps(kSteps, {base, sessionId, kPayload}, &output);
  ASSERT_TRUE(ran) << output;
  // One BAD line fails the test, including checks that the list below does not name; the whole
  // output is shown with it.
  EXPECT_EQ(output.find("BAD "), std::string::npos) << output;
  // Absence of BAD proves nothing if the script printed little, so these lines must be present.
  // Where a line ends in a line break the value must end there too: "picker Day=24" followed by
  // more digits would not pass.
  for (const char* line :
       {"ok get requestvar", "ok get postvar", "ok post postvar", "ok post anyvar",
        "ok get sessionvar", "ok get header", "ok get field", "ok get list", "ok post title",
        "ok get email", "ok get elements []", "browser-get pwned=None\n", "browser-get text=True\n",
        "browser-get value=True\n", "browser-get field=True\n", "browser-get header=True\n",
        "browser-post pwned=None\n", "browser-post value=True\n", "picker Day=24\n",
        "picker Month=12\n", "picker Year=1999\n", "picker order=Day,Month,Year\n"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
  // Only the start of the address is compared; the payload that follows it was checked above.
  EXPECT_NE(output.find(std::string("tab page=tree of d@example.com")), std::string::npos) << output;
}

}  // namespace
