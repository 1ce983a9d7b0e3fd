// The built mail server administered through its admin port the way administrators and
// their tools do it: curl with Digest against "/service?action=...", run as a child
// process in a program folder of its own whose admin port the test chose free.
#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>
#include <filesystem>
#include <thread>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_admin.h"
#include "mailserver/application/testing/program_users.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/ciphers/encrypted_file.h"
#include "shared/base/ciphers/installation_key_pair.h"
#include "shared/base/ciphers/xor_cipher.h"
#include "shared/base/files/directories.h"
#include "shared/base/strings/str.h"
#include "shared/platform/net_socket.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

namespace {

// A plain TCP client of the admin port for what curl cannot do: hold a connection, send
// a head without its body, read what came back.
class AdminRawClient {
 public:
  ~AdminRawClient() {
    if (handle >= 0) NetSocketClose(handle);
  }
  bool Connect(int port) {
    uint32_t loopback = 0;
    ParseDottedIPv4("127.0.0.1", &loopback);
    handle = NetSocketOpen(kSocketStream);
    return handle >= 0 && NetConnect(handle, MakeSocketAddress(loopback, port)) == 0;
  }
  bool Send(const std::string& text) {
    return NetSend(handle, text.data(), static_cast<int32_t>(text.size())) ==
           static_cast<int32_t>(text.size());
  }
  // What arrives within ms, until the text holds `until` or the peer closes.
  std::string Read(int ms, const std::string& until = "") {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd ready{handle, POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) continue;
      char buffer[4096];
      const int32_t got = NetReceive(handle, buffer, sizeof buffer);
      if (got <= 0) {
        closed = true;
        break;
      }
      text.append(buffer, static_cast<size_t>(got));
      if (!until.empty() && text.find(until) != std::string::npos) break;
    }
    return text;
  }
  bool closed = false;

 private:
  int handle = -1;
};

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n";

