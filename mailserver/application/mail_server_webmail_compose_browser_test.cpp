// Writing mail in a real browser, on the running mail server with Postfix's smtp-sink as
// the next hop: in headless chromium alice writes (on a page that parses in html5lib
// without errors) to To, Cc and Bcc with an uploaded file and sends; smtp-sink receives
// one message for all three, whose headers (read by Python's email package) hold To and
// Cc but no Bcc and her own From, with the typed text and the uploaded bytes; Sent Items
// keeps a seen copy. Posts forged with curl on her session (another From, no form
// token, line breaks in fields) send nothing or add no header. Then the Outlook
// connector's installer, fetched with curl on her session: a Content-Length and no stray
// header line, the stub, a ZIP with the setup program and connector.ini (her name,
// address, host and ports, no password), the value 3 and the 2048-byte command field;
// her record says she downloaded it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_mailboxes.h"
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

// Steps for RunSeleniumSteps, which supplies driver, args, login and gone. Each print is a
// "label=value" line that the test looks up by its label. act keeps the old page's html element
// and waits until it is gone, so the next find_element cannot hit the page being replaced. The
// page is fetched a second time with urllib because html5lib must see the bytes as served, not the
// tree the browser has already repaired. The last two lines hand the session's cookie and form
// token to the curl posts.
constexpr char kComposeSteps[] = R"PY(
import html5lib, urllib.request
base, upload = args[0], args[1]

def act(component, action, parameter):
    page = driver.find_element(By.TAG_NAME, "html")
    driver.execute_script("%s(arguments[0], arguments[1])" % component, action, parameter)
    WebDriverWait(driver, 60).until(gone(page))

driver.get(base + "/webmail/")
login("alice", "alice-Pw1")
act("wmev", "eml", "new")
print("compose fields=%d" % len(driver.find_elements(By.CSS_SELECTOR, "[name=frmto], [name=frmcc], [name=frmbcc], [name=frmsubj], #content")))
raw = urllib.request.urlopen(urllib.request.Request(base + "/webmail/", headers={"Cookie": "secureid=" + driver.get_cookie("secureid")["value"]})).read()
parser = html5lib.HTMLParser()
parser.parse(raw)
print("compose html5lib errors=" + repr(parser.errors))
driver.find_element(By.NAME, "frmto").send_keys("Bob <bob@outside.test>")
driver.find_element(By.NAME, "frmcc").send_keys("cy@outside.test")
driver.find_element(By.NAME, "frmbcc").send_keys("dee@outside.test")
driver.find_element(By.NAME, "frmsubj").send_keys("Figures")
driver.find_element(By.ID, "content").send_keys("Hello Bob,\nthe figures = attached.")
driver.find_element(By.NAME, "frmattachfile").send_keys(upload)
act("wmev", "eml", "send")
print("after send compose=%d" % len(driver.find_elements(By.ID, "content")))
print("cookie=" + driver.get_cookie("secureid")["value"])
print("token=" + driver.find_element(By.CSS_SELECTOR, "#frmcomps [name=secureid]").get_attribute("value"))
)PY";

// Prints the message in a form that compares as plain text: a missing header prints as None, which
// is how an absent Bcc shows, and %r keeps the two-line text on one line with a literal \n. The
// attachment's transfer encoding is undone before hashing, so the digest is that of the uploaded
// bytes.
constexpr char kReadMessage[] = R"PY(
import email, email.policy, hashlib, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
print("to=%s|cc=%s|bcc=%s|from=%s|subject=%s" % (m["To"], m["Cc"], m["Bcc"], m["From"], m["Subject"]))
text = m.get_body(("plain",))
print("text=%r cte=%s" % (text.get_content().strip(), text["Content-Transfer-Encoding"]))
for part in m.iter_attachments():
    print("attachment=%s %s" % (part.get_filename(), hashlib.sha256(part.get_payload(decode=True)).hexdigest()))
)PY";

