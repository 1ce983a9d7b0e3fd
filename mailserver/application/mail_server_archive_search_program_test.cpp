// The archive page's search on the running mail server with the real kovra beside it,
// posted by curl as a browser posts the page's form: the page is in ISO-8859-1, so a
// browser sends what a user types in another script as character references
// ("&#1073;"), and a mail in Russian or Chinese (found inside running text, where kovra
// keeps pairs of ideographs) is found by the words typed, the rows those kovra lists for
// the same words in UTF-8, and the form shows the words again as the user typed them. A
// search kovra cannot run shows on the page as failed, with kovra's reason, not as an
// archive without matches, and so does a search kovra takes but never answers.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "mailserver/application/testing/kovra_beside.h"
#include "mailserver/application/testing/kovra_program_test.h"
#include "mailserver/application/testing/program_users.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/text_scan.h"
#include "shared/web/interface/testing/test_web_interface.h"

namespace {

struct ArchivedMail {
  const char* subject;  // an encoded word where it is not ASCII
  const char* body;     // UTF-8
};

// "Совещание в пятницу" / "Повестка: бюджет отдела."; "会议纪要" / "我们明天讨论预算问题。".
const ArchivedMail kMails[] = {
    {"=?UTF-8?B?0KHQvtCy0LXRidCw0L3QuNC1INCyINC/0Y/RgtC90LjRhtGD?=",
     "\xD0\x9F\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x81\xD1\x82\xD0\xBA\xD0\xB0: \xD0\xB1\xD1\x8E\xD0\xB4\xD0\xB6\xD0\xB5\xD1\x82 "
     "\xD0\xBE\xD1\x82\xD0\xB4\xD0\xB5\xD0\xBB\xD0\xB0."},
    {"=?UTF-8?B?5Lya6K6u57qq6KaB?=", "\xE6\x88\x91\xE4\xBB\xAC\xE6\x98\x8E\xE5\xA4\xA9\xE8\xAE\xA8\xE8\xAE\xBA\xE9\xA2\x84"
                                   "\xE7\xAE\x97\xE9\x97\xAE\xE9\xA2\x98\xE3\x80\x82"},
    {"Budget meeting", "The budget of the department."},
};

class ArchiveSearchProgramTest : public KovraProgramTest {
 protected:
  void SetUp() override {
    KovraProgramTest::SetUp();
    ASSERT_TRUE(AddProgramUser(program, "ann", "Ann-pw1", {{"archivereview", "1"}}));
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
    settings += "[SMTPSender]\r\nmainswitch=no\r\n" + ArchiverSettings(program, kovraAdminPort, "webuienable=yes\r\n");
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    StartProgram();
    // Mail archived while kovra's indexer still starts would wait for the archiver's next
    // configuration.
    ASSERT_TRUE(WaitFor([&] { return KovraIndexedEmails(program.IndexPort()) >= 0; }, 60)) << ArchiverLog();
  }

  void ArchiveMails() {
    for (const ArchivedMail& mail : kMails) {
      const std::string path = stage.Join("mail.eml");
      ASSERT_TRUE(WriteTestFile(path, std::string("From: Carl <carl@outside.test>\r\nTo: ann@example.test\r\nSubject: ") +
                                          mail.subject +
                                          "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                          "Content-Transfer-Encoding: 8bit\r\n\r\n" + mail.body + "\r\n"));
      const ProgramRun sent = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                          "--helo", "client.example", "--from", "carl@outside.test", "--to",
                                          "ann@example.test", "--data", path, "--timeout", "20"},
                                         60000);
      ASSERT_EQ(sent.exitCode, 0) << sent.output << sent.errors;
    }
    const int archived = static_cast<int>(std::size(kMails));
    ASSERT_TRUE(WaitFor([&] { return KovraIndexedEmails(program.IndexPort()) == archived; }, kIndexSeconds))
        << ArchiverLog();
  }

  // Logs ann in to the archive page with curl; false when the page has no form token.
  bool LogIn() {
    const std::string page = RunProgram({"curl", "-s", "-c", jar, "-b", jar, "--data-urlencode", "QZV_USER=ann",
                                         "--data-urlencode", "QZV_PASS=Ann-pw1", "-d", "QZV_LOGIN=Log+in", base},
                                        30000)
                                 .output;
    std::smatch match;
    if (!std::regex_search(page, match, std::regex("name=\"secureid\" value=\"([^\"]+)\"", std::regex::icase))) {
      return false;
    }
    token = match[1];
    return true;
  }

  // The page after the query form was sent with querytext as the browser's bytes
  // (URL-encoded) and every other field empty.
  std::string Search(const std::string& postedText, int timeoutMs = 60000) {
    return RunProgram({"curl", "-s", "-b", jar, "-d",
                       "secureid=" + UrlEncoded(token) + "&querytext=" + postedText +
                           "&querysubject=&queryrcpt=&querysender=&querysizemin=&querysizemax=&query=Search",
                       base},
                      timeoutMs)
        .output;
  }

