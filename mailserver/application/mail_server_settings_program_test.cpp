// The built mail server's settings page with a logged-in user: an address book of 10,000
// contacts imported into the allowed senders never holds the SMTP server (every client
// that connects meanwhile has its greeting and EHLO answered within a second), and an
// import after an administrator's USERSET changed the user's allowed senders builds on
// the list as stored, not on the one the session loaded before.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/greeting_waits.h"
#include "mailserver/application/testing/program_admin.h"
#include "mailserver/application/testing/program_users.h"
#include "mailserver/smtp/testing/smtp_test_client.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

class MailServerSettingsProgramTest : public ::testing::Test {
 protected:
  // alice, whose allowed senders are `allowed`, and the program started with the shipped
  // web UI (webmail on) and an administrator's password.
  void Start(const char* allowed) {
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(AddProgramUser(program, "alice", "alice-Pw1", {{"spamwlist", allowed}}));
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                              program.AdminSettings() + "[Administrator]\npassword=" + kAdminPassword + "\n"));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  }

  // Logs alice in; the form token of her session, from the page the login answers.
  void LogIn() {
    const std::string page =
        RunProgram({"curl", "-s", "-c", jar, "-b", jar, "--data-urlencode", "QZV_USER=alice", "--data-urlencode",
                    "QZV_PASS=alice-Pw1", "-d", "QZV_LOGIN=Log+in", Url()},
                   30000)
            .output;
    std::smatch match;
    if (std::regex_search(page, match, std::regex("name=\"secureid\" value=\"([^\"]+)\"", std::regex::icase))) {
      token = match[1];
    }
    ASSERT_FALSE(token.empty()) << page;
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(program.WebUIPort()) + "/settings/"; }

  // The settings page after uploading the file as the address book to import.
  std::string Import(const std::string& file) {
    return RunProgram({"curl", "-s", "-m", "600", "-b", jar, "-H", "Expect:", "-F", "secureid=" + token, "-F",
                       "importfilespamwlist=@" + file, Url()},
                      600000)
        .output;
  }

  // The allowed senders the page shows (found without std::regex, whose matching recurses
  // once per character of a list of 10,000 addresses).
  static std::string ShownList(const std::string& page) {
    static const std::string open = "<p id=\"spamwlist\">";
    const size_t start = page.find(open);
    const size_t end = start == std::string::npos ? start : page.find("</p>", start);
    return end == std::string::npos ? "(not shown)" : page.substr(start + open.size(), end - start - open.size());
  }

  std::string StoredList() {
    program.Signal(SIGTERM);
    ChildExit exit;
    EXPECT_TRUE(program.WaitForExit(&exit, 30000));
    return ReadProgramUserFields(program, "alice@example.test", {"spamwlist"})["spamwlist"];
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
  const std::string jar = stage.Join("alice.jar");
  std::string token;
};

// Before, each contact re-read, re-sorted and rewrote the whole list on the main loop:
// 10,000 contacts took minutes, during which SMTP clients waited for their greeting.
// The import is read and merged on the main loop in one linear pass: SMTP clients beside
// an address book of 10,000 contacts wait in step with those beside one of 2,500 (at
// most eight times as long, twice the four times of a linear pass; one that grows with
// the square waits sixteen times as long), and at least a second is allowed, the moment
// of reading the upload.
TEST_F(MailServerSettingsProgramTest, ALargeAddressBookImportsWhileSMTPClientsAreServed) {
  ASSERT_NO_FATAL_FAILURE(Start("kept@example.org"));
  ASSERT_NO_FATAL_FAILURE(LogIn());
  constexpr int kContacts = 10000;
  const auto bookOf = [&](int contacts) {
    std::string book;
    for (int number = 0; number < contacts; number++) {
      book += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Contact " + std::to_string(number) + "\r\nEMAIL:contact" +
              std::to_string(number) + "@example.org\r\nEND:VCARD\r\n";
    }
    const std::string file = stage.Join("book" + std::to_string(contacts) + ".vcf");
    EXPECT_TRUE(WriteTestFile(file, book));
    return file;
  };
  const std::string smallFile = bookOf(kContacts / 4);
  const std::string file = bookOf(kContacts);

  // SMTP clients one after the other, from before the upload until its answer came.
  std::string page;
  const GreetingWaits small = GreetingWaitsBeside(program.SMTPPort(), [&] { Import(smallFile); });
  const GreetingWaits beside = GreetingWaitsBeside(program.SMTPPort(), [&] { page = Import(file); });
  EXPECT_GT(beside.probes, 0);
  GreetingWaits inStep = small;
  inStep.longest *= 2;  // ExpectGreetingsLike allows four times its control's wait
  ExpectGreetingsLike(beside, inStep, 1000);

  // The list is stored in the order its entries came: the one kept, then the new ones.
  const std::string stored = StoredList();
  EXPECT_TRUE(stored == ShownList(page)) << stored.size() << " bytes stored, " << ShownList(page).size() << " shown";
  std::set<std::string> entries;
  std::istringstream list(stored);
  for (std::string entry; std::getline(list, entry, ',');) entries.insert(entry);
  EXPECT_EQ(entries.size(), kContacts + 1u);
  EXPECT_EQ(entries.count("kept@example.org"), 1u);
  EXPECT_EQ(entries.count("contact9999@example.org"), 1u);
}

// The session loaded alice's list with the page; an administrator then replaced it. An
// address of the old list is new to the stored one, and the import adds it.
TEST_F(MailServerSettingsProgramTest, AnImportBuildsOnTheListAnAdministratorSetMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(Start("old@example.org"));
  ASSERT_NO_FATAL_FAILURE(LogIn());
  const std::string before = RunProgram({"curl", "-s", "-b", jar, Url()}, 30000).output;
  ASSERT_EQ(ShownList(before), "old@example.org") << before;

  const std::string body = stage.Join("user.txt");
  ASSERT_TRUE(WriteTestFile(body, "spamwlist=new@example.org\n"));
  const ProgramRun set =
      RunProgram({"curl", "-s", "--digest", "-u", std::string("Administrator:") + kAdminPassword, "--data-binary",
                  "@" + body, "http://127.0.0.1:" + std::to_string(program.AdminPort()) + "/service?action=USERSET&u=alice"},
                 30000);
  ASSERT_EQ(set.exitCode, 0) << set.errors;

  const std::string file = stage.Join("book.vcf");
  ASSERT_TRUE(WriteTestFile(file, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Old\r\nEMAIL:old@example.org\r\nEND:VCARD\r\n"));
  EXPECT_EQ(ShownList(Import(file)), "new@example.org,old@example.org");
  EXPECT_EQ(StoredList(), "new@example.org,old@example.org");
}

}  // namespace
