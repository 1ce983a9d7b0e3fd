// The archive's e-mail viewer in headless chromium on the running mail server, archiving
// into the real kovra beside it and relaying to Postfix's smtp-sink, against Python's
// email module reading the same archived mails: mails of Python's own email tests
// (libpython3.11-testsuite) and mails made here by Python (a picture shown by "cid:", a
// non-ASCII attachment name, winmail.dat, HTML alone, long plain lines) are archived
// through SMTP for ann, then
//   - ann (plain text) views each: the text shown is Python's plain body (compared
//     without white space, so the wrapping at 77 counts for nothing), the attachments
//     listed are the names iter_attachments() gives (winmail.dat only as a comment; the
//     few mails where the mail model counts parts otherwise are listed in KNOWN), each
//     link downloads Python's decoded payload, each picture shown in place is its own
//     part's bytes, no wider than the page less 180 pixels; a name in other case is
//     served, an unknown one is not; a link of a text whose quotes would give the link
//     autofocus and a handler of the mail's runs nothing;
//   - ann resends one mail to herself from the viewer and forwards another from the
//     list: smtp-sink takes each once, for the recipient asked for, with the body Python
//     reads in the archived mail; the viewer closed sends nothing;
//   - hana (HTML, who may review ann's mail) sees each HTML body in the viewer's frame as
//     Python's HTML part reads as text (but the mails of HTML_KNOWN, where the mail model
//     picks another part); a mail of script elements, event handlers,
//     "javascript:" links, "<BODY onload>" and header fields of markup runs nothing;
//   - hana's logging out removes her cached mails from the temp store and not ann's;
//   - a plain mail whose attachment is named as attributes with a handler, beside one
//     whose Content-Location is a double quote, opened in either mode: no dialog, nothing
//     reaches the attacking site, nothing is sent on, the page holds no handler, its names
//     stay names and its scripts (from its files alone, as its policy says) run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/attacking_site.h"
#include "mailserver/application/testing/kovra_beside.h"
#include "mailserver/application/testing/program_users.h"
#include "mailserver/application/testing/smtp_sink_peer.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/strings/str.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/fallback_services.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/web/interface/testing/python_script.h"
#include "shared/web/interface/testing/selenium_chromium.h"

namespace {

constexpr char kTestEmailData[] = "/usr/lib/python3.11/test/test_email/data/";
// Python's own test mails: plain, with attachments (a GIF, two JPEG, a BMP, a text, a
// signature), HTML beside plain, HTML alone.
// (msg_14 is left out: it shares msg_01's Message-ID, and the archive keeps one of them.)
const char* const kTestEmails[] = {"msg_01.txt", "msg_04.txt", "msg_07.txt", "msg_10.txt", "msg_15.txt",
                                   "msg_22.txt", "msg_26.txt", "msg_35.txt", "msg_40.txt", "msg_45.txt"};

// Writes the mails made here into args[0]; args[1] is a PNG picture.
constexpr char kMakeMails[] = R"PY(
import sys
from email.message import EmailMessage
from email.utils import make_msgid
folder, picture = sys.argv[1], open(sys.argv[2], "rb").read()
made = {}

mail = EmailMessage()
mail["From"], mail["To"], mail["Subject"] = "Pia <pia@outside.test>", "ann@example.test", "Picture in place"
mail.set_content("The chart, in plain words.\n")
cid = make_msgid(domain="outside.test")
mail.add_alternative('<html><body><p>The chart:</p><img src="cid:%s"><p>As promised.</p></body></html>' % cid[1:-1],
                     subtype="html")
mail.get_payload()[1].add_related(picture, "image", "png", cid=cid, filename="chart.png")
mail.add_attachment("Figures of the year\n".encode(), "text", "plain", filename="R\u00e9sum\u00e9 donn\u00e9es.txt")
mail.add_attachment(b"\x78\x9f\x3e\x22 not a real one", "application", "ms-tnef", filename="winmail.dat")
mail.add_attachment(picture, "image", "png", filename="Diagram.PNG")
made["picture"] = mail

mail = EmailMessage()
mail["From"], mail["To"], mail["Subject"] = "Hal <hal@outside.test>", "ann@example.test", "HTML alone"
mail.set_content("<html><body><h1>Agenda</h1><ul><li>Budget &amp; plans</li><li>Other &lt;items&gt;</li></ul>"
                 "</body></html>", subtype="html")
made["html"] = mail

mail = EmailMessage()
mail["From"], mail["To"], mail["Subject"] = "Tom <tom@outside.test>", "ann@example.test", "Long plain lines"
mail.set_content(" ".join("word%d" % n for n in range(60)) + " & <tags> stay text\n" + "x" * 120 + "\nlast line\n")
made["plain"] = mail

mail = EmailMessage()
mail["From"], mail["To"], mail["Subject"] = "Mal <mal@outside.test>", "ann@example.test", "Link with quotes"
mail.set_content('See http://x.test/"autofocus="1"onfocus="window.marker=\'link\'" and more.\n')
made["hostile-link"] = mail

mail = EmailMessage()
mail["From"] = '"<img src=x onerror=window.marker=\'from\'>" <mal@outside.test>'
mail["To"], mail["Subject"] = "ann@example.test", "Sender of markup"
mail.set_content("Look at the sender.\n")
made["hostile-from"] = mail

mail = EmailMessage()
mail["From"] = "Mal <mal@outside.test>"
mail["To"], mail["Subject"] = "ann@example.test", "<script>window.marker='subject'</script>Offer"
mail.set_content('<html><BODY onload="window.marker=\'onload\'"><p id="bait">Offer inside</p>'
                 '<script>window.marker="script"</script><img src="x" onerror="window.marker=\'onerror\'">'
                 '<a id="lure" href="javascript:window.marker=\'link\'">click</a>'
                 '<div onmouseover="window.marker=\'hover\'">hover</div></BODY></html>', subtype="html")
made["hostile"] = mail

for name, mail in made.items():
    open("%s/%s.eml" % (folder, name), "wb").write(mail.as_bytes().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))
)PY";