class MailServerAdminTest : public ::testing::Test {
 protected:
  // Starts the program with the admin port and password in its settings file, and the
  // lines of smtpSettings in its SMTP server's section.
  void Start(const std::string& password, const std::string& smtpSettings = "") {
    ASSERT_TRUE(program.IsReady());
    port = program.AdminPort();
    settings = program.AdminSettings();
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, smtpSettings);
    if (!password.empty()) settings += "[Administrator]\npassword=" + password + "\n";
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  }

  // One curl request; options go before the URL.
  AdminReply Curl(const std::string& action, const std::string& options) {
    const std::string bodyFile = program.Path("reply.txt");
    std::remove(bodyFile.c_str());
    const std::string command = "curl -s -m 20 -o '" + bodyFile + "' -w '%{http_code}' " +
                                options + " 'http://127.0.0.1:" + std::to_string(port) +
                                "/service?action=" + action + "'";
    AdminReply reply;
    reply.status = std::atoi(RunCommand(command).c_str());
    reply.body = ReadTestFile(bodyFile);
    return reply;
  }

  AdminReply Admin(const std::string& action, const std::string& extra = "") {
    return Curl(action, "--digest -u Administrator:Correct-Horse " + extra);
  }

  // The endpoint's own log is written a pass or two after the line was made.
  bool WaitForServiceLog(const std::string& text) {
    for (int tries = 0; tries < 400; tries++) {
      if (ReadTestFile(program.Path("logs/ServiceServer.log")).find(text) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  int port = 0;
  std::string settings;
};

TEST_F(MailServerAdminTest, DigestAdministratorRunsTheVerbs) {
  Start("Correct-Horse");
  // The user database is made at start.
  EXPECT_TRUE(program.Exists("data/users/email.db"));

  AdminReply reply = Admin("GETSTATUS");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kDeclaration + "<STATUS>RUNNING</STATUS>");

  EXPECT_EQ(Curl("GETSTATUS", "--digest -u Administrator:wrong").status, 401);
  EXPECT_EQ(Curl("GETSTATUS", "").status, 401);
  reply = Admin("NOSUCHVERB");
  EXPECT_EQ(reply.status, 501);
  EXPECT_EQ(reply.body, "Method not found");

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
  // The head is matched alone: std::regex recurses per character, and the counters of
  // every component make a body long enough to exhaust a sanitizer's stack.
  const size_t headEnd = reply.body.find('>', reply.body.find("<statistics"));
  ASSERT_NE(headEnd, std::string::npos) << reply.body;
  EXPECT_TRUE(std::regex_search(
      reply.body.substr(0, headEnd + 1),
      std::regex("^<\\?xml[^>]*\\?>\r\n<statistics  time=\"\\d+\" minute=\"\\d+\" "
                 "hour=\"\\d+\" day=\"\\d+\">$")))
      << reply.body;
  const std::string rest = reply.body.substr(headEnd + 1);
  EXPECT_TRUE(rest == "\n</statistics>" ||
              (rest.rfind("\n<stat ", 0) == 0 && rest.size() >= 14 &&
               rest.compare(rest.size() - 13, 13, "</statistics>") == 0))
      << reply.body;

  // The settings round trip: GETCONFIG, then SETCONFIG with one more setting, which the
  // program applies and writes back.
  reply = Admin("GETCONFIG");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(std::regex_search(
      reply.body, std::regex("\\[Service\\]\r?\nport=" + std::to_string(port))))
      << reply.body;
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

TEST_F(MailServerAdminTest, EmailProcessorVerbsServeTheDomainIndexAndOutboundRecipients) {
  Start("Correct-Horse");
  EXPECT_EQ(Admin("GETDOMAININDEX").status, 404);
  const std::string index = program.Path("data/XXDI.dat");
  ASSERT_GT(CEncryptedFile(index.c_str(), std::make_unique<CXorCipher>())
                .Write(CStr("site.example;other.example"), "w"),
            0);
  std::filesystem::last_write_time(
      index, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  AdminReply reply = Admin("GETDOMAININDEX");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "site.example;other.example");
  EXPECT_EQ(Admin("GETDOMAININDEX&ifmodifiedsince=-60").status, 304);

  EXPECT_EQ(Admin("GETOUTBOUNDRECIPIENTS").status, 404);
  const std::string bodyFile = program.Path("recipients.txt");
  ASSERT_TRUE(WriteTestFile(bodyFile, "+two@far.example\r\n+three@far.example\n"));
  EXPECT_EQ(Admin("SETOUTBOUNDRECIPIENTS&+one@far.example", "--data-binary @" + bodyFile).status,
            200);
  reply = Admin("GETOUTBOUNDRECIPIENTS");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "one@far.example:1;two@far.example:1;three@far.example");
  ASSERT_TRUE(WriteTestFile(bodyFile, "-two@far.example\n"));
  EXPECT_EQ(Admin("SETOUTBOUNDRECIPIENTS&-one@far.example", "--data-binary @" + bodyFile).status,
            200);
  EXPECT_EQ(Admin("GETOUTBOUNDRECIPIENTS").body, "three@far.example");

  // The processor's counters are in the statistics.
  reply = Admin("GETSTATISTICS&filter=EmailProcessed+EmailOut");
  EXPECT_NE(reply.body.find("<stat name=\"emailprocessed\" value=\"0\">"), std::string::npos)
      << reply.body;
  EXPECT_NE(reply.body.find("<stat name=\"emailout\" value=\"0\">"), std::string::npos)
      << reply.body;
}

TEST_F(MailServerAdminTest, WithoutPasswordOnlyThisMachineIsServedAndWarned) {
  Start("");
  const AdminReply reply = Curl("GETSTATUS", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kDeclaration + "<STATUS>RUNNING</STATUS>");
  EXPECT_NE(ReadTestFile(program.Path("logs/ServiceServer.log"))
                .find("No administrator password is set: the service port accepts only "
                      "connections from this machine"),
            std::string::npos);
  // CRASH is off by default: nobody knows the action.
  EXPECT_EQ(Curl("CRASH", "").status, 501);
}

// A web page in the administrator's browser reaches the loopback port too: what it sends
// for another site, or under a DNS name rebound to 127.0.0.1, is refused, so it cannot
// set a password of its choosing on a fresh installation.
TEST_F(MailServerAdminTest, BrowserRequestsOfOtherSitesCannotTakeAFreshInstallation) {
  Start("");
  const std::string post = "--data-binary '<CONFIG>[Administrator]\npassword=evil\n</CONFIG>' "
                           "-H 'Content-Type: text/plain' ";
  EXPECT_EQ(Curl("SETCONFIG", post + "-H 'Host: evil.example' -H 'Origin: http://evil.example'")
                .status,
            403);
  EXPECT_EQ(Curl("SETCONFIG", post + "-H 'Host: evil.example'").status, 403);
  EXPECT_EQ(Curl("SETCONFIG", post + "-H 'Origin: http://evil.example'").status, 403);
  EXPECT_EQ(Curl("SETCONFIG", post + "-H 'Sec-Fetch-Site: cross-site'").status, 403);
  EXPECT_EQ(Curl("GETSTATUS", "-H 'Host: localhost'").status, 200);
  EXPECT_EQ(ReadTestFile(program.Path("brindlowtarlen.cfg")).find("evil"), std::string::npos);
  EXPECT_TRUE(WaitForServiceLog("Refused admin request from 127.0.0.1: request from a foreign "
                                "web page"))
      << ReadTestFile(program.Path("logs/ServiceServer.log"));
}

// The endpoint's 16 connections: clients that hold one without a login, or hold one
// idle, lock nobody out. A body is read only after its head was accepted.
TEST_F(MailServerAdminTest, SlowAndIdleClientsLockNobodyOut) {
  Start("Correct-Horse");
  // Sixteen clients that connect and say nothing take every connection; the longest idle
  // one gives way when an administrator comes.
  std::vector<std::unique_ptr<AdminRawClient>> idle;
  for (int index = 0; index < 16; index++) {
    idle.push_back(std::make_unique<AdminRawClient>());
    ASSERT_TRUE(idle.back()->Connect(port));
  }
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(Admin("GETSTATUS").body, kDeclaration + "<STATUS>RUNNING</STATUS>");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));

  // Sixteen that trickle a body without a login are refused on the head (a 401
  // challenge, never a "100 Continue") and closed; nothing reaches the temp folder.
  const std::string head = "POST /service?action=SETCONFIG HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: multipart/form-data; boundary=x\r\n"
                           "Content-Length: 100000\r\n";
  std::vector<std::unique_ptr<AdminRawClient>> slow;
  for (int index = 0; index < 16; index++) {
    slow.push_back(std::make_unique<AdminRawClient>());
    ASSERT_TRUE(slow.back()->Connect(port));
    ASSERT_TRUE(slow.back()->Send(head + (index % 2 == 0 ? "Expect: 100-continue\r\n" : "") +
                                  "\r\n--x"));
  }
  for (auto& client : slow) {
    const std::string reply = client->Read(5000);
    EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0U) << reply;
    EXPECT_NE(reply.find("WWW-Authenticate: Digest"), std::string::npos);
    EXPECT_TRUE(client->closed);
  }
  before = std::chrono::steady_clock::now();
  EXPECT_EQ(Admin("GETSTATUS").body, kDeclaration + "<STATUS>RUNNING</STATUS>");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  std::error_code error;
  EXPECT_TRUE(std::filesystem::is_empty(program.Path("temp/http"), error));
}

