// The attachment process in the running mail server beside the real kovra: attachments
// of mail that swaks sends are stored once (GETATTACHSTORESTATISTICS, "AttachSizeSaved"),
// detached behind links that curl fetches as the original bytes (and not with a changed
// token), described to kovra's XML index so that ATTACHQUERYLIST finds them by subject
// word, file name, sender and size (xmllint accepts the answer), and handed to kovra
// again by "-attachmentsreindex" after kovra's XML index was deleted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/kovra_beside.h"
#include "mailserver/application/testing/program_queue.h"
#include "mailserver/application/testing/wait_seconds.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/email/message/email.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/testing/fallback_services.h"
#include "shared/platform/testing/run_program.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/stores/email_store.h"
#include "shared/web/admin/service_client.h"
#include "shared/web/interface/testing/selenium_chromium.h"

namespace {

namespace fs = std::filesystem;

// The download page in the browser: the texts the e-mail gave it appear as text, no
// script of theirs ran, and the page passes html5lib.
constexpr char kPageSteps[] = R"PY(
import html5lib, urllib.request
driver.get(args[0])
print("ran=%s" % driver.execute_script("return window.attackRan === true"))
print("name=" + driver.find_element(By.ID, "name").text)
print("subject=" + driver.find_element(By.ID, "subject").text)
parser = html5lib.HTMLParser()
parser.parse(urllib.request.urlopen(args[0]).read())
print("html5lib errors=" + repr(parser.errors))
)PY";

class MailServerAttachProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFallbackServices();
    ASSERT_TRUE(program.IsReady());
    ASSERT_EQ(PlaceKovraBeside(program, QZV_KOVRA_PATH, &kovraAdminPort), "");
    // kovra keeps an XML document index only when asked to.
    const std::string kovraSettings = ReadTestFile(program.Path("kovra.cfg")) + "[XmlIndex]\r\nenable=yes\r\n";
    ASSERT_TRUE(WriteTestFile(program.Path("kovra.cfg"), kovraSettings));
    const std::string web = "http://127.0.0.1:" + std::to_string(program.WebUIPort()) + "/";
    ASSERT_TRUE(WriteTestFile(
        program.Path("brindlowtarlen.cfg"),
        "[SMTPServer]\nport=" + std::to_string(program.SMTPPort()) + "\nsslport=" +
            std::to_string(program.SMTPTlsPort()) + "\ndomains=site.example\n[SMTPSender]\nmainswitch=no\n"
            "[WebUI]\nport=" + std::to_string(program.WebUIPort()) + "\nhost=127.0.0.1\nurl=" + web +
            "\n[Attach]\nmainswitch=yes\naction=1\ndetachminsize=0\ndetachdownloadpage=no\nstorecompress=no\n"
            "archivestoreport=" + std::to_string(kovraAdminPort) + "\narchivestoreindexport=" +
            std::to_string(program.IndexPort()) + "\narchivestorequeryport=" + std::to_string(program.QueryPort()) +
            "\n[Service]\nport=" + std::to_string(program.AdminPort()) + "\nhost=127.0.0.1\n"));
  }
  void TearDown() override {
    for (int pid : StopProgramAndKovra(program)) ADD_FAILURE() << "kovra " << pid << " was left running";
  }

  int32_t Admin(const char* action, const std::string& query, const std::string& body, std::string& reply) {
    return ProgramAdminAction(program, action, query, body, reply);
  }

  static bool WaitFor(const std::function<bool()>& done, int seconds) { return WaitSeconds(done, seconds); }

  void Start() {
    const size_t before = program.CountInLog("Starting processing");
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return program.CountInLog("Starting processing") > before; }, 60)) << program.LogText();
    ASSERT_TRUE(WaitFor([&] { return ReadTestFile(program.Path("logs/Indexer.log")).find("Started Indexer") !=
                                     std::string::npos; },
                        60));
  }

  void Send(const std::string& subject, const std::string& from, const std::string& file) {
    const ProgramRun sent = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                        "--helo", "client.example", "--from", from, "--to", "bob@site.example",
                                        "--header", "Subject: " + subject, "--body", "See the file.", "--attach",
                                        file, "--timeout", "20"},
                                       60000);
    ASSERT_EQ(sent.exitCode, 0) << sent.output << sent.errors;
  }

  // The messages of the Queue store, where the pipeline left every e-mail, by subject.
  std::map<std::string, std::string> QueuedMessages() { return QueuedMessagesBySubject(program); }

  // The uids ATTACHQUERYLIST answers for the query once it answers `count` records; each
  // poll asks with another batch length, so kovra evaluates it anew.
  std::vector<std::string> Query(const std::string& query, size_t count, std::string& reply) {
    std::vector<std::string> uids;
    for (int poll = 0; poll < 300; poll++) {
      uids.clear();
      if (Admin("ATTACHQUERYLIST", query + "&count=" + std::to_string(100 + poll), "", reply) == 200) {
        const std::regex uid(" uid=\"([^\"]+)\"");
        for (std::sregex_iterator it(reply.begin(), reply.end(), uid), end; it != end; ++it) uids.push_back((*it)[1]);
        if (uids.size() >= count) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return uids;
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  int kovraAdminPort = 0;
};

TEST_F(MailServerAttachProgramTest, AttachmentsAreStoredOnceDetachedSearchedAndReindexed) {
  std::string bytes(40000, '\0');
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>((i * 7919u) >> 3);
  ASSERT_TRUE(WriteTestFile(program.Path("quarterly-figures.pdf"), bytes));
  std::string other(3000, 'o');
  const std::string minutes = "minutes<img src=x onerror=window.attackRan=true>'x.txt";
  ASSERT_TRUE(WriteTestFile(program.Path(minutes), other));
  Start();
  Send("Budget review", "ann@outside.example", program.Path("quarterly-figures.pdf"));
  Send("Budget again", "carl@outside.example", program.Path("quarterly-figures.pdf"));
  Send("Meeting <script>window.attackRan=true</script> \"notes\"", "dora@outside.example", program.Path(minutes));

  // Kept once: the second copy is counted as saved.
  std::string statistics;
  ASSERT_TRUE(WaitFor([&] { return QueuedMessages().size() == 3; }, 60));
  ASSERT_EQ(Admin("GETATTACHSTORESTATISTICS", "", "", statistics), 200);
  EXPECT_NE(statistics.find("<statistics time=\""), std::string::npos) << statistics;
  std::string status;
  ASSERT_EQ(Admin("GETSTATISTICS", "", "", status), 200);
  std::smatch found;
  ASSERT_TRUE(std::regex_search(status, found, std::regex("<stat name=\"attachsizesaved\" value=\"([0-9]+)\""))) << status.substr(0, 2000);
  EXPECT_GE(std::stoi(found[1]), 39);

  // Detached: the link in the delivered message gives the file's own bytes; a changed
  // token gives 500.
  const std::string message = QueuedMessages()["Budget review"];
  std::smatch link;
  ASSERT_TRUE(std::regex_search(message, link, std::regex("http://127\\.0\\.0\\.1:[0-9]+/att/\\?act=binfile&prm=[^&\\s]+&sig=[0-9a-f]{32}")))
      << message;
  const ProgramRun fetched = RunProgram({"curl", "-s", "-o", program.Path("fetched.pdf"), "-w", "%{http_code}", link[0]}, 60000);
  EXPECT_EQ(fetched.output, "200");
  EXPECT_EQ(ReadTestFile(program.Path("fetched.pdf")), bytes);
  std::string forged = link[0];
  forged[forged.size() - 1] = forged.back() == '0' ? '1' : '0';
  EXPECT_EQ(RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", forged}, 60000).output, "500");

  // The download page of the third mail's attachment, in headless chromium.
  std::string notes;
  for (const auto& [subject, text] : QueuedMessages()) {
    if (subject.rfind("Meeting", 0) == 0) notes = text;
  }
  std::smatch notesLink;
  ASSERT_TRUE(std::regex_search(notes, notesLink, std::regex("http://127\\.0\\.0\\.1:[0-9]+/att/\\?act=binfile&prm=[^&\\s]+&sig=[0-9a-f]{32}")))
      << notes;
  std::string page = notesLink[0];
  page.replace(page.find("act=binfile"), 11, "act=download");
  std::string output;
  ASSERT_TRUE(RunSeleniumSteps(kPageSteps, {page}, &output)) << output;
  for (const std::string& line : {std::string("ran=False\n"), "name=" + minutes + "\n",
                                 std::string("subject=Meeting <script>window.attackRan=true</script> \"notes\"\n"),
                                 std::string("html5lib errors=[]\n")}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }

  // Searched in kovra's XML index.
  std::string reply;
  EXPECT_EQ(Query("&sbj=budget", 2, reply).size(), 2u) << reply << ReadTestFile(program.Path("logs/Indexer.log"));
  const ProgramRun lint = RunProgram({"sh", "-c", "printf '%s' \"$0\" | xmllint --noout -", reply}, 60000);
  EXPECT_EQ(lint.exitCode, 0) << lint.errors << reply;
  EXPECT_EQ(Query("&name=minutes", 1, reply).size(), 1u) << reply;
  EXPECT_EQ(Query("&sndr=carl@outside.example", 1, reply).size(), 1u) << reply;
  EXPECT_EQ(Query("&sizemin=30&sizemax=50", 2, reply).size(), 2u) << reply;
  // A value that would end the query's condition: "Bad parameter" (7), HTTP 400.
  EXPECT_EQ(Admin("ATTACHQUERYLIST", "&sndr=x%29%20or%20%28y", "", reply), 400);

  // Re-indexed after kovra lost its XML index.
  for (int pid : StopProgramAndKovra(program)) ADD_FAILURE() << "kovra " << pid << " was left running";
  std::error_code error;
  fs::remove_all(program.Path("archive/xmlindex"), error);
  Start();
  ASSERT_EQ(Admin("ATTACHQUERYLIST", "&sbj=budget&count=7", "", reply), 200);
  EXPECT_EQ(reply.find(" uid=\""), std::string::npos) << reply;
  const ChildExit tool = program.RunToEnd(120000, {"-attachmentsreindex"});
  EXPECT_EQ(tool.code, 0) << program.Output();
  EXPECT_EQ(Query("&sbj=budget&sort=weight", 2, reply).size(), 2u) << reply << ReadTestFile(program.Path("logs/Indexer.log"));
}

}  // namespace