// args: the web UI's base URL, the stage folder, the temp store's folder, ann's and
// hana's prefix in it.
constexpr char kViewerSteps[] = R"PY(
import base64, email, email.policy, html.parser, os, re, urllib.parse, urllib.request
base, stage, tempStore, annPrefix, hanaPrefix = args[:5]

def fetch(url):
    cookie = "secureid=" + driver.get_cookie("secureid")["value"]
    try:
        reply = urllib.request.urlopen(urllib.request.Request(url, headers={"Cookie": cookie}), timeout=120)
        return reply.status, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, b""

def search_all():
    for field in ("querytext", "querysubject", "querysender", "querysizemin", "querysizemax"):
        driver.find_element(By.ID, field).clear()
    driver.find_element(By.ID, "queryrcpt").clear()
    driver.find_element(By.ID, "queryrcpt").send_keys("ann@example.test")
    if driver.find_element(By.ID, "dateEnable").is_selected():
        driver.find_element(By.ID, "dateEnable").click()
    submit(driver.find_element(By.ID, "query"))
    return [link.get_attribute("data-ref") for link in driver.find_elements(By.CSS_SELECTOR, "a.archiveview")]

def view(reference):
    page = driver.find_element(By.TAG_NAME, "html")
    driver.execute_script("wael('view', arguments[0])", reference)
    WebDriverWait(driver, 60).until(gone(page))

def archived(reference):
    status, data = fetch(base + "/archive/?type=direct&acomp=wael&act=dl&prm=1&fmt=eml&ref=" + reference)
    return email.message_from_bytes(data, policy=email.policy.default), data

def squeeze(text):
    return re.sub(r"\s+", "", text or "")

