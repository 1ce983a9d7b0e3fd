// The running program's SMTP server as an administrator meets it: the certificate it
// serves is the one its settings name (a certificate put in the store, PEM files) and
// follows a SIGHUP, as openssl s_client sees it over STARTTLS and on the TLS port; and
// each stored e-mail carries its client's country from the IP location file, which
// greylisting by country goes by; and a SETCONFIG through the admin port reconfigures
// the spam blocker without building its trained pattern matcher again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/ip/ip_location.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/stores/email_store.h"

namespace {

// A peer program run to its end with no input; its output and errors.
std::string RunPeer(const std::vector<std::string>& arguments, int* code = nullptr) {
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  std::string output;
  ChildSpawnOptions options;
  options.inputDescriptor = open("/dev/null", O_RDONLY);
  ChildExit exit;
  int error = 0;
  RunChildCapturing(argv.data(), options, 30000,
                    [&output](ChildStream, const char* bytes, size_t count) { output.append(bytes, count); },
                    &exit, &error);
  if (options.inputDescriptor >= 0) close(options.inputDescriptor);
  if (code != nullptr) *code = exit.exited ? exit.code : -1;
  return output;
}

// "subject=... issuer=..." of the certificate a port presents, as s_client prints them.
std::string PresentedCertificate(int port, bool startTls) {
  std::vector<std::string> arguments = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port)};
  if (startTls) arguments.insert(arguments.end(), {"-starttls", "smtp"});
  const std::string output = RunPeer(arguments);
  std::string found;
  for (const char* field : {"subject=", "issuer="}) {
    const size_t at = output.find(std::string("\n") + field);
    if (at == std::string::npos) return "(none) " + output;
    found += (found.empty() ? "" : " ") + output.substr(at + 1, output.find('\n', at + 1) - at - 1);
  }
  return found;
}

class MailServerSMTPProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(program.IsReady()); }

  // The settings file: the ports of the test, the SMTP server's lines and further
  // sections; the relay stays off, so that e-mails stay in the Queue store.
  void WriteSettings(const std::string& smtpLines, const std::string& sections = "") {
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                              "[SMTPServer]\nport=" + std::to_string(program.SMTPPort()) + "\nsslport=" +
                                  std::to_string(program.SMTPTlsPort()) + "\n" + smtpLines +
                                  "[SMTPSender]\nmainswitch=no\n" + sections + "[Service]\nport=" +
                                  std::to_string(program.AdminPort()) + "\nhost=127.0.0.1\n"));
  }
  void Reconfigure() {
    const size_t done = program.CountInLog("Complete.");
    ASSERT_TRUE(program.Signal(SIGHUP));
    ASSERT_TRUE(program.WaitForLog("Complete.", 30000, done + 1)) << program.LogText();
  }
  std::string Swaks(const std::string& to, int* code) {
    return RunPeer({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()), "--helo",
                "client.example", "--from", "ann@example.org", "--to", to, "--timeout", "20"},
               code);
  }

  // The first e-mail of the Queue store, waited for up to 30 s; null when none came. An
  // e-mail is there only once it is processed.
  std::unique_ptr<CEmail> WaitForQueuedEmail() {
    RegisterEmailObjectType();
    CEmailStore queue("", 0);
    queue.SetNameAndFolder("Queue Store", program.Path("emailqueue").c_str(), 0, -1);
    std::unique_ptr<CEmail> stored;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (stored == nullptr && std::chrono::steady_clock::now() < end) {
      stored = queue.GetFirstEmail();
      if (stored == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return stored;
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
};

TEST_F(MailServerSMTPProgramTest, TheCertificateIsTheOneNamedAndFollowsAReconfiguration) {
  const TestPki& pki = GetTestPki();
  ASSERT_TRUE(pki.ok);
  // A second certificate of the test authority, in PEM files of its own.
  const std::string key = program.Path("mail.key");
  const std::string certificate = program.Path("mail.pem");
  ASSERT_TRUE(RunOpensslCommand("req -newkey rsa:2048 -nodes -subj /CN=mail.example.test -keyout '" + key +
                                "' -out '" + program.Path("mail.csr") + "'"));
  ASSERT_TRUE(RunOpensslCommand("x509 -req -days 2 -in '" + program.Path("mail.csr") + "' -CA '" +
                                pki.caCertificate + "' -CAkey '" + pki.caKey + "' -CAcreateserial -CAserial '" +
                                program.Path("ca.srl") + "' -out '" + certificate + "'"));

  // The certificate named is not in the store yet: the self-signed one is served.
  ASSERT_NO_FATAL_FAILURE(WriteSettings("sslportenable=yes\nsslcert=localhost\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", 20000)) << program.LogText();
  EXPECT_EQ(PresentedCertificate(program.SMTPPort(), true).find("QZV Test CA"), std::string::npos);

  // Put into the store, it is served after a SIGHUP, on both ports.
  std::filesystem::create_directories(program.Path("data/certs/my"));
  ASSERT_TRUE(WriteTestFile(program.Path("data/certs/my/localhost.pem"), ReadTestFile(pki.serverBundle)));
  ASSERT_NO_FATAL_FAILURE(Reconfigure());
  EXPECT_EQ(PresentedCertificate(program.SMTPPort(), true), "subject=CN = localhost issuer=CN = QZV Test CA");
  EXPECT_EQ(PresentedCertificate(program.SMTPTlsPort(), false), "subject=CN = localhost issuer=CN = QZV Test CA");

  // Certificate and key files named instead: served after the next SIGHUP.
  ASSERT_NO_FATAL_FAILURE(WriteSettings("sslportenable=yes\nsslcert=" + certificate + "\nsslpkey=" + key + "\n"));
  ASSERT_NO_FATAL_FAILURE(Reconfigure());
  EXPECT_EQ(PresentedCertificate(program.SMTPPort(), true),
            "subject=CN = mail.example.test issuer=CN = QZV Test CA");
  EXPECT_EQ(PresentedCertificate(program.SMTPTlsPort(), false),
            "subject=CN = mail.example.test issuer=CN = QZV Test CA");
}

// Loopback clients come from "France" in this location file: greylisting by country
// holds the first attempt back, and the stored e-mail names the country.
TEST_F(MailServerSMTPProgramTest, StoredEmailsCarryTheCountryOfTheirClient) {
  const std::string csv = program.Path("iptocountry.csv");
  ASSERT_TRUE(WriteTestFile(csv, "\"2130706432\",\"2147483647\",\"iana\",\"1\",\"FR\",\"FRA\",\"FRANCE\"\n"));
  CIPLocation table;
  ASSERT_EQ(table.ImportCSV(csv.c_str()), 0);
  std::filesystem::create_directories(program.Path("data"));
  ASSERT_EQ(table.Save(program.Path("data/iplocation.dat").c_str()), 0);
  std::string everyHour;
  for (const char* day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}) {
    for (int hour = 0; hour < 24; ++hour) everyHour += std::string(day) + std::to_string(hour) + ",";
  }
  // Loopback is no relay client here, so that greylisting applies to it.
  ASSERT_NO_FATAL_FAILURE(WriteSettings("domains=example.test\nallowedrelayip=192.0.2.1\n",
                                        "[SpamBlocker]\nmainswitch=yes\ngreylist=yes\ngreyblockfor=0\n"
                                        "greylistbylocation=yes\ngreylistlocation=fr\ngreyschedulegrey=" +
                                            everyHour + "\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", 20000)) << program.LogText();
  int code = -1;
  const std::string first = Swaks("bob@example.test", &code);
  EXPECT_NE(first.find("451 4.7.1 Please try again later"), std::string::npos) << first;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the triplet's block time is over
  const std::string again = Swaks("bob@example.test", &code);
  EXPECT_EQ(code, 0) << again;

  std::unique_ptr<CEmail> stored = WaitForQueuedEmail();
  ASSERT_NE(stored, nullptr) << program.LogText();
  EXPECT_STREQ(stored->GetProperty("ipcode"), "fr");
  RegisterQueuedEmailType(nullptr);
}

// With the spam blocker switched on, received mail passes through it on its way to the
// Queue store and carries its score headers (no trained pattern matcher here: -1).
TEST_F(MailServerSMTPProgramTest, ReceivedMailPassesTheSpamBlocker) {
  ASSERT_NO_FATAL_FAILURE(WriteSettings("domains=example.test\n", "[SpamBlocker]\nmainswitch=yes\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", 20000)) << program.LogText();
  int code = -1;
  const std::string sent = Swaks("bob@example.test", &code);
  ASSERT_EQ(code, 0) << sent;

  std::unique_ptr<CEmail> stored = WaitForQueuedEmail();
  ASSERT_NE(stored, nullptr) << program.LogText();
  ASSERT_NE(stored->GetProperty("processed"), nullptr);
  EXPECT_NE(std::string(stored->GetProperty("processed")).find("spamblocker"), std::string::npos);
  ASSERT_NE(stored->GetAddedHeader("X-QZV-SpamScore:"), nullptr);
  EXPECT_STREQ(stored->GetAddedHeader("X-QZV-SpamScore:"), "-1");
  RegisterQueuedEmailType(nullptr);
}

void WriteTrainingMails(const std::string& folder, const std::string& words) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 60; i++) {
    ASSERT_TRUE(WriteTestFile(folder + "/m" + std::to_string(i) + ".eml",
                              "From: a" + std::to_string(i) + "@example.org\r\nSubject: n\r\n\r\n" + words + "\r\n"));
  }
}

