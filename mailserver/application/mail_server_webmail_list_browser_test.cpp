// The webmail message list in a real browser, on the running mail server with mailboxes
// filled beforehand (45 messages made by Python's email package in alice's INBOX, a few
// in her other folders, one of bob's folders shared with her to read only). In headless
// chromium alice pages through her INBOX (45-26, 25-6, 5-1, and "Last" starts at 25),
// sorts by subject both ways, searches one word and a "FROM " key (the UIDs `doveadm
// search` finds in a private Dovecot holding the same messages), ticks messages and
// deletes, undeletes, flags, moves (both forms, keys from two folders), copies, purges
// and files senders in her address book (read back through the store and with Python's
// xml.etree once the server stopped); in bob's folder delete and flag do nothing. Names,
// addresses, subjects, To headers and attachment names built to run script run nothing,
// and the page parses in html5lib without errors.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_mailboxes.h"
#include "mailserver/application/testing/program_users.h"
#include "mailserver/webapps/webmail/testing/list_messages.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/web/interface/testing/selenium_chromium.h"

namespace {

// Python steps for the browser print one "label=values" line per step, and the C++ below sets up
// the stores, runs the steps once and then reads the lines back by label. A label or its order of
// values is thus a contract between both halves. The steps build on each other: the UIDs ticked
// later exist only because earlier ones moved or purged what they did. Rows are found anew by
// data-key after each action, since act() waits until the old page's html element is gone. The
// final store checks need the server stopped.
constexpr char kListSteps[] = R"PY(
import html5lib, urllib.request
from selenium.webdriver.support.ui import Select
base = args[0]

def keys():
    return [e.get_attribute("data-key") for e in driver.find_elements(By.CSS_SELECTOR, "#webmaillist .elr")]

def show(label):
    print(label + "=" + " ".join(keys()))

def act(component, action, parameter):
    page = driver.find_element(By.TAG_NAME, "html")
    driver.execute_script("%s(arguments[0], arguments[1])" % component, action, parameter)
    WebDriverWait(driver, 60).until(gone(page))

def click(css):
    submit(driver.find_element(By.CSS_SELECTOR, css))

def tick(key):
    driver.find_element(By.CSS_SELECTOR, "#webmaillist .elr[data-key='%s'] input.elcb" % key).click()

def choose(folder):
    Select(driver.find_element(By.ID, "emlfolders")).select_by_visible_text(folder)

def state(key):
    rows = driver.find_elements(By.CSS_SELECTOR, "#webmaillist .elr[data-key='%s']" % key)
    if not rows:
        return "gone"
    icon = rows[0].find_element(By.CSS_SELECTOR, ".eli img").get_attribute("src")
    return icon[icon.rfind("/") + 1:]

def pages(label):
    seen = []
    for page in range(3):
        seen += keys()
        if page < 2:
            click("a[data-act=batch][data-prm=next]")
    print(label + "=" + " ".join(seen))
    click("a[data-act=batch][data-prm=start]")

def search(text, where):
    field = driver.find_element(By.ID, "emlsearch")
    field.clear()
    field.send_keys(text)
    Select(driver.find_element(By.ID, "emlsearchwhere")).select_by_value(where)
    click("#emlsearchgo")

def folder(path):
    act("wmfl", "sf", urllib.parse.quote(urllib.parse.quote(path, safe=""), safe=""))

def ran():
    return driver.execute_script("return window.ranScript === undefined ? 'nothing' : window.ranScript")

import urllib.parse
driver.get(base + "/webmail/")
login("alice", "alice-Pw1")
act("wmel", "srt", "none")
show("page1")
click("a[data-act=batch][data-prm=next]")
show("page2")
click("a[data-act=batch][data-prm=next]")
show("page3")
click("a[data-act=batch][data-prm=start]")
click("a[data-act=batch][data-prm=end]")
show("end")
print("endnav=" + driver.find_element(By.CSS_SELECTOR, ".emllstnav").text)
click("a[data-act=batch][data-prm=start]")

click("#hdsubj a")
pages("subject")
click("#hdsubj a")
pages("reversed")

search("meadow", "")
show("searchword")
search("FROM Kira", "")
show("searchfrom")
click("#emlsearchend")

act("wmel", "srt", "none")
tick("45")
tick("44")
click("#emldel")
print("deleted=%s %s %s" % (state("45"), state("44"), state("43")))
tick("44")
click("#emlundel")
click("#webmaillist .elr[data-key='43'] .eli a")
print("flagged=%s %s" % (state("44"), state("43")))
tick("42")
choose("Old Archive")
click("#emlmove")
tick("39")
choose("Keep")
click("#emlcopy")
click("#emlpurge")
show("purged")
tick("40")
click("#emlabadd")

search("orchid", "*")
show("everywhere")
for key in keys():
    if key.startswith("15:") or key.startswith("1:"):
        tick(key)
choose("Old Archive")
click("#emlmovekeys")
show("afterkeys")
click("#emlsearchend")

folder("Other Users/bob/Shared")
show("shared")
print("readonly=%d" % len(driver.find_elements(By.CSS_SELECTOR, ".emlro")))
tick("1")
click("#emldel")
click("#webmaillist .elr[data-key='2'] .eli a")
print("sharedstate=%s %s" % (state("1"), state("2")))

folder("Hostile")
show("hostile")
print("ran=" + ran())
print("text=" + " | ".join(e.text for e in driver.find_elements(By.CSS_SELECTOR, "#webmaillist .elf, #webmaillist .elsu > a, #webmaillist .elan, #webmaillist .elt")))
cookie = "secureid=" + driver.get_cookie("secureid")["value"]
raw = urllib.request.urlopen(urllib.request.Request(base + "/webmail/", headers={"Cookie": cookie})).read()
parser = html5lib.HTMLParser()
parser.parse(raw)
print("html5lib errors=" + repr(parser.errors))
)PY";