class TextOf(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.parts, self.skip = [], 0
    def handle_starttag(self, tag, attributes):
        self.skip += tag in ("script", "style")
    def handle_endtag(self, tag):
        self.skip -= tag in ("script", "style") and self.skip > 0
    def handle_data(self, data):
        if not self.skip:
            self.parts.append(data)

def html_text(markup):
    reader = TextOf()
    reader.feed(markup)
    return "".join(reader.parts)

def attachments(message):
    return {part.get_filename(): part.get_payload(decode=True) for part in message.iter_attachments()
            if part.get_filename()}

def subject(message):
    return str(message["Subject"] or "")

def close_viewer():
    submit(driver.find_element(By.CSS_SELECTOR, "#archiveviewer .sizebar a"))

# Where the viewer's list and Python's iter_attachments() differ by design of the mail
# model:
KNOWN = {
    # a detached signature is no attachment of the viewer's list;
    "test": set(),
    # inline text parts count as no attachment, even with a file name;
    "a simple multipart": set(),
    # a part's name is its Content-Type "name" before its Content-Disposition "filename".
    "IMAP file test": {"clock.bmp,69c"},
}
RENAMED = {"clock.bmp,69c": "clock.bmp"}
# The HTML view shows another part than Python's get_body(("html",)): a mixed mail's
# first text part is its body in either view, where Python picks the HTML part among
# them ("XX": its alternative holds nothing, as it shares the mixed one's boundary, so
# its plain and HTML parts are parts of the mixed); the hostile mail's script text stays
# as inert text.
HTML_KNOWN = {"XX", "Lyrics", "<script>window.marker='subject'</script>Offer"}

# --- ann: every mail as plain text ---------------------------------------------------------
driver.get(base + "/archive/")
login("ann", "Ann-pw1")
references = search_all()
print("listed=%d" % len(references))
bySubject = {}
for reference in references:
    message, raw = archived(reference)
    bySubject[subject(message)] = reference
    view(reference)
    label = subject(message)[:30]
    # A link of the text gains no attributes of the mail (autofocus and a handler).
    marker = driver.execute_script("return window.marker === undefined ? 'unset' : window.marker")
    if marker != "unset":
        print("plain page marker=%s: %s" % (marker, label))
    body = message.get_body(preferencelist=("plain",))
    if body is not None:
        shown = driver.find_element(By.ID, "viewbody").get_attribute("textContent")
        expected = body.get_content()
        if squeeze(shown) != squeeze(expected):
            print("text differs: %s\n  shown %r\n  python %r" % (label, shown[:300], expected[:300]))
    expected = attachments(message)
    links = {link.text: link.get_attribute("href")
             for link in driver.find_elements(By.CSS_SELECTOR, "#viewattachments span.atch a")}
    listed = set(links)
    wanted = KNOWN.get(subject(message), set(name for name in expected if "winmail.dat" not in name.lower()))
    if listed != wanted:
        print("attachments differ: %s listed %r python %r" % (label, sorted(listed), sorted(wanted)))
    if "winmail.dat" in expected and "<!-- winmail.dat attached -->" not in driver.page_source:
        print("winmail.dat not noted: %s" % label)
    for name, url in links.items():
        status, data = fetch(url)
        if status != 200 or data != expected.get(RENAMED.get(name, name)):
            print("download differs: %s %s %d" % (label, name, status))
        # The same name in other case is served too; a name of none is not.
        status, other = fetch(url.replace(urllib.parse.quote(urllib.parse.quote(name, safe=""), safe=""),
                                          urllib.parse.quote(urllib.parse.quote(name.swapcase(), safe=""), safe="")))
        if status != 200 or other != data:
            print("other case not served: %s %s %d" % (label, name, status))
    images = driver.find_elements(By.CSS_SELECTOR, "#viewinline img")
    pictures = {name: data for name, data in expected.items()
                if message.get_content_type() != "" and data is not None and name.lower().endswith(
                    (".gif", ".jpg", ".png", ".bmp"))}
    for image in images:
        status, data = fetch(image.get_attribute("src"))
        if data not in pictures.values():
            print("picture not its part: %s %s" % (label, image.get_attribute("alt")))
        # A picture the browser can draw is no wider than the page less 180 pixels.
        drawn = driver.execute_script(
            "const i = arguments[0]; return i.naturalWidth == 0 || i.style.maxWidth == (document.body.clientWidth-180)+'px'",
            image)
        if not drawn:
            print("picture not limited: %s %s %r" % (label, image.get_attribute("alt"), image.get_attribute("style")))
    if images:
        print("pictures shown: %s %d" % (label, len(images)))
    status, data = fetch(base + "/archive/?type=direct&acomp=waev&act=atch&prm=nothing-of-that-name.bin")
    if status == 200:
        print("unknown name served: %s" % label)
print("viewed=%d" % len(references))

# --- ann sends two on: one with the viewer's "Resend to me", one forwarded from the list ---
resent, forwarded = bySubject["Long plain lines"], bySubject["HTML alone"]
open(stage + "/resent.eml", "wb").write(archived(resent)[1])
open(stage + "/forwarded.eml", "wb").write(archived(forwarded)[1])
# A closed viewer sends nothing, though asked to.
view(resent)
close_viewer()
page = driver.find_element(By.TAG_NAME, "html")
driver.execute_script("waev('resend', '')")
WebDriverWait(driver, 60).until(gone(page))
view(resent)
submit(driver.find_element(By.ID, "viewresend"))
print("viewer open after resend=%s" % bool(driver.find_elements(By.ID, "viewresend")))
close_viewer()
search_all()
driver.find_element(By.CSS_SELECTOR, "input[type=checkbox][value='%s']" % forwarded).click()
driver.find_element(By.ID, "addrfwd").send_keys("kim@outside.test")
submit(driver.find_element(By.ID, "forwardselected"))
print("sent on")

# The store files each item as "Temp_<name>.qzml".
def cached(prefix):
    return sorted(name for name in os.listdir(tempStore) if name.startswith("Temp_" + prefix))
annCached = cached(annPrefix)

# --- hana: the HTML bodies, and a hostile mail ---------------------------------------------
driver.delete_all_cookies()
driver.get(base + "/archive/")
login("hana", "Hana-pw1")
references = search_all()
html_mails = 0
for reference in references:
    message, raw = archived(reference)
    body = message.get_body(preferencelist=("html",))
    if body is None:
        continue
    view(reference)
    frame = driver.find_element(By.CSS_SELECTOR, "#viewbody iframe.mailbody")
    driver.switch_to.frame(frame)
    WebDriverWait(driver, 20).until(EC.presence_of_element_located((By.TAG_NAME, "body")))
    shown = driver.find_element(By.TAG_NAME, "body").get_attribute("textContent")
    active = driver.execute_script("""let found = 0;
        for (const element of document.querySelectorAll("*")) {
            for (const attribute of element.attributes) {
                if (attribute.name.startsWith("on")) found++;
                if (attribute.value.trim().toLowerCase().startsWith("javascript:")) found++;
            }
            if (element.tagName == "SCRIPT") found++;
        }
        return found;""")
    for lure in driver.find_elements(By.ID, "lure"):
        lure.click()
    marker = driver.execute_script("return window.marker === undefined ? 'unset' : window.marker")
    driver.switch_to.default_content()
    label = subject(message)[:30]
    if subject(message) not in HTML_KNOWN and squeeze(shown) != squeeze(html_text(body.get_content())):
        print("html differs: %s\n  shown %r\n  python %r" % (label, shown[:300], html_text(body.get_content())[:300]))
    if active or marker != "unset":
        print("active in frame: %s %d %s" % (label, active, marker))
    html_mails += 1
print("html viewed=%d" % html_mails)
def page_active():
    marker = driver.execute_script("return window.marker === undefined ? 'unset' : window.marker")
    return marker, driver.execute_script("""let found = 0;
        for (const element of document.querySelectorAll("*")) {
            for (const attribute of element.attributes) if (attribute.value.includes("marker")) found++;
            if (element.tagName == "SCRIPT" && element.textContent.includes("marker")) found++;
        }
        return found;""")
hostile = [reference for reference in references if "Offer" in subject(archived(reference)[0])]
sender = [reference for reference in references if "Sender of markup" == subject(archived(reference)[0])]
print("hostile mails listed=%d" % (len(hostile) + len(sender)))
for reference in hostile + sender:
    view(reference)
    marker, found = page_active()
    if marker != "unset" or found:
        print("page marker=%s active=%d" % (marker, found))
for reference in hostile:
    view(reference)
    print("hostile subject as text=%s" % driver.find_element(By.ID, "viewsubject").text.startswith("<script>"))
for reference in sender:
    view(reference)
    print("hostile sender as text=%s" % ("<img src=x" in driver.find_element(By.ID, "viewfrom").text))

# --- The end of hana's session -------------------------------------------------------------
hanaCached = cached(hanaPrefix)
print("cached before: ann %d hana %d" % (len(annCached), len(hanaCached)))
submit(driver.find_element(By.LINK_TEXT, "Log out"))
print("after hana left: ann kept=%s hana left=%d" % (cached(annPrefix) == annCached, len(cached(hanaPrefix))))
)PY";

