// The built mail server put in front of the Exchange organisation a real slapd describes
// (Exchange 2003, 2010 and 2013 trees): the setting "smtpsender:exchangeintegration"
// switched on moves Exchange's SMTP receiver and smart host in the directory and keeps
// the old values in exchangesettings.cfg, mail for the local domain reaches Postfix's
// smtp-sink at Exchange's new binding, and switched off (SIGHUP) everything is back as
// seeded. EXCHANGEINTEGRATE through curl's Digest login with the password encrypted as
// the admin client sends it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/numbered_messages.h"
#include "mailserver/application/testing/smtp_sink_peer.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/ciphers/installation_key_pair.h"
#include "shared/base/ciphers/rsa_pair_cipher.h"
#include "shared/base/strings/str.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/users/testing/exchange_directory.h"

namespace {

using Values = std::vector<std::string>;

// Fixture for tests that run the built server as its own process. A test writes the server's
// settings with WriteSettings, starts or signals the program, then judges the result from outside:
// log lines, the backup file, and the directory as Bindings reads it.
class ExchangeProgramTest : public ::testing::Test {
 protected:
  // Builds the settings from AdminSettings, whose text has to begin with the [SMTPServer] header,
  // because the extra keys are inserted right behind that many characters. The user import points
  // at this directory, so a new ExchangeDirectory needs a new call. The ASSERT ends only this
  // helper, not the test that called it.
  void WriteSettings(ExchangeDirectory& directory, const std::string& exchange) {
    std::string text = program.AdminSettings();
    const std::string head = "[SMTPServer]\r\n";
    text.insert(head.size(), "domains=local.test\r\nallowedrelayip=127.0.0.1\r\n");
    text += "[Users]\r\nuserimportmachine=" + directory.Machine() +
            "\r\nuserimportadmin=" + kSlapdAdminDN + "\r\nuserimportadminpass=" +
            kSlapdAdminPassword + "\r\ndirectorytransport=starttls\r\ndirectorycafile=" +
            GetTestPki().caCertificate + "\r\n";
    // This section comes last so that the caller's lines in exchange belong to it. They must end
    // with \r\n, since a test may append a further section to the file.
    text += "[SMTPSender]\r\nloglevel=Debug\r\n" + exchange;
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), text));
  }
  // Reads the bindings straight from the directory, with a base search on the one SMTP object. The
  // attribute's name depends on the version, so it is asked for and picked out by the same
  // function.
  Values Bindings(ExchangeDirectory& directory, int version) {
    return LdifValues(directory.Search(ExchangeSmtpDN(version), "(objectClass=*)",
                                       {ExchangeBindingsAttribute(version)}, "base"),
                      ExchangeBindingsAttribute(version));
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
};

