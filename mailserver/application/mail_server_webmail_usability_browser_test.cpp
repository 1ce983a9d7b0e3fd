// The webmail as a user meets it, in a real browser on the running mail server with
// alice's INBOX filled beforehand (more messages than a page holds; messages whose HTML
// shows pictures by "cid:" as mail programs send them: without a name, with one, nested
// as Gmail and Apple Mail nest them, one of 270 KB; one with an attachment; one from "Bob
// Baker") and a folder of bob's shared with her the way the README tells an
// administrator to. In headless chromium alice walks the list, the messages, a reply, a
// new message and the help page: no image of any page fails to load and the browser
// meets no 404, every tool says what it does in text, the paging line shows its arrows,
// the pictures a body names by "cid:" show in place in the frame that shows the
// message's HTML, from data: URLs (so they need no request of a frame that may load
// nothing), and are not listed, the reply goes to Bob Baker without quotes of the form,
// the compose box has room for a letter, the help tells how mail is read and names no
// port the program does not serve, and bob's folder is there under "Other Users". Paths
// below a page and downloads that name nothing answer 404 (requests with her session's
// cookie). A thumbnail that links to its full-size picture (both parts of the mail) shows
// the thumbnail in the frame and the full-size picture in the page's list, where it
// downloads; a click on the thumbnail leaves the mail in its frame.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_mailboxes.h"
#include "mailserver/application/testing/program_users.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/run_program.h"
#include "shared/web/interface/testing/selenium_chromium.h"

namespace {

constexpr char kWalkSteps[] = R"PY(
import urllib.request, urllib.error
base, pictures, attached, bob = args[0], args[1].split(","), args[2], args[3]

def act(component, action, parameter):
    page = driver.find_element(By.TAG_NAME, "html")
    driver.execute_script("%s(arguments[0], arguments[1])" % component, action, parameter)
    WebDriverWait(driver, 60).until(gone(page))

def click(css):
    submit(driver.find_element(By.CSS_SELECTOR, css))

def texts(css):
    return "|".join(e.text.strip() for e in driver.find_elements(By.CSS_SELECTOR, css))

# The images of the page that did not load, by their source.
def broken():
    WebDriverWait(driver, 60).until(lambda d: d.execute_script("return Array.from(document.images).every(i => i.complete)"))
    return driver.execute_script("return Array.from(document.images).filter(i => i.naturalWidth == 0).map(i => i.getAttribute('src'))")

def status(url):
    request = urllib.request.Request(url, headers={"Cookie": "secureid=" + driver.get_cookie("secureid")["value"]})
    try:
        return urllib.request.urlopen(request).status
    except urllib.error.HTTPError as error:
        return error.code

# The pictures of the frame that shows the message's HTML, once it has loaded: the
# width each has and the start of its source ("no frame" without one).
def framed_pictures():
    frames = driver.find_elements(By.CSS_SELECTOR, "#emlcontent iframe")
    if not frames:
        return ["no frame"]
    driver.switch_to.frame(frames[0])
    try:
        WebDriverWait(driver, 60).until(lambda d: d.execute_script(
            "return location.href != 'about:blank' && document.readyState == 'complete' && "
            "Array.from(document.images).every(i => i.complete)"))
        return driver.execute_script("return Array.from(document.images).map(i => i.naturalWidth + ' ' + i.getAttribute('src').substring(0, 22))")
    finally:
        driver.switch_to.default_content()

failed = []
driver.get(base + "/webmail/")
login("alice", "alice-Pw1")
failed += broken()
print("nav=" + driver.find_element(By.CSS_SELECTOR, ".emllstnav").text)
print("listtools=" + texts(".emllstactions a"))
print("folders=" + driver.execute_script("return wmFolderList.folders.map(f => f.path).join('|')"))

for uid in pictures:
    act("wmel", "se", uid)
    failed += broken()
    shown = framed_pictures()
    print("pictures %s=%s listed=%s" % (uid, ",".join(shown), texts("#emlattachments .atch")))
print("tools=" + texts(".emlviewtools a"))

act("wmel", "se", attached)
link = driver.find_element(By.CSS_SELECTOR, "#emlattachments a[href*='act=atch']").get_attribute("href")
print("download=%d missing=%d" % (status(link), status(link.replace("notes", "nothing"))))

act("wmel", "se", bob)
click("#emlreply")
failed += broken()
print("replyto=" + driver.find_element(By.NAME, "frmto").get_attribute("value"))
print("composetools=" + texts("#emlcomposetools a") + "|" + texts(".emlattachcontrols a"))
lines = driver.execute_script("var box = document.getElementById('content'), style = getComputedStyle(box);"
                              "return box.clientHeight / (parseFloat(style.lineHeight) || 1.2 * parseFloat(style.fontSize))")
print("boxlines=%d" % lines)
click("#webmailview .sizebar a")
click("#emlnew")
print("new=%s" % (driver.find_element(By.NAME, "frmto").get_attribute("value") == ""))

for path in ("/webmail/", "/webmail/nosuch", "/nosuch", "/webmail/img/nosuch.gif", "/help/nosuch"):
    print("status %s=%d" % (path, status(base + path)))

driver.get(base + "/help/")
print("topics=" + texts("#helptopics a"))
click("#helptopics a")
print("help=" + driver.find_element(By.ID, "helptext").text.replace("\n", " "))
failed += [entry["message"] for entry in driver.get_log("browser") if "status of 404" in entry["message"]]
print("failed=" + " ".join(failed))
)PY";

