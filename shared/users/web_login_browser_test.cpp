// The web login against the user database, with real clients: headless chromium logs in
// and out through a login template, holds the session cookie with its flags, keeps the
// session alive, changes an allowed field and its password, while a page of another
// origin that posts changes into the logged-in browser changes nothing; curl meets the
// block after ten wrong passwords. No password reaches the server's log.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/logs/log_folder.h"
#include "shared/users/testing/user_database_fixture.h"
#include "shared/web/http/testing/http_server_fixture.h"
#include "shared/web/interface/testing/selenium_chromium.h"
#include "shared/web/interface/testing/template_page_area.h"
#include "shared/web/interface/testing/test_web_interface.h"

namespace {

// Both passwords start with a capital letter. The script expects the capslock answer for a wrong
// password of that kind, so the old password, once replaced, is expected to give capslock and not
// wrongpw.
constexpr char kPassword[] = "Secret1";
constexpr char kNewPassword[] = "Secret2";

// The texts in brackets are single words, so that the script can print which error the page shows.
constexpr char kLoginPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Login</title></head><body>
<p id="error"><?QZV_LOGIN_ERROR[nouser,wrongpw,expired,readvised,unavailable,capslock,x,unknown]?></p>
<form method="POST" action="<?QZV_LOGIN_URL?>"><?QZV_LOGIN_USER?><?QZV_LOGIN_PASS?><?QZV_LOGIN_SUBMIT[Log in]?></form>
</body></html>)";

// The element ids are what the script reads and fills in. The note field stands between the
// COMPONENTS marks, while the password form carries the secureid value in a hidden field of its
// own. The element "user" exists on this page and not on the login page, so its presence tells the
// two apart.
constexpr char kMailPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Mail</title></head><body>
<p id="user"><?QZV_USER_NAME?></p>
<p id="note"><?QZV_USER_FIELD(note)?></p>
<p id="pwerror"><?QZV_PASSWORDERROR[mismatch,empty,current,directory]?></p>
<?QZV_COMPONENTS_START?><input name="setusrfieldnote" id="newnote"><input type="submit" id="savenote"><?QZV_COMPONENTS_END?>
<form method="POST" action="/mail/"><input type="hidden" name="secureid" value="<?QZV_SECUREID?>">
<input type="password" name="setusrpasswordcurrent" id="current">
<input type="password" name="setusrpassword" id="newpass">
<input type="password" name="setusrpassword2" id="newpass2"><input type="submit" id="savepass"></form>
<a id="logout" href="<?QZV_LOGOUT_URL?>">Log out</a>
</body></html>)";

// Runs in the browser driver's Python process; driver, login, submit and the wait helpers must
// come from the runner. Each step prints a line that the test looks for afterwards, and text gives
// "<missing>" for an absent element, so a wrong page shows up in the output and does not stop the
// script. The session id is saved before the logout, because it is sent again later without the
// browser to show that the server no longer accepts it. The second origin differs from the server
// by its port alone.
constexpr char kSteps[] = R"PY(
import http.server, threading, urllib.request, urllib.error
base, password, newPassword = args[0], args[1], args[2]

def text(name):
    found = driver.find_elements(By.ID, name)
    return found[0].text if found else "<missing>"

driver.get(base + "/mail/")
print("first error=[%s] form=%d" % (text("error"), len(driver.find_elements(By.NAME, "QZV_PASS"))))
login("dirk", "zqwrong7")
print("lower error=" + text("error"))
login("dirk", "Zqwrong7")
print("caps error=" + text("error"))
login("dirk", password)
print("user=" + text("user") + " note=" + text("note"))

cookies = [c for c in driver.get_cookies() if c["name"] == "secureid"]
for c in cookies:
    print("cookie httpOnly=%s sameSite=%s path=%s secure=%s" % (c.get("httpOnly"), c.get("sameSite"), c.get("path"), c.get("secure")))
sid = cookies[0]["value"] if cookies else ""
print("document.cookie=[%s]" % driver.execute_script("return document.cookie"))
print("keepalive=" + driver.execute_async_script(
    "var done = arguments[arguments.length - 1];"
    "fetch('/mail/?action=keepalive').then(r => r.text().then(t => done(r.status + ':' + t.length)));"))

# Another origin (same host, another port) posts into the logged-in browser: once as a
# plain form, once as multipart with a guessed id.
attack = ("<html><body><form id='f' method='POST' action='%s/mail/' %s>%s"
          "<input name='setusrfieldnote' value='evil'><input name='setusrpassword' value='hacked'>"
          "<input name='setusrpassword2' value='hacked'></form>"
          "<script>document.getElementById('f').submit()</script></body></html>")
pages = {"/plain": attack % (base, "", ""),
         "/multipart": attack % (base, "enctype='multipart/form-data'", "<input name='secureid' value='guess'>")}
