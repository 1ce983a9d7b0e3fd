// The webmail message view in a real browser, on the running mail server with alice's
// INBOX filled beforehand: in headless chromium a message opens maximized with its HTML
// in the page's frame, its cid image shown there in place and not listed, an enclosed message shows through "viewatch",
// hostile headers and bodies (script, event handlers, javascript: links, svg, iframe,
// meta refresh, base, form) run nothing, the page parses in html5lib without errors, and
// a message of both kinds shows as HTML or as text as the user's setting says, its UTF-8
// text readable in the page's own charset.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_mailboxes.h"
#include "mailserver/application/testing/program_users.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/web/interface/testing/selenium_chromium.h"

namespace {

// The steps print "name=value" lines that the test below reads back by name. act() keeps the old
// page's html element and waits until it is gone, so whatever is read next belongs to the new
// page. in_frame() switches back in a finally block, since later lookups would otherwise search
// inside the frame. The raw page is fetched separately with the session's cookie because html5lib
// must see the server's own bytes, not the DOM the browser has already repaired. The HTML view of
// mail 3 is read before the setting changes to "Text", and the text view after it.
constexpr char kMessageViewSteps[] = R"PY(
import html5lib, urllib.request
from selenium.webdriver.support.ui import Select
base = args[0]

def act(component, action, parameter):
    page = driver.find_element(By.TAG_NAME, "html")
    driver.execute_script("%s(arguments[0], arguments[1])" % component, action, parameter)
    WebDriverWait(driver, 60).until(gone(page))

def ran():
    return driver.execute_script("return window.ranScript === undefined ? 'nothing' : window.ranScript")

def text(css):
    found = driver.find_elements(By.CSS_SELECTOR, css)
    return found[0].text if found else "<none>"

# Runs a script in the frame that shows the message's HTML ("no frame" without one).
def in_frame(script):
    frames = driver.find_elements(By.CSS_SELECTOR, "#emlcontent iframe")
    if not frames:
        return "no frame"
    driver.switch_to.frame(frames[0])
    try:
        return driver.execute_script(script)
    finally:
        driver.switch_to.default_content()

driver.get(base + "/webmail/")
login("alice", "alice-Pw1")
act("wmel", "se", "1")
print("subject=" + text("#emlsubject"))
print("from=" + text("#emlfrom"))
print("list=%d" % len(driver.find_elements(By.CSS_SELECTOR, "#webmaillist .elr")))
print("image=%s" % in_frame("var i = document.querySelector('img'); return i ? i.naturalWidth : -1"))
print("ran in frame=" + str(in_frame("return window.ranScript === undefined ? 'nothing' : window.ranScript")))
print("listed=" + " | ".join(e.text for e in driver.find_elements(By.CSS_SELECTOR, "#emlattachments .atch")))
print("ran=" + ran())
cookie = "secureid=" + driver.get_cookie("secureid")["value"]
raw = urllib.request.urlopen(urllib.request.Request(base + "/webmail/", headers={"Cookie": cookie})).read()
parser = html5lib.HTMLParser()
parser.parse(raw)
print("html5lib errors=" + repr(parser.errors))
act("wmel", "se", "2")
act("wmev", "eml", "viewatch0")
print("enclosed=" + text("#emlsubject") + " / " + text("#emlcontent"))
print("ran2=" + ran())

def views():
    shown = driver.find_elements(By.CSS_SELECTOR, "#emlcontent .emlhtml, #emlcontent .emltext")
    return ",".join(e.get_attribute("class") for e in shown)

act("wmel", "se", "3")
print("html view=%s bold=%s text=%s" % (views(), in_frame("return document.querySelectorAll('b').length"),
                                        in_frame("return document.body.innerText")))
driver.get(base + "/settings/?area=webmail&page=0")
Select(driver.find_element(By.NAME, "setusrfieldemlviewhtml")).select_by_visible_text("Text")
submit(driver.find_element(By.ID, "save"))
driver.get(base + "/webmail/")
act("wmel", "se", "3")
print("text view=%s bold=%d text=%s" % (views(), len(driver.find_elements(By.CSS_SELECTOR, "#emlcontent b")),
                                        text("#emlcontent")))
)PY";