// args: the web UI's base URL, the UID of the thumbnail mail. Prints what the frame
// draws and the page lists, how the download of the listed picture answers, and what the
// frame shows once a click on the thumbnail has been handled.
constexpr char kThumbnailSteps[] = R"PY(
import urllib.request
base, uid = args[0], args[1]

def framed():
    WebDriverWait(driver, 60).until(lambda d: d.execute_script(
        "return location.href != 'about:blank' && document.readyState == 'complete' && "
        "Array.from(document.images).every(i => i.complete)"))
    return driver.execute_script("return Array.from(document.images).map(i => i.naturalWidth + ' ' + i.getAttribute('src').substring(0, 22)).join(',')")

driver.get(base + "/webmail/")
login("alice", "alice-Pw1")
page = driver.find_element(By.TAG_NAME, "html")
driver.execute_script("wmel(arguments[0], arguments[1])", "se", uid)
WebDriverWait(driver, 60).until(gone(page))
print("listed=" + "|".join(e.text.strip() for e in driver.find_elements(By.CSS_SELECTOR, "#emlattachments .atch")))
link = driver.find_element(By.CSS_SELECTOR, "#emlattachments a[href*='act=atch']").get_attribute("href")
request = urllib.request.Request(link, headers={"Cookie": "secureid=" + driver.get_cookie("secureid")["value"]})
answer = urllib.request.urlopen(request)
print("download=%d %s %d" % (answer.status, answer.headers["Content-Type"], len(answer.read())))
driver.switch_to.frame(driver.find_element(By.CSS_SELECTOR, "#emlcontent iframe"))
print("drawn=" + framed())
driver.find_element(By.TAG_NAME, "a").click()
# The click is handled once the frame's address has its link's target, or the frame
# shows another document (an error page has no pictures of the mail).
try:
    WebDriverWait(driver, 30).until(lambda d: d.execute_script("return location.href.endsWith('#')"))
    print("after=" + framed())
except Exception as error:
    print("after=%s" % type(error).__name__)
driver.switch_to.default_content()
print("page=%d" % len(driver.find_elements(By.CSS_SELECTOR, "#emlcontent iframe")))
refused = [entry["message"] for entry in driver.get_log("browser") if "Content Security Policy" in entry["message"] or "Not allowed" in entry["message"]]
print("refused=%r" % refused[:2])
)PY";