class Attacker(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = pages.get(self.path, "").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Attacker)
threading.Thread(target=other.serve_forever, daemon=True).start()
for path in ("/plain", "/multipart"):
    driver.get("http://127.0.0.1:%d%s" % (other.server_address[1], path))
    WebDriverWait(driver, 60).until(EC.url_to_be(base + "/mail/"))
    WebDriverWait(driver, 60).until(EC.presence_of_element_located((By.ID, "user")))
    print("attack %s user=%s note=%s" % (path, text("user"), text("note")))
other.shutdown()

driver.get(base + "/mail/")
driver.find_element(By.ID, "newnote").send_keys("after")
submit(driver.find_element(By.ID, "savenote"))
print("changed note=" + text("note") + " pwerror=[" + text("pwerror") + "]")
driver.find_element(By.ID, "current").send_keys("zqwrong7")
driver.find_element(By.ID, "newpass").send_keys(newPassword)
driver.find_element(By.ID, "newpass2").send_keys(newPassword)
submit(driver.find_element(By.ID, "savepass"))
print("wrong current pwerror=" + text("pwerror"))
driver.find_element(By.ID, "current").send_keys(password)
driver.find_element(By.ID, "newpass").send_keys(newPassword)
driver.find_element(By.ID, "newpass2").send_keys(newPassword)
submit(driver.find_element(By.ID, "savepass"))
print("changed password pwerror=[" + text("pwerror") + "]")

submit(driver.find_element(By.ID, "logout"))
print("after logout page=%s cookies=%d" % (driver.find_element(By.TAG_NAME, "body").text,
      len([c for c in driver.get_cookies() if c["name"] == "secureid"])))
driver.get(base + "/mail/")
print("then form=%d user=%s" % (len(driver.find_elements(By.NAME, "QZV_PASS")), text("user")))
try:
    answer = urllib.request.urlopen(urllib.request.Request(base + "/mail/", headers={"Cookie": "secureid=" + sid}))
    code, page = answer.status, answer.read().decode()
except urllib.error.HTTPError as error:
    code, page = error.code, error.read().decode()
print("old id status=%d form=%s user=%s" % (code, "QZV_PASS" in page, 'id="user"' in page))
login("dirk", password)
print("old password error=" + text("error"))
login("dirk", newPassword)
print("new password user=" + text("user"))
)PY";

// Puts a user in the test database and serves two areas over HTTP: a public root and a mail area
// below it that needs a login. Users are looked up in that same database, so a test can compare
// what the client saw with what was stored and logged.
class WebLoginBrowserTest : public UserDatabaseFixture {
 protected:
  void SetUp() override {
    // Comes first, because the user below is added to the database that it opens.
    UserDatabaseFixture::SetUp();
    CUser user(db.get());
    user.SetName("dirk");
    user.SetEmail("dirk@example.test");
    user.SetPassword(kPassword);
    user.SetField("note", "before");
    ASSERT_TRUE(db->AddUser(user, true));

    // Set before the log is created, so that webui.log lands in the test's own folder, where
    // LogText reads it.
    SetLogFolder(logs.Path().c_str());
    log = std::make_unique<CLogFile>("webui", false, false, false);
    // With debug lines included, the search for passwords in LogText covers the more detailed
    // output too.
    log->level = kLogLevelDebug;
    server.SetLog(log.get());
    server.SetTempFolder(logs.Join("temp/http/").c_str());
    server.SetHost("127.0.0.1");
    server.SetPort(FreeLoopbackPort("127.0.0.1"));
    server.SetUserLookup(db.get());
    ASSERT_EQ(loginPage.LoadFromBuffer(kLoginPage, nullptr, "login"), 1);
    // The logout leads back to this page, which is why the script expects the body text "public"
    // afterwards.
    auto root = std::make_unique<CTemplatePageArea>(&server, "root", kWebAccessPublic);
    ASSERT_TRUE(root->SetPage("<html><body>public</body></html>"));
    auto mail = std::make_unique<CTemplatePageArea>(&server, "mail", kWebAccessLogin);
    ASSERT_TRUE(mail->SetPage(kMailPage));
    mail->SetLoginTemplate(&loginPage);
    // Names the one field that the script changes through the page.
    mail->AllowUserField("note");
    // The move leaves mail null, so its page, login template and allowed field have to be set
    // before this line; the same goes for root below.
    root->AddSubArea(std::move(mail));
    server.SetRootArea(std::move(root));
    ASSERT_EQ(server.StartListening(), 0);
    // Built from the port that is actually bound, so it can be filled in only after listening has
    // started.
    base = "http://127.0.0.1:" + std::to_string(server.GetBoundPort());
    // Started last, when the log, the user lookup and the areas are in place, because requests can
    // arrive from here on.
    loop.Start(&server);
  }

  void TearDown() override {
    // The loop stops before anything it uses is taken apart, and the server lets go of the log
    // before the log is destroyed. The tests have usually stopped the loop already, so Stop has to
    // bear a second call.
    loop.Stop();
    server.SetLog(nullptr);
    log.reset();
    SetLogFolder(nullptr);
    UserDatabaseFixture::TearDown();
  }