// Body of the chart part, in base64. The steps report the naturalWidth of the frame's first img: 1
// when this picture has loaded, 0 when it is broken, -1 when the frame has no img at all.
constexpr char kPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Each script sets ranScript to a word for the place it stands in ('from', 'date', 'svg' and so
// on), so a failing run names the place that executed. The iframe's script writes to its parent,
// the window in_frame() reads. The cid image has to stay ahead of the img with src=x, because the
// steps measure the first img they find. The Date value starts its markup with "-->" to end an
// HTML comment, should the page write the header inside one.
std::string Hostile() {
  // The explicit std::string makes the + below legal: two string literals, or a literal and kPng,
  // can't be added as plain pointers.
  return std::string("From: \"<img src=x onerror=window.ranScript='from'>\" <ann@outside.example>\r\n") +
         "To: \"<svg onload=window.ranScript='to'>\" <alice@example.test>\r\n"
         "Subject: <script>window.ranScript='subject'</script>Figures\r\n"
         "Date: Mon, 5 Jan 2026 10:00:00 +0000 --><script>window.ranScript='date'</script>\r\n"
         "Message-ID: <hostile@outside.example>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n--rel\r\nContent-Type: text/html\r\n\r\n"
         "<html><head><base href=\"http://attacker.example/\"><meta http-equiv=\"refresh\" content=\"0;url=http://attacker.example/\"></head>"
         "<body><p>Chart:</p><img src=\"cid:chart@x\"><script>window.ranScript='body'</script>"
         "<img src=x onerror=\"window.ranScript='img'\"><svg onload=\"window.ranScript='svg'\"></svg>"
         "<iframe srcdoc=\"<script>parent.ranScript='iframe'</script>\"></iframe>"
         "<a href=\"javascript:window.ranScript='link'\">link</a>"
         "<form action=\"http://attacker.example/\"><input name=q></form></body></html>\r\n"
         "--rel\r\nContent-Type: image/png; name=\"chart.png\"\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-ID: <chart@x>\r\nContent-Disposition: inline; filename=\"chart.png\"\r\n\r\n" + kPng + "\r\n--rel--\r\n";
}

// A message within a message. Outer and inner differ in both subject and body, so the text shown
// after "viewatch0" tells which of the two is open.
std::string Enclosing() {
  return "From: outer@outside.example\r\nTo: alice@example.test\r\nSubject: Outer\r\nMessage-ID: <outer@x>\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
         "outer body\r\n--b\r\nContent-Type: message/rfc822\r\n\r\n"
         "From: inner@outside.example\r\nSubject: The inner one\r\n\r\nInner body\r\n--b--\r\n";
}

// A message of both kinds whose parts say different things, in UTF-8.
std::string BothKinds() {
  // The words "plain" and "rich" tell which part is shown, and the single b element exists only in
  // the HTML part. The escapes are the UTF-8 bytes of an e-acute and a Chinese character, sent raw
  // as 8bit.
  return "From: ann@outside.example\r\nTo: alice@example.test\r\nSubject: Both\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
         "plain caf\xC3\xA9 \xE4\xB8\xAD\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n<p><b>rich</b> caf\xC3\xA9 \xE4\xB8\xAD</p>\r\n--alt--\r\n";
}

TEST(WebMailViewBrowserTest, AMessageOpensWithItsImagesInPlaceAndNoMessageRunsScript) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(program.Exists("webui/webmailemail.tmpl"));
  // The order of this list matters: the steps open the mails by UID, with Hostile as 1, Enclosing
  // as 2 and BothKinds as 3. A new mail belongs at the end.
  ASSERT_TRUE(AddUserWithMailbox(program, "alice", "alice-Pw1", {Hostile(), Enclosing(), BothKinds()}));
  ASSERT_TRUE(StartServingDomain(program, "example.test")) << program.LogText();
  std::string output;
  // The result is kept and asserted only after the program has been told to stop, so a failed
  // browser run still shuts the server down and its log can be added to the message.
  const bool ran = RunSeleniumSteps(kMessageViewSteps, {"http://127.0.0.1:" + std::to_string(program.WebUIPort())}, &output);
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 30000));
  ASSERT_TRUE(ran) << output << program.LogText();
  // Puts a newline before the first printed line too, so that it starts like the lines after it.
  output = "\n" + output;
  // The tags must come back as visible characters. Had the browser parsed them as an element, the
  // text read would be just "Figures".
  EXPECT_EQ(SeleniumOutputLine(output, "subject"), "<script>window.ranScript='subject'</script>Figures") << output;
  EXPECT_NE(SeleniumOutputLine(output, "from").find("<img src=x onerror=window.ranScript='from'> <ann@outside.example>"), std::string::npos);
  EXPECT_EQ(SeleniumOutputLine(output, "list"), "0") << "the list steps aside for the open message";
  EXPECT_EQ(SeleniumOutputLine(output, "image"), "1") << "the cid image loads in place";
  EXPECT_EQ(SeleniumOutputLine(output, "listed").find("chart.png"), std::string::npos);
  // "nothing" is the steps' word for ranScript being undefined in the page's own window. The frame
  // has a window of its own, hence the separate check on the next line.
  EXPECT_EQ(SeleniumOutputLine(output, "ran"), "nothing");
  EXPECT_EQ(SeleniumOutputLine(output, "ran in frame"), "nothing");
  // An empty Python list as repr prints it; any parse error would appear between the brackets.
  EXPECT_EQ(SeleniumOutputLine(output, "html5lib errors"), "[]");
  EXPECT_NE(SeleniumOutputLine(output, "enclosed").find("The inner one / Inner body"), std::string::npos) << output;
  // Asked again because opening another message loads a new page, whose window starts without the
  // earlier value.
  EXPECT_EQ(SeleniumOutputLine(output, "ran2"), "nothing");
  // The page is ISO-8859-1: the browser reads the e-acute from its byte and the Chinese
  // character from its reference.
  EXPECT_EQ(SeleniumOutputLine(output, "html view"), "emlhtml bold=1 text=rich caf\xC3\xA9 \xE4\xB8\xAD") << output;
  // "plain" shows that the text part itself was chosen: the HTML part with its tags removed would
  // also give bold=0, but would read "rich".
  EXPECT_EQ(SeleniumOutputLine(output, "text view"), "emltext bold=0 text=plain caf\xC3\xA9 \xE4\xB8\xAD") << output;
}

}  // namespace