// The pattern matcher is built once at start; a SETCONFIG through the admin port
// reconfigures the spam blocker without building it again: the agent file removed after
// the start is not made anew, and mail is still scored by the agents in memory.
TEST_F(MailServerSMTPProgramTest, SetConfigKeepsTheTrainedPatternMatcher) {
  WriteTrainingMails(program.Path("patternmatch/training/Spam"), "lottery winnings claim prize jackpot");
  WriteTrainingMails(program.Path("patternmatch/training/NonSpam"), "meeting agenda minutes project review");
  // Scores only: no verdict keeps the scored mail from the Queue store.
  const std::string spamSection = "[SpamBlocker]\nmainswitch=yes\npatternmatchenable=yes\nspamaction=Log\n";
  ASSERT_NO_FATAL_FAILURE(WriteSettings("domains=example.test\n", spamSection));
  std::string settings = ReadTestFile(program.Path("brindlowtarlen.cfg")) + "[Administrator]\npassword=Correct-Horse\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", 30000)) << program.LogText();
  const std::string agentFile = program.Path("patternmatch/spam.qzml");
  ASSERT_TRUE(std::filesystem::exists(agentFile));
  std::filesystem::remove(agentFile);

  const size_t done = program.CountInLog("Complete.");
  const std::string body = program.Path("setconfig.txt");
  settings.replace(settings.find(spamSection), spamSection.size(), spamSection + "spamheaderreason=X-QZV-Why:\n");
  ASSERT_TRUE(WriteTestFile(body, "<CONFIG>" + settings + "</CONFIG>"));
  const std::string status = RunPeer({"curl", "-s", "-m", "20", "-o", "/dev/null", "-w", "%{http_code}", "--digest",
                                      "-u", "Administrator:Correct-Horse", "--data-binary", "@" + body,
                                      "http://127.0.0.1:" + std::to_string(program.AdminPort()) +
                                          "/service?action=SETCONFIG"});
  EXPECT_EQ(status, "200");
  ASSERT_TRUE(program.WaitForLog("Complete.", 30000, done + 1)) << program.LogText();
  EXPECT_FALSE(std::filesystem::exists(agentFile));

  int code = -1;
  const std::string sent =
      RunPeer({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()), "--helo",
               "client.example", "--from", "ann@example.org", "--to", "bob@example.test", "--body",
               "lottery winnings claim your prize jackpot", "--timeout", "20"},
              &code);
  ASSERT_EQ(code, 0) << sent;
  std::unique_ptr<CEmail> stored = WaitForQueuedEmail();
  ASSERT_NE(stored, nullptr) << program.LogText();
  ASSERT_NE(stored->GetAddedHeader("X-QZV-SpamScore:"), nullptr);
  EXPECT_GE(std::atoi(stored->GetAddedHeader("X-QZV-SpamScore:")), 80);
  RegisterQueuedEmailType(nullptr);
}

}  // namespace