  // The references kovra itself lists for a search of the content (UTF-8).
  std::vector<std::string> KovraFinds(const std::string& words) {
    CStr body;
    int32_t status = 0;
    const std::string url = "http://127.0.0.1:" + std::to_string(program.QueryPort()) +
                            "/?action=query&index=eml&refresh=true&content=" + UrlEncoded(words);
    if (FetchArchiveQuery(url.c_str(), body, status) != 1) return {"no answer"};
    std::vector<std::string> found;
    for (const std::string& result : StartTags(body.GetTextOrEmpty(), "result")) {
      if (HasTagAttribute(result, "ref")) found.push_back(TagAttribute(result, "ref"));
    }
    return found;
  }

  ScopedTestFolder stage;
  std::string jar = stage.Join("cookies");
  std::string base = "http://127.0.0.1:" + std::to_string(program.WebUIPort()) + "/archive/";
  std::string token;
};

TEST_F(ArchiveSearchProgramTest, WordsTypedInAnyScriptFindTheMailThatHoldsThem) {
  ArchiveMails();
  ASSERT_TRUE(LogIn()) << program.LogText();
  const struct {
    const char* posted;  // what the browser sends for the word typed
    const char* word;    // UTF-8
    const char* shown;   // the word in the ISO-8859-1 page
  } rows[] = {
      // "бюджет"
      {"%26%231073%3B%26%231102%3B%26%231076%3B%26%231078%3B%26%231077%3B%26%231090%3B",
       "\xD0\xB1\xD1\x8E\xD0\xB4\xD0\xB6\xD0\xB5\xD1\x82", "&#1073;&#1102;&#1076;&#1078;&#1077;&#1090;"},
      // "预算", inside "我们明天讨论预算问题"
      {"%26%2339044%3B%26%2331639%3B", "\xE9\xA2\x84\xE7\xAE\x97", "&#39044;&#31639;"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.posted);
    const std::vector<std::string> kovra = KovraFinds(row.word);
    ASSERT_EQ(kovra.size(), 1u) << "kovra itself finds the word once";
    const std::string page = Search(row.posted);
    EXPECT_EQ(AllBetween(page, "class='archiveview' data-ref='", "'"), kovra) << page;
    // The field holds the word as typed: the characters, written as references in the page.
    EXPECT_NE(page.find("name=\"querytext\" size=\"40\" value=\"" + std::string(row.shown) + "\""), std::string::npos)
        << page;
  }
}

// A search kovra's engine cannot run (a query that ends in an operator, as one typed
// half-way) shows as failed, with kovra's reason; a search that runs and finds nothing
// still says that nothing matches.
TEST_F(ArchiveSearchProgramTest, ASearchKovraCannotRunShowsAsFailedWithItsReason) {
  ArchiveMails();
  ASSERT_TRUE(LogIn()) << program.LogText();
  CStr reply;
  int32_t status = 0;
  const std::string url = "http://127.0.0.1:" + std::to_string(program.QueryPort()) +
                          "/?action=query&index=eml&refresh=true&content=budget%20AND";
  ASSERT_EQ(FetchArchiveQuery(url.c_str(), reply, status), 1);
  const std::vector<std::string> reason =
      AllBetween(reply.GetTextOrEmpty(), "<error text=\"Query failure\">", "</error>");
  ASSERT_EQ(reason.size(), 1u) << reply.GetTextOrEmpty();

  const std::string failed = Search("budget+AND");
  EXPECT_NE(failed.find("<p id='searchfailed' class='error'>The search failed: " + reason[0] + "</p>"), std::string::npos)
      << failed;
  EXPECT_EQ(failed.find("id='noresults'"), std::string::npos) << failed;
  const std::string none = Search("zebracode");
  EXPECT_NE(none.find("<p id='noresults'>No archived mail matches.</p>"), std::string::npos) << none;
  EXPECT_EQ(none.find("searchfailed"), std::string::npos) << none;
}

// A kovra that takes the search but never answers (stopped: the kernel still accepts its
// connections) shows on the page as a failed search once the page's wait is over, with
// that reason, instead of a connection closed without a page; running again, it answers
// the same search.
TEST_F(ArchiveSearchProgramTest, ASearchKovraDoesNotAnswerShowsAsFailedWhenThePagesWaitIsOver) {
  ASSERT_TRUE(LogIn()) << program.LogText();
  const std::vector<int> kovra = KovraProcesses(program);
  ASSERT_FALSE(kovra.empty());
  for (int pid : kovra) kill(pid, SIGSTOP);
  const std::string silent = Search("budget", (kArchivePageSearchSeconds + 60) * 1000);
  for (int pid : kovra) kill(pid, SIGCONT);
  EXPECT_NE(silent.find("<p id='searchfailed' class='error'>The search failed: The archive index service did not "
                        "answer within " + std::to_string(kArchivePageSearchSeconds) + " seconds</p>"),
            std::string::npos)
      << silent;
  const std::string answered = Search("budget");
  EXPECT_NE(answered.find("<p id='noresults'>No archived mail matches.</p>"), std::string::npos) << answered;
  EXPECT_EQ(answered.find("searchfailed"), std::string::npos) << answered;
}

}  // namespace
