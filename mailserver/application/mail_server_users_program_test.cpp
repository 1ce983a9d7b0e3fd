// The built mail server's users administered the way administrators do it: curl with
// Digest against "/service?action=USER...", and the program's own admin client
// ("brindlowtarlen -action..."), which must print what curl receives (USERMAILSHOT,
// which sends nothing, fails in both in words); every listing parses with xmllint, and
// no clear password reaches a reply or a log. The users an older installation left in
// its legacy user store are there at the first start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_admin.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/users/legacy/legacy_user_store.h"

namespace {

// Runs the built mail server as a separate process and administers its users over HTTP with curl
// and through the program's own command-line client, comparing the two. A test first prepares
// files in the program's folder and then calls Start, which writes the configuration and waits for
// the log to show the start. Admin sends one action with curl and gives back status and body,
// while Tool gives back what the client prints for the same action. Both tests end with the STOP
// action and wait for the exit before they search the files the program left for clear passwords.
class MailServerUsersProgramTest : public ::testing::Test {
 protected:
  void Start() {
    ASSERT_TRUE(program.IsReady());
    const std::string settings =
        program.AdminSettings() + "[Administrator]\npassword=" + kAdminPassword + "\n";
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  }

  // One curl request with Digest; the body, when given, is posted as it stands.
  AdminReply Admin(const std::string& action, const std::string& body = "") {
    // Every request uses the same two files, so the old reply is removed first: a curl run that
    // receives nothing must not leave an earlier answer to be read as its own.
    const std::string replyFile = program.Path("reply.txt");
    const std::string bodyFile = program.Path("body.txt");
    std::remove(replyFile.c_str());
    std::string options = std::string("--digest -u Administrator:") + kAdminPassword;
    if (!body.empty()) {
      // The body goes through a file because --data-binary posts it byte for byte. Line ends and
      // the single byte 0xF6 arrive unchanged, and nothing in the body needs quoting for the
      // shell.
      EXPECT_TRUE(WriteTestFile(bodyFile, body));
      options += " --data-binary @'" + bodyFile + "'";
    }
    AdminReply reply;
    // With -o the body goes to the file, so standard output holds only the code from -w, such as
    // "200". When no answer comes, curl writes 000 and the status becomes 0.
    reply.status = std::atoi(RunCommand("curl -s -m 20 -o '" + replyFile + "' -w '%{http_code}' " +
                                        options + " 'http://127.0.0.1:" +
                                        std::to_string(program.AdminPort()) + "/service?action=" +
                                        action + "'")
                                 .c_str());
    reply.body = ReadTestFile(replyFile);
    return reply;
  }

  // What the program's admin client prints on standard output for the action.
  std::string Tool(const std::string& action, const std::string& params = "") {
    // The single quotes around the parameters keep the shell from reading "&" as its own operator.
    // Standard error is dropped, so the text can be compared exactly with a reply body.
    std::string command = "'" + program.Path(program.Name()) + "' -action" + action +
                          " -password" + kAdminPassword;
    if (!params.empty()) command += " -params '" + params + "'";
    return RunCommand(command + " 2>/dev/null");
  }

  // With --noout xmllint prints nothing for a well-formed file, and "echo parsed" runs only after
  // exit status 0. Since standard error is merged in, even a warning makes the comparison false.
  bool ParsesAsXml(const std::string& text) {
    const std::string file = program.Path("listing.xml");
    return WriteTestFile(file, text) &&
           RunCommand("xmllint --noout '" + file + "' 2>&1 && echo parsed") == "parsed\n";
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
};

TEST_F(MailServerUsersProgramTest, CurlAndTheAdminClientManageUsers) {
  Start();
  // The values are chosen for the listing below: "&", "<" and ">" need escaping, and 0xF6 is a
  // byte outside ASCII (246 in decimal, hence "&#246;").
  AdminReply reply = Admin("USERADD&u=ann", "u=ann\np=Ann-Secret-1\ne=ann@example.test\n"
                                       "alias=a.nn@example.test\ndept=R&D <north>\ncity=K\xf6ln");
  EXPECT_EQ(reply.status, 200) << reply.body;
  reply = Admin("USERADD&u=ann", "u=ann\np=x");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "User 'ann' already exists");

  const std::string csv = program.Path("users.csv");
  ASSERT_TRUE(WriteTestFile(csv, "bob,Bob-Secret-2,bob@example.test,Bob\r\n"));
  // Here only the path is sent, and the program reads the CSV file itself; the next import has no
  // file parameter and posts the rows as the body. The source name is accepted in either case.
  reply = Admin("USERIMPORT&src=CSV&file=" + csv);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "Added 1, Updated 0, Deleted 0");
  reply = Admin("USERIMPORT&src=csv", "cat,Cat-Secret-3,cat@example.test,Cat\r\n");
  EXPECT_EQ(reply.body, "Added 1, Updated 0, Deleted 0");
  EXPECT_EQ(Admin("USERIMPORT&src=floppy").status, 400);

