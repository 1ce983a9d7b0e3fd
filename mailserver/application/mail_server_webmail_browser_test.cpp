// The webmail folder list in a real browser, on the running mail server with mailboxes
// made beforehand by the mail store's own classes (messages by Python's email package):
// alice logs in to "webmail" in headless chromium and sees her Inbox, Drafts and Sent
// Items first, then her other folders; she opens and closes a branch (Work2 stays right
// after a closed Work), selects folders, and finds the folder bob shares with her under
// "Other Users/bob" (and not the one he does not share). Folder names of her own and
// shared ones built to run script run nothing, and the page parses in html5lib without
// errors, as does the settings frame with the webmail's own settings page, where the
// options she changes are saved in her user record. The page's form carries the
// session's form token, and the session id (the cookie) is in no page.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_mailboxes.h"
#include "mailserver/application/testing/program_users.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/web/interface/testing/selenium_chromium.h"

namespace {

// Own and shared names that try every way out of a text, an attribute and a script.
constexpr char kOwnHostile[] = "<img src=x onerror=\"window.ranScript='own'\">\"q'";
constexpr char kSharedHostile[] = "x'</script><script>window.ranScript='shared'</script>";

constexpr char kWebmailSteps[] = R"PY(
import html5lib, urllib.request
from selenium.webdriver.support.ui import Select
base = args[0]

def rows():
    return [link.text for link in driver.find_elements(By.CSS_SELECTOR, "#folderlist a.fldrtext")]

def row(title):
    return [r for r in driver.find_elements(By.CSS_SELECTOR, "#folderlist tr") if r.find_element(By.CSS_SELECTOR, "a.fldrtext").text == title][0]

def button(title):
    submit(row(title).find_element(By.CSS_SELECTOR, "a:not(.fldrtext)"))

def select(title):
    submit(row(title).find_element(By.CSS_SELECTOR, "a.fldrtext"))

def selected():
    chosen = driver.execute_script("var f = wmFolderList.selectedFolder(); return f ? f.path : 'none'")
    marked = [r.find_element(By.CSS_SELECTOR, "a.fldrtext").text for r in driver.find_elements(By.CSS_SELECTOR, "#folderlist tr.select")]
    return "%s %s" % (chosen, marked)

def ran():
    return driver.execute_script("return window.ranScript === undefined ? 'nothing' : window.ranScript")

driver.get(base + "/webmail/")
login("alice", "alice-Pw1")
print("title=" + driver.title)
print("rows=" + "|".join(rows()))
print("selected=" + selected())
button("Work")
print("open=" + "|".join(rows()))
select("Reports")
print("selected=" + selected())
button("Work")
print("closed=" + "|".join(rows()))
select("Work2")
print("selected=" + selected())
button("Other Users")
button("Bob")
print("shared=" + "|".join(rows()))
select("Shared Plans")
print("selected=" + selected())
print("ran=" + ran())

sessionId = driver.get_cookie("secureid")["value"]
cookie = "secureid=" + sessionId
raw = urllib.request.urlopen(urllib.request.Request(base + "/webmail/", headers={"Cookie": cookie})).read()
parser = html5lib.HTMLParser()
parser.parse(raw)
print("html5lib errors=" + repr(parser.errors))
# The page's form carries a token of its own: the session id is in no page and no link.
token = driver.find_element(By.CSS_SELECTOR, "#frmcomps [name=secureid]").get_attribute("value")
print("form token=%s session id in page=%s" % ("cookie" if token == sessionId else "own" if token else "none",
                                               sessionId in raw.decode("latin-1") or sessionId in driver.page_source))

# The settings frame shows the webmail's own page with the user's fields.
driver.get(base + "/settings/?area=webmail&page=0")
print("settings fields=%d" % len(driver.find_elements(By.CSS_SELECTOR, "[name^=setusrfieldeml]")))
raw = urllib.request.urlopen(urllib.request.Request(base + "/settings/?area=webmail&page=0", headers={"Cookie": cookie})).read()
parser = html5lib.HTMLParser()
parser.parse(raw)
print("settings html5lib errors=" + repr(parser.errors))

# She changes her reading and writing options there and saves them.
listcount = driver.find_element(By.NAME, "setusrfieldemlviewlistcount")
listcount.clear()
listcount.send_keys("37")
signature = driver.find_element(By.NAME, "setusrfieldemlsignature")
signature.clear()
signature.send_keys("Alice at work")
Select(driver.find_element(By.NAME, "setusrfieldemlviewhtml")).select_by_visible_text("Text")
submit(driver.find_element(By.ID, "save"))
print("saved shows=" + driver.find_element(By.NAME, "setusrfieldemlviewlistcount").get_attribute("value"))
)PY";