  // The server's log, flushed; no password the test used may stand in it.
  std::string LogText() {
    // The file is read from disk, so lines still held in memory must be written out first.
    log->Flush(true);
    const std::string text = ReadTestFile(logs.Join("webui.log"));
    // Covers the right passwords, the mistyped ones and the one that the other origin posts.
    for (const char* secret : {kPassword, kNewPassword, "zqwrong7", "Zqwrong7", "hacked"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
    }
    return text;
  }

  // Reads the user anew from the database, so a check on it proves what was saved and not what a
  // page displayed. The caller must test for null, since a failed expectation here does not end
  // the test.
  std::unique_ptr<CUser> StoredUser() {
    std::unique_ptr<CUser> user;
    EXPECT_EQ(db->FindUser("dirk", user, true), 0);
    return user;
  }

  // Members are destroyed in reverse order, so the loop and the server go before the login
  // template and the log whose addresses the server side was given.
  ScopedTestFolder logs;
  std::unique_ptr<CLogFile> log;
  CTemplate loginPage;
  CTestWebInterface server;
  CServerLoop loop;
  std::string base;
};

// The browser does all its steps first; the checks then go through its printed lines, the stored
// user and the log, in that order.
TEST_F(WebLoginBrowserTest, BrowserLogsInChangesItsOwnFieldsAndOtherOriginsCannot) {
  std::string output;
  const bool ran = RunSeleniumSteps(kSteps, {base, kPassword, kNewPassword}, &output);
  // Stopped before the assertion, so that the server is at rest even when the script failed.
  loop.Stop();
  ASSERT_TRUE(ran) << output;
  // The lines are searched one by one, so their order is not checked. The closing line feed
  // matters: it keeps "note=before" from matching a longer value. The empty document.cookie goes
  // with httpOnly=True, which hides the cookie from scripts, and secure=False fits a server
  // reached over plain HTTP. For the old id, status 200 together with the form means that the
  // login page was sent.
  for (const char* line :
       {"first error=[] form=1\n", "lower error=wrongpw\n", "caps error=capslock\n",
        "user=dirk note=before\n",
        "cookie httpOnly=True sameSite=Strict path=/ secure=False\n", "document.cookie=[]\n",
        "keepalive=200:0\n", "attack /plain user=dirk note=before\n",
        "attack /multipart user=dirk note=before\n", "changed note=after pwerror=[]\n",
        "wrong current pwerror=current\n", "changed password pwerror=[]\n",
        "after logout page=public cookies=0\n", "then form=1 user=<missing>\n",
        "old id status=200 form=True user=False\n", "old password error=capslock\n",
        "new password user=dirk\n"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }

  std::unique_ptr<CUser> user = StoredUser();
  ASSERT_NE(user, nullptr);
  EXPECT_STREQ(user->GetField("note"), "after");
  CStr errorText;
  int32_t detail = 0;
  // Authenticate returns 0 when it accepts the password. Asking for both passwords shows that the
  // new one replaced the old one and was not merely added.
  EXPECT_EQ(db->Authenticate(user.get(), kNewPassword, errorText, detail), 0);
  EXPECT_NE(db->Authenticate(user.get(), kPassword, errorText, detail), 0);
  const std::string text = LogText();
  // The log names the user, the reason and the address; LogText has already checked that the
  // password itself is absent.
  EXPECT_NE(text.find("User 'dirk' attempted to log in via HTTP: incorrect password (127.0.0.1)"),
            std::string::npos) << text;
  EXPECT_NE(text.find("User dirk password change failed: current password not accepted"),
            std::string::npos) << text;
}

TEST_F(WebLoginBrowserTest, CurlMeetsTheBlockAfterTenWrongPasswords) {
  // Sends one login form and returns just the HTTP status as text: the page goes to /dev/null and
  // "%{http_code}" is what remains of the output.
  const auto post = [this](const char* password) {
    return RunCurl({"-o", "/dev/null", "-w", "%{http_code}", "--data-urlencode",
                    "QZV_USER=dirk", "--data-urlencode", std::string("QZV_PASS=") + password,
                    base + "/mail/"});
  };
  // A failed login answers the login template's page, which is written with 200.
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(post("zqwrong7"), "200");
  }
  // The eleventh attempt is the first to be refused with 429; the ten before it were still
  // answered with the login page.
  EXPECT_EQ(post("zqwrong7"), "429");
  // The right password gets the same answer, so the block comes before the outcome of the login.
  EXPECT_EQ(post(kPassword), "429");
  loop.Stop();
  const std::string text = LogText();
  // The block is logged with the client's address, the count of 10 and its length.
  EXPECT_NE(text.find("127.0.0.1 blocked for 10 minutes after 10 failed logins via HTTP"),
            std::string::npos) << text;
}

}  // namespace