// Takes the package apart from both ends: the stub in front, then the ZIP, a little-endian 32-bit
// value and 2048 bytes of command. The last two make 2048 + 4 = 2052 bytes, hence the slice at
// -2052. The command must hold at least one zero byte, and everything from the first one on must
// be zero.
constexpr char kReadPackage[] = R"PY(
import io, struct, sys, zipfile
data, stub = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
print("stub=%s" % data.startswith(stub))
value, = struct.unpack("<i", data[-2052:-2048])
command = data[-2048:]
print("value=%d command=%s zeros=%s" % (value, command.rstrip(b"\0").decode(), set(command[command.index(b"\0"):]) == {0}))
archive = zipfile.ZipFile(io.BytesIO(data[len(stub):-2052]))
print("entries=" + ",".join(archive.namelist()))
print("setup=%s" % (archive.read("OutlookConnectorSetup.exe") == open(sys.argv[3], "rb").read()))
sys.stdout.write(archive.read("connector.ini").decode())
)PY";

// The stages build on each other: the browser's send leaves the first message at the sink and a
// live session, the curl posts and the download use that session's cookie, and the mailbox is read
// after the program has ended. The counts at the end therefore cover the browser's message and the
// curl posts together.
TEST(WebMailComposeBrowserTest, AMessageWrittenInTheBrowserReachesSmtpSinkAndTheConnectorDownloads) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(AddUserWithMailbox(program, "alice", "alice-Pw1"));
  ScopedTestFolder stage;
  std::string bytes(90000, '\0');
  // A repeatable pattern that is no text: byte 0 is 0, byte 1 is 7919 >> 5 = 247, and byte 2 is
  // 494 cut to its low 8 bits, 238. An upload treated as text or cut at a zero byte would change
  // the digest.
  for (size_t n = 0; n < bytes.size(); n++) bytes[n] = static_cast<char>((n * 7919) >> 5);
  const std::string upload = stage.Join("report.bin");
  ASSERT_TRUE(WriteTestFile(upload, bytes));
  // The operator's files of the connector's installer.
  ASSERT_TRUE(WriteTestFile(program.Path("webui/outlookconnector.exe"), "MZ connector setup program\x01\x02"));
  ASSERT_TRUE(WriteTestFile(program.Path("data/se.dat"), "MZ self-extractor stub\x03"));
  SmtpSinkPeer sink{stage.Join("sink")};
  // Port 0 lets the sink take a free port, so it has to be started before the settings below can
  // name sink.Port() in the route.
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  std::string settings = program.AdminSettings();
  // 14 is the length of "[SMTPServer]\r\n" and 9 below that of "[WebUI]\r\n", so each key lands on
  // the first line of its section. AdminSettings must contain both headers in exactly this
  // spelling, since the result of find is used as it is.
  settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
  settings.insert(settings.find("[WebUI]\r\n") + 9, "outlookconnector=yes\r\n");
  settings += "[SMTPSender]\r\ndomainroutes=outside.test:127.0.0.1:" + std::to_string(sink.Port()) + "\r\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();

  std::string output;
  const bool ran = RunSeleniumSteps(kComposeSteps, {"http://127.0.0.1:" + std::to_string(program.WebUIPort()), upload}, &output);
  ASSERT_TRUE(ran) << output << program.LogText();
  // Four fields found by name plus the text area with the id content.
  EXPECT_EQ(SeleniumOutputLine(output, "compose fields"), "5") << output;
  EXPECT_EQ(SeleniumOutputLine(output, "compose html5lib errors"), "[]");
  EXPECT_EQ(SeleniumOutputLine(output, "after send compose"), "0") << "the list comes back";
  ASSERT_TRUE(WaitFor([&] { return !sink.Transactions().empty(); })) << output << program.LogText();
  const std::vector<SinkTransaction> transactions = sink.Transactions();
  // Three recipients on one host share a single transaction; a copy per recipient would make this
  // 3. The recipients are sorted before comparing, so their order on the wire does not matter.
  ASSERT_EQ(transactions.size(), 1u);
  std::vector<std::string> recipients = transactions[0].recipients;
  std::sort(recipients.begin(), recipients.end());
  EXPECT_EQ(recipients, (std::vector<std::string>{"<bob@outside.test>", "<cy@outside.test>", "<dee@outside.test>"}));
  EXPECT_EQ(transactions[0].mailArgs.substr(0, 20), "<alice@example.test>");
  const std::string wire = stage.Join("wire.eml");
  ASSERT_TRUE(WriteTestFile(wire, SinkWireMessage(transactions[0].text)));
  const ProgramRun read = RunProgram({"/usr/bin/python3", "-c", kReadMessage, wire});
  // The expected digest is computed from the file on disk by a separate Python run, so nothing the
  // server produced enters the expected side. The "=" in the typed text is there because
  // quoted-printable has to escape it.
  EXPECT_EQ(read.output,
            "to=Bob <bob@outside.test>|cc=cy@outside.test|bcc=None|from=alice@example.test|subject=Figures\n"
            "text='Hello Bob,\\nthe figures = attached.' cte=quoted-printable\n"
            "attachment=report.bin " +
                RunProgram({"/usr/bin/python3", "-c",
                            "import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())", upload})
                    .output)
      << read.errors;

  // Forged posts on her session with curl: another From, and a post without the form
  // token, send nothing; line breaks in a field add no header to the one that goes.
  const std::string cookie = SeleniumOutputLine(output, "cookie");
  const std::string token = SeleniumOutputLine(output, "token");
  const std::string webmail = "http://127.0.0.1:" + std::to_string(program.WebUIPort()) + "/webmail/";
  // Posts one form as multipart data with -F, so a line break inside a value reaches the server
  // unchanged. The cookie goes along in either case; withToken decides only about the form field.
  // The result is curl's exit code, which tells that the exchange completed and not whether a mail
  // went out: that shows only at the sink.
  const auto post = [&](const std::vector<std::string>& fields, bool withToken) {
    std::vector<std::string> command = {"curl", "-s", "-o", "/dev/null", "-H", "Cookie: secureid=" + cookie};
    if (withToken) command.insert(command.end(), {"-F", "secureid=" + token});
    for (const std::string& field : std::vector<std::string>{"acomp=wmev", "act=eml"}) {
      command.insert(command.end(), {"-F", field});
    }
    for (const std::string& field : fields) command.insert(command.end(), {"-F", field});
    command.push_back(webmail);
    return RunProgram(command, 30000).exitCode;
  };
  // Opens one compose form for the session; the three sends below follow without another prm=new.
  EXPECT_EQ(post({"prm=new"}, true), 0);
  post({"prm=send", "frmfrom=bob@outside.test", "frmto=eve@outside.test", "frmsubj=Forged From", "frmcont=x"}, true);
  post({"prm=send", "frmfrom=alice@example.test", "frmto=eve@outside.test", "frmsubj=No token", "frmcont=x"}, false);
  // The post that has to go comes last, after the other two have been answered. Both the subject
  // and the importance carry a line break followed by a header of their own.
  post({"prm=send", "frmfrom=alice@example.test", "frmto=eve@outside.test", "frmsubj=Last\r\nX-Evil: 1",
        "frmimp=High\r\nX-Evil: 2", "frmcont=x"},
       true);
  // Waiting for at least two and then requiring exactly two makes an extra message fail the count
  // instead of the wait. The two are the browser's message and "Last".
  ASSERT_TRUE(WaitFor([&] { return sink.Transactions().size() >= 2; })) << program.LogText();
  const std::vector<SinkTransaction> after = sink.Transactions();
  ASSERT_EQ(after.size(), 2u);
  // The message is picked by its content, not its position. If neither holds "Last", the second is
  // taken and the subject check below fails, showing its text.
  const std::string last = SinkWireMessage(after[0].text).find("Last") != std::string::npos ? SinkWireMessage(after[0].text)
                                                                                           : SinkWireMessage(after[1].text);
  // The line break has become a single space, so the would-be header is part of the subject's own
  // line. The next check covers both fields, as no line may begin with X-Evil.
  EXPECT_NE(last.find("Subject: Last X-Evil: 1\r\n"), std::string::npos) << last.substr(0, 800);
  EXPECT_EQ(last.find("\nX-Evil"), std::string::npos);

  // The connector's installer on her session.
  const std::string package = stage.Join("package.exe");
  // -D - writes the response header to standard output while -o puts the body in a file, so
  // fetched.output holds header lines only.
  const ProgramRun fetched =
      RunProgram({"curl", "-s", "-D", "-", "-o", package, "-H", "Cookie: secureid=" + cookie,
                  "http://127.0.0.1:" + std::to_string(program.WebUIPort()) + "/outlook/"},
                 30000);
  EXPECT_NE(fetched.output.find("HTTP/1.1 200"), std::string::npos) << fetched.output << fetched.errors;
  EXPECT_NE(fetched.output.find("\r\nContent-Length: "), std::string::npos) << fetched.output;
  EXPECT_NE(fetched.output.find("\r\nContent-Disposition: attachment; filename=OutlookConnector.exe\r\n"),
            std::string::npos);
  EXPECT_EQ(fetched.output.find("\n;"), std::string::npos) << "no header line begins with ';'";
  const ProgramRun listed = RunProgram({"python3", "-c", kReadPackage, package, program.Path("data/se.dat"),
                                        program.Path("webui/outlookconnector.exe")});
  const std::string& ini = listed.output;
  // Each line is searched for on its own, so other lines of connector.ini and their order are
  // free. The closing \n pins the whole value: "Password=\n" matches only an empty password.
  for (const char* line : {"stub=True\n", "value=3 command=/silent /y <cwd>\\connector.ini zeros=True\n",
                           "entries=OutlookConnectorSetup.exe,connector.ini\n", "setup=True\n", "User=alice\n",
                           "Email=alice@example.test\n", "SMTPPort=25\n", "IMAPPort=143\n", "Password=\n"}) {
    EXPECT_NE(ini.find(line), std::string::npos) << line << ini << listed.errors;
  }
  EXPECT_EQ(ini.find("alice-Pw1"), std::string::npos);
  // unzip gets the whole package, without the slicing done in kReadPackage, and must find the
  // archive between the stub and the trailing 2052 bytes. Only the listing is checked, not the
  // exit code.
  const ProgramRun unzip = RunProgram({"unzip", "-l", package}, 30000);
  EXPECT_NE(unzip.output.find("connector.ini"), std::string::npos) << unzip.output << unzip.errors;

  // The program has to end first: the user record and the mailbox are then read directly by the
  // test, with no running server changing them.
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 30000));
  EXPECT_EQ(ReadProgramUserFields(program, "alice@example.test", {"outlookconnect"}),
            (std::map<std::string, std::string>{{"outlookconnect", "1"}}));
  CProgramMailRoot mailboxes(program);
  CMailbox* mailbox = mailboxes.GetRoot().FindMailbox("alice@example.test");
  ASSERT_NE(mailbox, nullptr);
  CMailFolder* sent = mailbox->GetSentFolder();
  ASSERT_NE(sent, nullptr);
  // The two that went, each seen.
  ASSERT_EQ(sent->GetCount(), 2);
  // Messages are numbered from 1, and GetUID turns the number into the UID that the flag lookup
  // takes. flags starts at 0, so a lookup that fills in nothing fails the check.
  for (int32_t number = 1; number <= 2; number++) {
    uint8_t flags = 0;
    sent->GetFlagsByUID(sent->GetUID(number), flags);
    EXPECT_NE(flags & kFlagSeen, 0);
  }
  EXPECT_EQ(mailbox->GetDraftsFolder()->GetCount(), 0);
}

}  // namespace