constexpr char kTinyPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// A PNG of 300 x 300 pixels of noise from a fixed seed (270 KB), base64 in lines.
std::string NoisePng() {
  return RunProgram({"python3", "-c",
                     "import base64,random,struct,zlib\n"
                     "r=random.Random(7);w=h=300\n"
                     "raw=b''.join(b'\\0'+bytes(r.getrandbits(8) for _ in range(w*3)) for _ in range(h))\n"
                     "def c(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
                     "p=b'\\x89PNG\\r\\n\\x1a\\n'+c(b'IHDR',struct.pack('>IIBBBBB',w,h,8,2,0,0,0))+"
                     "c(b'IDAT',zlib.compress(raw))+c(b'IEND',b'')\n"
                     "print(base64.encodebytes(p).decode().replace('\\n','\\r\\n'), end='')"})
      .output;
}

std::string Head(const std::string& subject, const std::string& type) {
  return "From: Ann <ann@outside.example>\r\nTo: alice@example.test\r\nSubject: " + subject + "\r\nMessage-ID: <" +
         subject + "@outside.example>\r\nMIME-Version: 1.0\r\nContent-Type: " + type + "\r\n\r\n";
}

// Two pictures: one part as many mail programs send it (no name, no disposition), one
// with a name and an inline disposition, named in capitals.
std::string TwoPictures() {
  return Head("Logo", "multipart/related; boundary=\"rel\"") +
         "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<html><body><p>Our logo:</p><img src=\"cid:logo@outside.example\"> <img src=\"CID:named@outside.example\">"
         "</body></html>\r\n"
         "--rel\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <logo@outside.example>\r\n\r\n" +
         kTinyPng +
         "\r\n--rel\r\nContent-Type: image/png; name=\"named.png\"\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-ID: <named@outside.example>\r\nContent-Disposition: inline; filename=\"named.png\"\r\n\r\n" +
         kTinyPng + "\r\n--rel--\r\n";
}

// Gmail's nesting: the alternatives inside the related part.
std::string GmailPicture(const std::string& png) {
  return Head("Gmail", "multipart/related; boundary=\"r\"") +
         "--r\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
         "--a\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\n\r\n[image: noise.png]\r\n"
         "--a\r\nContent-Type: text/html; charset=\"UTF-8\"\r\n\r\n<div dir=\"ltr\"><img src=\"cid:ii_abc123\" alt=\"noise.png\"></div>\r\n"
         "--a--\r\n--r\r\nContent-Type: image/png; name=\"noise.png\"\r\nContent-Disposition: inline; filename=\"noise.png\"\r\n"
         "Content-Transfer-Encoding: base64\r\nContent-ID: <ii_abc123>\r\nX-Attachment-Id: ii_abc123\r\n\r\n" +
         png + "--r--\r\n";
}

// Apple Mail's nesting: the related part inside the alternatives.
std::string ApplePicture() {
  return Head("Apple", "multipart/alternative; boundary=\"a\"") +
         "--a\r\nContent-Type: text/plain\r\n\r\ntext\r\n--a\r\nContent-Type: multipart/related; type=\"text/html\"; boundary=\"r\"\r\n\r\n"
         "--r\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<html><body><img apple-inline=\"yes\" src=\"cid:F00D-1@apple\"></body></html>\r\n"
         "--r\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: inline; filename=logo.png\r\n"
         "Content-Type: image/png; x-unix-mode=0644; name=\"logo.png\"\r\nContent-Id: <F00D-1@apple>\r\n\r\n" +
         kTinyPng + "\r\n--r--\r\n--a--\r\n";
}

std::string WithAttachment() {
  return Head("Notes", "multipart/mixed; boundary=\"b\"") +
         "--b\r\nContent-Type: text/plain\r\n\r\nSee the notes.\r\n--b\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
         "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nthe notes\r\n--b--\r\n";
}