// args: pairs of an archived mail and the message the sink took; prints for each whether
// Python reads the same body in both.
constexpr char kSameBody[] = R"PY(
import email, email.policy, sys
def body(path):
    message = email.message_from_bytes(open(path, "rb").read(), policy=email.policy.default)
    part = message.get_body(preferencelist=("plain", "html"))
    return None if part is None else part.get_content().replace("\r\n", "\n")
for archived, taken in zip(sys.argv[1::2], sys.argv[2::2]):
    print("%s same body=%s" % (archived.rsplit("/", 1)[-1], body(archived) is not None and body(archived) == body(taken)))
)PY";

// The sink's transactions whose message carries the archiver's mark (e.g. "Sent").
std::vector<SinkTransaction> MarkedTransactions(const SmtpSinkPeer& sink, const std::string& mark) {
  std::vector<SinkTransaction> found;
  for (const SinkTransaction& transaction : sink.Transactions()) {
    if (SinkWireMessage(transaction.text).find("\r\nX-BrindlowArchiver: " + mark + "\r\n") != std::string::npos) {
      found.push_back(transaction);
    }
  }
  return found;
}

// Every log of the program folder (the server's and kovra's), for a failure.
std::string LogsOf(const ProgramUnderTest& program) {
  std::string all;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(program.Path(""), ignored)) {
    if (entry.path().extension() == ".log") all += "--- " + entry.path().string() + "\n" + ReadTestFile(entry.path());
  }
  return all;
}

