// Text beyond the page's charset in webmail, in a real browser on the running mail
// server (the shipped page charset, ISO-8859-1, with Postfix's smtp-sink as the next
// hop): in headless chromium alice sees a subject in UTF-8 (Chinese and the euro sign)
// whole in her message list and in the message, then types Cyrillic, Chinese, the euro
// sign, curly quotes, an ellipsis and a dash into a new message's To, Subject and text
// and sends it. The browser posts windows-1252 bytes and character references; the
// message smtp-sink receives holds every character: its text in UTF-8 (Python's email
// package reads it back, and its bytes are the UTF-8 bytes), its subject and the
// recipient's name as RFC 2047 words, no 8-bit byte in its header.
#include <gtest/gtest.h>
#include <signal.h>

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

constexpr char kTypeBeyondCharsetSteps[] = R"PY(
base = args[0]

def act(component, action, parameter):
    page = driver.find_element(By.TAG_NAME, "html")
    driver.execute_script("%s(arguments[0], arguments[1])" % component, action, parameter)
    WebDriverWait(driver, 60).until(gone(page))

driver.get(base + "/webmail/")
login("alice", "alice-Pw1")
print("charset=" + driver.execute_script("return document.characterSet"))
print("listed=" + driver.find_element(By.CSS_SELECTOR, "#webmaillist .elr[data-key='1'] .elsu a").text)
act("wmel", "se", "1")
print("shown=" + driver.find_element(By.ID, "emlsubject").text)
act("wmev", "eml", "new")
driver.find_element(By.NAME, "frmto").send_keys("\u041f\u0451\u0442\u0440 <petr@outside.test>")
driver.find_element(By.NAME, "frmsubj").send_keys("\u041f\u0440\u0438\u0432\u0435\u0442 \u4e2d\u6587 \u20ac")
driver.find_element(By.ID, "content").send_keys(
    "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u4e2d\u6587 \u20ac \u201cquoted\u201d \u2018s\u2019 \u2026 \u2013 caf\u00e9")
act("wmev", "eml", "send")
print("sent compose=%d" % len(driver.find_elements(By.ID, "content")))
)PY";

// The message as Python's email package reads it, and its raw header and text part.
constexpr char kReadSentBytes[] = R"PY(
import email, email.policy, quopri, sys
raw = open(sys.argv[1], "rb").read()
m = email.message_from_bytes(raw, policy=email.policy.default)
head = raw[:raw.index(b"\r\n\r\n")]
print("to=%s|subject=%s" % (m["To"], m["Subject"]))
print("header8bit=%s" % any(b >= 0x80 for b in head))
text = m.get_body(("plain",))
print("charset=%s cte=%s" % (text.get_content_charset(), text["Content-Transfer-Encoding"]))
print("text=" + text.get_content().rstrip("\r\n"))
print("bytes=" + quopri.decodestring(text.get_payload().encode("ascii")).rstrip(b"\r\n").hex())
)PY";

TEST(WebMailCharsetBrowserTest, TextTypedBeyondThePagesCharsetIsSentWholeAndUtf8SubjectsAreListedWhole) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(AddUserWithMailbox(program, "alice", "alice-Pw1",
                                 {"From: ann@outside.test\r\nTo: alice@example.test\r\n"
                                  "Subject: =?UTF-8?Q?caf=C3=A9_=E4=B8=AD=E6=96=87_=E2=82=AC?=\r\n\r\nbody\r\n"}));
  ScopedTestFolder stage;
  SmtpSinkPeer sink{stage.Join("sink")};
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  std::string settings = program.AdminSettings();
  settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
  settings += "[SMTPSender]\r\ndomainroutes=outside.test:127.0.0.1:" + std::to_string(sink.Port()) + "\r\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();

  std::string output;
  const bool ran = RunSeleniumSteps(kTypeBeyondCharsetSteps, {"http://127.0.0.1:" + std::to_string(program.WebUIPort())}, &output);
  ASSERT_TRUE(ran) << output << program.LogText();
  // The page is ISO-8859-1 (the browser reads it as windows-1252); what it lacks came as
  // references.
  EXPECT_EQ(SeleniumOutputLine(output, "charset"), "windows-1252");
  EXPECT_EQ(SeleniumOutputLine(output, "listed"), "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xE2\x82\xAC");
  EXPECT_EQ(SeleniumOutputLine(output, "shown"), "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xE2\x82\xAC");
  EXPECT_EQ(SeleniumOutputLine(output, "sent compose"), "0") << output;

  ASSERT_TRUE(WaitFor([&] { return !sink.Transactions().empty(); })) << output << program.LogText();
  const std::vector<SinkTransaction> transactions = sink.Transactions();
  ASSERT_EQ(transactions.size(), 1u);
  EXPECT_EQ(transactions[0].recipients, (std::vector<std::string>{"<petr@outside.test>"}));
  const std::string wire = stage.Join("wire.eml");
  ASSERT_TRUE(WriteTestFile(wire, SinkWireMessage(transactions[0].text)));
  const ProgramRun read = RunProgram({"/usr/bin/python3", "-c", kReadSentBytes, wire});
  const std::string text = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! "
                           "\xE4\xB8\xAD\xE6\x96\x87 \xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x98s\xE2\x80\x99 "
                           "\xE2\x80\xA6 \xE2\x80\x93 caf\xC3\xA9";
  std::string hex;
  for (const unsigned char c : text) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  EXPECT_EQ(read.output,
            "to=\xD0\x9F\xD1\x91\xD1\x82\xD1\x80 <petr@outside.test>|subject=\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
            "\xE4\xB8\xAD\xE6\x96\x87 \xE2\x82\xAC\n"
            "header8bit=False\n"
            "charset=utf-8 cte=quoted-printable\n"
            "text=" + text + "\nbytes=" + hex + "\n")
      << read.errors << SinkWireMessage(transactions[0].text).substr(0, 1500);
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 30000));
}

}  // namespace