// Splits at whitespace, so a label printed with no keys gives an empty vector rather than one
// empty word.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// Counts down with both ends included, the order of a newest-first page: Range(45, 26) gives the
// 20 keys "45" to "26". With from below to it is empty.
std::vector<std::string> Range(int from, int to) {
  std::vector<std::string> keys;
  for (int n = from; n >= to; n--) keys.push_back(std::to_string(n));
  return keys;
}

// Each element of key goes to doveadm as an argument of its own, so {"FROM", "Kira"} becomes two.
// The output is read as pairs of mailbox GUID and UID, and the GUID is dropped. A failed run is
// reported but still returns what was parsed, and a set is returned because the order of the hits
// is not compared.
std::set<std::string> DoveadmUIDs(const DovecotPeer& dovecot, const std::vector<std::string>& key) {
  std::vector<std::string> arguments = {"search", "mailbox", "INBOX"};
  arguments.insert(arguments.end(), key.begin(), key.end());
  const ProgramRun run = dovecot.Doveadm(arguments);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  std::set<std::string> uids;
  std::istringstream lines(run.output);
  for (std::string guid, uid; lines >> guid >> uid;) uids.insert(uid);
  return uids;
}

// Drops order and duplicates, for lists where only the members matter.
std::set<std::string> AsSet(const std::vector<std::string>& keys) { return {keys.begin(), keys.end()}; }

