// The archive pages on the running mail server with the real kovra beside it, both with
// their shipped settings: 60 mails to a user with archive review rights (and one to
// another user) archived through SMTP (swaks), checked in headless chromium and against
// what kovra itself answers:
//   - while kovra is stopped (SIGSTOP) for 3 s during a search, during the first view of
//     a mail and during the download of another, the server's login page, its admin
//     endpoint and its SMTP banner still answer, and the page or download arrives once
//     kovra goes on;
//   - a download is the message kovra's emlget gives for that reference (as Python's
//     email module reads both), "fmt=zip" a ZIP file that unzip accepts holding it; a
//     "fmt" holding CR LF adds no header line; a reference the session's searches never
//     answered is not served; a user without archive review rights gets no archive.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/archived_references.h"
#include "mailserver/application/testing/kovra_beside.h"
#include "mailserver/application/testing/numbered_messages.h"
#include "mailserver/application/testing/program_users.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/platform/service_manager.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/web/interface/testing/selenium_chromium.h"
#include "shared/platform/testing/fallback_services.h"

namespace {

// Drives a browser through Python scripts and compares the lines they print with expected ones.
// The suite starts one server with one kovra, sends the mails and waits until the index holds
// them; each test then passes a script to Run, which puts the shared helpers and ann's login in
// front of it, and looks for its results in the returned text. Server, archive and ann's saved
// query fields outlive a test, so the scripts' search helper sets every field afresh, and a script
// that saves unusual values ends with an empty search. The expected numbers follow from the mail
// count: 60 mails to ann fill two pages of 25 rows and part of a third.
constexpr int kArchivedMails = 60;
// Occurs in the subject and body of ann's mails and in the body of Bob's. The download script and
// Bob's mail spell the word out themselves, so a change here has to be made there too.
constexpr char kPagesSearchWord[] = "zebracode";
// Must equal the Subject line of kForeignMail: the set-up finds the reference of Bob's mail by
// this text and gives up after 60 s if no archived mail has it.
constexpr char kPagesForeignSubject[] = "Bob private plans";

// Mail N to ann: senders, subjects, dates and sizes vary, so that searches and sorts tell
// them apart.
std::string NumberedMail(int number) {
  // Index 0 is the weekday of the month's first day, so (day - 1) % 7 gives the right name: day 12
  // gives 11 % 7 = 4, "Thu".
  static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};  // 1 Feb 2026: a Sunday
  // Stays within 1 to 28, so that every number gives a date February 2026 has: mail 27 is dated
  // the 28th, mail 28 the 1st again.
  const int day = number % 28 + 1;
  // The number is also the minute of the Date line, padded to two digits, so it has to stay below
  // 60; more mails would need another way to spread the times. Senders repeat every five mails, so
  // sender3 wrote mails 3, 8 and so on up to 58, twelve in all. The filler adds 200 bytes per
  // number, nothing for mail 0 and 11800 bytes for mail 59, which gives the size search from 5 to
  // 8 KB mails on both sides of its limits.
  return "From: Sender " + std::to_string(number % 5) + " <sender" + std::to_string(number % 5) +
         "@outside.test>\r\nTo: ann@example.test\r\nSubject: Report " + std::to_string(number) + " " + kPagesSearchWord +
         "\r\nDate: " + kWeekdays[(day - 1) % 7] + ", " + std::to_string(day) + " Feb 2026 10:" +
         (number < 10 ? "0" : "") + std::to_string(number) + ":00 +0000\r\nMessage-ID: " +
         NumberedMessageId("archivepages", number) + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" +
         "Figures of report " + std::to_string(number) + ", " + kPagesSearchWord + ".\r\n" +
         std::string(static_cast<size_t>(number) * 200, 'x') + "\r\n";
}

// Carries the search word as ann's mails do, so a text search that ignored the recipient would
// find it as well. "Only for Bob" is the text the download script looks for in a reply to ann, so
// it must stay in the body.
constexpr char kForeignMail[] =
    "From: Carl <carl@outside.test>\r\nTo: bob@example.test\r\nSubject: Bob private plans\r\n"
    "Message-ID: <archivepages-bob@client.example>\r\n\r\nOnly for Bob, zebracode.\r\n";

