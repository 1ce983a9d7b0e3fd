// The Exchange integration of the application in the test process, against a real slapd
// that holds an Exchange 2003, 2010 or 2013 organisation: integrate, integrate again,
// undo; the backup file; the failures the procedure reports; EXCHANGEINTEGRATE with the
// password encrypted as the admin client sends it; a child integrating in a loop killed
// 20 times leaves its backup whole or absent. What changed is read with ldapsearch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <random>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/app_in_test_folder.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/base/ciphers/rsa_pair_cipher.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/platform/file_system.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/users/testing/exchange_directory.h"
#include "shared/users/user_database.h"
#include "shared/web/admin/service_reply.h"
#include "shared/web/http/http_request.h"

namespace {

using Values = std::vector<std::string>;

std::string ReadBackup() {
  std::string text;
  if (!FsReadSmallFile(kExchangeBackupFile, 65536, &text)) return "";
  return text;
}

std::string BackupLine(const std::string& backup, const std::string& key) {
  const size_t at = backup.find("\n" + key);
  const size_t start = backup.rfind(key, 0) == 0 ? 0 : (at == std::string::npos ? at : at + 1);
  if (start == std::string::npos) return "<none>";
  // Without a closing newline end is npos; the length is then far too large and substr cuts it to
  // the rest of the text.
  const size_t end = backup.find('\n', start);
  return backup.substr(start + key.size(), end - start - key.size());
}

// Fixture that drives the application object inside the test process. Integrate and Unintegrate
// share errorText and logText, so a test has to look at them before its next call.
class MailServerExchangeTest : public AppInTestFolder {
 protected:
  void SetUp() override {
    AppInTestFolder::SetUp();
    // The base class has to run first, as it provides app. The directory is then reached with
    // StartTLS, checked against the test CA.
    app->GetUserDatabase()->SetLDAPTransport(kLDAPStartTLS, GetTestPki().caCertificate.c_str());
  }
  // Integrates with the right password and fixed instances; 0 means success. Both texts are
  // emptied first, so that a step found in logText belongs to this run and its absence means
  // something.
  int32_t Integrate(ExchangeDirectory& directory, const char* ip, int32_t port,
                    const char* smartHost) {
    errorText.Empty();
    logText.Empty();
    return app->ExchangeIntegrate(1, directory.Machine().c_str(), kSlapdAdminDN,
                                  kSlapdAdminPassword, -1, 1, ip, port, smartHost, errorText,
                                  logText);
  }
  // ExchangeUnintegrate takes no login, so the credentials are handed over beforehand through
  // SetExchangeParameters. Without that the unforced call, with 0 as its first argument, returns 0
  // and does nothing. Here logText is not emptied.
  int32_t Unintegrate(ExchangeDirectory& directory) {
    errorText.Empty();
    app->SetExchangeParameters(true, kSlapdAdminDN, kSlapdAdminPassword, -1, 1);
    return app->ExchangeUnintegrate(0, directory.Machine().c_str(), errorText, logText);
  }

