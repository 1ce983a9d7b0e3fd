// The built mail server's certificate verbs over the admin endpoint: an administrator
// lists, disables, enables and deletes the secure component's certificates with curl and
// Digest, and every list is XML that xmllint accepts.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_admin.h"
#include "mailserver/application/testing/xml_xpath.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"

namespace {

// Puts a freshly issued key and certificate into the server's certificate folder, starts the
// server and takes that one entry through listing, disabling, enabling and deletion over HTTP. The
// steps form a table in which each row may change the entry and then lists it, so a row depends on
// the state left by the rows before it and their order matters. The final check looks at the disk,
// where the entry's file must be gone.
TEST(CertificateVerbsProgramTest, AdministratorManagesTheCertificates) {
  const TestPki& pki = GetTestPki();
  ASSERT_TRUE(pki.ok);
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  ScopedTestFolder work;
  const std::string base = work.Join("erin");
  ASSERT_TRUE(RunOpensslCommand("req -newkey rsa:2048 -nodes -subj '/CN=Erin/emailAddress=erin@example.org' -keyout '" +
                                base + ".key' -out '" + base + ".csr'"));
  // The request is signed by the test CA, so the certificate has an issuer other than itself.
  ASSERT_TRUE(RunOpensslCommand("x509 -req -days 2 -in '" + base + ".csr' -CA '" + pki.caCertificate + "' -CAkey '" +
                                pki.caKey + "' -CAcreateserial -out '" + base + ".crt'"));
  std::filesystem::create_directories(program.Path("data/certs/in"));
  // One PEM file holds the private key followed by the certificate. Its name without the extension
  // is the name under which the lists and verbs know the entry, and it is in place before the
  // server starts.
  ASSERT_TRUE(WriteTestFile(program.Path("data/certs/in/priv_erin@example.org.pem"),
                            ReadTestFile(base + ".key") + ReadTestFile(base + ".crt")));
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                            program.AdminSettings() + "[Administrator]\r\npassword=" + kAdminPassword + "\r\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();

  const std::string reply = program.Path("reply.xml");
  // The verbs that change an entry answer an empty body; the lists are checked as XML.
  const auto admin = [&](const std::string& query, bool xml) {
    // Removing the last reply keeps a failed request from passing on the previous list.
    std::remove(reply.c_str());
    // The body goes to the file and only the status code to standard output, so the output can be
    // compared with "200" as a whole.
    const ProgramRun run = RunProgram(
        {"/usr/bin/curl", "-s", "-m", "20", "-o", reply, "-w", "%{http_code}", "--digest", "-u",
         std::string("Administrator:") + kAdminPassword,
         "http://127.0.0.1:" + std::to_string(program.AdminPort()) + "/service?action=" + query});
    EXPECT_EQ(run.output, "200") << query << run.errors;
    if (!xml) return;
    const ProgramRun lint = RunProgram({"/usr/bin/xmllint", "--noout", reply});
    EXPECT_EQ(lint.exitCode, 0) << query << lint.errors << ReadTestFile(reply);
  };
  const std::string erin = "cert[@name='priv_erin@example.org']";
  // In the third row, for example, the entry is disabled and the list of enabled entries no longer
  // shows it; the fourth row changes nothing and finds it as "disabled" under filterstate=all. The
  // %40 is the URL form of the @ in the name.
  struct Step {
    const char* verb;       // with its parameters; null: none
    const char* listQuery;  // the CERTLIST that follows
    const char* state;      // erin's state in that list; "" when not listed
  } steps[] = {
      {nullptr, "", "enabled"},
      {nullptr, "&filtertype=public", ""},
      {"SECURECERTDISABLE&cert=priv_erin%40example.org", "&filterstate=enabled", ""},
      {nullptr, "&filterstate=all", "disabled"},
      {"SECURECERTENABLE&cert=priv_erin%40example.org", "&filterstate=enabled", "enabled"},
      {"SECURECERTDEL&cert=priv_erin%40example.org", "", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.verb != nullptr ? step.verb : "") + step.listQuery);
    if (step.verb != nullptr) admin(step.verb, false);
    admin(std::string("SECURECERTLIST") + step.listQuery, true);
    EXPECT_EQ(XPath(reply, erin + "/@state"), step.state) << ReadTestFile(reply);
    // An entry that is not listed has no uid either, so an empty state expects an empty uid.
    EXPECT_EQ(XPath(reply, erin + "/@uid"), *step.state != 0 ? "erin@example.org" : "");
  }
  // Deletion must remove the file itself, not just the entry in the list.
  EXPECT_FALSE(program.Exists("data/certs/in/priv_erin@example.org.pem"));
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));
}

}  // namespace