// Python helpers every script of this file shares: args[0] the web UI's base URL; the
// session's cookie goes with the requests made beside the browser.
constexpr char kCommonSteps[] = R"PY(
from selenium.webdriver.common.action_chains import ActionChains
import email, io, os, re, signal, socket, subprocess, tempfile, threading, time, urllib.parse, urllib.request, zipfile
from selenium.webdriver.support.ui import Select
base = args[0]

def fetch(url):
    cookie = "secureid=" + driver.get_cookie("secureid")["value"]
    try:
        reply = urllib.request.urlopen(urllib.request.Request(url, headers={"Cookie": cookie}), timeout=120)
        return reply.status, reply.headers, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, b""

FIELDS = ("querytext", "querysubject", "queryrcpt", "querysender", "querysizemin", "querysizemax")

# Fills the query form (every field not given emptied, the date range off unless given as
# ((day, month, year), (day, month, year))), sends it and answers the references listed.
def search(values, dates=None):
    for field in FIELDS:
        driver.find_element(By.ID, field).clear()
        if values.get(field):
            driver.find_element(By.ID, field).send_keys(values[field])
    if dates is not None:
        for prefix, (day, month, year) in zip(("dateStart", "dateEnd"), dates):
            Select(driver.find_element(By.NAME, prefix + "Year")).select_by_value(str(year))
            Select(driver.find_element(By.NAME, prefix + "Month")).select_by_value(str(month))
            Select(driver.find_element(By.NAME, prefix + "Day")).select_by_value(str(day))
    if driver.find_element(By.ID, "dateEnable").is_selected() != (dates is not None):
        driver.find_element(By.ID, "dateEnable").click()
    submit(driver.find_element(By.ID, "query"))
    return listed()

def listed():
    return [link.get_attribute("data-ref") for link in driver.find_elements(By.CSS_SELECTOR, "a.archiveview")]

# One of the list's actions, as its links send it.
def act(name, parameter):
    page = driver.find_element(By.TAG_NAME, "html")
    driver.execute_script("wael(arguments[0], arguments[1])", name, parameter)
    WebDriverWait(driver, 60).until(gone(page))
    return listed()

driver.get(base + "/archive/")
login("ann", "Ann-pw1")
)PY";

// Expects the admin port, the SMTP port, kovra's process ids joined by commas and a search word.
// The browser action runs in a worker thread while the main thread probes the server over plain
// sockets, so the two never use the driver at once. SIGCONT sits in a finally block: an error in
// the probing would otherwise leave kovra stopped for the tests after this one. Each action needs
// an answer the server does not hold yet, hence a subject search after the text search, and a
// download of the second mail after a view of the first.
constexpr char kStalledKovraSteps[] = R"PY(
adminPort, smtpPort, kovraPids = int(args[1]), int(args[2]), [int(pid) for pid in args[3].split(",")]

def http_answers(url):
    try:
        urllib.request.urlopen(url, timeout=1).read()
        return True
    except urllib.error.HTTPError:
        return True
    except Exception:
        return False

def smtp_banner():
    try:
        with socket.create_connection(("127.0.0.1", smtpPort), timeout=1) as connection:
            line = connection.makefile("rb").readline()
            connection.sendall(b"QUIT\r\n")
            return line[:4] == b"220 "
    except Exception:
        return False

# Runs action while kovra stands still for 3 s, asking the server's login page, admin
# endpoint and SMTP banner again and again meanwhile (each must answer within a second):
# whether they always answered, whether the action still waited at the end, and what it
# gave once kovra went on.
def while_kovra_stopped(name, action):
    outcome = {}
    def run():
        try:
            outcome["value"] = action()
        except Exception as error:
            outcome["value"] = "failed: %r" % error
    for pid in kovraPids:
        os.kill(pid, signal.SIGSTOP)
    try:
        started = time.monotonic()
        worker = threading.Thread(target=run)
        worker.start()
        rounds = []
        while time.monotonic() - started < 3.0:
            rounds.append((http_answers(base + "/archive/"), http_answers("http://127.0.0.1:%d/" % adminPort),
                           smtp_banner()))
            time.sleep(0.2)
        waiting = worker.is_alive()
    finally:
        for pid in kovraPids:
            os.kill(pid, signal.SIGCONT)
    worker.join(180)
    print("%s: login page, admin, banner always answered=%s, waiting meanwhile=%s" % (
        name, all(all(round) for round in rounds), waiting))
    print("%s: in the end=%s" % (name, outcome.get("value")))