// The directory of a mailbox's folder, as the mailbox's folder list names it
// ("folder<k>/"); empty when the list has no such folder.
std::string FolderDirectory(const ProgramUnderTest& program, const std::string& mailbox, const std::string& name) {
  std::ifstream list(program.Path("data/mailroot/" + mailbox + "foldername.dat"), std::ios::binary);
  const std::regex entry("^[a-z]*(folder|subscribed)([0-9]+):(.*)$");
  for (std::string line; std::getline(list, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch match;
    if (std::regex_match(line, match, entry) && match[3] == name) {
      return program.Path("data/mailroot/" + mailbox + "folder" + match[2].str() + "/");
    }
  }
  return "";
}

TEST(WebMailUsabilityBrowserTest, EveryToolSaysWhatItDoesEveryPictureShowsAndEveryPathAnswers) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(AddProgramUser(program, "alice", "alice-Pw1"));
  ASSERT_TRUE(AddProgramUser(program, "bob", "bob-Pw1"));
  const std::string noise = NoisePng();
  ASSERT_GT(noise.size(), 300000u);
  {
    CProgramMailRoot mailboxes(program);
    ASSERT_TRUE(mailboxes.IsOpened());
    ASSERT_TRUE(mailboxes.Make("alice@example.test", {}));
    ASSERT_TRUE(mailboxes.Make("bob@example.test", {"Projects"}));
    for (int n = 1; n <= 20; n++) {
      ASSERT_TRUE(mailboxes.Deliver("alice@example.test", "From: ann@outside.example\r\nSubject: Filler " +
                                                              std::to_string(n) + "\r\n\r\nfiller\r\n"));
    }
    // UIDs 21 to 25.
    for (const std::string& message : {TwoPictures(), GmailPicture(noise), ApplePicture(), WithAttachment(),
                                       std::string("From: \"Bob Baker\" <bob@outside.example>\r\nTo: alice@example.test\r\n"
                                                   "Subject: Lunch\r\n\r\nLunch?\r\n")}) {
      ASSERT_TRUE(mailboxes.Deliver("alice@example.test", message));
    }
  }
  // Shared as the README tells: the access list in the folder's directory.
  const std::string projects = FolderDirectory(program, "example.test/b/bob/", "Projects");
  ASSERT_FALSE(projects.empty());
  ASSERT_TRUE(WriteTestFile(projects + "acl.dat", "alice lrs"));
  ASSERT_TRUE(StartServingDomain(program, "example.test")) << program.LogText();
  std::string output;
  const bool ran = RunSeleniumSteps(kWalkSteps, {"http://127.0.0.1:" + std::to_string(program.WebUIPort()), "21,22,23", "24", "25"},
                                    &output);
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 30000));
  ASSERT_TRUE(ran) << output << program.LogText();

  EXPECT_EQ(SeleniumOutputLine(output, "failed"), "") << "no image broken, no 404 met";
  EXPECT_EQ(SeleniumOutputLine(output, "nav"), "1-20 of 25Next \xE2\x80\xBA Last \xC2\xBB");
  EXPECT_EQ(SeleniumOutputLine(output, "listtools"),
            "New message|Delete|Undelete|Purge deleted|Add senders to address book|Move|Copy|Move and purge");
  EXPECT_EQ(SeleniumOutputLine(output, "tools"), "Reply|Reply to all|Forward|Delete|Move");
  EXPECT_EQ(SeleniumOutputLine(output, "composetools"), "Send|Save as draft|Attach");
  EXPECT_EQ(SeleniumOutputLine(output, "pictures 21"), "1 data:image/png;base64,,1 data:image/png;base64, listed=");
  EXPECT_EQ(SeleniumOutputLine(output, "pictures 22"), "300 data:image/png;base64, listed=");
  EXPECT_EQ(SeleniumOutputLine(output, "pictures 23"), "1 data:image/png;base64, listed=");
  EXPECT_EQ(SeleniumOutputLine(output, "download"), "200 missing=404");
  EXPECT_EQ(SeleniumOutputLine(output, "replyto"), "Bob Baker <bob@outside.example>");
  EXPECT_GE(std::stoi(SeleniumOutputLine(output, "boxlines")), 12) << "room for a letter";
  EXPECT_EQ(SeleniumOutputLine(output, "new"), "True");
  for (const auto& [path, code] : std::vector<std::pair<std::string, std::string>>{
           {"/webmail/", "200"}, {"/webmail/nosuch", "404"}, {"/nosuch", "404"}, {"/webmail/img/nosuch.gif", "404"},
           {"/help/nosuch", "404"}}) {
    EXPECT_EQ(SeleniumOutputLine(output, "status " + path), code) << path;
  }
  EXPECT_EQ(SeleniumOutputLine(output, "topics"), "Reading and writing your mail in the web browser");
  const std::string help = SeleniumOutputLine(output, "help");
  EXPECT_NE(help.find("Choose Webmail in the menu"), std::string::npos) << help;
  for (const char* port : {"143", "993", "110", "995"}) EXPECT_EQ(help.find(port), std::string::npos) << port;
  EXPECT_EQ(SeleniumOutputLine(output, "folders"), "INBOX|Drafts|Sent Items|Other Users|Other Users/bob|Other Users/bob/Projects");
}

}  // namespace