TEST(WebMailBrowserTest, AUserBrowsesHerFoldersAndTheOnesSharedWithHerAndNoNameRunsScript) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(program.Exists("webui/webmail.tmpl"));
  for (const char* name : {"alice", "bob"}) ASSERT_TRUE(AddProgramUser(program, name, std::string(name) + "-Pw1"));
  {
    CProgramMailRoot mailboxes(program);
    ASSERT_TRUE(mailboxes.IsOpened());
    ASSERT_TRUE(mailboxes.Make("alice@example.test", {"Work", "Work/Reports", "Work2", "archive", kOwnHostile}));
    ASSERT_TRUE(mailboxes.Make("bob@example.test", {"Shared Plans", "Secret", kSharedHostile}));
    ASSERT_TRUE(mailboxes.Share("bob@example.test", "Shared Plans", "alice", "r"));
    ASSERT_TRUE(mailboxes.Share("bob@example.test", kSharedHostile, "alice", "r"));
    const std::vector<std::string> messages = PythonMessages(3, "hello", "alice@example.test");
    ASSERT_EQ(messages.size(), 3u);
    ASSERT_TRUE(mailboxes.Deliver("alice@example.test", messages[0]));
    ASSERT_TRUE(mailboxes.Deliver("alice@example.test", messages[1]));
    ASSERT_TRUE(mailboxes.File("alice@example.test", "Work", messages[2]));
    ASSERT_TRUE(mailboxes.File("bob@example.test", "Shared Plans", PythonMessages(1, "plans", "bob@example.test")[0]));
  }
  ASSERT_TRUE(StartServingDomain(program, "example.test")) << program.LogText();

  std::string output;
  const bool ran = RunSeleniumSteps(kWebmailSteps, {"http://127.0.0.1:" + std::to_string(program.WebUIPort())}, &output);
  // The server stops cleanly with the session (and its hold on bob's mailbox) still open.
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 30000));
  EXPECT_TRUE(exit.exited && exit.code == 0) << exit.code << " signal " << exit.signal << "\n" << program.LogText();
  ASSERT_TRUE(ran) << output << program.LogText();
  // The "/" of "</script>" makes the shared name a path below "x'<", and the own name
  // sorts before every letter.
  const std::string own = "<img src=x onerror=\"window.ranScript='own'\">\"q'";
  for (const std::string& line : std::vector<std::string>{
           "title=Webmail\n",
           "rows=Inbox|Drafts|Sent Items|" + own + "|Archive|Other Users|Work|Work2\n",
           "selected=INBOX ['Inbox']\n",
           "open=Inbox|Drafts|Sent Items|" + own + "|Archive|Other Users|Work|Reports|Work2\n",
           "selected=Work/Reports ['Reports']\n",
           "closed=Inbox|Drafts|Sent Items|" + own + "|Archive|Other Users|Work|Work2\n",
           "selected=Work2 ['Work2']\n",
           "shared=Inbox|Drafts|Sent Items|" + own + "|Archive|Other Users|Bob|Shared Plans|X'<|Work|Work2\n",
           "selected=Other Users/bob/Shared Plans ['Shared Plans']\n",
           "ran=nothing\n",
           "html5lib errors=[]\n",
           "settings fields=9\n",
           "form token=own session id in page=False\n",
           "settings html5lib errors=[]\n",
           "saved shows=37\n",
       }) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
  // What she saved in the settings frame is her user record's.
  const std::map<std::string, std::string> saved =
      ReadProgramUserFields(program, "alice@example.test", {"emlviewlistcount", "emlsignature", "emlviewhtml"});
  EXPECT_EQ(saved, (std::map<std::string, std::string>{
                       {"emlviewlistcount", "37"}, {"emlsignature", "Alice at work"}, {"emlviewhtml", "Text"}}));
}

}  // namespace