references = search({"querytext": args[4]})
print("found=%d" % len(references))
while_kovra_stopped("search", lambda: len(search({"querysubject": "Report"})))

def view():
    link = driver.find_elements(By.CSS_SELECTOR, "a.archiveview")[0]
    submit(link)
    return driver.find_element(By.ID, "viewsubject").text.strip().startswith("Report ")
while_kovra_stopped("view", view)

# A mail the session never viewed: not cached yet.
submit(driver.find_element(By.CSS_SELECTOR, "#archiveviewer .sizebar a"))
unviewed = driver.find_elements(By.CSS_SELECTOR, "a.archiveview")[1].get_attribute("data-ref")
def download():
    status, headers, body = fetch(base + "/archive/?type=direct&acomp=wael&act=dl&prm=1&fmt=eml&ref=" + unviewed)
    return "%d %s" % (status, email.message_from_bytes(body)["Subject"].startswith("Report "))
while_kovra_stopped("download", download)
)PY";

// Expects kovra's query port and the reference of Bob's mail. The search has to come first,
// because the session is served only references its own searches listed. Both copies of a message
// are parsed and written out again before they are compared, so the check is on what the email
// module reads, not on the raw bytes. The login as carl stays last: it drops ann's cookie, which
// fetch needs for the downloads.
constexpr char kDownloadSteps[] = R"PY(
queryPort, foreign = int(args[1]), args[2]
references = search({"querytext": "zebracode"})
print("found=%d" % len(references))
reference = references[3]

# The message as kovra keeps it, from its own emlget.
archived = urllib.request.urlopen("http://127.0.0.1:%d/?action=emlget&ref=%s" % (queryPort, reference), timeout=60).read()
archived = re.search(rb"<!\[CDATA\[(.*)\]\]>", archived, re.S).group(1)
def same_message(data):
    return email.message_from_bytes(data).as_bytes() == email.message_from_bytes(archived).as_bytes()

status, headers, body = fetch(base + "/archive/?type=direct&acomp=wael&act=dl&prm=1&fmt=eml&ref=" + reference)
print("download %d %s equals emlget=%s" % (status, headers.get_content_type(), same_message(body)))

status, headers, body = fetch(base + "/archive/?type=direct&acomp=wael&act=dl&prm=1&fmt=zip&ref=" + reference)
with tempfile.NamedTemporaryFile(suffix=".zip") as file:
    file.write(body)
    file.flush()
    tested = subprocess.run(["unzip", "-t", file.name], capture_output=True)
    print("zip %d unzip -t=%d" % (status, tested.returncode))
    with zipfile.ZipFile(file.name) as archive:
        names = archive.namelist()
        print("zip entries=%d equals emlget=%s" % (len(names), same_message(archive.read(names[0]))))

format = urllib.parse.quote("eml\r\nX-Injected: yes")
status, headers, body = fetch(base + "/archive/?type=direct&acomp=wael&act=dl&prm=1&ref=" + reference + "&fmt=" + format)
print("crlf %d injected=%s" % (status, any(name.lower() == "x-injected" for name in headers.keys())))

status, headers, body = fetch(base + "/archive/?type=direct&acomp=wael&act=dl&prm=1&fmt=eml&ref=" + foreign)
print("foreign %d shown=%s" % (status, b"Only for Bob" in body))

# A user without archive review rights.
driver.delete_all_cookies()
driver.get(base + "/archive/")
login("carl", "Carl-pw1")
print("no review=%s" % ("The archive is not available for your account." in driver.page_source))
)PY";

// Each search, sort and page of the list against kovra's own answer to the same query on
// its query port (args[1]). No condition here matches Bob's mail, so the restriction to
// the user's own mail changes nothing of kovra's answer.
constexpr char kSearchSteps[] = R"PY(
import datetime
queryPort = int(args[1])