  // Each listing: curl and the admin client see the same text, and it is XML.
  for (const std::string action :
       {"USERGETLIST", "LISTGET&store=users", "USERGETEMAILLIST", "USERGET&u=ann"}) {
    SCOPED_TRACE(action);
    reply = Admin(action);
    EXPECT_EQ(reply.status, 200);
    // Splits at the first "&", because the client takes verb and parameters apart:
    // "LISTGET&store=users" becomes "LISTGET" and "store=users". Without "&", substr up to npos
    // keeps the whole action and the parameters stay empty.
    const size_t query = action.find('&');
    const std::string verb = action.substr(0, query);
    const std::string params = query == std::string::npos ? "" : action.substr(query + 1);
    // The client ends its output with one line feed that the HTTP body does not have.
    EXPECT_EQ(Tool(verb, params), reply.body + "\n");
    EXPECT_TRUE(ParsesAsXml(reply.body)) << reply.body;
    // Each password stored so far contains "Secret", so one search covers the three users.
    EXPECT_EQ(reply.body.find("Secret"), std::string::npos) << reply.body;
  }
  reply = Admin("USERGETLIST");
  EXPECT_NE(reply.body.find("<dept>R&amp;D &lt;north&gt;</dept>\r\n<city>K&#246;ln</city>\r\n"),
            std::string::npos)
      << reply.body;
  for (const char* name : {"ann", "bob", "cat"}) {
    EXPECT_NE(reply.body.find(std::string("<username>") + name + "</username>"), std::string::npos);
  }
  EXPECT_NE(Admin("USERGETEMAILLIST").body.find("a.nn@example.test;"), std::string::npos);
  // The store name is matched with its case: "users" was answered above, "Users" is not.
  EXPECT_EQ(Admin("LISTGET&store=Users").status, 501);

  // Deleted, not found, brought back by USERSET, a new password from the admin client.
  EXPECT_EQ(Admin("USERDELETE", "ann\r\nnobody\r\n").status, 404);
  // The 404 before this was for "nobody"; ann, named in the same request, was deleted all the
  // same.
  EXPECT_EQ(Admin("USERGET&u=ann").status, 404);
  // USERSET on a name that no longer exists creates the user.
  EXPECT_EQ(Admin("USERSET&u=ann", "u=ann\ne=ann@example.test").status, 200);
  EXPECT_EQ(Admin("USERGET&u=ann").status, 200);
  EXPECT_EQ(Tool("USERSETPASS", "u=ann&p=Tool-Secret-4"), "\n");
  // No mail shot goes to the users, and neither curl nor the admin client is told it did.
  reply = Admin("USERMAILSHOT&sender=a@example.test&subject=Hi&content=x");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, kUserMailshotNotAvailable);
  // Run directly and not with Tool, because the exit status and standard error are needed here
  // too.
  const ProgramRun mailshot =
      RunProgram({program.Path(program.Name()), "-actionUSERMAILSHOT", std::string("-password") + kAdminPassword,
                  "-params", "sender=a@example.test&subject=Hi&content=x"},
                 60000);
  EXPECT_EQ(mailshot.exitCode, 1);
  EXPECT_EQ(mailshot.output, "");
  EXPECT_NE(mailshot.errors.find(std::string("\n") + kUserMailshotNotAvailable + "\n"), std::string::npos)
      << mailshot.errors;

  // The logs are read only after the process has ended, when it writes no more to them.
  EXPECT_EQ(Admin("STOP").status, 200);
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, 20000));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(program.Path("logs"))) {
    const std::string log = ReadTestFile(entry.path().string());
    for (const char* secret : {"Secret", kAdminPassword}) {
      EXPECT_EQ(log.find(secret), std::string::npos) << entry.path() << ":\n" << log;
    }
  }
}

TEST_F(MailServerUsersProgramTest, TheUsersOfAnOlderInstallationAreKept) {
  std::filesystem::create_directories(program.Path("data/users"));
  {
    // The inner block ends the life of the legacy store object before the program starts on the
    // same folder.
    CLegacyUserStore legacy;
    ASSERT_EQ(legacy.Open(program.Path("data/users").c_str(), "email", true), 0);
    // Three cases: a clear password with an alias, a password value already in "$ldap$" form, and
    // a user marked deleted, who must not show up in the listing.
    for (const char* text : {"u=ann\np=Legacy-Secret-1\ne=ann@example.test\nalias=a.nn@example.test",
                             "u=bob\np=$ldap$(Ab12Cd)\ne=bob@example.test\ndept=Sales",
                             "u=gone\np=Legacy-Secret-2\ne=gone@example.test\nstatus=deleted"}) {
      auto entry = std::make_unique<CLegacyUserEntry>();
      entry->FromText(text);
      entry->SetModified();
      ASSERT_TRUE(legacy.AddEntry(std::move(entry)));
    }
  }
  Start();
  const AdminReply reply = Admin("USERGETLIST");
  EXPECT_EQ(reply.status, 200);
  for (const char* name : {"ann", "bob"}) {
    EXPECT_NE(reply.body.find(std::string("<username>") + name + "</username>"), std::string::npos)
        << reply.body;
  }
  EXPECT_NE(reply.body.find("<dept>Sales</dept>"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find("gone"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find("Secret"), std::string::npos) << reply.body;
  EXPECT_NE(Admin("USERGETEMAILLIST").body.find("a.nn@example.test;"), std::string::npos);

  EXPECT_EQ(Admin("STOP").status, 200);
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, 20000));
  // Searches the raw bytes of the new database for the part that both clear legacy passwords
  // share.
  EXPECT_EQ(ReadTestFile(program.Path("data/users/email.db")).find("Legacy-Secret"),
            std::string::npos);
}

}  // namespace