namespace {

// The common thumbnail: the body draws the small picture and links it to the full-size
// one, which it draws nowhere.
std::string Thumbnail() {
  return Head("Thumbnail", "multipart/related; boundary=\"rel\"") +
         "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<html><body><a href=\"cid:full@z\"><img src=\"cid:thumb@z\"></a></body></html>\r\n"
         "--rel\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <thumb@z>\r\n\r\n" +
         kTinyPng +
         "\r\n--rel\r\nContent-Type: image/png; name=\"full.png\"\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-ID: <full@z>\r\n\r\n" +
         kTinyPng + "\r\n--rel--\r\n";
}

// The steps run in Chromium on the program serving alice's INBOX of `mails` (UIDs from
// 1), given the web UI's base URL and `argument`; the program stops cleanly after them.
// True when they ran to their end; the output holds what they printed (or why not).
bool RunOnAlicesMails(const std::vector<std::string>& mails, const char* steps, const std::string& argument,
                      std::string& output) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  if (!program.IsReady() || !AddProgramUser(program, "alice", "alice-Pw1")) return false;
  {
    CProgramMailRoot mailboxes(program);
    if (!mailboxes.IsOpened() || !mailboxes.Make("alice@example.test", {})) return false;
    for (const std::string& mail : mails) {
      if (!mailboxes.Deliver("alice@example.test", mail)) return false;
    }
  }
  if (!StartServingDomain(program, "example.test")) {
    output = program.LogText();
    return false;
  }
  const bool ran = RunSeleniumSteps(steps, {"http://127.0.0.1:" + std::to_string(program.WebUIPort()), argument}, &output);
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 30000));
  EXPECT_TRUE(exit.exited && exit.code == 0) << program.LogText();
  if (!ran) output += program.LogText();
  return ran;
}

TEST(WebMailUsabilityBrowserTest, AFullSizePictureOnlyALinkNamesIsListedAndTheLinkKeepsTheMail) {
  std::string output;
  ASSERT_TRUE(RunOnAlicesMails({Thumbnail()}, kThumbnailSteps, "1", output)) << output;
  EXPECT_NE(SeleniumOutputLine(output, "listed").find("full.png"), std::string::npos) << output;
  EXPECT_EQ(SeleniumOutputLine(output, "download").rfind("200 image/png ", 0), 0u) << output;
  EXPECT_EQ(SeleniumOutputLine(output, "drawn"), "1 data:image/png;base64,") << output;
  EXPECT_EQ(SeleniumOutputLine(output, "after"), "1 data:image/png;base64,") << output;
  EXPECT_EQ(SeleniumOutputLine(output, "page"), "1") << output;
  EXPECT_EQ(SeleniumOutputLine(output, "refused"), "[]") << output;
}

}  // namespace

namespace {

// args: the web UI's base URL, the UID of a mail. Prints what the page lists and what the
// frame draws: each picture's width and the start of its source.
constexpr char kListedAndDrawnSteps[] = R"PY(
base, uid = args[0], args[1]
driver.get(base + "/webmail/")
login("alice", "alice-Pw1")
page = driver.find_element(By.TAG_NAME, "html")
driver.execute_script("wmel(arguments[0], arguments[1])", "se", uid)
WebDriverWait(driver, 60).until(gone(page))
print("listed=" + "|".join(sorted(e.text.strip() for e in driver.find_elements(By.CSS_SELECTOR, "#emlattachments .atch"))))
driver.switch_to.frame(driver.find_element(By.CSS_SELECTOR, "#emlcontent iframe"))
WebDriverWait(driver, 60).until(lambda d: d.execute_script(
    "return location.href != 'about:blank' && document.readyState == 'complete' && "
    "Array.from(document.images).every(i => i.complete)"))
print("drawn=" + ",".join(driver.execute_script(
    "return Array.from(document.images).map(i => (i.alt || '?') + ' ' + i.naturalWidth + ' ' + (i.currentSrc || '').substring(0, 22))")))
)PY";

