// The built mail server administered through its admin port the way administrators and
// their tools do it: curl with Digest against "/service?action=...", run as a child
// process in a program folder of its own whose admin port the test chose free.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "mailserver/app/mail_server_application.h"
#include "shared/app/application/testing/program_under_test.h"

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n";

struct Reply {
  int status = 0;
  std::string body;
};

class MailServerAdminTest : public ::testing::Test {
 protected:
  // Starts the program with the admin port and password in its settings file.
  void Start(const std::string& password) {
    ASSERT_TRUE(program.IsReady());
    port = program.AdminPort();
    settings = program.AdminSettings();
    if (!password.empty()) settings += "[Administrator]\npassword=" + password + "\n";
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting...", 20000)) << program.LogText();
  }

  // One curl request; options go before the URL.
  Reply Curl(const std::string& action, const std::string& options) {
    const std::string bodyFile = program.Path("reply.txt");
    std::remove(bodyFile.c_str());
    const std::string command = "curl -s -m 20 -o '" + bodyFile + "' -w '%{http_code}' " +
                                options + " 'http://127.0.0.1:" + std::to_string(port) +
                                "/service?action=" + action + "'";
    Reply reply;
    reply.status = std::atoi(RunCommand(command).c_str());
    reply.body = ReadTestFile(bodyFile);
    return reply;
  }

  Reply Admin(const std::string& action, const std::string& extra = "") {
    return Curl(action, "--digest -u Administrator:Correct-Horse " + extra);
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  int port = 0;
  std::string settings;
};

TEST_F(MailServerAdminTest, DigestAdministratorRunsTheVerbs) {
  Start("Correct-Horse");

  Reply reply = Admin("GETSTATUS");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kDeclaration + "<STATUS>RUNNING</STATUS>");

  EXPECT_EQ(Curl("GETSTATUS", "--digest -u Administrator:wrong").status, 401);
  EXPECT_EQ(Curl("GETSTATUS", "").status, 401);
  EXPECT_EQ(Admin("NOSUCHVERB").status, 501);  // "Method not found"

  // The nonce of a challenge names a pending session; echoing it as a session id (with a
  // made-up Digest header) is no login.
  const std::string head = RunCommand("curl -s -m 20 -D - -o /dev/null 'http://127.0.0.1:" +
                                      std::to_string(port) + "/service?action=GETSTATUS'");
  std::smatch nonce;
  ASSERT_TRUE(std::regex_search(head, nonce, std::regex("nonce=\"([^\"]+)\""))) << head;
  const std::string forged = "-H 'Authorization: Digest username=\"Administrator\", "
                             "realm=\"x\", uri=\"/\", response=\"0\"'";
  EXPECT_EQ(Curl("GETSTATUS&sid=" + nonce[1].str(), forged).status, 401);
  EXPECT_EQ(Curl("GETSTATUS&secureid=" + nonce[1].str(), forged).status, 401);

  reply = Admin("GETSTATISTICS");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(std::regex_search(
      reply.body, std::regex("^<\\?xml[^>]*\\?>\r\n<statistics  time=\"\\d+\" minute=\"\\d+\" "
                             "hour=\"\\d+\" day=\"\\d+\">\n(<stat [^]*)?</statistics>$")))
      << reply.body;

  // The settings round trip: GETCONFIG, then SETCONFIG with one more setting, which the
  // program applies and writes back.
  reply = Admin("GETCONFIG");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("<CONFIG>[Service]\r\nport=" + std::to_string(port)), std::string::npos);
  const std::string changed = "<CONFIG>" + settings + "[Default]\nloglevel=Debug\n</CONFIG>";
  const std::string bodyFile = program.Path("newconfig.txt");
  ASSERT_TRUE(WriteTestFile(bodyFile, changed));
  EXPECT_EQ(Admin("SETCONFIG", "--data-binary @" + bodyFile).status, 200);
  ASSERT_TRUE(program.WaitForLog("Log configuration (Level Debug", 20000)) << program.LogText();
  reply = Admin("GETCONFIG");
  EXPECT_NE(reply.body.find("loglevel=Debug"), std::string::npos) << reply.body;
  EXPECT_NE(ReadTestFile(program.Path("brindlowtarlen.cfg")).find("loglevel=Debug"),
            std::string::npos);
  // Still administered on the same port with the same password after reconfiguring.
  EXPECT_EQ(Admin("GETSTATUS").body, kDeclaration + "<STATUS>RUNNING</STATUS>");

  // An HTTP/1.0 client gets a fresh challenge; its plain password is no credential.
  reply = Curl("GETENCRYPT", "-0");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(std::regex_match(reply.body, std::regex("[0-9a-f]{32}"))) << reply.body;
  reply = Curl("GETSTATUS&password=Correct-Horse", "-0");
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.body, "Password incorrect");
  EXPECT_EQ(program.LogText().find("Correct-Horse"), std::string::npos);
  EXPECT_EQ(ReadTestFile(program.Path("logs/ServiceServer.log")).find("Correct-Horse"),
            std::string::npos);

  // The endpoint keeps serving while the program is paused.
  EXPECT_EQ(Admin("PAUSE").body, kDeclaration + "<STATUS>PAUSING</STATUS>");
  EXPECT_EQ(Admin("GETSTATUS").body, kDeclaration + "<STATUS>PAUSED</STATUS>");
  EXPECT_EQ(Admin("CONTINUE").body, kDeclaration + "<STATUS>STARTING</STATUS>");
  EXPECT_EQ(Admin("GETSTATUS").body, kDeclaration + "<STATUS>RUNNING</STATUS>");

  // STOP answers first, then the program ends cleanly.
  reply = Admin("STOP");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kDeclaration + "<STATUS>STOPPED</STATUS>");
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, 20000));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
}

TEST_F(MailServerAdminTest, WithoutPasswordOnlyThisMachineIsServedAndWarned) {
  Start("");
  const Reply reply = Curl("GETSTATUS", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kDeclaration + "<STATUS>RUNNING</STATUS>");
  EXPECT_NE(ReadTestFile(program.Path("logs/ServiceServer.log"))
                .find("No administrator password is set: the service port accepts only "
                      "connections from this machine"),
            std::string::npos);
  // CRASH is off by default: nobody knows the action.
  EXPECT_EQ(Curl("CRASH", "").status, 501);
}

TEST_F(MailServerAdminTest, AnAdminPortInUseKeepsTheProgramFromRunning) {
  Start("Correct-Horse");
  ProgramUnderTest second{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(second.IsReady());
  ASSERT_TRUE(WriteTestFile(second.Path("brindlowtarlen.cfg"), settings));
  const ChildExit exit = second.RunToEnd(20000);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 1);
  EXPECT_NE(second.LogText().find("The service configuration and control server could not be "
                                  "started (port " + std::to_string(port) + " cannot be bound)"),
            std::string::npos)
      << second.LogText();
  EXPECT_EQ(Admin("GETSTATUS").status, 200);  // the first one serves on
}

}  // namespace
