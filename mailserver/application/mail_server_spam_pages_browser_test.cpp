// The users' quarantine in a real browser: swaks hands the built mail server spam for two
// users (one with script in its subject, sender and HTML body); in headless chromium each
// user sees only their own held mail, the hostile fields show as text and run nothing,
// the HTML body is framed in a sandbox and served with a policy that loads and runs
// nothing, and links, plain GETs and forms without the session's secure id change
// nothing. Carol then sends one e-mail on (it reaches Postfix's smtp-sink and its sender
// joins her allowed senders), deletes one and empties the rest; Dave's mail stays.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_admin.h"
#include "mailserver/application/testing/program_users.h"
#include "mailserver/application/testing/smtp_sink_peer.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/web/interface/testing/selenium_chromium.h"

namespace {

// Only what a mailbox name may hold unquoted, which the list must still show as text.
constexpr char kHostileSender[] = "x'/onfocus='window.pwned=1'/autofocus='&amp@remote.test";

// What both browser runs use: args[0] is the web UI's address.
constexpr char kHelpers[] = R"PY(
import urllib.parse, urllib.request
from selenium.common.exceptions import NoAlertPresentException
base = args[0] + "/spam/"

def ran_something():
    try:
        driver.switch_to.alert
        return "alert"
    except NoAlertPresentException:
        pass
    return driver.execute_script("return (window.pwned === undefined && top.pwned === undefined) ? 'nothing' : 'marker'")

def rows():
    found = {}
    for row in driver.find_elements(By.CSS_SELECTOR, "tr.spamrow"):
        subject = row.find_element(By.CSS_SELECTOR, "a.subject").text
        found[subject] = (row.find_element(By.CSS_SELECTOR, "input.pick").get_attribute("name")[5:],
                          row.find_element(By.CSS_SELECTOR, "td.sender").text)
    return found

def page(path=""):
    driver.get(base + path)
    return rows()

def cookie():
    return "secureid=" + driver.get_cookie("secureid")["value"]

def post(fields, with_id):
    if with_id:
        fields["secureid"] = driver.get_cookie("secureid")["value"]
    data = urllib.parse.urlencode(fields).encode()
    return urllib.request.urlopen(urllib.request.Request(base, data=data, headers={"Cookie": cookie()})).read().decode()

)PY";

// Looking: each user's list, the hostile fields, the framed HTML body.
constexpr char kViewSteps[] = R"PY(
# Dave's own quarantine first: the uid of his e-mail for the checks below.
driver.get(base)
login("dave", "Dave-pw1")
dave = rows()
print("dave sees=" + repr(sorted(dave)))
dave_uid = dave["casino for dave"][0]
print("dave uid=" + dave_uid + ".")
driver.delete_all_cookies()

driver.get(base)
login("carol", "Carol-pw1")
held = rows()
print("carol sees=" + repr(sorted(held)))
print("hostile sender shown=" + held["casino <script>window.pwned=1;alert(1)</script><img src=x onerror=window.pwned=1>"][1])
print("list ran=" + ran_something())

# The HTML e-mail: framed, sandboxed, neutralised.
driver.get(base + "?action=show&uid=" + held["casino offer"][0] + "&radFormat=html")
frame = driver.find_element(By.CSS_SELECTOR, "iframe.spambody")
print("frame sandbox=%r" % frame.get_attribute("sandbox"))
driver.switch_to.frame(frame)
print("frame text=" + driver.find_element(By.ID, "hi").text)
driver.switch_to.default_content()
print("view ran=" + ran_something())
preview = base + "previewemail?uid=" + held["casino offer"][0]
reply = urllib.request.urlopen(urllib.request.Request(preview, headers={"Cookie": cookie()}))
print("preview policy=" + reply.headers.get("Content-Security-Policy", ""))
body = reply.read().decode()
print("preview has script=%s" % ("<script" in body.lower()))
driver.get(preview)
print("preview alone ran=" + ran_something())
driver.get(base + "previewemail?uid=" + dave_uid)
print("preview of dave's=" + driver.find_element(By.TAG_NAME, "body").text)
driver.get(base + "?action=show&uid=" + dave_uid)
print("view of dave's=" + driver.find_element(By.TAG_NAME, "body").text)

)PY";