// A user's prefix of the items the archive pages cache in the temp store.
std::string CachePrefix(const char* user) {
  CStr prefix(user);
  prefix.Append("ARCHIVE");
  prefix.ToBase64(false);
  prefix.AppendChar('.');
  prefix.SanitizeFileName(true, true);
  return prefix.GetTextOrEmpty();
}

// Starts the program with kovra beside it and the sink as the next hop of every mail
// that leaves (the archived mails' own deliveries too, so that none waits for a retry):
// ann (plain text; her address an outside one, ann@example.test her alias, so that the
// archive finds her mail by every address of hers) and hana (HTML, who may review ann's
// mail) review the archive.
class ArchiveViewerBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFallbackServices();
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
    ASSERT_TRUE(AddProgramUser(program, "ann", "Ann-pw1", {{"archivereview", "1"}, {"archiveviewhtml", "Text"}},
                               "ann@outside.test"));
    ASSERT_TRUE(AddProgramUser(program, "hana", "Hana-pw1",
                               {{"archivereview", "1"}, {"archiveviewhtml", "HTML"}, {"archivealias", "ann@example.test"}}));
    int kovraAdminPort = 0;
    ASSERT_EQ(PlaceKovraBeside(program, QZV_KOVRA_PATH, &kovraAdminPort), "");
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
    const std::string sinkAddress = "127.0.0.1:" + std::to_string(sink.Port());
    settings += "[SMTPSender]\r\ndomainroutes=outside.test:" + sinkAddress + ",example.test:" + sinkAddress + "\r\n" +
                ArchiverSettings(program, kovraAdminPort, "webuienable=yes\r\n");
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
    ASSERT_TRUE(WaitFor([&] { return KovraIndexedEmails(program.IndexPort()) >= 0; }, 60000));
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
  SmtpSinkPeer sink{stage.Join("sink")};
};

