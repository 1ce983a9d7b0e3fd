// The users' download account page in a real browser: a user of the built mail server
// logs in to the "pop3reader" page in headless chromium and saves the account of a
// remote mailbox; the page never shows the password; a form of another site (another
// port, the browser's cookie going along) and a GET with the same fields change nothing;
// a user whose page the administrator switched off gets 403 and can change nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_users.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/interface/testing/selenium_chromium.h"

namespace {

// Drives the users' download account page in a real browser and compares what it shows with what
// the user record holds afterwards. The Python steps print one labelled result per check, and the
// test searches the output for those lines, so a label changed in one place must change in the
// other. The order matters: erin's server is saved first, because the cross-site post and the GET
// are judged by reading that field back. The GET and dave's post both carry a session id taken
// from the cookie, so a missing id cannot explain the result.
constexpr char kPop3SettingsSteps[] = R"PY(
import http.server, threading, urllib.error, urllib.parse, urllib.request
from selenium.webdriver.support.ui import Select
base, port, user, secret = args[0], args[1], args[2], args[3]

def server_field():
    driver.get(base + "/")
    return driver.find_element(By.ID, "p3dserver").get_attribute("value")

driver.get(base + "/")
login("erin", "Erin-pw1")
print("title=" + driver.title)
driver.find_element(By.ID, "p3denable").click()
Select(driver.find_element(By.NAME, "setusrfieldp3dprot")).select_by_visible_text("POP3")
driver.find_element(By.ID, "p3dserver").send_keys("127.0.0.1")
driver.find_element(By.ID, "p3dport").send_keys(port)
driver.find_element(By.ID, "p3dname").send_keys(user)
driver.find_element(By.ID, "newp3dpassword").send_keys(secret)
Select(driver.find_element(By.NAME, "setusrfieldp3daction")).select_by_visible_text("Delete")
driver.find_element(By.ID, "p3ddownload").click()
submit(driver.find_element(By.ID, "save"))
print("saved=%s %s %s %s" % (driver.find_element(By.ID, "p3denable").is_selected(),
                             driver.find_element(By.ID, "p3dserver").get_attribute("value"),
                             driver.find_element(By.ID, "p3dport").get_attribute("value"),
                             driver.find_element(By.ID, "p3dname").get_attribute("value")))
print("password shown=%s" % (secret in driver.page_source or "pass&quot;" in driver.page_source))

# Another site's form, on another port, posts the same fields; the cookie goes along.
class Forger(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        page = ('<!DOCTYPE html><html lang="en"><head><title>x</title></head><body>'
                '<form id="f" method="post" action="%s/"><input name="setusrfieldp3dserver" value="evil.example">'
                '<input name="setusrfieldp3denable" value="Off"></form>'
                '<script>document.getElementById("f").submit()</script></body></html>' % base)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(page.encode())
    def log_message(self, *unused):
        pass
forger = http.server.HTTPServer(("127.0.0.1", 0), Forger)
threading.Thread(target=forger.serve_forever, daemon=True).start()
driver.get("http://127.0.0.1:%d/" % forger.server_port)
WebDriverWait(driver, 20).until(lambda d: d.current_url.startswith(base))
print("after cross-site post=" + server_field())
sid = driver.get_cookie("secureid")["value"]
driver.get(base + "/?" + urllib.parse.urlencode({"secureid": sid, "setusrfieldp3dserver": "evil.example"}))
print("after get=" + server_field())

# The user whose page is switched off.
login_form = urllib.parse.urlencode({"QZV_USER": "dave", "QZV_PASS": "Dave-pw1"}).encode()
try:
    answer = urllib.request.urlopen(urllib.request.Request(base + "/", data=login_form))
except urllib.error.HTTPError as refused:
    answer = refused
print("dave status=%d" % answer.status)
cookie = answer.headers.get("Set-Cookie", "").split(";")[0]
posted = urllib.parse.urlencode({"secureid": cookie.split("=", 1)[-1], "setusrfieldp3dserver": "dave.example",
                                 "newp3dpassword": "dave-secret"}).encode()
try:
    answer = urllib.request.urlopen(urllib.request.Request(base + "/", data=posted, headers={"Cookie": cookie}))
except urllib.error.HTTPError as refused:
    answer = refused
print("dave post status=%d" % answer.status)
)PY";

// The remote mailbox's password, with a quote and blanks that must stay as typed.
constexpr char kRemotePassword[] = " remote \"pass\" ";

TEST(POP3SettingsBrowserTest, AUserSavesTheDownloadAccountOnlyThroughTheOwnPage) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  // Checked before the start, so a program folder without the page's template fails here and not
  // as a missing element in some browser step.
  ASSERT_TRUE(program.Exists("webui/pop3settings.tmpl"));
  // The two users differ in p3denableui, the switch the test is about: erin's page is served,
  // while dave's requests are expected to end in 403. Both records are added before the program
  // starts.
  ASSERT_TRUE(AddProgramUser(program, "erin", "Erin-pw1", {{"p3denableui", "On"}}));
  ASSERT_TRUE(AddProgramUser(program, "dave", "Dave-pw1", {{"p3denableui", "Off"}}));
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                            program.AdminSettings() +
                                "[SMTPSender]\nmainswitch=no\n[POP3Reader]\nuserpop3readers=yes\n"));
  ASSERT_GT(program.Start(), 0);
  // The browser steps open the page at once and do not retry, so the test waits until the log
  // shows that the program has started processing.
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();

  std::string output;
  // The script unpacks these four values by position as base, port, user and secret, so their
  // order here is part of the contract between the two.
  ASSERT_TRUE(RunSeleniumSteps(kPop3SettingsSteps,
                               {"http://127.0.0.1:" + std::to_string(program.WebUIPort()),
                                "1110", "alice", kRemotePassword},
                               &output))
      << output;
  for (const char* line : {"title=Download account\n", "saved=True 127.0.0.1 ", "password shown=False\n",
                           "after cross-site post=127.0.0.1\n", "after get=127.0.0.1\n", "dave status=403\n",
                           "dave post status=403\n"}) {
    // An expectation and not an assertion, so one run reports each result that is missing,
    // together with the whole output.
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }

  // The program is stopped before the database is read, so the comparison sees what it left behind
  // on exit and the test does not read alongside it.
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));

  // The record holds the account as the downloader reads it, the password as typed.
  const std::map<std::string, std::string> erin = ReadProgramUserFields(
      program, "erin@example.test",
      {"p3dpassword", "p3denable", "p3dprot", "p3dserver", "p3dport", "p3dname", "p3daction", "p3ddownload"});
  // The whole map is compared, so a field that is absent or altered fails as well. The password
  // must come back with its outer blanks and both quotes. The two ticked boxes are stored
  // differently: p3denable as "On", p3ddownload as "1".
  EXPECT_EQ(erin, (std::map<std::string, std::string>{{"p3dpassword", kRemotePassword}, {"p3denable", "On"},
                                                      {"p3dprot", "POP3"}, {"p3dserver", "127.0.0.1"},
                                                      {"p3dport", "1110"}, {"p3dname", "alice"},
                                                      {"p3daction", "Delete"}, {"p3ddownload", "1"}}));
  // An empty map means that neither "dave.example" nor "dave-secret" reached the record, so the
  // 403 was a real refusal and not just an answer sent after saving.
  EXPECT_TRUE(ReadProgramUserFields(program, "dave@example.test", {"p3dpassword", "p3dserver"}).empty());
}

}  // namespace
