// The archive page in a real browser, on the running mail server archiving into the real
// kovra beside it: a user with archive review rights logs in to "archive" in headless
// chromium, searches, sees their own archived mail listed, views one and downloads its
// attachment; a subject and an HTML body built to run script run nothing in the list or
// the viewer; another user's archived mail is neither listed, nor viewed, nor downloaded,
// even when its reference is asked for by number.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/kovra_beside.h"
#include "mailserver/application/testing/program_users.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/service_manager.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/web/admin/service_client.h"
#include "shared/web/interface/testing/selenium_chromium.h"

namespace {

// Every message holds the word the user searches for.
constexpr char kSearchWord[] = "zebracode";
constexpr char kAttachmentText[] = "attached-figures-4711";
constexpr char kForeignSubject[] = "Bob private plans";

const std::string kMessages[] = {
    "From: Ann Outside <ann@outside.test>\r\nTo: ann@example.test\r\nSubject: Quarterly figures\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain\r\n\r\nThe figures, zebracode.\r\n"
    "--b1\r\nContent-Type: text/plain; name=\"figures.txt\"\r\n"
    "Content-Disposition: attachment; filename=\"figures.txt\"\r\n\r\nattached-figures-4711\r\n--b1--\r\n",
    "From: Mallory <mallory@outside.test>\r\nTo: ann@example.test\r\n"
    "Subject: <img src=x onerror=\"window.ranScript='subject'\">Offer\r\n"
    "MIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n"
    "<html><body><p>zebracode</p><script>window.ranScript='body'</script>"
    "<img src=\"x\" onerror=\"window.ranScript='image'\"><a href=\"javascript:window.ranScript='link'\" "
    "id=\"lure\">click</a></body></html>\r\n",
    "From: Carl <carl@outside.test>\r\nTo: bob@example.test\r\nSubject: Bob private plans\r\n\r\n"
    "Only for Bob, zebracode.\r\n",
};

constexpr char kSteps[] = R"PY(
import urllib.request
base, foreign, word = args[0], args[1], args[2]
driver.get(base + "/archive/")
login("ann", "Ann-pw1")
print("title=" + driver.title)

def ran():
    return driver.execute_script("return window.ranScript === undefined ? 'nothing' : window.ranScript")

def fetch(url):
    cookie = "secureid=" + driver.get_cookie("secureid")["value"]
    try:
        reply = urllib.request.urlopen(urllib.request.Request(url, headers={"Cookie": cookie}))
        return "%d %s" % (reply.status, reply.read().decode("latin-1"))
    except urllib.error.HTTPError as error:
        return "%d" % error.code
    except Exception as error:
        return "failed: %r" % error

driver.find_element(By.ID, "querytext").send_keys(word)
submit(driver.find_element(By.ID, "query"))
rows = driver.find_elements(By.CSS_SELECTOR, "#archiveresults tr.archiverow")
print("rows=%d" % len(rows))
subjects = sorted(link.text for link in driver.find_elements(By.CSS_SELECTOR, "a.archiveview"))
print("subjects=%d %s markup shown as text=%s" % (len(subjects), subjects[1], subjects[0].startswith("<img src=x onerror=")))
print("foreign listed=%s" % (foreign in driver.page_source))
print("ran after list=" + ran())

link = [link for link in driver.find_elements(By.CSS_SELECTOR, "a.archiveview") if link.text == "Quarterly figures"][0]
submit(link)
print("viewed subject=" + driver.find_element(By.ID, "viewsubject").text.strip())
print("viewed body has text=%s" % ("The figures, zebracode." in driver.find_element(By.ID, "viewbody").text))
attachment = driver.find_element(By.CSS_SELECTOR, "a.archiveattachment")
print("attachment name=" + attachment.text)
print("attachment=" + fetch(attachment.get_attribute("href")).strip())

# The viewer's close button brings the list back.
submit(driver.find_element(By.CSS_SELECTOR, "#archiveviewer .sizebar a"))
link = [link for link in driver.find_elements(By.CSS_SELECTOR, "a.archiveview") if link.text.endswith("Offer")][0]
submit(link)
print("viewed lure=%d" % len(driver.find_elements(By.ID, "lure")))
for lure in driver.find_elements(By.ID, "lure"):
    lure.click()
print("ran after view=" + ran())

# Another user's mail asked for by its number: through the page, and as a download.
page = driver.find_element(By.TAG_NAME, "html")
driver.execute_script("wael('view', arguments[0])", foreign)
WebDriverWait(driver, 20).until(gone(page))
print("foreign viewed=%s" % (foreign in driver.page_source or "Only for Bob" in driver.page_source))
download = fetch(base + "/archive/?type=direct&acomp=wael&act=dl&prm=1&fmt=eml&ref=" + args[3])
print("foreign download=%s" % ("Only for Bob" in download))
)PY";