// One server process goes through the three trees: the first is met at program start, the later
// ones through SIGHUP. Each pass switches the integration off again, so the next tree starts with
// it disabled.
TEST_F(ExchangeProgramTest, SettingOnThenOffPerTree) {
  ASSERT_TRUE(program.IsReady());
  // An empty ip leaves exchangeip without a value. The backupBindings texts end in a newline so
  // that the whole value is compared: 2003 keeps its trailing colon, 2010 joins two bindings with
  // a comma, and 2013 has an empty value.
  struct Case {
    int version;
    const char* ip;
    const char* backupBindings;
  } cases[] = {{kExchange2003, "127.0.0.1", "Bindings=0.0.0.0:25:\n"},
               {kExchange2010, "", "Bindings=0.0.0.0:25,[::]:25\n"},
               {kExchange2013, "", "Bindings=\n"}};
  bool started = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(ExchangeNames(c.version).server);
    ExchangeDirectory directory(c.version);
    ASSERT_TRUE(directory.Start()) << directory.Server().Failure();
    SmtpSinkPeer sink(stage.Join(std::string("sink") + ExchangeNames(c.version).server));
    // With port 0 the system picks a free port. It is written as exchangeport below, so the sink
    // already listens where the integration moves Exchange's receiver.
    ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
    // Read before the program touches this tree; the check after switching off compares with it.
    const Values seeded = Bindings(directory, c.version);
    // An existing backup is kept by a later integration, so one from the previous tree would fail
    // the version check below. On the first pass there may be no file, and the result is ignored.
    std::remove(program.Path("exchangesettings.cfg").c_str());
    WriteSettings(directory, std::string("exchangeintegration=exchange\r\nexchangeip=") + c.ip +
                                 "\r\nexchangeport=" + std::to_string(sink.Port()) +
                                 "\r\nexchangeoutbound=yes\r\nexchangesmarthost=127.0.0.1\r\n");
    // The log grows over the three trees, so the waits look for a count above the one taken before
    // the trigger. The bare prefix matches enabled, disabled and failed alike: a failed
    // integration ends the wait at once, and the check after it reports it.
    const size_t before = program.CountInLog("Exchange integration");
    if (!started) {
      // The integration is logged while the program configures, before its listeners open.
      const size_t startsBefore = program.CountInLog("Starting processing");
      ASSERT_GT(program.Start(), 0);
      ASSERT_TRUE(WaitFor([&] { return program.CountInLog("Starting processing") > startsBefore; }, 60000))
          << program.LogText();
      started = true;
    } else {
      ASSERT_TRUE(program.Signal(SIGHUP));
    }
    ASSERT_TRUE(WaitFor([&] { return program.CountInLog("Exchange integration") > before; }, 60000))
        << program.LogText();
    ASSERT_EQ(program.CountInLog("Exchange integration failed"), 0u) << program.LogText();
    ASSERT_GT(program.CountInLog("Exchange integration enabled"), 0u) << program.LogText();

    const std::string backup = ReadTestFile(program.Path("exchangesettings.cfg"));
    EXPECT_NE(backup.find(std::string("Version=") + ExchangeNames(c.version).serial + "\n"),
              std::string::npos)
        << backup;
    EXPECT_NE(backup.find(c.backupBindings), std::string::npos) << backup;
    const std::string port = std::to_string(sink.Port());
    // The versions are changed in different places: 2003 and 2010 get new bindings on their own
    // SMTP object, 2013 gets a connector of ours beside its own.
    if (c.version == kExchange2003) {
      EXPECT_EQ(Bindings(directory, c.version), Values{"127.0.0.1:" + port + ":"});
      EXPECT_NE(backup.find("SmartHost=relay.example.test\n"), std::string::npos);
      // Mail for the local domain goes to Exchange where it now listens.
      const ProgramRun run = RunProgram(
          {"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
           "--from", "someone@example.org", "--to", "mary@local.test", "--header",
           "Message-Id: " + NumberedMessageId("exchange", 1), "--timeout", "20"},
          30000);
      ASSERT_NE(run.output.find("<-  250 "), std::string::npos) << run.output << run.errors;
      // Waited for, because the 250 seen by swaks does not tell when the message reaches the sink.
      EXPECT_TRUE(WaitFor([&] { return sink.CountMessageIds().size() == 1; }))
          << program.LogText();
    } else if (c.version == kExchange2010) {
      EXPECT_EQ(Bindings(directory, c.version), Values{"0.0.0.0:" + port});
      EXPECT_EQ(LdifValues(directory.Search(kExchangeConfiguration,
                                            "(cn=Brindlow Outbound Processing)", {"cn"}),
                           "cn"),
                Values{kOwnSendConnector});
    } else {
      EXPECT_EQ(Bindings(directory, c.version), seeded);
      EXPECT_EQ(LdifValues(directory.Search(kExchangeConfiguration, "(cn=Brindlow Inbound)",
                                            {"msExchSmtpReceiveBindings"}),
                           "msExchSmtpReceiveBindings"),
                Values{"127.0.0.1:2500"});
      EXPECT_EQ(LdifValues(directory.Search(ExchangeSmtpDN(c.version), "(objectClass=*)",
                                            {"msExchSmtpReceiveEnabled"}, "base"),
                           "msExchSmtpReceiveEnabled"),
                Values{"FALSE"});
    }

    // Off: Exchange's own settings come back.
    WriteSettings(directory, "exchangeintegration=\r\n");
    // Holds the number of "disabled" lines before the signal. Taken after it, a quick reload could
    // already be counted and the wait would never end well.
    const size_t enabled = program.CountInLog("Exchange integration disabled");
    ASSERT_TRUE(program.Signal(SIGHUP));
    ASSERT_TRUE(WaitFor([&] { return program.CountInLog("Exchange integration disabled") > enabled; }))
        << program.LogText();
    EXPECT_EQ(Bindings(directory, c.version), seeded);
    if (c.version == kExchange2003) {
      EXPECT_EQ(LdifValues(directory.Search(ExchangeSmtpDN(c.version), "(objectClass=*)",
                                            {"msExchSmtpSmartHost"}, "base"),
                           "msExchSmtpSmartHost"),
                Values{"relay.example.test"});
    } else if (c.version == kExchange2013) {
      // The attribute list "1.1" asks LDAP for no attributes, so only the dn lines come back; an
      // empty list means that none of our entries is left.
      EXPECT_EQ(LdifValues(directory.Search(kExchangeConfiguration, "(cn=Brindlow*)", {"1.1"}),
                           "dn"),
                Values{});
    }
  }
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));
}