TEST_F(ArchiveViewerBrowserTest, ArchivedMailShowsAsPythonReadsItIsSentOnAndLeavesWithItsSession) {
  std::string made;
  ASSERT_TRUE(RunPythonScript(kMakeMails, {stage.Path(), std::string(kTestEmailData) + "python.png"}, &made)) << made;
  std::vector<std::string> paths;
  for (const char* name : kTestEmails) paths.push_back(std::string(kTestEmailData) + name);
  for (const char* name : {"picture", "html", "plain", "hostile", "hostile-from", "hostile-link"}) paths.push_back(stage.Join(std::string(name) + ".eml"));
  for (const std::string& path : paths) {
    const ProgramRun sent = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                        "--helo", "client.example", "--from", "sender@outside.test", "--to",
                                        "ann@example.test", "--data", path, "--timeout", "20"},
                                       60000);
    ASSERT_EQ(sent.exitCode, 0) << path << sent.output << sent.errors;
  }
  ASSERT_TRUE(WaitFor([&] { return KovraIndexedEmails(program.IndexPort()) == static_cast<int>(paths.size()); },
                      180000))
      << KovraIndexedEmails(program.IndexPort()) << LogsOf(program);

  std::string output;
  const bool ran = RunSeleniumSteps(kViewerSteps,
                                    {"http://127.0.0.1:" + std::to_string(program.WebUIPort()), stage.Path(),
                                     program.Path("temp/webui"), CachePrefix("ann"), CachePrefix("hana")},
                                    &output);
  ASSERT_TRUE(ran) << output << LogsOf(program);
  const std::string count = std::to_string(paths.size());
  for (const std::string& line : std::vector<std::string>{
           "listed=" + count, "viewed=" + count, "pictures shown: Here is your dingus fish 1",
           "pictures shown: Picture in place 1", "pictures shown:  2", "html viewed=", "hostile subject as text=True",
           "hostile sender as text=True", "hostile mails listed=2", "viewer open after resend=True",
           "after hana left: ann kept=True hana left=0"}) {
    EXPECT_NE(output.find(line + (line.back() == '=' ? "" : "\n")), std::string::npos) << line << "\n" << output;
  }
  for (const char* fault : {"differs", "not noted", "not served", "not its part", "not limited", "served:",
                            "active in frame", "page marker=", "Traceback"}) {
    EXPECT_EQ(output.find(fault), std::string::npos) << fault << "\n" << output;
  }
  EXPECT_EQ(output.find("cached before: ann 0"), std::string::npos) << output;
  EXPECT_EQ(output.find("hana 0\n"), std::string::npos) << output;

  // The mail resent reaches ann's own address, the one forwarded the address asked for,
  // each once and with the archived body.
  ASSERT_NE(output.find("sent on\n"), std::string::npos) << output;
  ASSERT_TRUE(WaitFor([&] { return !MarkedTransactions(sink, "Sent").empty() && !MarkedTransactions(sink, "Fwd").empty(); },
                      120000))
      << LogsOf(program);
  StopProgramAndKovra(program);
  // One resend asked for by an open viewer; the closed one's came to nothing.
  const std::string logs = LogsOf(program);
  size_t resendLines = 0;
  for (size_t at = logs.find("User 'ann' resends archived email"); at != std::string::npos;
       at = logs.find("User 'ann' resends archived email", at + 1)) {
    resendLines++;
  }
  EXPECT_EQ(resendLines, 1u) << logs;
  const std::vector<SinkTransaction> resends = MarkedTransactions(sink, "Sent");
  const std::vector<SinkTransaction> forwards = MarkedTransactions(sink, "Fwd");
  ASSERT_EQ(resends.size(), 1u);
  ASSERT_EQ(forwards.size(), 1u);
  EXPECT_EQ(resends[0].recipients, std::vector<std::string>{"<ann@outside.test>"});
  EXPECT_EQ(forwards[0].recipients, std::vector<std::string>{"<kim@outside.test>"});
  // smtp-sink ends its dump with a line end of its own.
  const auto wire = [](const SinkTransaction& transaction) {
    const std::string message = SinkWireMessage(transaction.text);
    return message.substr(0, message.size() - 2);
  };
  ASSERT_TRUE(WriteTestFile(stage.Join("resent.wire"), wire(resends[0])));
  ASSERT_TRUE(WriteTestFile(stage.Join("forwarded.wire"), wire(forwards[0])));
  std::string same;
  ASSERT_TRUE(RunPythonScript(kSameBody,
                              {stage.Join("resent.eml"), stage.Join("resent.wire"), stage.Join("forwarded.eml"),
                               stage.Join("forwarded.wire")},
                              &same))
      << same;
  EXPECT_EQ(same, "resent.eml same body=True\nforwarded.eml same body=True\n");
}

// args: the web UI's base URL, the attacking site's port. ann (Text) and hana (HTML) each
// open the one archived mail by its link; prints what the page shows, then what reached
// the attacking site.
constexpr char kLocatedSteps[] = R"PY(
import urllib.request
base, attackPort = args[0], int(args[1])
attacker, reached = start_attacking_site(attackPort)

for user, secret in (("ann", "Ann-pw1"), ("hana", "Hana-pw1")):
    driver.delete_all_cookies()
    driver.get(base + "/archive/")
    login(user, secret)
    driver.find_element(By.ID, "queryrcpt").send_keys("ann@example.test")
    submit(driver.find_element(By.ID, "query"))
    page = driver.find_element(By.TAG_NAME, "html")
    unhindered(lambda: driver.find_element(By.CSS_SELECTOR, "a.archiveview").click())
    unhindered(lambda: WebDriverWait(driver, 60).until(gone(page)))
    settle()
    shown = unhindered(lambda: driver.execute_script("""let handlers = 0;
        for (const element of document.querySelectorAll("*"))
            for (const attribute of element.attributes)
                if (attribute.name.startsWith("on") || attribute.name == "autofocus") handlers++;
        return [handlers, typeof wael == "function" && typeof waev == "function" && typeof fnResetEndDate == "function",
                Array.from(document.querySelectorAll("#viewattachments span.atch a"), link => link.title)];"""))
    refused = [entry["message"] for entry in driver.get_log("browser") if "Content Security Policy" in entry["message"]]
    print("%s=dialogs=%r handlers=%d scripts=%s attachments=%r refused=%r" % (
        user, dialogs, shown[0], shown[1], shown[2], refused[:2]))
