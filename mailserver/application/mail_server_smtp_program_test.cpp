// The running program's SMTP server as an administrator meets it: the certificate it
// serves is the one its settings name (a certificate put in the store, PEM files) and
// follows a SIGHUP, as openssl s_client sees it over STARTTLS and on the TLS port; and
// each stored e-mail carries its client's country from the IP location file, which
// greylisting by country goes by; and a SETCONFIG through the admin port reconfigures
// the spam blocker without building its trained pattern matcher again. As a stranger
// meets it: the first message of every login mechanism offered, in every shape, never
// ends the program, a crowd of silent clients never shuts out one that speaks, and
// names, addresses and parameters the server cannot carry are refused at once (none
// taken, none written raw into a log); a session of commands that move no mail ends
// near a hundred of them and is the first to make room at a full pool, while a sender's
// NOOPs between messages hold nothing up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/smtp/testing/smtp_test_client.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/crash_report_reader.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/ip/ip_location.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/stores/email_store.h"

namespace {

// The first message of a mechanism's exchange in its shapes, as the lines a client
// sends (base64, or a line that is none): whole, cut short, and garbage. The challenge
// is the server's first 334 text, decoded (DIGEST-MD5 takes its nonce from it).
std::map<std::string, std::string> FirstMessageShapes(const std::string& mechanism, const std::string& challenge,
                                                      std::mt19937& random) {
  std::string noise(64, 0);
  for (char& byte : noise) byte = static_cast<char>(random());
  std::map<std::string, std::string> shapes = {{"garbage bytes", Base64(noise)},
                                               {"no base64", "%%%% this is not base64 %%%%"}};
  if (mechanism == "PLAIN") {
    shapes["whole"] = Base64(std::string("\0stranger\0guess", 15));
    shapes["truncated"] = Base64(std::string("\0stranger", 9));
  } else if (mechanism == "LOGIN") {
    shapes["whole"] = Base64("stranger");
    shapes["truncated"] = "";
  } else if (mechanism == "CRAM-MD5") {
    shapes["whole"] = Base64("stranger 0123456789abcdef0123456789abcdef");
    shapes["truncated"] = Base64("stranger");
  } else if (mechanism == "DIGEST-MD5") {
    std::string nonce = "AAAA";
    const size_t at = challenge.find("nonce=\"");
    if (at != std::string::npos) nonce = challenge.substr(at + 7, challenge.find('"', at + 7) - at - 7);
    const std::string response = "username=\"stranger\",realm=\"example.test\",nonce=\"" + nonce +
                                 "\",cnonce=\"OA6MHXh6VqTrRk\",nc=00000001,qop=auth,digest-uri=\"smtp/localhost\","
                                 "response=d388dad90d4bbd760a152321f2143af7,charset=utf-8";
    shapes["whole"] = Base64(response);
    shapes["truncated"] = Base64(response.substr(0, 40));
  } else if (mechanism == "NTLM") {
    // Negotiate messages: the short form (signature, type, flags) and the full one.
    const std::string shortForm("NTLMSSP\0\1\0\0\0\x07\x82\x08\0", 16);
    shapes["whole"] = Base64(shortForm);
    shapes["whole with fields"] = Base64(shortForm + std::string(16, '\0'));
    shapes["truncated"] = Base64(shortForm.substr(0, 10));
  } else {
    shapes.clear();  // a mechanism offered that this test does not know fails it
  }
  return shapes;
}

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
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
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
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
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
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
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

void WriteSmtpTrainingMails(const std::string& folder, const std::string& words) {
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
  WriteSmtpTrainingMails(program.Path("patternmatch/training/Spam"), "lottery winnings claim prize jackpot");
  WriteSmtpTrainingMails(program.Path("patternmatch/training/NonSpam"), "meeting agenda minutes project review");
  // Scores only: no verdict keeps the scored mail from the Queue store.
  const std::string spamSection = "[SpamBlocker]\nmainswitch=yes\npatternmatchenable=yes\nspamaction=Log\n";
  ASSERT_NO_FATAL_FAILURE(WriteSettings("domains=example.test\n", spamSection));
  std::string settings = ReadTestFile(program.Path("brindlowtarlen.cfg")) + "[Administrator]\npassword=Correct-Horse\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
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

// A stranger's first message of every mechanism offered, in each shape, then a hang-up
// or "*", 50 times over: the program keeps serving and writes no crash report. Each
// attempt comes from an address of its own, so no failed-login pause slows the run.
// First with the shipped mechanisms (no NTLM), then with every one named.
TEST_F(MailServerSMTPProgramTest, EveryOfferedMechanismOutlivesAStrangersFirstMessage) {
  ASSERT_NO_FATAL_FAILURE(WriteSettings(""));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  const std::string everyMechanism = "secureauth=no\nauthmethods=PLAIN,LOGIN,NTLM,CRAM-MD5,DIGEST-MD5\n";
  const struct {
    std::string settings;
    std::string offered;
  } rounds[] = {{"", "250 AUTH CRAM-MD5 DIGEST-MD5\r\n"},
                {everyMechanism, "250 AUTH PLAIN CRAM-MD5 LOGIN NTLM DIGEST-MD5\r\n"}};
  std::mt19937 random(116);
  int peer = 0;
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.offered);
    if (!round.settings.empty()) {
      ASSERT_NO_FATAL_FAILURE(WriteSettings(round.settings));
      ASSERT_NO_FATAL_FAILURE(Reconfigure());
    }
    SMTPClient probe;
    ASSERT_EQ(probe.Connect(program.SMTPPort()).rfind("220 ", 0), 0u);
    const std::string capabilities = probe.Ask("EHLO stranger.example");
    const size_t line = capabilities.find("250 AUTH ");
    ASSERT_NE(line, std::string::npos) << capabilities;
    ASSERT_EQ(capabilities.substr(line), round.offered);
    std::vector<std::string> mechanisms;
    for (size_t at = line + 9; at < capabilities.size() - 2;) {
      const size_t end = capabilities.find_first_of(" \r", at);
      mechanisms.push_back(capabilities.substr(at, end - at));
      at = end + 1;
    }
    for (const std::string& mechanism : mechanisms) {
      const size_t shapeCount = FirstMessageShapes(mechanism, "", random).size();
      ASSERT_GT(shapeCount, 0u) << mechanism << " is offered but not tried here";
      for (size_t shape = 0; shape < shapeCount; shape++) {
        for (const bool cancel : {false, true}) {
          for (int run = 0; run < 50; run++, peer++) {
            const std::string source =
                "127.1." + std::to_string(peer / 250) + "." + std::to_string(1 + peer % 250);
            SMTPClient client;
            ASSERT_EQ(client.Connect(program.SMTPPort(), source.c_str()).rfind("220 ", 0), 0u) << source;
            ASSERT_EQ(client.Ask("EHLO stranger.example").rfind("250-", 0), 0u);
            // Every other run brings the message with the command, where the mechanism
            // takes an initial response.
            const bool initial = run % 2 == 1 && mechanism != "CRAM-MD5" && mechanism != "DIGEST-MD5";
            std::string challenge;
            if (!initial) {
              const std::string reply = client.Ask("AUTH " + mechanism);
              ASSERT_EQ(reply.rfind("334 ", 0), 0u) << mechanism << ": " << reply;
              CStr decoded(reply.substr(4, reply.size() - 6).c_str());
              decoded.FromBase64();
              challenge.assign(decoded.GetTextOrEmpty(), static_cast<size_t>(decoded.GetLength()));
            }
            auto shapes = FirstMessageShapes(mechanism, challenge, random);
            auto chosen = std::next(shapes.begin(), static_cast<long>(shape));
            SCOPED_TRACE(mechanism + " " + chosen->first + (cancel ? ", then *" : ", then a hang-up"));
            const std::string answer = client.Ask(initial ? "AUTH " + mechanism + " " + chosen->second : chosen->second);
            ASSERT_TRUE(answer.rfind("334 ", 0) == 0 || answer.rfind("501 ", 0) == 0) << answer;
            if (cancel) {
              const std::string ended = client.Ask("*");
              ASSERT_TRUE(ended.rfind("501 ", 0) == 0 || ended.rfind("500 ", 0) == 0) << ended;
            }
          }
        }
      }
    }
  }
  // Still serving, nothing crashed.
  SMTPClient after;
  ASSERT_EQ(after.Connect(program.SMTPPort()).rfind("220 ", 0), 0u);
  EXPECT_NE(after.Ask("EHLO stranger.example").find(rounds[1].offered), std::string::npos);
  EXPECT_TRUE(program.Signal(0));
  EXPECT_EQ(FindCrashReports(program.Path("logs/"), "stacktrace"), std::vector<std::string>{});
  EXPECT_EQ(program.Output().find("AddressSanitizer"), std::string::npos) << program.Output();
}

