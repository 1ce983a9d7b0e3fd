// Every page a user of the running mail server reaches, in a real browser: the web UI
// with the webmail, the quarantine, the automatic answer, the download account, the
// archive (into the real kovra beside it), the settings and the help. Headless chromium walks one table of
// pages and finds no console error and no failed load (no 404), no raw template text, no
// picture that does not show, nothing that reaches past its box, no mis-coded character,
// the links to the user's other areas, and pages that no browser keeps; the style of the
// help is a style sheet. Each registered area's settings page saves what the user changes
// there (USERGET shows it). Back after a logout shows the login, not the quarantine. A
// form of another site that posts the user's name and password logs nobody in.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/kovra_beside.h"
#include "mailserver/application/testing/program_mailboxes.h"
#include "mailserver/application/testing/program_users.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/service_manager.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/web/admin/service_client.h"
#include "shared/web/interface/testing/selenium_chromium.h"
#include "shared/platform/testing/fallback_services.h"

namespace {

// Walks a real browser through the web pages of a running mail server and judges them by the text
// the walk prints. The test prepares a user, mailboxes, the archive program and the settings,
// starts the server and sends two mails containing this word, which the archive search later looks
// for. The Python steps then visit the pages, change settings, log out and post a login from
// another site, printing one line for each result. The user's stored fields are read while the
// server still runs; then it is stopped, and only after that are the printed lines compared with
// the tables below.
constexpr char kWebSearchWord[] = "zebracode";

// Python run by RunSeleniumSteps, which has to supply the names used but not defined here, such as
// driver, args, login, submit and gone. The printed lines are the interface to the test, which
// searches for them literally, so a changed format must be changed in both places. visit reads the
// console once before loading, so that errors of the page before are not counted against the new
// one, and fetches the path separately, since the browser does not expose status and headers. The
// slice [11:] cuts "setusrfield" (11 characters) off a field's name, leaving the name USERGET
// shows.
constexpr char kWebPagesSteps[] = R"PY(
import re, threading, urllib.request, urllib.error
from http.server import BaseHTTPRequestHandler, HTTPServer
from selenium.webdriver.support.ui import Select
base, word, attackPort = args[0], args[1], int(args[2])

def console():
    return [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]

def fetch(path):
    headers = {}
    cookie = driver.get_cookie("secureid")
    if cookie:
        headers["Cookie"] = "secureid=" + cookie["value"]
    try:
        reply = urllib.request.urlopen(urllib.request.Request(base + path, headers=headers))
    except urllib.error.HTTPError as error:
        reply = error
    return reply.status, reply.headers, reply.read()

# Template text left in a page: a tag ("<?", which the browser turns into "<!--?") or a
# "QZV_" name, other than the login form's field names.
def leftover(text):
    text = re.sub(r"(?i)name=['\"]?QZV_(USER|PASS|LOGIN)\b", "", text)
    return "QZV_" in text or "<?" in text or "<!--?" in text

# What the page in the browser shows; raw is the page as the server sent it (when the
# page is a plain GET).
def check(name, raw=None):
    leftovers = leftover(driver.page_source)
    if raw is not None:
        status, headers, body = raw
        leftovers = leftovers or leftover(body.decode("latin-1"))
        print("page %s status=%d no-store=%s" % (name, status, "no-store" in headers.get("Cache-Control", "")))
    broken = driver.execute_script(
        "return Array.from(document.images).filter(function (i) { return !(i.complete && i.naturalWidth > 0); })"
        ".map(function (i) { return i.getAttribute('src'); })")
    overflow = driver.execute_script(
        "var m = document.querySelector('main'); return m ? m.scrollWidth - m.clientWidth : 0")
    text = driver.find_element(By.TAG_NAME, "body").text
    print("page %s leftovers=%s console=%r broken=%r overflow=%s miscoded=%s menu=%d" % (
        name, leftovers, console(), broken, overflow > 1, "\u00c2" in text,
        len(driver.find_elements(By.CSS_SELECTOR, "nav.menu li"))))

def visit(name, path):
    console()
    raw = fetch(path)
    driver.get(base + path)
    check(name, raw)

visit("login", "/archive/")
login("ann", "Ann-pw1")
visit("webmail", "/webmail/")
visit("archive", "/archive/")
driver.find_element(By.ID, "querytext").send_keys(word)
submit(driver.find_element(By.ID, "query"))
check("archive results")
submit(driver.find_elements(By.CSS_SELECTOR, "a.archiveview")[0])
check("archive mail")
visit("quarantine", "/spam/")
print("quarantine age=" + re.search(r"Held e-mails[^.]*\.", driver.find_element(By.ID, "listed").text).group(0))
uid = driver.find_element(By.CSS_SELECTOR, "input.pick").get_attribute("name")[5:]
visit("held mail", "/spam/?action=show&uid=" + uid)
visit("held mail as html", "/spam/?action=show&uid=" + uid + "&radFormat=html")
visit("responder", "/responder/")
visit("download account", "/pop3reader/")
visit("settings", "/settings/?area=settings&page=1")
visit("archive settings", "/settings/?area=archive&page=0")
visit("webmail settings", "/settings/?area=webmail&page=0")
visit("address window", "/settings/?action=addressimport")
visit("help", "/help/")
visit("help topic", "/help/?protocol=imap&client=thunderbird")
status, headers, body = fetch("/help/css/default.css")
print("help style=%d %s" % (status, headers.get("Content-Type")))

# Each registered area's settings page saves the fields the user changes there.
driver.get(base + "/settings/?area=settings&page=1")
tabs = []
for link in driver.find_elements(By.CSS_SELECTOR, "ul.tabs li > a"):
    found = re.search(r"fnSettings\('([^']*)','([^']*)'\)", link.get_attribute("onclick"))
    if found and found.group(1) != "settings" and found.groups() not in tabs:
        tabs.append(found.groups())
print("settings tabs=%r" % tabs)
for area, page in tabs:
    link = [a for a in driver.find_elements(By.CSS_SELECTOR, "ul.tabs li > a")
            if "fnSettings('%s','%s')" % (area, page) in a.get_attribute("onclick")][0]
    submit(link)
    changed = []
    for index, field in enumerate(driver.find_elements(By.CSS_SELECTOR, "input[type=text][name^=setusrfield]")):
        value = str(41 + index)
        field.clear()
        field.send_keys(value)
        changed.append("%s=%s" % (field.get_attribute("name")[11:], value))
    for select in driver.find_elements(By.CSS_SELECTOR, "select[name^=setusrfield]"):
        chooser = Select(select)
        now = chooser.first_selected_option.text
        other = [o.text for o in chooser.options if o.text != now][0]
        chooser.select_by_visible_text(other)
        changed.append("%s=%s" % (select.get_attribute("name")[11:], other))
    submit(driver.find_element(By.ID, "save"))
    print("saved %s %s" % (area, " ".join(changed)))

# Back after a logout shows the login, not the quarantine again.
driver.get(base + "/spam/")
submit(driver.find_element(By.CSS_SELECTOR, "a[href*='action=logout']"))
page = driver.find_element(By.TAG_NAME, "html")
driver.back()
WebDriverWait(driver, 20).until(gone(page))
print("back after logout: list=%d login=%d" % (len(driver.find_elements(By.ID, "spamlist")),
                                                len(driver.find_elements(By.NAME, "QZV_USER"))))

# Another site's form posts ann's name and password to the web UI: nobody is logged in.
forged = ("<html><body><form id='f' method='post' action='%s/'><input name='QZV_USER' value='ann'>"
          "<input name='QZV_PASS' value='Ann-pw1'><input name='QZV_LOGIN' value='x'></form>"
          "<script>document.getElementById('f').submit()</script></body></html>" % base).encode()
class Attacker(BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(forged)
    def log_message(self, *arguments):
        pass
attacker = HTTPServer(("127.0.0.2", attackPort), Attacker)
threading.Thread(target=attacker.serve_forever, daemon=True).start()
driver.delete_all_cookies()
driver.get("http://127.0.0.2:%d/" % attackPort)
WebDriverWait(driver, 20).until(lambda d: d.current_url.startswith(base))
WebDriverWait(driver, 20).until(EC.presence_of_element_located((By.NAME, "QZV_USER")))
print("forged login: cookie=%s message=%s" % (driver.get_cookie("secureid") is not None,
                                             driver.find_element(By.ID, "loginerror").text))
attacker.shutdown()
)PY";

// One row per page: its name, whether the page is a plain GET (its status and head are
// checked too), and whether it links the user's other areas.
struct WalkedPage {
  // Must equal the name the script passes to visit or check, since it is searched for in the
  // output.
  const char* name;
  // False for pages reached by submitting a form or following a link: check then gets no raw reply
  // and prints no status line.
  bool fetched;
  // When false, the number of menu entries is not checked at all.
  bool menu;
};

// Each row is looked up by name, so the order is free. A page added to the script needs a row
// here, or its printed line goes unchecked.
const WalkedPage kPages[] = {
    {"login", true, false},            {"webmail", true, true},           {"archive", true, true},
    {"archive results", false, true},  {"archive mail", false, true},     {"quarantine", true, true},
    {"held mail", true, true},         {"held mail as html", true, true}, {"responder", true, true},
    {"download account", true, true},  {"settings", true, true},          {"archive settings", true, true},
    {"webmail settings", true, true},  {"address window", true, false},   {"help", true, true},
    {"help topic", true, true},
};

// The fields each registered area's settings page holds.
struct SettingsPage {
  const char* area;
  // Text inputs and selection lists together, as the script changes both kinds and prints one
  // name=value pair for each.
  int fields;
};
// The areas are the same two that the "settings tabs" line in the test expects; the general
// "settings" area is left out of the script's tabs.
const SettingsPage kSettingsPages[] = {{"archive", 3}, {"webmail", 9}};

// Gives the user's USERGET text over the admin port, so the program must still be running. A
// failed connection or a status other than 200 gives an empty text, in which no changed field is
// found, so the comparison at the end of the test fails.
std::string UserText(const ProgramUnderTest& program, const char* name) {
  CServiceClient admin;
  CStr reply;
  // The action is sent only when the connection succeeded, as "||" stops at the first true
  // condition.
  if (admin.Connect(nullptr, "127.0.0.1", program.AdminPort(), 0) != 0 ||
      admin.SendAction("USERGET", (std::string("&u=") + name).c_str(), nullptr, nullptr, reply) != 200) {
    return "";
  }
  return reply.GetTextOrEmpty();
}

TEST(WebPagesBrowserTest, EveryPageAUserReachesWorksAndKeepsTheUserSafe) {
  UseFallbackServices();
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(AddProgramUser(program, "ann", "Ann-pw1", {{"archivereview", "1"}, {"p3denableui", "On"}}));
  {
    // The mail root is open only within this block, so the test has let go of it before the
    // program starts.
    CProgramMailRoot mailboxes(program);
    ASSERT_TRUE(mailboxes.IsOpened());
    ASSERT_TRUE(mailboxes.Make("ann@example.test", {"Projects"}));
  }
  int kovraAdminPort = 0;
  // Returns an error text, empty on success, which the assertion then shows. It also fills in the
  // admin port that the archiver settings below need, so it must come before them.
  ASSERT_EQ(PlaceKovraBeside(program, QZV_KOVRA_PATH, &kovraAdminPort), "");
  std::string settings = program.AdminSettings();
  // "[SMTPServer]\r\n" is 14 characters long, 12 for the header and 2 for the line end, so the
  // domain becomes the first line of that section. The header must be present in exactly this
  // form.
  settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
  // "casino" is the blocked subject word: of the two mails sent below, "casino night" is to be
  // held and gives the quarantine pages something to show, while "Quarterly figures" does not
  // match it.
  settings += "[SMTPSender]\r\nmainswitch=no\r\n[Responder]\r\nuserrespondersenable=yes\r\n"
              "[POP3Reader]\r\nuserpop3readers=yes\r\n"
              "[SpamBlocker]\r\nmainswitch=yes\r\npatternmatchenable=no\r\nsbjexpblk=casino\r\nwebuienable=yes\r\n" +
              ArchiverSettings(program, kovraAdminPort, "nice=1\r\nwebuienable=yes\r\n");
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  // A count of 0 is enough here: the wait is for the index to answer at all, before any mail is
  // sent.
  ASSERT_TRUE(WaitFor([&] { return KovraIndexedEmails(program.IndexPort()) >= 0; }, 60000));

  for (const char* subject : {"casino night", "Quarterly figures"}) {
    const ProgramRun sent = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                        "--helo", "client.example", "--from", "sender@outside.test", "--to",
                                        "ann@example.test", "--header", std::string("Subject: ") + subject, "--body",
                                        std::string("The figures, ") + kWebSearchWord + ".", "--timeout", "20"},
                                       60000);
    // Both mails must be accepted during the SMTP session, the one with the blocked subject too;
    // it is held afterwards and not refused.
    ASSERT_EQ(sent.exitCode, 0) << sent.output << sent.errors;
  }
  // The script opens the first search result by index, so at least one mail must be indexed before
  // the browser starts.
  ASSERT_TRUE(WaitFor([&] { return KovraIndexedEmails(program.IndexPort()) >= 1; }, 120000))
      << ReadTestFile(program.Path("logs/Archiver.log"));

  const int attackPort = FreeLoopbackPort("127.0.0.2");
  ASSERT_GT(attackPort, 0);
  std::string output;
  // The list fills args[0] to args[2] of the script in this order: base address, search word,
  // port. The result is kept and not asserted yet, because the program and its archive process
  // must be stopped first, even when a step failed.
  const bool ran = RunSeleniumSteps(
      kWebPagesSteps, {"http://127.0.0.1:" + std::to_string(program.WebUIPort()), kWebSearchWord, std::to_string(attackPort)},
      &output);
  // Has to stand between the browser steps, which save the settings, and the signal that ends the
  // program.
  const std::string user = UserText(program, "ann");
  program.Signal(SIGTERM);
  ChildExit exit;
  // EXPECT and not ASSERT, so that a program that fails to end in time does not skip the clean-up
  // of the archive process on the next line.
  EXPECT_TRUE(program.WaitForExit(&exit, 30000));
  EXPECT_TRUE(StopLeftoverKovra(program).empty());
  ASSERT_TRUE(ran) << output;

  for (const WalkedPage& page : kPages) {
    const std::string name = page.name;
    if (page.fetched) {
      EXPECT_NE(output.find("page " + name + " status=200 no-store=True\n"), std::string::npos) << name << "\n" << output;
    }
    // Written as Python prints it: False for a boolean and [] for an empty list. A console error
    // or a broken picture would stand inside the brackets and the text would not be found. The
    // text stops at "menu=" because the number after it is read separately.
    const std::string shown = "page " + name + " leftovers=False console=[] broken=[] overflow=False miscoded=False menu=";
    ASSERT_NE(output.find(shown), std::string::npos) << name << "\n" << output;
    // Points just behind "menu=", where atoi reads the digits up to the line end. The ASSERT above
    // must come first, as a position that was not found would give a pointer outside the text.
    const int links = std::atoi(output.c_str() + output.find(shown) + shown.size());
    if (page.menu) {
      // The webmail, the quarantine, the archive, the automatic answer, the download
      // account, the settings and the help.
      EXPECT_EQ(links, 7) << name;
    }
  }
  // Whole lines with their line feed, so nothing may follow the expected value: "text/css" with a
  // charset added would fail. The logout line demands no quarantine list and one login field, and
  // the last line demands no session cookie together with the refusal message.
  for (const std::string& line :
       {std::string("quarantine age=Held e-mails are kept until you delete them.\n"),
        std::string("help style=200 text/css\n"), std::string("settings tabs=[('archive', '0'), ('webmail', '0')]\n"),
        std::string("back after logout: list=0 login=1\n"),
        std::string("forged login: cookie=False message=Your login was not accepted.\n")}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
  // Every field a settings page changed is in USERGET.
  const std::regex change("([a-z0-9]+)=([A-Za-z0-9]+)");
  for (const SettingsPage& page : kSettingsPages) {
    const std::string mark = std::string("saved ") + page.area + " ";
    const size_t saved = output.find(mark);
    ASSERT_NE(saved, std::string::npos) << mark << "\n" << output;
    // Cuts out the rest of the line after the mark. For "saved archive ", 14 characters long,
    // found at 100 with the line feed at 150, it takes 150 - 100 - 14 = 36 characters from 114 on.
    const std::string changes = output.substr(saved + mark.size(), output.find('\n', saved) - saved - mark.size());
    int fields = 0;
    // Takes the name=value pairs one after another and counts them as it goes. The script gives
    // text fields the values 41, 42 and so on by position, so fields swapped on saving would show;
    // a selection list gets the first option that differs from the current one.
    for (std::sregex_iterator it(changes.begin(), changes.end(), change), end; it != end; ++it, ++fields) {
      EXPECT_NE(user.find(it->str()), std::string::npos) << it->str() << "\n" << user;
    }
    // The loop checks only the pairs that were printed, so a field missing from the page would
    // pass unnoticed without this count.
    EXPECT_EQ(fields, page.fields) << changes;
  }
}

}  // namespace