def kovra(sort, start, conditions):
    # The page's From heading is kovra's sort by the From address, "sender".
    sort = {"from": "sender", "-from": "-sender"}.get(sort, sort)
    path = "/?action=query&flags=255&index=eml&sort=%s&batchstart=%d&batchlength=25%s" % (
        urllib.parse.quote(sort, safe=""), start, conditions)
    reply = urllib.request.urlopen("http://127.0.0.1:%d%s" % (queryPort, path), timeout=60).read().decode("latin-1")
    return re.findall(r'<result[^>]*\sref="([0-9]+)"', reply)

def check(name, shown, sort, start, conditions):
    expected = kovra(sort, start, conditions)
    print("%s: rows=%d same=%s" % (name, len(shown), len(shown) > 0 and shown == expected))
    if shown != expected:
        print("  shown %r\n  kovra %r" % (shown, expected))

def quoted(text):
    return urllib.parse.quote(text, safe="")

def midnight(day, month, year):
    return int(time.mktime((year, month, day, 0, 0, 0, 0, 0, 0)))

check("subject", search({"querysubject": "Report"}), "-date", 0, "&subject=Report")
check("sender", search({"querysender": "sender3@outside.test"}), "-date", 0, "&sndr=" + quoted("sender3@outside.test"))
check("size", search({"querysizemin": "5", "querysizemax": "8"}), "-date", 0, "&size=%d-%d" % (5 * 1024, 8 * 1024))
# The mails are dated 1 to 28 February 2026 by their Date lines: a week of them.
days = [datetime.date(2026, 2, 5), datetime.date(2026, 2, 12)]
check("dates", search({"querysubject": "Report"}, [(day.day, day.month, day.year) for day in days]), "-date", 0,
      "&subject=Report&date=%d-%d" % tuple(midnight(day.day, day.month, day.year) for day in days))
recipient = "&rcpt=" + quoted("ann@example.test")
check("recipient", search({"queryrcpt": "ann@example.test"}), "-date", 0, recipient)
for field, sort in (("date", "date"), ("date", "-date"), ("from", "from"), ("from", "-from"),
                    ("subject", "subject"), ("subject", "-subject"), ("size", "size"), ("size", "-size")):
    check("sort " + sort, act("querysort", field), sort, 0, recipient)
for step, start in (("next", 25), ("next", 50), ("prev", 25), ("start", 0), ("end", 35)):
    check("page %s" % step, act("batch", step), "-size", start, recipient)
)PY";

// Saved query fields made to run script: shown as text when the page is opened afresh
// (the fields come back from the user's record), nothing of them active.
constexpr char kSavedFieldSteps[] = R"PY(
payloads = {
    "querytext": '"><script>window.marker="text"</script>',
    "querysubject": "' onmouseover='window.marker=\"subject\"' x='",
    "queryrcpt": '" autofocus onfocus="window.marker=\'rcpt\'" x="',
    "querysender": 'javascript:window.marker="sender"',
    "querysizemin": '"><img src=x onerror="window.marker=\'size\'">',
}
search(payloads)
driver.get(base + "/archive/")
for field in payloads:
    ActionChains(driver).move_to_element(driver.find_element(By.ID, field)).click().perform()
print("fields kept as text=%s" % all(driver.find_element(By.ID, field).get_attribute("value") == value
                                     for field, value in payloads.items()))
print("marker=%s" % driver.execute_script("return window.marker === undefined ? 'unset' : window.marker"))
print("active payloads=%d" % driver.execute_script("""
    let found = 0;
    for (const element of document.querySelectorAll("*")) {
        for (const attribute of element.attributes) {
            if (attribute.name.startsWith("on") && attribute.value.includes("marker")) found++;
            if (attribute.name == "href" && attribute.value.startsWith("javascript:")) found++;
        }
        if (element.tagName == "SCRIPT" && element.textContent.includes("marker")) found++;
    }
    return found;"""))
search({})
)PY";

// A subject searched for in one session, then a search by text alone in the next: the
// next session's page shows the condition saved before; once the user emptied it,
// sorting and viewing a mail and closing it keep it empty.
constexpr char kNextSessionSteps[] = R"PY(
search({"querysubject": "Report 7"})
submit(driver.find_element(By.LINK_TEXT, "Log out"))
driver.get(base + "/archive/")
login("ann", "Ann-pw1")
def subject():
    return driver.find_element(By.ID, "querysubject").get_attribute("value")