// Twelve pictures, each named by one of the places a mail names pictures by: the common
// ones Chromium draws (an <img>, the 1x version of a retina picture, the light version of
// a dark-mode picture) and ten where it draws nothing of the picture named.
std::string PicturesNamedEverywhere() {
  std::string text = Head("Everywhere", "multipart/related; boundary=\"rel\"") +
                     "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>"
                     "<img alt=\"plain\" src=\"cid:plain@z\">"
                     "<img alt=\"retina\" src=\"cid:one@z\" srcset=\"cid:one@z 1x, cid:two@z 2x\">"
                     "<picture><source srcset=\"cid:dark@z\" media=\"(prefers-color-scheme: dark)\">"
                     "<img alt=\"scheme\" src=\"cid:light@z\"></picture>"
                     "<embed src=\"cid:embed@z\"><iframe src=\"cid:iframe@z\"></iframe><frame src=\"cid:frame@z\">"
                     "<video><track src=\"cid:track@z\"></video>"
                     "<img alt=\"lowsrc\" lowsrc=\"cid:lowsrc@z\"><img alt=\"dynsrc\" dynsrc=\"cid:dynsrc@z\">"
                     "<p style=\"background:image-set(url(cid:imageset@z) 1x)\">set</p>"
                     "<p style=\"cursor:url(cid:cursor@z),auto\">cursor</p></body></html>\r\n";
  for (const char* name : {"plain", "one", "two", "light", "dark", "embed", "iframe", "frame", "track", "lowsrc",
                           "dynsrc", "imageset", "cursor"}) {
    text += std::string("--rel\r\nContent-Type: image/png; name=\"") + name +
            ".png\"\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <" + name + "@z>\r\n\r\n" + kTinyPng + "\r\n";
  }
  return text + "--rel--\r\n";
}

// In Chromium every picture of the mail is shown in the frame or listed: the ten places
// that draw nothing of the picture they name leave it listed (before, all ten were
// counted as drawn, so those pictures were neither shown nor listed), and so do the
// versions a browser may choose instead by its screen or colour scheme (the 2x and dark
// ones, and with them the ones it chose here). The plain picture, drawn whatever the
// browser chooses, is not listed.
TEST(WebMailUsabilityBrowserTest, EveryPictureOfAMailIsShownInTheFrameOrListed) {
  std::string output;
  ASSERT_TRUE(RunOnAlicesMails({PicturesNamedEverywhere()}, kListedAndDrawnSteps, "1", output)) << output;
  EXPECT_EQ(SeleniumOutputLine(output, "listed"),
            "cursor.png|dark.png|dynsrc.png|embed.png|frame.png|iframe.png|imageset.png|light.png|lowsrc.png|one.png|"
            "track.png|two.png")
      << output;
  // Each of the three draws a picture of the mail (the retina one at the density the
  // browser chose).
  const std::string drawn = SeleniumOutputLine(output, "drawn");
  for (const char* shown : {"plain", "retina", "scheme"}) {
    EXPECT_TRUE(std::regex_search(drawn, std::regex(std::string("(^|,)") + shown + " [0-9]+ data:image/png;base64,")))
        << shown << "\n" << output;
  }
}

}  // namespace