// The settings leave the integration out, so the change in the directory can come only from the
// admin request.
TEST_F(ExchangeProgramTest, AdminVerbOverDigestWithTheEncryptedPassword) {
  ASSERT_TRUE(program.IsReady());
  ExchangeDirectory directory(kExchange2010);
  ASSERT_TRUE(directory.Start()) << directory.Server().Failure();
  WriteSettings(directory, "");
  // The file is read back and extended, as WriteSettings has no place for the administrator's
  // password.
  std::string text = ReadTestFile(program.Path("brindlowtarlen.cfg"));
  text += "[Administrator]\r\npassword=Adm1n pass\r\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), text));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  // The password sealed with this installation's key, as the admin client sends it.
  SetCipherDataFolder(program.Path("data/").c_str());
  CStr sealed;
  ASSERT_TRUE(ProtectWithInstallationKey(static_cast<int32_t>(std::strlen(kSlapdAdminPassword)),
                                         kSlapdAdminPassword, sealed));
  // Ends the use of the program's key folder, which was needed only to seal the password.
  SetCipherDataFolder(nullptr);
  CStr encoded(sealed.GetTextOrEmpty());
  // Encoded twice: in percent encoding a "+" becomes %2B and then %252B, so after one decoding the
  // value is still encoded once.
  encoded.UrlEncode();
  encoded.UrlEncode();
  // curl gives up after 60 seconds, before RunProgram's limit of 90, so a hanging request still
  // ends with curl's own exit. The admin's DN is percent-encoded because it contains "=" and ",".
  const ProgramRun run = RunProgram(
      {"curl", "-s", "-m", "60", "--digest", "-u", "Administrator:Adm1n pass",
       "http://127.0.0.1:" + std::to_string(program.AdminPort()) +
           "/service?action=EXCHANGEINTEGRATE&admin=cn%3Dadmin%2Cdc%3Dexample%2Cdc%3Dtest"
           "&adminpass=" + encoded.GetTextOrEmpty() + "&exchangeport=2727&instance=-1"},
      90000);
  EXPECT_NE(run.output.find("Success"), std::string::npos) << run.output << program.LogText();
  // The request names no address, so port 2727 is bound on 0.0.0.0.
  EXPECT_EQ(Bindings(directory, kExchange2010), Values{"0.0.0.0:2727"});
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));
}

}  // namespace
