// The mail server's spam tools run as the built program. "-dnsblupdate" against a real
// Dovecot with a certificate of the test PKI: over implicit TLS and over STARTTLS the
// samples arrive, become the IP and domain lists and are gone from the server and the
// disk; a server whose certificate the given CA did not sign, a password on the command
// line and a missing host leave the samples where they are. "-testspamshapetext" builds
// the shape agents in the program folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/retrieval/testing/dovecot_server.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"

namespace {

std::string Sample(const char* ip, const char* link) {
  return std::string("From: a@spam.example\r\nTo: b@site.example\r\nSubject: offer\r\nX-Originating-IP: ") + ip +
         "\r\n\r\nSee " + link + " now\r\n";
}

class MailServerSpamTools : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GetTestPki().ok);
    DovecotOptions options;
    options.tls = true;
    ASSERT_TRUE(server.Start(options)) << server.Failure();
    server.Doveadm("mailbox create -u alice 'Spam/sub'");
    WriteTestFile(passwordFile, std::string(server.Password()) + "\n");
    // A CA that signed nothing the server shows.
    ASSERT_TRUE(RunOpensslCommand("req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=Other -keyout '" +
                                  folder.Join("other.key") + "' -out '" + otherCa + "'"));
  }

  void SaveSamples() {
    server.Save("Spam/sub", Sample("[203.0.113.5]", "http://www.cheap-pills.biz/buy"));
    server.Save("Spam/sub", Sample("198.51.100.9", "http://deals.example.org/x"));
  }

  size_t SamplesOnServer() {
    const std::string listed = server.Doveadm("search -u alice mailbox 'Spam/sub' all");
    size_t lines = 0;
    for (char c : listed) lines += c == '\n' ? 1 : 0;
    return lines;
  }

  std::vector<std::string> Update(const std::vector<std::string>& extra, const std::string& ca,
                                  bool startTls = false) {
    std::vector<std::string> options = {"-dnsblupdate", "-host", server.Address(), "-port",
                                        std::to_string(startTls ? server.Port() : server.TlsPort()),
                                        "-cafile", ca};
    if (startTls) options.push_back("-starttls");
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
  }

  DovecotServer server;
  ScopedTestFolder folder;
  const std::string passwordFile = folder.Join("password");
  const std::string otherCa = folder.Join("other.pem");
  const std::string output = folder.Join("samples");
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
};

TEST_F(MailServerSpamTools, DnsblUpdateFetchesOverVerifiedTlsOnly) {
  const std::string ca = GetTestPki().caCertificate;
  const std::vector<std::string> normal = {"-passwordfile", passwordFile, "alice", "sub", output};
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool succeeds;
    const char* says;
  };
  const Case cases[] = {
      {"a certificate of another CA", Update(normal, otherCa), false, "TLS certificate"},
      {"a password on the command line", Update({"alice", server.Password(), "sub", output}, ca), false,
       "no password on the command line"},
      {"no host", {"-dnsblupdate", "-passwordfile", passwordFile, "alice", "sub", output}, false, "-host <host>"},
      {"implicit TLS", Update(normal, ca), true, "Lists updated"},
      {"STARTTLS", Update(normal, ca, true), true, "Lists updated"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    std::filesystem::remove(output + ".ip.dat");
    std::filesystem::remove(output + ".url.dat");
    if (SamplesOnServer() == 0) SaveSamples();
    std::filesystem::remove(program.Path("console.txt"));
    const ChildExit run = program.RunToEnd(60000, item.options);
    const std::string console = program.Output();
    ASSERT_TRUE(run.exited) << console;
    EXPECT_EQ(run.code, item.succeeds ? 0 : 1) << console;
    EXPECT_NE(console.find(item.says), std::string::npos) << console;
    EXPECT_FALSE(std::filesystem::exists(output)) << console;
    if (item.succeeds) {
      EXPECT_EQ(SamplesOnServer(), 0u);
      EXPECT_EQ(ReadTestFile(output + ".ip.dat"), "203.0.113.5\r\n198.51.100.9\r\n");
      EXPECT_EQ(ReadTestFile(output + ".url.dat"), "cheap-pills.biz\r\nexample.org\r\n");
    } else {
      EXPECT_EQ(SamplesOnServer(), 2u);
      EXPECT_EQ(ReadTestFile(output + ".ip.dat"), "");
    }
  }
  // The password never reached the log or the console.
  EXPECT_EQ(ReadTestFile(program.Path("logs/spamdownload.log")).find("secret"), std::string::npos);
}

TEST_F(MailServerSpamTools, DnsblUpdateLeavesAFolderThatHoldsOtherFiles) {
  SaveSamples();
  std::filesystem::create_directories(output);
  WriteTestFile(output + "/keep.txt", "mine");
  const ChildExit run =
      program.RunToEnd(60000, Update({"-passwordfile", passwordFile, "alice", "sub", output}, GetTestPki().caCertificate));
  EXPECT_TRUE(run.exited && run.code == 1) << program.Output();
  EXPECT_EQ(ReadTestFile(output + "/keep.txt"), "mine");
  EXPECT_EQ(SamplesOnServer(), 2u);
}

TEST(MailServerSpamShapeText, BuildsTheShapeAgentsInTheProgramFolder) {
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  // One record of one line length: "EML", the count 1 and the length 40, little-endian.
  const std::string record("EML\x01\x00\x00\x00\x28\x00\x00\x00", 11);
  WriteTestFile(program.Path("spamshapetext.dat"), record + record);
  WriteTestFile(program.Path("nonspamshapetext.dat"), record);
  const ChildExit run = program.RunToEnd(30000, {"-testspamshapetext"});
  EXPECT_TRUE(run.exited && run.code == 0) << program.Output();
  EXPECT_NE(program.Output().find("spamshapetext.dat: 2 records"), std::string::npos) << program.Output();
  EXPECT_NE(program.Output().find("nonspamshapetext.dat: 1 records"), std::string::npos) << program.Output();
  EXPECT_TRUE(program.Exists("spamshapetext.dat.qzml"));
  EXPECT_TRUE(program.Exists("nonspamshapetext.dat.qzml.txt"));
}

}  // namespace