print("next session subject=%r" % subject())
texts = search({"querytext": args[1]})
print("text rows=%d" % len(texts))
print("sort: subject=%r rows=%d" % (subject(), len(act("querysort", "date"))))
act("view", texts[0])
submit(driver.find_element(By.CSS_SELECTOR, "#archiveviewer .sizebar a"))
print("close: subject=%r rows=%d" % (subject(), len(listed())))
search({})
)PY";

// Members are static because googletest makes a new fixture object for each test, while starting
// the server and indexing 61 mails is done once. Tests may therefore read the archive but must not
// change it, and each has to leave kovra running.
class ArchivePagesBrowserTest : public ::testing::Test {
 protected:
  // One server, one kovra and the archived mails for every test of the suite.
  static void SetUpTestSuite() {
    program = std::make_unique<ProgramUnderTest>(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
    // Keeps the reason as text instead of asserting here, so that SetUp can report it for each
    // test. SetUpServer uses program throughout, so the object has to exist before this call.
    setUpFailure = SetUpServer();
  }
  static void TearDownTestSuite() {
    // The pointer is still null if constructing the program threw, and then there is nothing to
    // stop.
    if (program == nullptr) return;
    // Comes before the reset, since stopping both programs needs the object that knows the program
    // folder.
    StopProgramAndKovra(*program);
    program.reset();
  }
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no script runs against a
    // server that is only half set up; the message names the step that failed.
    ASSERT_EQ(setUpFailure, "");
  }