// Changing: forged changes first, then Carol's own; args[1] is the uid of Dave's e-mail.
constexpr char kChangeSteps[] = R"PY(
dave_uid = args[1]
driver.get(base)
login("carol", "Carol-pw1")
held = rows()
driver.find_element(By.ID, "filter").send_keys("offer")
submit(driver.find_element(By.ID, "refresh"))
print("search offer=" + repr(sorted(rows())))
# Changes that are not the session's own form change nothing.
plain = held["casino night"][0]
page("?action=send&uid=" + plain)
page("?action=dele&uid=" + plain)
page("?DELETEALL=1")
post({"SUBMIT": "SEND", "check" + plain: "on"}, False)
post({"DELETEALL": "all"}, False)
post({"SUBMIT": "SEND", "check" + dave_uid: "on"}, True)
print("after forged=" + repr(sorted(page())))

# Carol's own changes through the page.
driver.find_element(By.NAME, "check" + plain).click()
driver.find_element(By.ID, "whitelist").click()
submit(driver.find_element(By.ID, "send"))
print("after send=" + repr(sorted(rows())))
driver.find_element(By.NAME, "check" + held["casino offer"][0]).click()
submit(driver.find_element(By.ID, "delete"))
print("after delete=" + repr(sorted(rows())))
submit(driver.find_element(By.ID, "deleteall"))
print("after empty=" + repr(sorted(rows())) + " " + driver.find_element(By.ID, "spamlist").text.splitlines()[-1])
)PY";

// Each held subject (args[1:], raw header values) in the list and on its mail's page, as
// Python's email package decodes it; then a search for a word beyond ASCII.
constexpr char kCharsetSteps[] = R"PY(
import email.header
# A zero byte stands in a subject as "<NUL>"; it is no character, so it reads as a blank.
expected = [str(email.header.make_header(email.header.decode_header(raw.replace("<NUL>", " ")))) for raw in args[1:]]
driver.get(base)
login("carol", "Carol-pw1")
held = rows()
for subject in expected:
    if subject not in held:
        print("not listed: %r in %r" % (subject, sorted(held)))
pages = 0
for subject, (uid, sender) in held.items():
    driver.get(base + "?action=show&uid=" + uid)
    shown = driver.find_element(By.ID, "subject").text
    if shown != subject:
        print("page differs: %r shows %r" % (subject, shown))
    pages += 1
print("pages=%d" % pages)
driver.get(base)
driver.find_element(By.ID, "filter").send_keys("caf\u00e9")
submit(driver.find_element(By.ID, "refresh"))
print("search found=" + ascii(sorted(rows())))
)PY";

constexpr char kHtmlMessage[] =
    "From: Offers <offers@remote.test>\r\n"
    "To: carol@example.test\r\n"
    "Subject: casino offer\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/html; charset=us-ascii\r\n"
    "\r\n"
    "<html><head><script>window.pwned=1;top.pwned=1</script></head>"
    "<body onload=\"top.pwned=1\"><p id=\"hi\">Hello from the casino</p>"
    "<img src=\"x\" onerror=\"top.pwned=1;alert(1)\"><img src=\"http://127.0.0.1:9/pixel.png\">"
    "<script>top.pwned=1;alert(1)</script><a href=\"javascript:top.pwned=1\">win</a></body></html>\r\n";

constexpr char kSubject[] =
    "import email, sys\n"
    "print(email.message_from_binary_file(open(sys.argv[1], 'rb'))['Subject'])\n";

// The user's allowed senders as stored, read while the program is not running.
std::vector<std::string> AllowedSendersOf(const ProgramUnderTest& program, const char* name) {
  std::vector<std::string> senders;
  SetCipherDataFolder(program.Path("data/").c_str());
  {
    CUserDatabase users;
    std::unique_ptr<CUser> user;
    if (users.Open(program.Path(kUserDatabaseFolder).c_str(), kUserDatabaseName) == 0 &&
        users.FindUser(name, user, false) == 0 && user != nullptr) {
      const CSZList* list = user->GetAddressList(kWhiteList);
      for (int32_t i = 0; list != nullptr && i < list->GetCount(); i++) senders.emplace_back(list->GetAt(i));
    }
  }
  SetCipherDataFolder(nullptr);
  return senders;
}

class SpamPagesBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(program.IsReady()); }

  // The program with carol and dave, whose mail with "casino" in its subject the spam
  // filter holds; what it lets through goes to the sink.
  void StartHoldingCasinoMail() {
    ASSERT_TRUE(program.Exists("webui/userspamareastore.tmpl"));
    ASSERT_TRUE(AddProgramUser(program, "carol", "Carol-pw1"));
    ASSERT_TRUE(AddProgramUser(program, "dave", "Dave-pw1"));
    ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
    settings += "[Administrator]\r\npassword=" + std::string(kAdminPassword) +
                "\r\n[SMTPSender]\r\ndomainroutes=example.test:127.0.0.1:" + std::to_string(sink.Port()) +
                "\r\n[SpamBlocker]\r\nmainswitch=yes\r\npatternmatchenable=no\r\nsbjexpblk=casino\r\nwebuienable=yes\r\n"
                "webuiresendmarked=yes\r\n";
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  }

  bool Send(const std::vector<std::string>& what) {
    std::vector<std::string> command = {"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                        "--helo", "client.remote.test", "--timeout", "20"};
    command.insert(command.end(), what.begin(), what.end());
    const ProgramRun run = RunProgram(command, 30000);
    return (run.output + run.errors).find("<-  250 Message received: ") != std::string::npos;
  }

  std::string Admin(const std::string& query) {
    const std::string body = program.Path("admin-reply.xml");
    RunProgram({"/usr/bin/curl", "-s", "-m", "20", "-o", body, "--digest", "-u",
                std::string("Administrator:") + kAdminPassword,
                "http://127.0.0.1:" + std::to_string(program.AdminPort()) + "/service?action=" + query});
    return ReadTestFile(body);
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
  SmtpSinkPeer sink{stage.Join("sink")};
};

TEST_F(SpamPagesBrowserTest, UsersReviewOnlyTheirOwnSpamAndNothingHostileRuns) {
  StartHoldingCasinoMail();
  if (HasFatalFailure()) return;

  const std::string message = stage.Join("offer.eml");
  ASSERT_TRUE(WriteTestFile(message, kHtmlMessage));
  ASSERT_TRUE(Send({"--from", "ann@remote.test", "--to", "carol@example.test", "--header", "Subject: casino night",
                    "--body", "Come and play.\n"}));
  ASSERT_TRUE(Send({"--from", kHostileSender, "--to", "carol@example.test",
                    "--header",
                    "Subject: casino <script>window.pwned=1;alert(1)</script><img src=x onerror=window.pwned=1>",
                    "--body", "Hostile fields.\n"}));
  ASSERT_TRUE(Send({"--from", "offers@remote.test", "--to", "carol@example.test", "--data", message}));
  ASSERT_TRUE(Send({"--from", "ann@remote.test", "--to", "dave@example.test", "--header", "Subject: casino for dave",
                    "--body", "Yours only.\n"}));
  ASSERT_TRUE(WaitFor([&] { return Admin("JUNKCOUNT").find("<quarantine count=\"4\">") != std::string::npos; }, 90000))
      << Admin("JUNKCOUNT");

  const std::string address = "http://127.0.0.1:" + std::to_string(program.WebUIPort());
  std::string output;
  ASSERT_TRUE(RunSeleniumSteps(std::string(kHelpers) + kViewSteps, {address}, &output)) << output;
  const size_t uidAt = output.find("dave uid=");
  ASSERT_NE(uidAt, std::string::npos) << output;
  const std::string daveUid = output.substr(uidAt + 9, output.find('.', uidAt) - uidAt - 9);
  std::string changes;
  ASSERT_TRUE(RunSeleniumSteps(std::string(kHelpers) + kChangeSteps, {address, daveUid}, &changes)) << changes;
  output += changes;
  const std::string hostile = "casino <script>window.pwned=1;alert(1)</script><img src=x onerror=window.pwned=1>";
  const std::string carolHeld = "['" + hostile + "', 'casino night', 'casino offer']";
  for (const std::string& line :
       {std::string("dave sees=['casino for dave']\n"), "carol sees=" + carolHeld + "\n",
        std::string("hostile sender shown=") + kHostileSender + "\n",
        std::string("list ran=nothing\n"), std::string("frame sandbox=''\n"),
        std::string("frame text=Hello from the casino\n"), std::string("view ran=nothing\n"),
        std::string("preview policy=default-src 'none'; img-src data:; style-src 'unsafe-inline'; base-uri 'none'; "
                    "form-action 'none'; frame-ancestors 'self'; sandbox\n"),
        std::string("preview has script=False\n"), std::string("preview alone ran=nothing\n"),
        std::string("preview of dave's=Email no longer found."),
        std::string("view of dave's=Email no longer found."), std::string("search offer=['casino offer']\n"),
        "after forged=" + carolHeld + "\n",
        "after send=['" + hostile + "', 'casino offer']\n", "after delete=['" + hostile + "']\n",
        std::string("after empty=[] Your quarantine is empty.\n")}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }

  // Only the e-mail Carol sent on arrives; Dave's still waits.
  ASSERT_TRUE(WaitFor([&] { return !sink.Transactions().empty(); }, 90000)) << program.LogText();
  ASSERT_TRUE(WaitFor([&] { return Admin("JUNKCOUNT").find("<quarantine count=\"1\">") != std::string::npos; }, 90000))
      << Admin("JUNKCOUNT");
  const std::vector<SinkTransaction> transactions = sink.Transactions();
  ASSERT_EQ(transactions.size(), 1u);
  EXPECT_EQ(transactions[0].recipients, std::vector<std::string>{"<carol@example.test>"});
  EXPECT_EQ(RunProgram({"python3", "-c", kSubject, transactions[0].path}).output, "casino night\n");

  program.Signal(SIGTERM);
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, 20000));
  EXPECT_EQ(AllowedSendersOf(program, "carol"), std::vector<std::string>{"ann@remote.test"});
}