namespace {

// args: the web UI's base URL, the UIDs of the mails to open. Opens each twice; prints
// for each opening how long it took until the page and its frame had loaded with every
// picture, and how many pictures of the mail the page had the browser ask for.
constexpr char kOpeningSteps[] = R"PY(
import time
base, uids = args[0], args[1].split(",")
driver.set_page_load_timeout(600)
driver.get(base + "/webmail/")
login("alice", "alice-Pw1")
for uid in uids:
    for attempt in range(2):
        page = driver.find_element(By.TAG_NAME, "html")
        began = time.monotonic()
        driver.execute_script("wmel(arguments[0], arguments[1])", "se", uid)
        WebDriverWait(driver, 600).until(gone(page))
        # The page's load waits for its frame and for every picture of both.
        WebDriverWait(driver, 600, poll_frequency=0.05).until(lambda d: d.execute_script(
            "return document.readyState == 'complete' && Array.from(document.images).every(i => i.complete)"))
        seconds = time.monotonic() - began
        asked = driver.execute_script(
            "return performance.getEntriesByType('resource').filter(e => e.name.includes('act=atch')).length")
        frames = len(driver.find_elements(By.CSS_SELECTOR, "#emlcontent iframe"))
        print("open %s %d=%.3f %d %d" % (uid, attempt, seconds, asked, frames))
)PY";

constexpr char kDotGif[] = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// A mail of `count` 1x1 GIF parts, each with a Content-ID that its HTML names once.
std::string ManyPictures(int count) {
  std::string mail = Head(std::to_string(count) + "pictures", "multipart/related; boundary=\"r\"") +
                     "--r\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<html><body>";
  for (int n = 0; n < count; ++n) {
    mail += "<img src=\"cid:p" + std::to_string(n) + "@z\">";
    if (n % 8 == 7) mail += "\r\n";
  }
  mail += "</body></html>\r\n";
  for (int n = 0; n < count; ++n) {
    mail += "--r\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <p" + std::to_string(n) +
            "@z>\r\n\r\n" + kDotGif + "\r\n";
  }
  return mail + "--r--\r\n";
}

// In Chromium the page of a mail of 64,000 pictures (the frame draws a bounded number,
// the page lists 300 more and offers the rest in the whole mail) opens, frame and
// pictures included, in time in step with that of a mail of 2,000, which the frame draws
// whole: the frame names the pictures it does not draw by a data: URL of no picture, so
// the browser meets no reference its policy refuses, and the page has it ask for none of
// the listed pictures, each of which would load the mail of 64,000 parts again. Before,
// opening it took minutes (more than ten here).
TEST(WebMailUsabilityBrowserTest, TheMailOf64000PicturesOpensInChromiumInStepWithOneOf2000) {
  std::string output;
  ASSERT_TRUE(RunOnAlicesMails({ManyPictures(2000), ManyPictures(64000)}, kOpeningSteps, "1,2", output)) << output;
  // The quicker of the two openings of each (a moment a loaded machine leaves the browser
  // or the program unscheduled counts once at most), and what the page asked for.
  struct Opening {
    double seconds = 1e9;
    int asked = -1;
    int frames = 0;
  };
  const auto quicker = [&](const std::string& uid) {
    Opening best;
    for (const char* attempt : {" 0", " 1"}) {
      std::istringstream line(SeleniumOutputLine(output, "open " + uid + attempt));
      Opening opening;
      line >> opening.seconds >> opening.asked >> opening.frames;
      if (opening.seconds < best.seconds) best = opening;
    }
    return best;
  };
  const Opening honest = quicker("1");
  const Opening largest = quicker("2");
  RecordProperty("openingSeconds", std::to_string(largest.seconds) + " for 64,000, " + std::to_string(honest.seconds) +
                                       " for 2,000");
  EXPECT_EQ(honest.frames, 1) << output;
  EXPECT_EQ(largest.frames, 1) << output;
  EXPECT_EQ(honest.asked, 0) << output;
  EXPECT_EQ(largest.asked, 0) << output;
  // The mail is 32 times as large, and so is its frame's markup, which the browser lays
  // out (60,000 of its pictures are listed, not drawn): the opening takes at most twice
  // that share of the control's (36 times it on a quiet machine; before, the browser met
  // 60,000 references its frame's policy refused, one by one, for minutes).
  EXPECT_LT(largest.seconds, 64 * honest.seconds) << output;
}

}  // namespace