  // Returns an empty string on success, otherwise a text for the first step that failed; later
  // steps are then not tried. The order matters: kovra's admin port goes into the settings, the
  // settings are written before the server starts, and mail is sent only once kovra's indexer
  // answers.
  static std::string SetUpServer() {
    UseFallbackServices();
    if (!program->IsReady()) return "no program folder";
    // carl gets no archive review field, which is what the download script's last check relies on.
    // ann and bob both have the right, so ann is kept from Bob's mail by whose mail it is and not
    // by a missing right.
    const std::vector<std::pair<std::string, std::vector<std::pair<const char*, const char*>>>> users = {
        {"ann", {{"archivereview", "1"}}}, {"bob", {{"archivereview", "1"}}}, {"carl", {}}};
    for (const auto& [name, fields] : users) {
      // Together with the next line this builds the passwords the scripts type: "ann" becomes
      // "ann-pw1" and then "Ann-pw1".
      std::string password = name + "-pw1";
      // Plain ASCII arithmetic, so a user name added to the list has to begin with a lower-case
      // letter from a to z.
      password[0] = static_cast<char>(password[0] - 'a' + 'A');
      if (!AddProgramUser(*program, name, password, fields)) return "user " + name + " not added";
    }
    int kovraAdminPort = 0;
    // Also fills in kovraAdminPort, which the archiver settings below need, so it cannot move
    // behind them. An empty text means success.
    const std::string placed = PlaceKovraBeside(*program, QZV_KOVRA_PATH, &kovraAdminPort);
    if (!placed.empty()) return placed;
    std::string settings = program->AdminSettings();
    // The header with its CR LF is 14 characters long (12 + 2), so the key lands as the first line
    // of that section. This needs the text from AdminSettings to contain exactly this header, line
    // end included. The domain is the one both recipients belong to.
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
    // The tests need the mails archived, not sent onward, hence the sender's main switch off. The
    // scripts work through the archive's web pages, hence webuienable in the archiver's settings.
    settings += "[SMTPSender]\r\nmainswitch=no\r\n" + ArchiverSettings(*program, kovraAdminPort, "webuienable=yes\r\n");
    if (!WriteTestFile(program->Path("brindlowtarlen.cfg"), settings)) return "settings not written";
    if (program->Start() <= 0) return "the server did not start";
    // Returns the server's log along with the message, since this text is what a failing test
    // prints.
    if (!program->WaitForLog("Starting processing", kProgramStartTimeoutMs)) return "the server did not get ready: " + program->LogText();
    // Mail archived while kovra's indexer still starts would wait for the archiver's
    // next configuration.
    if (!WaitFor([] { return KovraIndexedEmails(program->IndexPort()) >= 0; }, 60000)) return "kovra did not start";
    // Lives until the function returns, after the last swaks run has ended and given its exit
    // code, so no message file disappears while it is being sent.
    ScopedTestFolder stage;
    // Runs 61 times: numbers 0 to 59 are ann's mails, and the extra round, number 60, sends Bob's.
    for (int number = 0; number <= kArchivedMails; number++) {
      const std::string path = stage.Join("mail" + std::to_string(number) + ".eml");
      const bool foreign = number == kArchivedMails;
      // Round 60 must not reach NumberedMail, which would write the minute as 60 in the Date line.
      if (!WriteTestFile(path, foreign ? std::string(kForeignMail) : NumberedMail(number))) return "no mail file";
      // The envelope sender is the same for every mail; the senders that searches and sorts tell
      // apart stand in the From lines of the messages.
      const ProgramRun sent = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program->SMTPPort()),
                                          "--helo", "client.example", "--from", "sender@outside.test", "--to",
                                          foreign ? "bob@example.test" : "ann@example.test", "--data", path,
                                          "--timeout", "20"},
                                         60000);
      if (sent.exitCode != 0) return "swaks: " + sent.output + sent.errors;
    }
    // Waits for exactly 61, so a mail indexed twice fails here just as a missing one does. Three
    // minutes leave room for slow indexing, and the failure text gives the count reached and the
    // archiver's log.
    if (!WaitFor([] { return KovraIndexedEmails(program->IndexPort()) == kArchivedMails + 1; }, 180000)) {
      return "kovra indexed " + std::to_string(KovraIndexedEmails(program->IndexPort())) + "\n" +
             ReadTestFile(program->Path("logs/Archiver.log"));
    }
    // Bob's reference, as the administrator's unrestricted query lists it.
    const bool listed = WaitFor(
        [] {
          // Asked again until it is non-empty, since the query may not list the mail at the first
          // attempt. The result goes straight into the static member, where the download test
          // picks it up.
          foreignReference = ArchivedReferenceOfSubject(*program, kPagesForeignSubject);
          return !foreignReference.empty();
        },
        60000);
    return listed ? "" : "bob's mail not listed";
  }

  // Runs the shared steps and then the given ones as a single script, so each test starts with a
  // new login as ann. The base URL becomes args[0], which is why the scripts count their own
  // arguments from args[1].
  static std::string Run(const char* steps, const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"http://127.0.0.1:" + std::to_string(program->WebUIPort())};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::string output;
    const bool ran = RunSeleniumSteps(std::string(kCommonSteps) + steps, all, &output);
    // A failed script returns its output behind a first line of its own instead of failing here:
    // the expectations of the caller then miss their lines and print the Python error with them.
    return ran ? output : "script failed:\n" + output;
  }

  // Looks for each line together with its line end, so "found=25" does not match "found=250". The
  // order of the lines is not checked, and as these are EXPECTs, one run reports every missing
  // line.
  static void ExpectLines(const std::string& output, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) EXPECT_NE(output.find(line + "\n"), std::string::npos) << line << "\n" << output;
  }

  // Set between SetUpTestSuite and TearDownTestSuite; the static functions reach the running
  // server through it.
  static std::unique_ptr<ProgramUnderTest> program;
  // Empty when each set-up step succeeded, otherwise the text SetUp reports.
  static std::string setUpFailure;
  // kovra's reference of Bob's mail, found by the last set-up step. It comes from the
  // administrator's query, as ann's own searches must not list it.
  static std::string foreignReference;
};

std::unique_ptr<ProgramUnderTest> ArchivePagesBrowserTest::program;
std::string ArchivePagesBrowserTest::setUpFailure;
std::string ArchivePagesBrowserTest::foreignReference;

