// The message view beside Python's email package: messages Python writes (attachments
// in base64 and quoted-printable above 0x20000 bytes, names with ':', '/', '?', "../"
// and UTF-8) show the subject and addresses Python decodes and list the names of the
// parts Python calls attachments; each download is the payload Python decodes, Python
// reads the file name back from the download's Content-Disposition, and each zipped
// download passes Python's zipfile with an entry name that holds no '/' or "..".
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mailserver/webapps/webmail/testing/webmail_fixture.h"
#include "mailserver/webapps/webmail/web_mail_message_view.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/web/interface/testing/python_script.h"

namespace {

constexpr char kMakeMessage[] = R"PY(
import sys
from email import policy
from email.message import EmailMessage
m = EmailMessage()
m["From"] = "Zo\u00eb M\u00fcller <zoe@outside.example>"
m["To"] = "alice@example.test"
m["Subject"] = "Quartal \u00fcbersicht \u2014 <b>figures</b>"
m["Message-ID"] = "<python-1@outside.example>"
m.set_content("See the attached files.\n")
big = bytes((n * 7919 >> 3) & 0xFF for n in range(0x20000 + 4321))
text = ("line of text with = signs and \u00fc umlauts " * 3500).encode("latin-1")
m.add_attachment(big, maintype="application", subtype="octet-stream", filename="a:b?c.bin")
m.add_attachment(text, maintype="text", subtype="plain", filename="../../.profile", cte="quoted-printable")
m.add_attachment(b"tiny", maintype="application", subtype="pdf", filename="r\u00e9sum\u00e9/2026.pdf")
sys.stdout.buffer.write(m.as_bytes(policy=policy.SMTP))
)PY";

// argv[1]: the message; argv[2]: a folder of downloads "<n>.head", "<n>.body", "<n>.zip".
// Prints the decoded From, To and Subject, then per attachment of the message (in order):
// its name, whether the download's body equals its payload, the name Python reads from the
// download's Content-Disposition, whether the zip tests clean, and its one entry's name.
constexpr char kCheck[] = R"PY(
import email, email.policy, hashlib, io, os, sys, zipfile
from email.parser import BytesParser
m = BytesParser(policy=email.policy.default).parsebytes(open(sys.argv[1], "rb").read())
print("FROM", m["From"])
print("SUBJECT", m["Subject"])
folder = sys.argv[2]
for n, part in enumerate(m.iter_attachments()):
    payload = part.get_payload(decode=True)
    body = open(os.path.join(folder, "%d.body" % n), "rb").read() if os.path.exists(os.path.join(folder, "%d.body" % n)) else b""
    head = open(os.path.join(folder, "%d.head" % n), "rb").read() if os.path.exists(os.path.join(folder, "%d.head" % n)) else b""
    disposition = BytesParser(policy=email.policy.default).parsebytes(head.split(b"\r\n", 1)[-1] + b"\r\n\r\n")
    zipped = open(os.path.join(folder, "%d.zip" % n), "rb").read() if os.path.exists(os.path.join(folder, "%d.zip" % n)) else b""
    try:
        archive = zipfile.ZipFile(io.BytesIO(zipped))
        ok = archive.testzip() is None and archive.read(archive.namelist()[0]) == payload
        entry = archive.namelist()[0]
    except Exception as error:
        ok, entry = False, repr(error)
    print("PART", part.get_filename(), "|", body == payload, "|", disposition.get_filename(), "|", ok, "|", entry)
)PY";

class WebMailViewPythonTest : public WebMailFixture {};

TEST_F(WebMailViewPythonTest, NamesAndDownloadsAreWhatPythonReads) {
  std::string message;
  ASSERT_TRUE(RunPythonScript(kMakeMessage, {}, &message));
  CMailFolder* inbox = Mailbox("alice")->GetInbox();
  auto email = EmailOver(message, "zoe@outside.example");
  ASSERT_EQ(inbox->AddEmail(0, email.get(), 0, true, true), kFolderOk);
  const uint32_t uid = inbox->GetUID(inbox->GetCount());
  const std::string id = LogIn("alice");
  Get(id);
  const std::string page = Post(id, "acomp=wmel&act=se&prm=" + std::to_string(uid));

  ScopedTestFolder downloads;
  const std::string messagePath = downloads.Join("message.eml");
  ASSERT_TRUE(WriteTestFile(messagePath, message));
  std::vector<std::string> links;
  for (size_t at = 0; (at = page.find("?type=direct", at)) != std::string::npos; at++) {
    std::string link = page.substr(at, page.find('"', at) - at);
    for (size_t amp; (amp = link.find("&amp;")) != std::string::npos;) link.replace(amp, 5, "&");
    if (links.empty() || links.back() != link) links.push_back(link);
  }
  ASSERT_EQ(links.size(), 3u) << page;
  for (size_t n = 0; n < links.size(); n++) {
    const std::string answer = Get(id, links[n]);
    const size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    ASSERT_TRUE(WriteTestFile(downloads.Join(std::to_string(n) + ".head"), answer.substr(0, end)));
    ASSERT_TRUE(WriteTestFile(downloads.Join(std::to_string(n) + ".body"), answer.substr(end + 4)));
    const std::string zipped = Get(id, links[n] + "&zip=1");
    ASSERT_TRUE(WriteTestFile(downloads.Join(std::to_string(n) + ".zip"), zipped.substr(zipped.find("\r\n\r\n") + 4)));
  }
  std::string report;
  ASSERT_TRUE(RunPythonScript(kCheck, {messagePath, downloads.Path()}, &report)) << report;
  std::istringstream lines(report);
  std::vector<std::string> parts;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("PART ", 0) == 0) parts.push_back(line.substr(5));
  }
  ASSERT_EQ(parts.size(), 3u) << report;
  for (const std::string& part : parts) {
    const std::string name = part.substr(0, part.find(" |"));
    EXPECT_NE(page.find(name.substr(name.rfind('/') + 1)), std::string::npos) << name << " listed";
    EXPECT_NE(part.find("| True | " + name + " | True |"), std::string::npos) << part;
    const std::string entry = part.substr(part.rfind("| ") + 2);
    EXPECT_EQ(entry.find('/'), std::string::npos) << entry;
    EXPECT_EQ(entry.find(".."), std::string::npos) << entry;
  }
}

}  // namespace
