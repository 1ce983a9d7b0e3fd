// The built mail server's web UI: the program serves it on the port of its settings,
// with no page areas (webmail switched off: every page answers 501 and the log says why), and the admin
// console browses the web UI's files and stores an edited template in "mywebui" beside
// the shipped one; slow clients of one address cannot lock other clients out of it; a mail
// client's set-up page lists the program's ports.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_admin.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/http/http_server_connection.h"
#include "shared/web/http/testing/http_server_fixture.h"

namespace {

class MailServerWebUITest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(program.Exists("webui/weblogin.tmpl"));
    // The component logs why it serves no pages at level Full; webmail, the one area of
    // the shipped settings, is off.
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[WebUI]\r\n") + 9, "loglevel=Full\r\nwebmail=no\r\n");
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                              settings + "[Administrator]\npassword=" + kAdminPassword + "\n"));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  }

  // The status of one curl request, its body in *body.
  int Curl(const std::string& arguments, std::string* body) {
    const std::string bodyFile = program.Path("reply.txt");
    std::remove(bodyFile.c_str());
    const std::string status =
        RunCommand("curl -s -m 20 -o '" + bodyFile + "' -w '%{http_code}' " + arguments);
    *body = ReadTestFile(bodyFile);
    return std::atoi(status.c_str());
  }

  int Admin(const std::string& query, std::string* body, const std::string& extra = "") {
    return Curl(std::string("--digest -u Administrator:") + kAdminPassword + " " + extra +
                    " 'http://127.0.0.1:" + std::to_string(program.AdminPort()) + "/service?" +
                    query + "'",
                body);
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
};

TEST_F(MailServerWebUITest, ServesItsPortWithoutAreasAndItsFilesAreEditedThroughTheConsole) {
  // The component's own log.
  const std::string componentLog = program.Path("logs/Web UI.log");
  bool disabled = false;
  for (int tries = 0; tries < 400 && !disabled; tries++) {
    disabled = ReadTestFile(componentLog).find("Disabling WebUI, no web components enabled") !=
               std::string::npos;
    if (!disabled) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(disabled) << ReadTestFile(componentLog);
  std::string body;
  EXPECT_EQ(Curl("http://127.0.0.1:" + std::to_string(program.WebUIPort()) + "/", &body), 501);

  ASSERT_EQ(Admin("action=DIRBROWSE&uid=webui", &body), 200) << body;
  EXPECT_NE(body.find("weblogin.tmpl"), std::string::npos) << body;
  EXPECT_NE(body.find("wwwroot"), std::string::npos) << body;

  const std::string edited = program.Path("edited.tmpl");
  ASSERT_TRUE(WriteTestFile(edited, "<!DOCTYPE html><title>Edited</title>"));
  EXPECT_EQ(Admin("action=DIRPUT&uid=webui", &body,
                  "-F path=./webui/weblogin.tmpl -F file=@" + edited),
            200)
      << body;
  EXPECT_EQ(ReadTestFile(program.Path("mywebui/weblogin.tmpl")),
            "<!DOCTYPE html><title>Edited</title>");
  // The shipped template stays as it was.
  EXPECT_NE(ReadTestFile(program.Path("webui/weblogin.tmpl")).find("QZV_LOGIN_USER"),
            std::string::npos);
}

// Clients of 127.0.0.2 that send a head a line at a time fill the web UI's connections and
// queue for more; a request from 127.0.0.1 is answered at once, not when their heads time
// out.
TEST_F(MailServerWebUITest, SlowClientsOfOneAddressDoNotLockOthersOut) {
  const int port = program.WebUIPort();
  std::vector<std::unique_ptr<CRawClient>> slow;
  for (int number = 0; number < 24; ++number) {
    slow.push_back(std::make_unique<CRawClient>());
    ASSERT_TRUE(slow.back()->Connect(port, "127.0.0.2"));
    slow.back()->Send("GET / HTTP/1.1\r\nHost: a\r\n");
  }
  const auto start = std::chrono::steady_clock::now();
  std::string body;
  EXPECT_EQ(Curl("http://127.0.0.1:" + std::to_string(port) + "/", &body), 501);
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::seconds(CHTTPServerConnection::kHeadSeconds / 2));
}

// A mail client's set-up page lists the SMTP server's and the web UI's ports as the program
// set them up; the shipped defaults stay but for the ports, the responder's user page (the
// web UI serves no page before some area is on) and the page debugging, which logs each
// page drawn.
TEST(MailServerAutodiscover, TheSetUpPageListsTheSMTPAndWebUIPorts) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  std::string settings = program.AdminSettings();
  settings.insert(settings.find("[WebUI]\r\n") + 9, "debug=yes\r\n");
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                            settings + "[Responder]\r\nuserrespondersenable=yes\r\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();

  const std::string page = RunCommand("curl -s -m 20 'http://127.0.0.1:" + std::to_string(program.WebUIPort()) +
                                      "/autodiscover'");
  const auto listed = [&](const char* protocol, int port) {
    const std::regex entry(std::string("<Protocol><Type>") + protocol + "</Type><Server>[^<]+</Server><Port>" +
                           std::to_string(port) +
                           "</Port><DomainRequired>off</DomainRequired><SPA>off</SPA><SSL>off</SSL>"
                           "<AuthRequired>on</AuthRequired></Protocol>");
    return std::regex_search(page, entry);
  };
  EXPECT_TRUE(listed("SMTP", program.SMTPPort())) << page;
  EXPECT_TRUE(listed("HTTP", program.WebUIPort())) << page;
  EXPECT_EQ(page.find("<Port>" + std::to_string(program.SMTPTlsPort()) + "</Port>"), std::string::npos) << page;

  // The log is complete once the program has stopped.
  ASSERT_TRUE(program.Signal(SIGTERM));
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, 30000));
  const std::string componentLog = ReadTestFile(program.Path("logs/Web UI.log"));
  EXPECT_NE(componentLog.find("Page 'autodiscover' drawn from template 'webui/webautodiscover.tmpl' in "),
            std::string::npos)
      << componentLog;
}

}  // namespace