// A hundred clients from one address connect and say nothing: with a pool of four
// connections, as an administrator may set it, the address (a stranger's) holds its
// quarter of the pool, one connection, its next clients wait ungreeted in the waiting
// room up to its bound and the ones beyond it are answered "421" at once; a client from
// another address that speaks gets its transaction done within seconds, once a silent
// one has held its connection past the short grace a silent client is given.
TEST_F(MailServerSMTPProgramTest, SilentClientsNeverShutOutOneThatSpeaks) {
  ASSERT_NO_FATAL_FAILURE(WriteSettings("domains=example.test\nconnections=4\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  constexpr int kCrowd = 100;
  constexpr int kPool = 4;
  constexpr int kRoom = 2 * kPool;
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int index = 0; index < kCrowd; index++) {
    silent.push_back(std::make_unique<RawClient>(program.SMTPPort(), "127.0.0.2"));
    ASSERT_GE(silent.back()->handle, 0);
  }
  // Judged once every client beyond the room has its first line, however long a loaded
  // machine takes: a greeting, or "421" for the crowd.
  std::vector<std::string> first(silent.size());
  int greeted = 0;
  int turnedAway = 0;
  const auto answered = [&] {
    greeted = 0;
    turnedAway = 0;
    for (size_t index = 0; index < silent.size(); index++) {
      if (first[index].find("\r\n") == std::string::npos && !silent[index]->closed) first[index] += silent[index]->Read(0);
      greeted += first[index].rfind("220 ", 0) == 0 ? 1 : 0;
      turnedAway += first[index].rfind("421 ", 0) == 0 ? 1 : 0;
    }
    return greeted + turnedAway >= kCrowd - kRoom;
  };
  ASSERT_TRUE(WaitFor(answered, SanitizerScaledMs(60000))) << greeted << " greeted, " << turnedAway << " turned away";
  EXPECT_EQ(greeted, kPool / 4);
  EXPECT_GE(turnedAway, kCrowd - kRoom - kPool / 4);

  // The speaker may be turned away while the silent ones are fresh; it gets its turn
  // within seconds, as a client that tries again would.
  const auto speaking = std::chrono::steady_clock::now();
  int code = -1;
  std::string transcript;
  while (code != 0 && std::chrono::steady_clock::now() - speaking < std::chrono::seconds(5)) {
    transcript = Swaks("bob@example.test", &code);
  }
  EXPECT_EQ(code, 0) << transcript;
  EXPECT_LT(std::chrono::steady_clock::now() - speaking, std::chrono::seconds(5));
}

// Sessions of commands that move no mail, with the shipped pool: 200 NOOPs, and 200 of
// RSET, HELP, VRFY and NOOP in turn, are answered "421" and closed after about a hundred
// (the EHLO counts too). A sender that says NOOP twenty times and then sends a message
// has it received, and so is its next message after ninety more NOOPs: the count starts
// again with each message.
TEST_F(MailServerSMTPProgramTest, ASessionOfCommandsThatMoveNoMailEndsNearAHundred) {
  ASSERT_NO_FATAL_FAILURE(WriteSettings("domains=example.test\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  const std::vector<std::vector<std::string>> junk = {{"NOOP"}, {"RSET", "HELP", "VRFY <bob@example.test>", "NOOP"}};
  for (const std::vector<std::string>& commands : junk) {
    SMTPClient client;
    ASSERT_EQ(client.Connect(program.SMTPPort(), "127.0.8.1").rfind("220 ", 0), 0u);
    ASSERT_EQ(client.Ask("EHLO junk.example").rfind("250", 0), 0u);
    int answered = 0;
    std::string last;
    for (int index = 0; index < 200; ++index) {
      last = client.Ask(commands[index % commands.size()]);
      if (last.rfind("421 ", 0) == 0 || last.empty()) break;
      ++answered;
    }
    EXPECT_EQ(last.rfind("421 ", 0), 0u) << commands.size() << " kinds: " << last;
    EXPECT_GE(answered, 90) << commands.size() << " kinds";
    EXPECT_LE(answered, 110) << commands.size() << " kinds";
    EXPECT_TRUE(client.Closed()) << commands.size() << " kinds";
  }

  SMTPClient sender;
  ASSERT_EQ(sender.Connect(program.SMTPPort(), "127.0.8.2").rfind("220 ", 0), 0u);
  ASSERT_EQ(sender.Ask("EHLO sender.example").rfind("250", 0), 0u);
  for (const int noops : {20, 90}) {
    for (int index = 0; index < noops; ++index) ASSERT_EQ(sender.Ask("NOOP"), "250 Ok\r\n") << index;
    EXPECT_EQ(sender.Ask("MAIL FROM:<ann@example.org>").rfind("250 ", 0), 0u);
    EXPECT_EQ(sender.Ask("RCPT TO:<bob@example.test>").rfind("250 ", 0), 0u);
    EXPECT_EQ(sender.Ask("DATA").rfind("354 ", 0), 0u);
    EXPECT_EQ(sender.Ask("Subject: after " + std::to_string(noops) + " NOOPs\r\n\r\nHello.\r\n.").rfind(
                  "250 Message received", 0),
              0u)
        << noops;
  }
}

// The shipped pool (64) full: 63 senders idle after their EHLO, then one session that
// says NOOP twenty times. A client of another address is greeted, the NOOP session was
// the one answered "421" to make room for it, and every idle sender is still served.
TEST_F(MailServerSMTPProgramTest, ASessionOfCommandsThatMoveNoMailIsTheFirstToMakeRoom) {
  ASSERT_NO_FATAL_FAILURE(WriteSettings("domains=example.test\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  std::vector<std::unique_ptr<SMTPClient>> idle;
  for (int index = 0; index < 63; ++index) {
    idle.push_back(std::make_unique<SMTPClient>());
    const std::string from = "127.0.9." + std::to_string(1 + index);
    ASSERT_EQ(idle.back()->Connect(program.SMTPPort(), from.c_str()).rfind("220 ", 0), 0u) << from;
    ASSERT_EQ(idle.back()->Ask("EHLO idle.example").rfind("250", 0), 0u) << from;
  }
  SMTPClient noops;
  ASSERT_EQ(noops.Connect(program.SMTPPort(), "127.0.10.1").rfind("220 ", 0), 0u);
  ASSERT_EQ(noops.Ask("EHLO noop.example").rfind("250", 0), 0u);
  for (int index = 0; index < 20; ++index) ASSERT_EQ(noops.Ask("NOOP"), "250 Ok\r\n") << index;

  SMTPClient newcomer;
  EXPECT_EQ(newcomer.Connect(program.SMTPPort(), "127.0.11.1", 20000).rfind("220 ", 0), 0u);
  EXPECT_EQ(noops.ReadReply().rfind("421 ", 0), 0u);
  EXPECT_TRUE(noops.Closed());
  for (size_t index = 0; index < idle.size(); ++index) EXPECT_EQ(idle[index]->Ask("NOOP"), "250 Ok\r\n") << index;
}

// What a relay could not carry or a log could not show is refused at the command that
// brings it: an EHLO or HELO name past a domain's 255 octets (it would go into every
// Received line), a parameter the EHLO reply does not offer (555), an address with
// control characters or bytes that are no UTF-8 (553), and a recipient whose local part
// passes 64 octets or whose domain 255 (553, never 250 and then a message stuck in the
// queue). What such commands brought reaches the logs with its control characters
// escaped.
TEST_F(MailServerSMTPProgramTest, WhatCannotBeCarriedIsRefusedAndNoLogTakesItRaw) {
  const std::string domain255 = std::string(63, 'd') + "." + std::string(63, 'd') + "." + std::string(63, 'd') + "." +
                                std::string(63, 'd');
  ASSERT_NO_FATAL_FAILURE(WriteSettings("domains=example.test," + domain255 + "\nsmtplogging=yes\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  const std::string local64(64, 'l');
  const struct {
    std::string command;
    std::string reply;  // the start of the reply
  } steps[] = {
      {"EHLO " + std::string(256, 'h'), "501 "},
      {"EHLO " + std::string(65536, 'h'), "501 "},
      {"HELO " + std::string(256, 'h'), "501 "},
      {"EHLO " + std::string(255, 'h'), "250"},
      {"MAIL FROM:<ann@example.org> SMTPUTF8", "555 "},
      {"MAIL FROM:<ann@example.org> BODY=8BITMIME", "555 "},
      {"MAIL FROM:<ann@example.org> SIZE=many", "501 "},
      {"MAIL FROM:<a\x1B[31mnn@example.org>", "553 "},
      {"MAIL FROM:<ann@example.org> SIZE=100", "250 "},
      {"RCPT TO:<bob@example.test> NOTIFY=NEVER", "555 "},
      {"RCPT TO:<" + local64 + "@example.test>", "250 "},
      {"RCPT TO:<" + local64 + "l@example.test>", "553 "},
      {"RCPT TO:<" + std::string(300, 'l') + "@example.test>", "553 "},
      {"RCPT TO:<bob@" + domain255 + ">", "250 "},
      {"RCPT TO:<bob@x" + domain255 + ">", "553 "},
      {"RCPT TO:<jos\xC3\xA9@example.test>", "250 "},
      {"RCPT TO:<b\x1B[31mob@example.test>", "553 "},
      {"RCPT TO:<b\x7Fob@example.test>", "553 "},
      {"RCPT TO:<b\xC2\x85ob@example.test>", "553 "},  // NEL
      {"RCPT TO:<b\x85ob@example.test>", "553 "},
      {"RCPT TO:<\xFF\xFE@example.test>", "553 "},
      {"RCPT TO:<\xC0\xAF" "bob@example.test>", "553 "},      // overlong "/"
      {"RCPT TO:<\xED\xA0\x80" "bob@example.test>", "553 "},  // a surrogate
  };
  SMTPClient client;
  ASSERT_EQ(client.Connect(program.SMTPPort()).rfind("220 ", 0), 0u);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command.substr(0, 80));
    const std::string reply = client.Ask(step.command);
    EXPECT_EQ(reply.rfind(step.reply, 0), 0u) << reply;
  }
  EXPECT_EQ(client.Ask("QUIT").rfind("221 ", 0), 0u);
  // Stopped, the program has written out every log. The traffic log shows the refused
  // commands, escaped; no log holds a control character but TAB and its line ends.
  ASSERT_TRUE(program.Signal(SIGTERM));
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, 60000));
  const std::string traffic = ReadTestFile(program.Path("logs/SMTPIn.log"));
  EXPECT_NE(traffic.find("->RCPT TO:<b\\x1B[31mob@example.test>"), std::string::npos);
  EXPECT_NE(traffic.find("->RCPT TO:<b\\xC2\\x85ob@example.test>"), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(program.Path("logs"))) {
    if (entry.path().extension() != ".log") continue;
    const std::string text = ReadTestFile(entry.path().string());
    SCOPED_TRACE(entry.path().filename().string());
    for (size_t at = 0; at < text.size(); at++) {
      const unsigned char byte = static_cast<unsigned char>(text[at]);
      const bool control = (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7F ||
                           (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                            static_cast<unsigned char>(text[at + 1]) <= 0x9F);
      ASSERT_FALSE(control) << "at " << at << ": " << text.substr(at > 80 ? at - 80 : 0, 160);
    }
  }
}

}  // namespace