// Runs in four stages that must stay in this order: fill the mailboxes, give Dovecot the same
// messages, let the browser work on the running server, then stop it and compare its output and
// its stores. The browser runs once for all checks, so most later ones are EXPECTs and a wrong
// page does not hide the others.
TEST(WebMailListBrowserTest, AUserPagesSortsSearchesAndWorksOnHerMessagesAndNoMessageRunsScript) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(program.Exists("webui/webmailemaillist.tmpl"));
  // The password is the name plus "-Pw1", and the browser steps log in with "alice-Pw1" written
  // out.
  for (const char* name : {"alice", "bob"}) ASSERT_TRUE(AddProgramUser(program, name, std::string(name) + "-Pw1"));
  const std::vector<std::string> messages = ListTestMessages(45, "alice@example.test");
  // The steps and expectations name UIDs such as 45, 42 and 15 literally, so another count would
  // make them all point at other messages.
  ASSERT_EQ(messages.size(), 45u);
  const std::vector<std::string> hostile = HostileListMessages("alice@example.test");
  ASSERT_EQ(hostile.size(), 5u);
  // Declared before the Dovecot peer, so that it is destroyed after it: the peer's folder lies
  // inside this one.
  ScopedTestFolder stage;
  std::map<std::string, std::string> places;
  {
    // Lives only in this block, so the test's own view of the stores is gone before the server
    // starts on them.
    CProgramMailRoot mailboxes(program);
    ASSERT_TRUE(mailboxes.IsOpened());
    ASSERT_TRUE(mailboxes.Make("alice@example.test", {"Work", "Old Archive", "Keep", "Hostile"}));
    ASSERT_TRUE(mailboxes.Make("bob@example.test", {"Shared"}));
    ASSERT_TRUE(mailboxes.Share("bob@example.test", "Shared", "alice", "r"));
    // Delivered in list order into an empty INBOX, so the message at index n gets UID n + 1. The
    // id lambda near the end relies on this.
    for (const std::string& message : messages) ASSERT_TRUE(mailboxes.Deliver("alice@example.test", message));
    for (const std::string& message : hostile) ASSERT_TRUE(mailboxes.File("alice@example.test", "Hostile", message));
    // These get UIDs 1 and 2 in Work and carry the ids orchid-0 and orchid-1. They give the search
    // over all folders hits outside INBOX.
    for (const std::string& message : PythonMessages(2, "orchid", "alice@example.test")) {
      ASSERT_TRUE(mailboxes.File("alice@example.test", "Work", message));
    }
    for (const std::string& message : PythonMessages(2, "shared", "bob@example.test")) {
      ASSERT_TRUE(mailboxes.File("bob@example.test", "Shared", message));
    }
    // Maps a folder's name to its position as text. A search over all folders shows keys of the
    // form "UID:position", and the position is known only once the folders are made.
    CMailbox* alice = mailboxes.GetRoot().FindMailbox("alice@example.test");
    for (int32_t place = 0; place < alice->GetFolderCount(); place++) {
      places[alice->GetFolderNameAt(place)] = std::to_string(place);
    }
    // The same bytes, in the same order, in a private Dovecot.
    CMailFolder* inbox = alice->GetInbox();
    std::filesystem::create_directories(stage.Join("messages"));
    for (int32_t number = 1; number <= inbox->GetCount(); number++) {
      char name[16];
      // Five digits with leading zeros make the order of the file names the order of the messages:
      // 00009 sorts before 00010.
      std::snprintf(name, sizeof name, "/%05d", number);
      ASSERT_TRUE(WriteTestFile(stage.Join("messages") + name, ReadBack(*inbox, inbox->GetUID(number))));
    }
  }
  // operator[] makes an empty entry for a name that is not there, so a missing folder shows up as
  // an empty string in the checks that follow.
  const std::string inboxPlace = places["INBOX"];
  const std::string workPlace = places["Work"];
  const std::string archivePlace = places["Old Archive"];
  ASSERT_FALSE(inboxPlace.empty());
  ASSERT_FALSE(workPlace.empty());
  ASSERT_FALSE(archivePlace.empty());
  ASSERT_NE(inboxPlace, archivePlace);
  // The keys ticked in the search of every folder: INBOX's 15 and Work's 1 (no other
  // folder has a UID 15 or holds an "orchid" when they are ticked).
  ASSERT_NE(workPlace, "15");
  DovecotPeer dovecot(stage.Join("dovecot"));
  ASSERT_EQ(dovecot.Problem(), "");
  dovecot.GiveToPeer(stage.Join("messages"));
  // All 45 must be known to the peer first; otherwise the searches compared later would differ for
  // want of messages, not because of the webmail's search.
  ASSERT_EQ(DovecotSortedUIDs(dovecot, stage.Join("messages"), {"ARRIVAL"}).at("ARRIVAL").size(), 45u);

  ASSERT_TRUE(StartServingDomain(program, "example.test")) << program.LogText();
  std::string output;
  // The result is only kept here and asserted after the server has stopped, so that failed browser
  // steps still end with a clean stop and its exit check.
  const bool ran = RunSeleniumSteps(
      kListSteps, {"http://127.0.0.1:" + std::to_string(program.WebUIPort())}, &output);
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 30000));
  EXPECT_TRUE(exit.exited && exit.code == 0) << exit.code << " signal " << exit.signal << "\n" << program.LogText();
  ASSERT_TRUE(ran) << output << program.LogText();
  // Puts a line break before the first label too, so that it begins after one like the others.
  output = "\n" + output;

  // Paging, newest first; "Last" starts at 25 and so shows the first twenty.
  EXPECT_EQ(Words(SeleniumOutputLine(output, "page1")), Range(45, 26)) << output;
  EXPECT_EQ(Words(SeleniumOutputLine(output, "page2")), Range(25, 6));
  EXPECT_EQ(Words(SeleniumOutputLine(output, "page3")), Range(5, 1));
  EXPECT_EQ(Words(SeleniumOutputLine(output, "end")), Range(20, 1));
  // Positions count from the newest message: position 26 of 45 is UID 20, the first key of that
  // last page.
  EXPECT_NE(SeleniumOutputLine(output, "endnav").find("26-45 of 45"), std::string::npos) << SeleniumOutputLine(output, "endnav");
  // A second click on a heading reverses the whole order.
  std::vector<std::string> bySubject = Words(SeleniumOutputLine(output, "subject"));
  // Three pages of 20, 20 and 5 keys. Without this check two empty lists would pass as each
  // other's reverse.
  ASSERT_EQ(bySubject.size(), 45u) << output;
  std::reverse(bySubject.begin(), bySubject.end());
  EXPECT_EQ(Words(SeleniumOutputLine(output, "reversed")), bySubject);
  // The searches find what Dovecot finds.
  EXPECT_EQ(AsSet(Words(SeleniumOutputLine(output, "searchword"))), DoveadmUIDs(dovecot, {"SUBJECT", "meadow"}));
  // Two searches that both find nothing would also be equal, so a hit is required.
  EXPECT_FALSE(Words(SeleniumOutputLine(output, "searchword")).empty());
  EXPECT_EQ(AsSet(Words(SeleniumOutputLine(output, "searchfrom"))), DoveadmUIDs(dovecot, {"FROM", "Kira"}));
  EXPECT_FALSE(Words(SeleniumOutputLine(output, "searchfrom")).empty());
  // The actions as the page showed them.
  EXPECT_EQ(SeleniumOutputLine(output, "deleted"), "emlunrdel.gif emlunrdel.gif emlunr.gif");
  // 44 has lost its deleted mark again, and 43 carries the flag set by clicking its icon.
  EXPECT_EQ(SeleniumOutputLine(output, "flagged"), "emlunr.gif emlunrflg.gif");
  const std::vector<std::string> purged = Words(SeleniumOutputLine(output, "purged"));
  // 45 was still marked deleted when the purge ran, and 42 had been moved away. The sum is zero
  // only if both are absent.
  EXPECT_EQ(std::count(purged.begin(), purged.end(), "45") + std::count(purged.begin(), purged.end(), "42"), 0);
  EXPECT_EQ(AsSet(Words(SeleniumOutputLine(output, "everywhere"))),
            (std::set<std::string>{"15:" + inboxPlace, "40:" + inboxPlace, "41:" + inboxPlace, "1:" + workPlace,
                                   "2:" + workPlace}));
  // What stays is INBOX's 40 and 41, Work's 2 and the two moved into Old Archive behind its 42.
  EXPECT_EQ(AsSet(Words(SeleniumOutputLine(output, "afterkeys"))),
            (std::set<std::string>{"40:" + inboxPlace, "41:" + inboxPlace, "2:" + workPlace, "2:" + archivePlace,
                                   "3:" + archivePlace}));
  // A list of one folder has plain UIDs as keys, without the position that the search over all
  // folders adds.
  EXPECT_EQ(AsSet(Words(SeleniumOutputLine(output, "shared"))), (std::set<std::string>{"1", "2"}));
  EXPECT_EQ(SeleniumOutputLine(output, "readonly"), "1");
  // A delete or flag that took effect would change the icon's name, as it did in INBOX above.
  EXPECT_EQ(SeleniumOutputLine(output, "sharedstate"), "eml.gif eml.gif");
  // Hostile texts stay text.
  EXPECT_EQ(Words(SeleniumOutputLine(output, "hostile")).size(), 5u);
  // The hostile texts set window.ranScript when they run, and the steps print "nothing" while it
  // is undefined.
  EXPECT_EQ(SeleniumOutputLine(output, "ran"), "nothing");
  // Looked for in the text the browser displays, not in the page's source. The third one must
  // appear with its entities spelled out, which shows that they were escaped again and not turned
  // into characters.
  for (const char* shown : {"<script>window.ranScript='subject'</script>", "<img src=x onerror=window.ranScript=file>.pdf",
                            "&lt;script&gt;entity&#39;s"}) {
    EXPECT_NE(SeleniumOutputLine(output, "text").find(shown), std::string::npos) << shown << "\n" << output;
  }
  EXPECT_EQ(SeleniumOutputLine(output, "html5lib errors"), "[]");

  // The folders and the address book as the store and Python read them.
  CProgramMailRoot mailboxes(program);
  const auto id = [&](int uid) { return "list-" + std::to_string(uid - 1) + "@client.example"; };
  std::vector<std::string> expectedInbox;
  for (int uid = 1; uid <= 44; uid++) {
    // 42 was moved by ticking it in INBOX and 15 by its search key. The loop ends at 44 because 45
    // was purged; 39 stays, as it was only copied.
    if (uid != 42 && uid != 15) expectedInbox.push_back(id(uid));
  }
  EXPECT_EQ(mailboxes.MessageIds("alice@example.test", "INBOX"), expectedInbox);
  // Compared as a set, since the order in which the two messages moved together arrive is left
  // open.
  EXPECT_EQ(AsSet(mailboxes.MessageIds("alice@example.test", "Old Archive")),
            (std::set<std::string>{id(42), id(15), "orchid-0@client.example"}));
  EXPECT_EQ(mailboxes.MessageIds("alice@example.test", "Keep"), (std::vector<std::string>{id(39)}));
  EXPECT_EQ(mailboxes.MessageIds("alice@example.test", "Work"), (std::vector<std::string>{"orchid-1@client.example"}));
  CMailbox* alice = mailboxes.GetRoot().FindMailbox("alice@example.test");
  CMailFolder* inbox = alice->GetInbox();
  uint8_t flags = 0;
  EXPECT_EQ(inbox->GetFlagsByUID(43, flags), kFolderOk);
  // Masking both bits and comparing with one checks two things at once: flagged is set and deleted
  // is not.
  EXPECT_EQ(flags & (kFlagFlagged | kFlagDeleted), kFlagFlagged);
  EXPECT_EQ(inbox->GetFlagsByUID(44, flags), kFolderOk);
  EXPECT_EQ(flags & kFlagDeleted, 0);
  CMailFolder* shared = mailboxes.GetRoot().FindMailbox("bob@example.test")->GetFolder("Shared");
  // Read from bob's own mailbox, so a change that the page merely failed to show would be found
  // here.
  for (uint32_t uid : {1u, 2u}) {
    EXPECT_EQ(shared->GetFlagsByUID(uid, flags), kFolderOk);
    EXPECT_EQ(flags & (kFlagFlagged | kFlagDeleted), 0) << uid;
  }
  // Prints one "email|name" line per addr element. The output is compared whole, so a second entry
  // or a duplicate fails too.
  const ProgramRun book = RunProgram(
      {"python3", "-c",
       "import sys, xml.etree.ElementTree as E\n"
       "for e in E.parse(sys.argv[1]).getroot().iter('addr'):\n"
       "    print(e.get('email') + '|' + e.get('name'))\n",
       std::string(alice->GetDirectory()) + kAddressBookFileName},
      20000);
  EXPECT_EQ(book.exitCode, 0) << book.errors;
  // Message 40 came from the list's 40th sender.
  EXPECT_EQ(book.output, "nils.39@outside.example|Nilse Dale\n");
}

}  // namespace