  CStr errorText;
  CStr logText;
};

// Each version goes through the same course: integrate, check directory and backup, integrate
// again, undo, compare with what was seeded.
TEST_F(MailServerExchangeTest, IntegrationIsAppliedCheckedKeptAndUndonePerVersion) {
  struct Case {
    int version;
    const char* ip;
    Values bindings;  // after the integration
    const char* smartHost;  // as Exchange keeps it after the integration
    const char* backupBindings;
    const char* backupSmartHost;
  } cases[] = {
      {kExchange2003, "127.0.0.1", {"127.0.0.1:2525:"}, "127.0.0.1", "0.0.0.0:25:",
       "relay.example.test"},
      {kExchange2010, nullptr, {"0.0.0.0:2525"}, "[127.0.0.1]", "0.0.0.0:25,[::]:25", ""},
      // 2013 keeps its bindings: nothing of them is read or backed up.
      {kExchange2013, nullptr, {"0.0.0.0:25", "[::]:25"}, "[127.0.0.1]", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ExchangeNames(c.version).server);
    // An integration keeps a backup that it finds, so the previous version's file has to go first.
    FsRemoveFile(kExchangeBackupFile);
    ExchangeDirectory directory(c.version);
    ASSERT_TRUE(directory.Start()) << directory.Server().Failure();
    const Values seeded = LdifValues(
        directory.Search(ExchangeSmtpDN(c.version), "(objectClass=*)", {ExchangeBindingsAttribute(c.version)}, "base"),
        ExchangeBindingsAttribute(c.version));

    ASSERT_EQ(Integrate(directory, c.ip, 2525, "127.0.0.1"), 0)
        << errorText.GetTextOrEmpty() << "\n" << logText.GetTextOrEmpty();
    EXPECT_STREQ(errorText.GetTextOrEmpty(), "");
    const std::string backup = ReadBackup();
    EXPECT_EQ(BackupLine(backup, "Version="), ExchangeNames(c.version).serial) << backup;
    EXPECT_EQ(BackupLine(backup, "Bindings="), c.backupBindings);
    EXPECT_EQ(BackupLine(backup, "SmartHost="), c.backupSmartHost);
    // The time differs from run to run, so only the presence of the line is checked.
    EXPECT_NE(BackupLine(backup, "DateUTC="), "<none>");
    EXPECT_EQ(LdifValues(directory.Search(ExchangeSmtpDN(c.version), "(objectClass=*)",
                                          {ExchangeBindingsAttribute(c.version)}, "base"),
                         ExchangeBindingsAttribute(c.version)),
              c.bindings);
    // 2003 keeps the smart host on the SMTP object itself; for the later versions it sits on the
    // send connector that the integration adds.
    const std::string sendSide =
        c.version == kExchange2003
            ? directory.Search(ExchangeSmtpDN(c.version), "(objectClass=*)", {"msExchSmtpSmartHost"}, "base")
            : directory.Search(kExchangeConfiguration, "(cn=Brindlow Outbound Processing)",
                               {"msExchSmtpSmartHost"});
    EXPECT_EQ(LdifValues(sendSide, "msExchSmtpSmartHost"), Values{c.smartHost});
    if (c.version == kExchange2013) {
      EXPECT_NE(logText.Find("ExchangeCreateRecvConnector\n"), nullptr);
      // Returns the list of values instead of a flag, so a connector that does not exist gives an
      // empty list and fails against both TRUE and FALSE.
      auto enabled = [&](const char* name) {
        const std::string filter = std::string("(cn=") + name + ")";
        return LdifValues(directory.Search(kExchangeConfiguration, filter.c_str(),
                                           {"msExchSmtpReceiveEnabled"}),
                          "msExchSmtpReceiveEnabled");
      };
      EXPECT_EQ(enabled("Brindlow Inbound"), Values{"TRUE"});
      // The new connector's port is 2500 although the call asked for 2525.
      EXPECT_EQ(LdifValues(directory.Search(kExchangeConfiguration, "(cn=Brindlow Inbound)",
                                            {"msExchSmtpReceiveBindings"}),
                           "msExchSmtpReceiveBindings"),
                Values{"127.0.0.1:2500"});
      // Both of Exchange's own receive connectors are off while ours is on; the undo has to switch
      // both on again.
      EXPECT_EQ(enabled("Default SRV13"), Values{"FALSE"});
      EXPECT_EQ(enabled("Default Frontend SRV13"), Values{"FALSE"});
    }

    // Again: nothing to change (2013 applies its changes again); the backup stays.
    ASSERT_EQ(Integrate(directory, c.ip, 2525, "127.0.0.1"), 0) << errorText.GetTextOrEmpty();
    // The text is equal down to its DateUTC line, so the file still describes the time before the
    // first integration. Rewritten now, it would hold our own bindings and the undo would restore
    // those.
    EXPECT_EQ(ReadBackup(), backup);
    // Integrate emptied logText, so the missing step shows that this second run had nothing to
    // write.
    if (c.version != kExchange2013) {
      EXPECT_EQ(logText.Find("ExchangeMakeChanges"), nullptr);
    }

    ASSERT_EQ(Unintegrate(directory), 0) << errorText.GetTextOrEmpty() << logText.GetTextOrEmpty();
    EXPECT_EQ(LdifValues(directory.Search(ExchangeSmtpDN(c.version), "(objectClass=*)",
                                          {ExchangeBindingsAttribute(c.version)}, "base"),
                         ExchangeBindingsAttribute(c.version)),
              seeded);
    if (c.version == kExchange2003) {
      EXPECT_EQ(LdifValues(directory.Search(ExchangeSmtpDN(c.version), "(objectClass=*)",
                                            {"msExchSmtpSmartHost"}, "base"),
                           "msExchSmtpSmartHost"),
                Values{"relay.example.test"});
    } else if (c.version == kExchange2010) {
      // Ours stays, switched off: Exchange sends as it did before.
      EXPECT_EQ(LdifValues(directory.Search(kExchangeConfiguration,
                                            "(cn=Brindlow Outbound Processing)",
                                            {"msExchSmtpSendEnabled"}),
                           "msExchSmtpSendEnabled"),
                Values{"FALSE"});
    } else {
      const std::string everything =
          directory.Search(kExchangeConfiguration, "(cn=Brindlow*)", {"1.1"});
      // Only dn lines are asked for with "1.1"; none may remain, neither a send nor a receive
      // connector of ours.
      EXPECT_EQ(LdifValues(everything, "dn"), Values{}) << everything;
      // Two values also prove that exactly the two seeded connectors are left. The parentheses
      // keep the macro from splitting its arguments at the comma inside the braces.
      EXPECT_EQ(LdifValues(directory.Search(kExchangeConfiguration,
                                            "(objectClass=msExchSmtpReceiveConnector)",
                                            {"msExchSmtpReceiveEnabled"}),
                           "msExchSmtpReceiveEnabled"),
                (Values{"TRUE", "TRUE"}));
      // The step's text is compared as it is logged: the name twice in a row and one newline
      // behind it.
      EXPECT_NE(logText.Find("ExchangeDeleteSendConnectorExchangeDeleteSendConnector\n"), nullptr)
          << logText.GetTextOrEmpty();
    }
  }
}

// Goes through refusals that depend on each other's leftovers, so the order of the blocks matters:
// the backup file and the directory's bindings carry over from one to the next.
TEST_F(MailServerExchangeTest, FailuresAndTheirTexts) {
  ExchangeDirectory directory(kExchange2003);
  ASSERT_TRUE(directory.Start()) << directory.Server().Failure();
  // Not integrated and not forced: nothing happens.
  logText.AssignCString("as it was");
  // No credentials have been set yet, and the first argument is 0. The marker text in logText
  // proves that the call returned before logging a step.
  EXPECT_EQ(app->ExchangeUnintegrate(0, directory.Machine().c_str(), errorText, logText), 0);
  EXPECT_STREQ(logText.GetTextOrEmpty(), "as it was");
  // Refused because of the 0 in front: the same values with a 1 succeed further down, where
  // Integrate is called with port 25.
  EXPECT_EQ(app->ExchangeIntegrate(0, directory.Machine().c_str(), kSlapdAdminDN,
                                   kSlapdAdminPassword, -1, 1, nullptr, 25, nullptr, errorText,
                                   logText),
            kServiceResultInternal);

  // The cases tell apart a missing file, a file with nothing but line ends, settings without a
  // version, and a version line with an empty value, which counts as no version.
  struct BackupCase {
    const char* content;  // null: no backup
    const char* error;
  } backups[] = {
      {nullptr, "Backup of Exchange settings ./exchangesettings.cfg not found"},
      {"\r\n\n", "Couldn't find settings in ./exchangesettings.cfg"},
      {"DateUTC=1\nBindings=0.0.0.0:25:\n", "Couldn't find version string in ./exchangesettings.cfg"},
      {"Version=\n", "Couldn't find version string in ./exchangesettings.cfg"},
  };
  for (const BackupCase& c : backups) {
    FsRemoveFile(kExchangeBackupFile);
    if (c.content != nullptr) {
      // The stream lives only in this block, so the content is written out before Unintegrate
      // reads the file. Binary mode keeps the line ends exactly as given.
      FsScopedStream file(FsOpenStream(kExchangeBackupFile, "wb"));
      std::fwrite(c.content, 1, std::strlen(c.content), file.get());
    }
    EXPECT_EQ(Unintegrate(directory), kServiceResultInternal);
    EXPECT_STREQ(errorText.GetTextOrEmpty(), c.error);
  }

  // A null address with port 25: the binding ":25", written as IIS writes it.
  FsRemoveFile(kExchangeBackupFile);
  ASSERT_EQ(Integrate(directory, nullptr, 25, nullptr), 0) << errorText.GetTextOrEmpty();
  EXPECT_EQ(LdifValues(directory.Search(ExchangeSmtpDN(kExchange2003), "(objectClass=*)",
                                        {"msExchServerBindings"}, "base"),
                       "msExchServerBindings"),
            Values{":25:"});
  // An earlier backup is kept: the oldest settings come back.
  ASSERT_EQ(Integrate(directory, "127.0.0.1", 2600, nullptr), 0) << errorText.GetTextOrEmpty();
  EXPECT_EQ(BackupLine(ReadBackup(), "Bindings="), "0.0.0.0:25:");
  ASSERT_EQ(Unintegrate(directory), 0) << errorText.GetTextOrEmpty();
  EXPECT_EQ(LdifValues(directory.Search(ExchangeSmtpDN(kExchange2003), "(objectClass=*)",
                                        {"msExchServerBindings"}, "base"),
                       "msExchServerBindings"),
            Values{"0.0.0.0:25:"});

  // "<gethostname>" is this machine's address (or localhost).
  ASSERT_EQ(Integrate(directory, nullptr, 2500, "<gethostname>"), 0) << errorText.GetTextOrEmpty();
  const Values host = LdifValues(
      directory.Search(ExchangeSmtpDN(kExchange2003), "(objectClass=*)", {"msExchSmtpSmartHost"}, "base"),
      "msExchSmtpSmartHost");
  // Stops the test before host[0] is read from an empty list.
  ASSERT_EQ(host.size(), 1u);
  // The address differs between machines, so the test asks only that the placeholder was replaced
  // by something.
  EXPECT_NE(host[0], "<gethostname>");
  EXPECT_FALSE(host[0].empty());

  // A version the integration does not know.
  ExchangeDirectory old(kExchange2003);
  // A second directory beside the first, so that the altered version does not disturb the checks
  // that follow on the original one.
  ASSERT_TRUE(old.Start()) << old.Server().Failure();
  ASSERT_EQ(RunProgram({"/usr/bin/ldapmodify", "-x", "-H",
                        "ldap://127.0.0.1:" + std::to_string(old.Server().Port()), "-D",
                        kSlapdAdminDN, "-w", kSlapdAdminPassword, "-f",
                        [&] {
                          // The lambda writes the change and returns the file's name. Its stream
                          // is closed on return, before RunProgram starts ldapmodify, which
                          // therefore reads a complete file.
                          const std::string file = root.Join("version.ldif");
                          FsScopedStream out(FsOpenStream(file.c_str(), "wb"));
                          const std::string change = "dn: " + ExchangeServerDN(kExchange2003) +
                                                     "\nchangetype: modify\nreplace: serialNumber\n"
                                                     "serialNumber: Version 5.5 (Build 2653.23)\n";
                          std::fwrite(change.data(), 1, change.size(), out.get());
                          return file;
                        }()})
                .exitCode,
            0);
  EXPECT_EQ(Integrate(old, nullptr, 2500, nullptr), kServiceResultInternal);
  // The message quotes the serial number as the directory holds it, which ties the refusal to the
  // change made above.
  EXPECT_STREQ(errorText.GetTextOrEmpty(),
               "Can only integrate with Exchange 2000-2010 or SBS, your version (Version 5.5 (Build "
               "2653.23))");
  // A wrong password: the directory's refusal, no change.
  EXPECT_EQ(app->ExchangeIntegrate(1, directory.Machine().c_str(), kSlapdAdminDN, "wrong", -1, 1,
                                   nullptr, 2500, nullptr, errorText, logText),
            kServiceResultInternal);
  // Integrate would send the right password, hence the direct call above. The code is the Windows
  // form of a failed logon: 0x8007 marks a Win32 error and 0x052e is 1326.
  EXPECT_STREQ(errorText.GetTextOrEmpty(),
               "Failed to open RootDSE (Invalid login username or password 0x8007052e)");
}

// Calls the handler in this process, without a listener or a login; the counterpart with curl and
// Digest is in the program test.
TEST_F(MailServerExchangeTest, AdminVerbIntegratesWithTheEncryptedPassword) {
  ExchangeDirectory directory(kExchange2010);
  ASSERT_TRUE(directory.Start()) << directory.Server().Failure();
  // The directory of the user import is Exchange's.
  app->GetUserDatabase()->SetADImportSource("", directory.Machine().c_str(), 0, "", "");
  CStr sealed;
  ASSERT_TRUE(ProtectWithInstallationKey(static_cast<int32_t>(std::strlen(kSlapdAdminPassword)),
                                         kSlapdAdminPassword, sealed));
  CStr encoded(sealed.GetTextOrEmpty());
  // Encoded twice, as in the request over the wire, so that one decoding by the request parser
  // leaves a value that is still encoded once.
  encoded.UrlEncode();
  encoded.UrlEncode();
  // The parameters travel in the query of a POST with an empty body. The admin's DN is left
  // unencoded here, so its value contains "=" signs of its own.
  const std::string raw = std::string("POST /service?action=EXCHANGEINTEGRATE&admin=") +
                          "cn=admin,dc=example,dc=test&adminpass=" + encoded.GetTextOrEmpty() +
                          "&exchangeport=2626&instance=-1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Length: 0\r\n\r\n";
  CStr requestText;
  requestText.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
  CHTTPRequest request;
  request.Load(0, "127.0.0.1", static_cast<int32_t>(raw.size()), &requestText, nullptr);
  CServiceReply reply;
  // The verb is passed as an argument in lower case; the handler takes the other values from the
  // request.
  EXPECT_EQ(app->HandleUserCommand("exchangeintegrate", 1, &request, reply), 0);
  EXPECT_STREQ(reply.text.GetTextOrEmpty(), "Success");
  EXPECT_EQ(LdifValues(directory.Search(ExchangeSmtpDN(kExchange2010), "(objectClass=*)",
                                        {"msExchSmtpReceiveBindings"}, "base"),
                       "msExchSmtpReceiveBindings"),
            Values{"0.0.0.0:2626"});
}

}  // namespace