TEST_F(ArchivePagesBrowserTest, AStoppedKovraHoldsNoConnectionAndThePagesArriveOnceItGoesOn) {
  std::string pids;
  // kovra may run as several processes and each has to be stopped, or one left running could still
  // answer. Processes 41 and 42 become "41,42", which the script splits again.
  for (int pid : KovraProcesses(*program)) pids += (pids.empty() ? "" : ",") + std::to_string(pid);
  // Without this check the script would get an empty list and fail on converting it to a number,
  // which says less about the cause.
  ASSERT_FALSE(pids.empty());
  const std::string output = Run(kStalledKovraSteps, {std::to_string(program->AdminPort()),
                                                      std::to_string(program->SMTPPort()), pids, kPagesSearchWord});
  // The 25 is one page of the list, though all 60 mails match. "waiting meanwhile=True" proves the
  // stop had an effect: an action answered without kovra would have ended within the 3 s. "in the
  // end" then shows that the same request was completed and not given up.
  ExpectLines(output, {"found=25",
                       "search: login page, admin, banner always answered=True, waiting meanwhile=True",
                       "search: in the end=25",
                       "view: login page, admin, banner always answered=True, waiting meanwhile=True",
                       "view: in the end=True",
                       "download: login page, admin, banner always answered=True, waiting meanwhile=True",
                       "download: in the end=200 True"});
}

TEST_F(ArchivePagesBrowserTest, DownloadsAreWhatKovraArchivedAndOnlyTheSessionsOwn) {
  const std::string output = Run(kDownloadSteps, {std::to_string(program->QueryPort()), foreignReference});
  // The request with CR LF in its format is still answered with 200, so the missing header is seen
  // on a real reply and not on an error page. Bob's mail gives 404, and the body is checked as
  // well.
  ExpectLines(output, {"found=25", "download 200 message/rfc822 equals emlget=True", "zip 200 unzip -t=0",
                       "zip entries=1 equals emlget=True", "crlf 200 injected=False", "foreign 404 shown=False",
                       "no review=True"});
}

TEST_F(ArchivePagesBrowserTest, SearchesSortsAndPagesListWhatKovraAnswers) {
  // The script asks kovra directly after each step in the browser and compares the references in
  // order. The sorts end with "-size", and the page steps after them rely on that order being
  // kept.
  const std::string output = Run(kSearchSteps, {std::to_string(program->QueryPort())});
  std::vector<std::string> lines;
  for (const char* name : {"subject", "sender", "size", "dates", "recipient", "sort date", "sort -date", "sort from",
                           "sort -from", "sort subject", "sort -subject", "sort size", "sort -size", "page next",
                           "page prev", "page start", "page end"}) {
    // Stops before the number, because row counts differ between the conditions: the search for
    // sender3, for example, can list 12 mails at most, fewer than a page.
    lines.push_back(std::string(name) + ": rows=");
  }
  // Shows that the checks were reached at all; a script that broke off early would print no
  // "same=False" either.
  for (const std::string& line : lines) EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  // The script prints "same=False" for lists that differ and also for an empty list, so two empty
  // answers do not pass as equal. The output then holds both lists.
  EXPECT_EQ(output.find("same=False"), std::string::npos) << output;
  // All 60 of ann's mails match the recipient, so the first page has to be full.
  EXPECT_NE(output.find("recipient: rows=25 same=True"), std::string::npos) << output;
  // The last page is a full one too: it starts at 60 - 25 = 35 and lists rows 35 to 59, not the 10
  // left over after two pages.
  EXPECT_NE(output.find("page end: rows=25 same=True"), std::string::npos) << output;
}

TEST_F(ArchivePagesBrowserTest, SavedQueryFieldsRunNothing) {
  // Each payload would set window.marker if it ran, so "unset" covers execution, while the count
  // of active payloads covers script that got into the page but has not fired. The comparison of
  // the field values shows that the text was kept and not merely dropped. The script's closing
  // empty search clears these values from ann's record, which later tests share.
  ExpectLines(Run(kSavedFieldSteps, {}), {"fields kept as text=True", "marker=unset", "active payloads=0"});
}

TEST_F(ArchivePagesBrowserTest, SortingAndClosingKeepTheConditionsShown) {
  // Just one mail has the subject "Report 7", so a condition still applied unseen would cut the
  // rows well below 25. The row count is therefore checked beside the field's value after the
  // search, the sort and the close. The quotes come from Python's %r.
  ExpectLines(Run(kNextSessionSteps, {kPagesSearchWord}),
              {"next session subject='Report 7'", "text rows=25", "sort: subject='' rows=25", "close: subject='' rows=25"});
}

}  // namespace