cookie = "secureid=" + driver.get_cookie("secureid")["value"]
print("policy=%s" % urllib.request.urlopen(urllib.request.Request(base + "/archive/", headers={"Cookie": cookie})).headers["Content-Security-Policy"])
urllib.request.urlopen("http://127.0.0.1:%d/done" % attackPort).read()
WebDriverWait(driver, 20).until(lambda d: "/done" in reached)
print("attacker reached=%r" % sorted(reached))
attacker.shutdown()
)PY";

TEST_F(ArchiveViewerBrowserTest, AContentLocationNamesNothingOfThePageInEitherMode) {
  const int attackPort = FreeLoopbackPort();
  const std::string port = std::to_string(attackPort);
  const std::string name = "x autofocus tabindex=1 onfocus=alert(1);document.createElement('img').src="
                           "'http://127.0.0.1:" + port + "/located' y.txt";
  const std::string mail =
      "From: Mal <mal@outside.test>\r\nTo: ann@example.test\r\nSubject: Located\r\nMessage-ID: <located@outside.test>\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
      "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n\r\none\r\n"
      "--b\r\nContent-Type: text/plain\r\nContent-Location: \"\r\nContent-Disposition: attachment; "
      "filename=\"second.txt\"\r\n\r\ntwo\r\n--b--\r\n";
  ASSERT_TRUE(WriteTestFile(stage.Join("located.eml"), mail));
  const ProgramRun sent = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                      "--helo", "client.example", "--from", "mal@outside.test", "--to",
                                      "ann@example.test", "--data", stage.Join("located.eml"), "--timeout", "20"},
                                     60000);
  ASSERT_EQ(sent.exitCode, 0) << sent.output << sent.errors;
  ASSERT_TRUE(WaitFor([&] { return KovraIndexedEmails(program.IndexPort()) == 1; }, 180000)) << LogsOf(program);

  std::string output;
  const bool ran = RunSeleniumSteps(std::string(kAttackingSiteSteps) + kPageDialogSteps + kLocatedSteps,
                                    {"http://127.0.0.1:" + std::to_string(program.WebUIPort()), port}, &output);
  StopProgramAndKovra(program);
  ASSERT_TRUE(ran) << output << LogsOf(program);
  for (const char* user : {"ann", "hana"}) {
    EXPECT_EQ(SeleniumOutputLine(output, user),
              "dialogs=[] handlers=0 scripts=True attachments=[\"" + name + "\", 'second.txt'] refused=[]")
        << user << "\n" << output;
  }
  EXPECT_EQ(SeleniumOutputLine(output, "attacker reached"), "['/done']") << output;
  const std::string policy = SeleniumOutputLine(output, "policy");
  EXPECT_NE(policy.find("default-src 'self'; script-src 'self';"), std::string::npos) << policy;
  EXPECT_TRUE(MarkedTransactions(sink, "Sent").empty());
  EXPECT_TRUE(MarkedTransactions(sink, "Fwd").empty());
  for (const SinkTransaction& transaction : sink.Transactions()) {
    EXPECT_EQ(transaction.recipients, std::vector<std::string>{"<ann@example.test>"}) << "only the mail's own delivery";
  }
}

// args: the web UI's base URL, then the raw Subject values of the mails to ann. hana
// (HTML) lists ann's mail: each subject as Python's email package decodes it; then she
// opens the mail of pictures and says which of them the frame draws.
constexpr char kCharsetAndPictureSteps[] = R"PY(
import email.header
base, subjects = args[0], args[1:]
driver.get(base + "/archive/")
login("hana", "Hana-pw1")
driver.find_element(By.ID, "queryrcpt").send_keys("ann@example.test")
submit(driver.find_element(By.ID, "query"))
listed = {link.text: link.get_attribute("data-ref") for link in driver.find_elements(By.CSS_SELECTOR, "a.archiveview")}
for raw in subjects:
    subject = str(email.header.make_header(email.header.decode_header(raw)))
    if subject not in listed:
        print("not listed: %s in %s" % (ascii(subject), ascii(sorted(listed))))
print("listed=%d" % len(listed))
page = driver.find_element(By.TAG_NAME, "html")
driver.execute_script("wael('view', arguments[0])", listed["Pictures by reference"])
WebDriverWait(driver, 60).until(gone(page))
driver.switch_to.frame(driver.find_element(By.CSS_SELECTOR, "#viewbody iframe.mailbody"))
WebDriverWait(driver, 20).until(EC.presence_of_element_located((By.ID, "located")))
WebDriverWait(driver, 20).until(lambda d: d.execute_script(
    "return Array.from(document.images).every(image => image.complete)"))