namespace {

constexpr int kKillRounds = 20;

// The child's loop: integrate, undo, forget the backup, again; it never returns.
[[noreturn]] void IntegrateForever(const std::string& folder, const std::string& machine) {
  // The backup's path is relative, so the child must change folder before it creates the
  // application. _exit leaves without running the exit handlers copied from the parent, and the
  // codes 2 and 3 tell in the failure text which step stopped the child.
  if (chdir(folder.c_str()) != 0) _exit(2);
  CMailServerApp app;
  app.ResetLog();
  app.CreateComponents();
  if (app.GetUserDatabase() == nullptr) _exit(3);
  app.GetUserDatabase()->SetLDAPTransport(kLDAPStartTLS, GetTestPki().caCertificate.c_str());
  // Once is enough: the credentials stay with the application, and the undo in the loop uses them.
  app.SetExchangeParameters(true, kSlapdAdminDN, kSlapdAdminPassword, -1, 1);
  // The port rises with each pass, 3000, 3001 and so on, so no integration finds its own values
  // already in place.
  for (int port = 3000;; port++) {
    CStr errorText;
    CStr logText;
    app.ExchangeIntegrate(1, machine.c_str(), kSlapdAdminDN, kSlapdAdminPassword, -1, 1,
                          "127.0.0.1", port, "127.0.0.1", errorText, logText);
    // Has to come before the backup is removed, since the undo takes the old settings from that
    // file.
    app.ExchangeUnintegrate(1, machine.c_str(), errorText, logText);
    // A backup that is found would be kept. Removing it makes each pass write a new one, which
    // gives the kill a write to fall into.
    FsRemoveFile(kExchangeBackupFile);
  }
}

// The parent owns the folder and the directory, which outlive the children. Each round forks a new
// child, kills it and examines the file it left behind.
TEST(MailServerExchangeKill, ABackupIsWholeOrAbsentAfterSigkill) {
  ScopedCipherDataFolder keys;
  ScopedTestFolder folder;
  ExchangeDirectory directory(kExchange2003);
  ASSERT_TRUE(directory.Start()) << directory.Server().Failure();
  std::mt19937 random(std::random_device{}());
  const std::string backupPath = folder.Join("exchangesettings.cfg");
  int seen = 0;
  for (int round = 0; round < kKillRounds; round++) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) IntegrateForever(folder.Path(), directory.Machine());
    // The kill falls at a random point of the loop once the child has reached it: on a
    // loaded machine its first directory session alone can outlast a fixed delay.
    FileStatus first;
    WaitFor([&] { return FsStat(backupPath.c_str(), &first) == FsError::kNone; });
    // Adds 0 to 399 milliseconds, so that the rounds stop the loop at different steps.
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    // Reaps the child, so it is certainly gone before its file is read and no zombie is left
    // behind.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that ended by itself, for example with code 2 or 3, never ran the loop up to the
    // kill and proves nothing about the backup.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " exit " << WEXITSTATUS(status);
    std::string text;
    FileStatus record;
    // No file is a permitted outcome: the kill came before the backup was written or after it was
    // removed.
    if (FsStat(backupPath.c_str(), &record) != FsError::kNone) continue;
    ASSERT_TRUE(FsReadSmallFile(backupPath.c_str(), 65536, &text));
    seen++;
    EXPECT_EQ(BackupLine(text, "Version="), ExchangeNames(kExchange2003).serial)
        << "round " << round << ":\n" << text;
    // The value itself is not compared. A killed child can leave the directory integrated, and the
    // next one then saves those bindings instead of the seeded ones.
    EXPECT_NE(BackupLine(text, "Bindings="), "<none>") << text;
    // A file cut off within a line would lack the final newline.
    EXPECT_EQ(text.back(), '\n');
  }
  // Most kills fall while a backup is there.
  EXPECT_GT(seen, 0);
}

}  // namespace
