// The login page of the running mail server in headless chromium, opened by links whose
// path names another host after extra slashes ("http://server///other.host/x", also with
// backslashes a browser turns into slashes, and with four slashes): the page shows in the
// server's own address and its form posts to the server, so alice logs in to webmail and
// the other host (an attacking site on loopback) receives nothing; the page's policy lets
// its forms post nowhere else. Logged in, no page of any area opened by such a path, or
// with "/" as its front-end prefix, names another host in a link, a form or a frame.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/attacking_site.h"
#include "mailserver/application/testing/program_mailboxes.h"
#include "mailserver/application/testing/program_users.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/web/interface/testing/selenium_chromium.h"

namespace {

// args: the web UI's base URL, the attacking site's port. Prints for every spelling of
// the link where the page is and its form posts, then where the login led; then the
// policy of one such page and what reached the attacking site.
constexpr char kLoginLinkSteps[] = R"PY(
import http.client, urllib.request
base, attackPort = args[0], int(args[1])
attacker, reached = start_attacking_site(attackPort)
other = "127.0.0.1:%d/x" % attackPort
spellings = [("three slashes", "///" + other), ("backslashes", "/\\\\" + other), ("four slashes", "////" + other)]
for name, path in spellings:
    driver.delete_all_cookies()
    driver.get(base + path)
    action = driver.find_element(By.CSS_SELECTOR, "form").get_property("action")
    print("%s shown at server=%s action=%s" % (name, driver.current_url.startswith(base + "/"), action))
    login("alice", "alice-Pw1")
    print("%s after login=%s title=%s" % (name, driver.current_url, driver.title))

connection = http.client.HTTPConnection(base[len("http://"):], timeout=60)
connection.request("GET", spellings[0][1])
print("policy=%s" % connection.getresponse().getheader("Content-Security-Policy"))
connection.close()

# A request the test makes itself comes last to the attacking site.
urllib.request.urlopen("http://127.0.0.1:%d/done" % attackPort).read()
WebDriverWait(driver, 20).until(lambda d: "/done" in reached)
print("attacker reached=%r" % sorted(reached))
attacker.shutdown()
)PY";

TEST(LoginPageBrowserTest, ALinkNamingAnotherHostAfterExtraSlashesLogsInHereAndSendsThatHostNothing) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(AddUserWithMailbox(program, "alice", "alice-Pw1"));
  ASSERT_TRUE(StartServingDomain(program, "example.test")) << program.LogText();
  const int attackPort = FreeLoopbackPort();
  ASSERT_GT(attackPort, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(program.WebUIPort());

  std::string output;
  const bool ran = RunSeleniumSteps(std::string(kAttackingSiteSteps) + kLoginLinkSteps,
                                    {base, std::to_string(attackPort)}, &output);
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 30000));
  ASSERT_TRUE(ran) << output << program.LogText();

  for (const char* spelling : {"three slashes", "backslashes", "four slashes"}) {
    const std::string name = spelling;
    EXPECT_EQ(SeleniumOutputLine(output, name + " shown at server"), "True action=" + base + "/webmail/") << output;
    EXPECT_EQ(SeleniumOutputLine(output, name + " after login"), base + "/webmail/ title=Webmail") << output;
  }
  EXPECT_EQ(SeleniumOutputLine(output, "policy"), "form-action 'self'") << output;
  EXPECT_EQ(SeleniumOutputLine(output, "attacker reached"), "['/done']") << output;
}

// args: the web UI's base URL, then the paths of the areas. alice logs in; each area is
// opened by a path of extra slashes and with "/" as its front-end prefix. Prints for each
// the links, forms, frames and sources of the page that lead to another host, as the
// browser reads them, and the page's script texts that begin a URL with "//".
constexpr char kForeignLinkSteps[] = R"PY(
import re
base, areas = args[0], args[1:]
driver.get(base + "/webmail/")
login("alice", "alice-Pw1")
for area in areas:
    for spelling, path in (("slashes", "//" + area), ("prefix", area + "?wuiprf=/")):
        driver.get(base + path)
        foreign = driver.execute_script("""
            var urls = [];
            document.querySelectorAll("[href],[src],[action],[formaction],[background]").forEach(function (e) {
                ["href", "src", "action", "formaction", "background"].forEach(function (name) {
                    var value = e.getAttribute(name);
                    if (value === null || /^\\s*(javascript|data|mailto):/i.test(value)) return;
                    try {
                        if (new URL(value, document.baseURI).host != location.host) urls.push(value);
                    } catch (error) {
                        urls.push("unreadable " + value);
                    }
                });
            });
            return urls;""")
        scripts = " ".join(s.get_attribute("textContent") for s in driver.find_elements(By.TAG_NAME, "script"))
        foreign += re.findall(r"""["']//[A-Za-z][^"']*""", scripts)
        print("%s %s title=%s foreign=%r" % (area, spelling, driver.title != "", foreign[:3]))
)PY";

// A logged-in user opens each area by "///area/" (a link of another site, or a typo) or
// with "?wuiprf=/": no link, form or frame of the page leads to the host "area" (before,
// the logout link and the menus of every page did, with the user's page token).
TEST(LoginPageBrowserTest, NoPageOfAnAreaOpenedByExtraSlashesOrAPrefixNamesAnotherHost) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(AddUserWithMailbox(program, "alice", "alice-Pw1"));
  std::string settings = program.AdminSettings();
  settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
  settings += "[Responder]\r\nuserrespondersenable=yes\r\n[POP3Reader]\r\nuserpop3readers=yes\r\n"
              "[SpamBlocker]\r\nmainswitch=yes\r\nwebuienable=yes\r\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  const std::vector<std::string> areas = {"/webmail/", "/spam/", "/responder/", "/pop3reader/", "/settings/", "/help/"};
  std::vector<std::string> arguments = {"http://127.0.0.1:" + std::to_string(program.WebUIPort())};
  arguments.insert(arguments.end(), areas.begin(), areas.end());

  std::string output;
  const bool ran = RunSeleniumSteps(kForeignLinkSteps, arguments, &output);
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 30000));
  ASSERT_TRUE(ran) << output << program.LogText();
  for (const std::string& area : areas) {
    for (const char* spelling : {" slashes", " prefix"}) {
      EXPECT_EQ(SeleniumOutputLine(output, area + spelling + " title"), "True foreign=[]") << output;
    }
  }
}

}  // namespace