// Held subjects in any charset read in the list and on the held mail's page as the sender
// wrote them, in the page's ISO-8859-1 (what it lacks as character references): encoded
// words of UTF-8, ISO-2022-JP, KOI8-R and ISO-8859-1, and raw UTF-8; quotes stay quotes,
// and a zero byte reads as a blank, taking nothing after it away.
TEST_F(SpamPagesBrowserTest, HeldSubjectsReadAsTheSenderWroteThem) {
  StartHoldingCasinoMail();
  if (HasFatalFailure()) return;
  const std::vector<std::string> subjects = {
      "casino =?UTF-8?Q?caf=C3=A9_=E4=B8=AD=E6=96=87?=", "=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?= casino",
      "=?KOI8-R?B?88/Xxd3BzsnFINcg0NHUzsnD1Q==?= casino", "=?ISO-8859-1?Q?Gr=FC=DFe?= casino",
      "casino S\xC3\xA3o Paulo", "casino \"quoted\" it's", "casino nul<NUL>kept"};
  for (const std::string& subject : subjects) {
    const size_t nul = subject.find("<NUL>");
    if (nul == std::string::npos) {
      ASSERT_TRUE(Send({"--from", "ann@remote.test", "--to", "carol@example.test", "--header", "Subject: " + subject,
                        "--body", "Held.\n"}))
          << subject;
      continue;
    }
    // A zero byte cannot stand in an argument: that mail is sent whole from a file.
    const std::string path = stage.Join("nul.eml");
    ASSERT_TRUE(WriteTestFile(path, "From: ann@remote.test\r\nTo: carol@example.test\r\nSubject: " +
                                        subject.substr(0, nul) + std::string(1, '\0') + subject.substr(nul + 5) +
                                        "\r\n\r\nHeld.\r\n"));
    ASSERT_TRUE(Send({"--from", "ann@remote.test", "--to", "carol@example.test", "--data", path})) << subject;
  }
  const std::string held = "<quarantine count=\"" + std::to_string(subjects.size()) + "\">";
  ASSERT_TRUE(WaitFor([&] { return Admin("JUNKCOUNT").find(held) != std::string::npos; }, 90000)) << Admin("JUNKCOUNT");

  std::vector<std::string> arguments = {"http://127.0.0.1:" + std::to_string(program.WebUIPort())};
  arguments.insert(arguments.end(), subjects.begin(), subjects.end());
  std::string output;
  ASSERT_TRUE(RunSeleniumSteps(std::string(kHelpers) + kCharsetSteps, arguments, &output)) << output;
  EXPECT_NE(output.find("pages=" + std::to_string(subjects.size()) + "\n"), std::string::npos) << output;
  EXPECT_NE(output.find("search found=['casino caf\\xe9 \\u4e2d\\u6587']\n"), std::string::npos) << output;
  for (const char* fault : {"not listed", "differs", "Traceback"}) {
    EXPECT_EQ(output.find(fault), std::string::npos) << fault << "\n" << output;
  }
}

}  // namespace