// The "ref" of the result row whose subject holds text, from an unrestricted query.
std::string ReferenceOfSubject(const std::string& reply, const std::string& text) {
  const std::regex row("<result[^>]*>");
  for (std::sregex_iterator it(reply.begin(), reply.end(), row), end; it != end; ++it) {
    const std::string tag = it->str();
    std::smatch reference;
    if (tag.find(text) != std::string::npos && std::regex_search(tag, reference, std::regex(" ref=\"([0-9]+)\""))) {
      return reference[1].str();
    }
  }
  return "";
}

TEST(ArchiveBrowserTest, AUserSearchesViewsAndDownloadsOnlyTheirOwnArchivedMailAndNoScriptRuns) {
  if (SystemdIsRunning()) {
    GTEST_SKIP() << "systemd runs here: the archiver's install of kovra would write a unit to /etc/systemd/system";
  }
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(program.Exists("webui/webarchive.tmpl"));
  for (const char* name : {"ann", "bob"}) {
    ASSERT_TRUE(AddProgramUser(program, name, name == std::string("ann") ? "Ann-pw1" : "Bob-pw1",
                               {{"archivereview", "1"}, {"archiveviewhtml", "HTML"}}));
  }
  int kovraAdminPort = 0;
  ASSERT_EQ(PlaceKovraBeside(program, QZV_KOVRA_PATH, &kovraAdminPort), "");
  std::string settings = program.AdminSettings();
  settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
  settings += "[SMTPSender]\r\nmainswitch=no\r\n" + ArchiverSettings(program, kovraAdminPort, "nice=1\r\nwebuienable=yes\r\n");
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", 30000)) << program.LogText();
  // Mail archived while kovra's indexer still starts would wait for the archiver's next
  // configuration.
  ASSERT_TRUE(WaitFor([&] { return KovraIndexedEmails(program.IndexPort()) >= 0; }, 60000));

  ScopedTestFolder stage;
  for (size_t number = 0; number < std::size(kMessages); number++) {
    const std::string path = stage.Join("message" + std::to_string(number) + ".eml");
    ASSERT_TRUE(WriteTestFile(path, kMessages[number]));
    const std::string to = number + 1 < std::size(kMessages) ? "ann@example.test" : "bob@example.test";
    const ProgramRun sent =
        RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()), "--helo",
                    "client.example", "--from", "sender@outside.test", "--to", to, "--data", path, "--timeout", "20"},
                   60000);
    ASSERT_EQ(sent.exitCode, 0) << sent.output << sent.errors;
  }
  ASSERT_TRUE(WaitFor([&] { return KovraIndexedEmails(program.IndexPort()) == static_cast<int>(std::size(kMessages)); },
                      120000))
      << KovraIndexedEmails(program.IndexPort()) << ReadTestFile(program.Path("logs/Archiver.log"));

  // The other user's reference, as the administrator's unrestricted query lists it.
  std::string foreignReference;
  ASSERT_TRUE(WaitFor(
      [&] {
        CServiceClient admin;
        CStr reply;
        if (admin.Connect(nullptr, "127.0.0.1", program.AdminPort(), 0) != 0 ||
            admin.SendAction("EXPORTQUERYLIST", "&count=10&datemin=2000-01-01", nullptr, nullptr, reply) != 200) {
          return false;
        }
        foreignReference = ReferenceOfSubject(reply.GetTextOrEmpty(), kForeignSubject);
        return !foreignReference.empty();
      },
      60000));

  std::string output;
  const bool ran = RunSeleniumSteps(kSteps,
                                    {"http://127.0.0.1:" + std::to_string(program.WebUIPort()), kForeignSubject,
                                     kSearchWord, foreignReference},
                                    &output);
  // The server stops cleanly with the user's session (and its cached e-mails) still open.
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 30000));
  EXPECT_TRUE(exit.exited && exit.code == 0) << exit.code << " signal " << exit.signal << "\n" << program.LogText();
  EXPECT_TRUE(StopLeftoverKovra(program).empty());
  ASSERT_TRUE(ran) << output << ReadTestFile(program.Path("logs/Archiver.log"));
  for (const std::string& line : std::vector<std::string>{
           "title=Archive\n", "rows=2\n", "subjects=2 Quarterly figures markup shown as text=True\n",
        "foreign listed=False\n", "ran after list=nothing\n", "viewed subject=Quarterly figures\n",
        "viewed body has text=True\n", "attachment name=figures.txt\n",
        "attachment=200 " + std::string(kAttachmentText) + "\n", "ran after view=nothing\n", "foreign viewed=False\n",
        "foreign download=False\n"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
}

}  // namespace
