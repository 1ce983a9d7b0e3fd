// The login page of the running mail server in headless chromium, opened by links whose
// path names another host after extra slashes ("http://server///other.host/x", also with
// backslashes a browser turns into slashes, and with four slashes): the page shows in the
// server's own address and its form posts to the server, so alice logs in to webmail and
// the other host (an attacking site on loopback) receives nothing; the page's policy lets
// its forms post nowhere else.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/attacking_site.h"
#include "mailserver/application/testing/program_mailboxes.h"
#include "mailserver/application/testing/program_users.h"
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

}  // namespace