print("drawn=" + ",".join(name for name in ("located", "listed", "styled", "inline") if driver.execute_script("""
    const element = document.getElementById(arguments[0]);
    return element.tagName == "IMG" ? element.naturalWidth > 0 && element.currentSrc.startsWith("data:")
                                    : getComputedStyle(element).backgroundImage.startsWith('url("data:');""", name)))
driver.switch_to.default_content()
)PY";

// Subjects in the charsets of mail list whole on the archive's ISO-8859-1 page, and a
// mail that names its pictures by an absolute Content-Location, a srcset list and CSS
// url(cid:) shows each in its frame.
TEST_F(ArchiveViewerBrowserTest, SubjectsOfAnyCharsetListWholeAndPicturesOfAnyReferenceShow) {
  const std::vector<std::string> subjects = {
      "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=", "=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=",
      "=?KOI8-R?B?88/Xxd3BzsnFINcg0NHUzsnD1Q==?=", "=?windows-1251?B?z/Do4uXyIOjnIMzu8eri+w==?=",
      "=?ISO-8859-1?Q?Caf=E9_cr=E8me?=", "\xC3\x9C" "berraschung \xF0\x9F\x8E\x89", "=?UTF-8?B?5Lit5paH5rWL6K+V?=",
      "Pictures by reference"};
  const std::string png = ReadTestFile(std::string(kTestEmailData) + "python.png");
  ASSERT_FALSE(png.empty());
  CStr encoded;
  encoded.SetBytes(static_cast<int32_t>(png.size()), png.data());
  encoded.Base64Encode(true);
  const std::string picture = std::string("Content-Transfer-Encoding: base64\r\n\r\n") + encoded.GetTextOrEmpty() + "\r\n";
  const std::string pictures =
      "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\n"
      "Content-Type: text/html; charset=us-ascii\r\n\r\n<html><body><style>#styled{background-image:"
      "url(cid:back@outside.test);width:40px;height:40px}</style><p id=\"styled\">s</p>"
      "<img id=\"located\" src=\"http://pictures.outside.test/chart.png\"><img id=\"listed\" "
      "srcset=\"cid:logo@outside.test 1x\"><div id=\"inline\" style=\"background-image:url('cid:logo@outside.test');"
      "width:40px;height:40px\">i</div></body></html>\r\n"
      "--r\r\nContent-Type: image/png; name=\"chart.png\"\r\nContent-Location: http://pictures.outside.test/chart.png\r\n" +
      picture + "--r\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-ID: <logo@outside.test>\r\n" + picture +
      "--r\r\nContent-Type: image/png; name=\"back.png\"\r\nContent-ID: <back@outside.test>\r\n" + picture + "--r--\r\n";
  for (size_t index = 0; index < subjects.size(); index++) {
    const std::string path = stage.Join("subject" + std::to_string(index) + ".eml");
    const bool last = index + 1 == subjects.size();
    ASSERT_TRUE(WriteTestFile(path, "From: Pia <pia@outside.test>\r\nTo: ann@example.test\r\nSubject: " + subjects[index] +
                                        "\r\nMessage-ID: <subject" + std::to_string(index) + "@outside.test>\r\n" +
                                        (last ? pictures : "\r\nA subject to read.\r\n")));
    const ProgramRun sent = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                        "--helo", "client.example", "--from", "pia@outside.test", "--to",
                                        "ann@example.test", "--data", path, "--timeout", "20"},
                                       60000);
    ASSERT_EQ(sent.exitCode, 0) << sent.output << sent.errors;
  }
  ASSERT_TRUE(WaitFor([&] { return KovraIndexedEmails(program.IndexPort()) == static_cast<int>(subjects.size()); },
                      180000))
      << LogsOf(program);

  std::vector<std::string> arguments = {"http://127.0.0.1:" + std::to_string(program.WebUIPort())};
  arguments.insert(arguments.end(), subjects.begin(), subjects.end());
  std::string output;
  const bool ran = RunSeleniumSteps(kCharsetAndPictureSteps, arguments, &output);
  StopProgramAndKovra(program);
  ASSERT_TRUE(ran) << output << LogsOf(program);
  EXPECT_EQ(SeleniumOutputLine(output, "listed"), std::to_string(subjects.size())) << output;
  EXPECT_EQ(SeleniumOutputLine(output, "drawn"), "located,listed,styled,inline") << output;
  EXPECT_EQ(output.find("not listed"), std::string::npos) << output;
}

}  // namespace