// Guessing the password: every failure is logged, and the tenth within ten minutes
// shuts the guessing peer out (429), the right password included.
TEST_F(MailServerAdminTest, GuessingIsLoggedAndStoppedAfterTenFailures) {
  Start("Correct-Horse");
  std::string urls;
  for (int guess = 0; guess < 10; guess++) {
    urls += " -o /dev/null 'http://127.0.0.1:" + std::to_string(port) + "/service?action=GETSTATUS'";
  }
  // One curl, one keep-alive connection, ten wrong Digest answers; the tenth blocks.
  EXPECT_EQ(RunCommand("curl -s -m 20 -w '%{http_code} ' --digest -u Administrator:Guess-" + urls),
            "401 401 401 401 401 401 401 401 401 429 ");
  EXPECT_EQ(Admin("GETSTATUS").status, 429);
  EXPECT_TRUE(WaitForServiceLog("127.0.0.1 blocked for 10 minutes after 10 failed admin logins"));
  const std::string log = ReadTestFile(program.Path("logs/ServiceServer.log"));
  EXPECT_NE(log.find("Failed admin login from 127.0.0.1 as 'Administrator'"), std::string::npos);
  EXPECT_EQ(log.find("Guess-"), std::string::npos);
}

// The passwords at rest (the administrator's and the SMTP server's own logins): plain
// ones in the settings file are stored encrypted at the start, the settings file and its
// backup are readable by the owner only, GETCONFIG shows them masked, and the masked text
// sent back keeps them.
TEST_F(MailServerAdminTest, ThePasswordIsStoredEncryptedAndShownMasked) {
  Start("Correct-Horse", "secureauth=no\nauthenticationusers=relay:Table-Secret-2, scan:Other-Secret-3\n");
  const auto ownerOnly = [](const std::string& path) {
    std::error_code error;
    const auto permissions = std::filesystem::status(path, error).permissions();
    return (permissions & std::filesystem::perms::all) ==
           (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  };
  // A login of the SMTP server's own table, through the running server.
  const auto smtpLogin = [this](const std::string& user, const std::string& password) {
    AdminRawClient client;
    if (!client.Connect(program.SMTPPort())) return std::string("no connection");
    client.Read(5000, "\r\n");  // the greeting
    CStr response;
    const std::string plain = std::string(1, '\0') + user + std::string(1, '\0') + password;
    response.SetBytes(static_cast<int32_t>(plain.size()), plain.data());
    response.Base64Encode(false);
    client.Send(std::string("AUTH PLAIN ") + response.GetTextOrEmpty() + "\r\n");
    return client.Read(5000, "\r\n");
  };
  const std::string cfg = program.Path("brindlowtarlen.cfg");
  for (const char* secret : {"Correct-Horse", "Table-Secret-2", "Other-Secret-3"}) {
    EXPECT_EQ(ReadTestFile(cfg).find(secret), std::string::npos) << ReadTestFile(cfg);
  }
  EXPECT_NE(ReadTestFile(cfg).find("password="), std::string::npos);
  EXPECT_NE(ReadTestFile(cfg).find("authenticationusers="), std::string::npos);
  EXPECT_TRUE(ownerOnly(cfg));
  EXPECT_EQ(smtpLogin("relay", "Table-Secret-2"), "235 Authentication successful\r\n");

  AdminReply reply = Admin("GETCONFIG");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("password=********"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find("authenticationusers=********"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find("Secret"), std::string::npos) << reply.body;
  const size_t open = reply.body.find("<CONFIG>");
  const size_t close = reply.body.find("</CONFIG>");
  ASSERT_TRUE(open != std::string::npos && close != std::string::npos);
  const std::string shown = reply.body.substr(open + 8, close - open - 8);
  ASSERT_TRUE(WriteTestFile(program.Path("newconfig.txt"),
                            "<CONFIG>" + shown + "[Default]\nloglevel=Debug\n</CONFIG>"));
  EXPECT_EQ(Admin("SETCONFIG", "--data-binary @" + program.Path("newconfig.txt")).status, 200);
  ASSERT_TRUE(program.WaitForLog("Log configuration (Level Debug", 20000)) << program.LogText();
  EXPECT_EQ(Admin("GETSTATUS").body, kDeclaration + "<STATUS>RUNNING</STATUS>");
  EXPECT_EQ(ReadTestFile(cfg).find("********"), std::string::npos);
  EXPECT_EQ(ReadTestFile(cfg + ".backup").find("Correct-Horse"), std::string::npos);
  EXPECT_EQ(ReadTestFile(cfg + ".backup").find("Secret"), std::string::npos);
  EXPECT_EQ(smtpLogin("scan", "Other-Secret-3"), "235 Authentication successful\r\n");
  EXPECT_TRUE(ownerOnly(cfg + ".backup"));
  EXPECT_TRUE(ownerOnly(cfg));
}

// The main loop serves a ready socket in the pass that found it and sleeps only in its
// wait: back-to-back requests on one connection are each answered at once, never after
// a back-off (which grew by 4 ms a pass up to 500 ms).
TEST_F(MailServerAdminTest, BackToBackRequestsOnOneConnectionWaitForNoBackOff) {
  Start("");
  AdminRawClient client;
  ASSERT_TRUE(client.Connect(port));
  const std::string request =
      "GET /service?action=GETSTATUS HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const auto start = std::chrono::steady_clock::now();
  for (int index = 0; index < 50; index++) {
    ASSERT_TRUE(client.Send(request));
    const std::string reply = client.Read(5000, "</STATUS>");
    ASSERT_NE(reply.find("<STATUS>RUNNING</STATUS>"), std::string::npos) << index << reply;
    ASSERT_FALSE(client.closed) << index;  // one keep-alive connection throughout
  }
  // Fifty answers in well under a second on an idle machine; three allow for a loaded one.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// Malformed requests get their answer: a head too large for the endpoint is answered
// 431 (and the rest of it read and dropped, so the answer is not lost to a reset), a head
// whose lines end in a bare LF 400; an unknown CLEARLOG name clears nothing.
TEST_F(MailServerAdminTest, MalformedRequestsAreAnsweredNotDropped) {
  Start("");
  AdminRawClient huge;
  ASSERT_TRUE(huge.Connect(port));
  std::string head = "GET /service?action=GETSTATUS HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: ";
  head.append(10 * 1024 * 1024, 'x');
  huge.Send(head + "\r\n\r\n");  // the server may stop taking it after its answer
  const std::string tooLarge = huge.Read(10000, "\r\n\r\n");
  EXPECT_EQ(tooLarge.rfind("HTTP/1.1 431", 0), 0U) << tooLarge.substr(0, 200);

  AdminRawClient bare;
  ASSERT_TRUE(bare.Connect(port));
  ASSERT_TRUE(bare.Send("GET /service?action=GETSTATUS HTTP/1.1\nHost: 127.0.0.1\n\n"));
  const std::string badRequest = bare.Read(5000, "\r\n\r\n");
  EXPECT_EQ(badRequest.rfind("HTTP/1.1 400", 0), 0U) << badRequest;

  ASSERT_TRUE(program.WaitForLog("Starting...", 1000));
  EXPECT_EQ(Curl("CLEARLOG&log=nosuchlog", "").status, 404);
  EXPECT_NE(program.LogText().find("Starting..."), std::string::npos);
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

TEST_F(MailServerAdminTest, UsersOfTheDatabaseAreNoAdministrators) {
  // A user in the program's own user database, with the program's own key pair, so that
  // the running server can read the password.
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(AddProgramUser(program, "alice", "alice-pw"));
  Start("Correct-Horse");

  EXPECT_EQ(program.LogText().find("User store contains corrupt data"), std::string::npos);
  EXPECT_EQ(Curl("GETSTATUS", "--basic -u alice:alice-pw").status, 401);
  EXPECT_EQ(Curl("GETSTATUS", "--digest -u alice:alice-pw").status, 401);
  EXPECT_EQ(Admin("GETSTATUS").status, 200);
}

}  // namespace
