// The built mail server signs and advertises outgoing mail end to end: swaks hands it
// messages, Postfix's smtp-sink receives what it relays, and Python's email package
// decodes every text part (HTML parsed by html5lib): the disclaimer in the part's own
// character set in UTF-8, ISO-8859-2 (quoted-printable) and KOI8-R (base64) parts, the
// HTML signature's image as a part of its own, the advert in unencoded parts only, and
// nothing twice when the signed mail passes the server again.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/smtp_sink_peer.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"

namespace {

// Each leaf part of the message in the file as one line: "<type> <charset>: <text>" for
// text parts (an HTML part as the text html5lib finds in it, line breaks as "|"),
// "<type> <file name> <size>" for others.
constexpr char kPartsScript[] =
    "import email, sys, html5lib\n"
    "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
    "for p in m.walk():\n"
    "    if p.is_multipart(): continue\n"
    "    if p.get_content_maintype() != 'text':\n"
    "        print(p.get_content_type(), p.get_filename(), len(p.get_payload(decode=True)))\n"
    "        continue\n"
    "    text = p.get_payload(decode=True).decode(p.get_content_charset() or 'ascii')\n"
    "    if p.get_content_subtype() == 'html':\n"
    "        text = ''.join(html5lib.parse(text, namespaceHTMLElements=False).itertext())\n"
    "    print(p.get_content_type(), str(p.get_content_charset()) + ':', '|'.join(text.split()))\n";

// The disclaimer as the settings hold it (Windows-1252) and as Python writes it.
constexpr char kDisclaimer[] = "Zo\xEB M\xFCller \xA9 \xB0 \xA7 \xD7 \xF7 legal";
constexpr char kDisclaimerPython[] = "Zo\\u00eb M\\u00fcller \\u00a9 \\u00b0 \\u00a7 \\u00d7 \\u00f7 legal";

class SignatureProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=site.test\r\nallowedrelayip=127.0.0.1\r\n");
    settings += "[SMTPSender]\r\ndomainroutes=remote.test:127.0.0.1:" + std::to_string(sink.Port()) + "\r\n" +
                "[Legitimizer]\r\nenabledefaultsignature=yes\r\ndefaultsignature=" + kDisclaimer + "\r\n" +
                "[Market]\r\nenabledefaultsignature=yes\r\ndefaultsignature=Visit our shop\r\n"
                "defaultsignaturehtml=<p>Visit our <b>shop</b> <img src=\"cid:logo.png\"></p>"
                "<data id=\"QZV_INLINE_DATA\"><item type=\"image\" cid=\"logo.png\"><![CDATA[iVBORw0KGgo=]]>"
                "</item></data>\r\n[Advert]\r\nmainswitch=yes\r\n";
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    std::filesystem::create_directories(program.Path("data"));
    ASSERT_TRUE(WriteTestFile(program.Path("data/ad.dat"), "Advert one\r\nAdvert two\r\n\"Advert, three\"\r\n"));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  }
  void TearDown() override {
    program.Signal(SIGTERM);
    ChildExit exit;
    program.WaitForExit(&exit, 20000);
  }

  bool Send(const std::string& subject, const std::string& body) {
    const std::string file = stage.Join(subject + ".eml");
    WriteTestFile(file, "From: Ann <ann@site.test>\r\nTo: bob@remote.test\r\nSubject: " + subject +
                            "\r\nMessage-ID: <" + subject + "@test>\r\nMIME-Version: 1.0\r\n" + body);
    const ProgramRun run = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                       "--helo", "client.example", "--from", "ann@site.test", "--to",
                                       "bob@remote.test", "--data", file, "--timeout", "20"},
                                      30000);
    return (run.output + run.errors).find("<-  250 Message received: ") != std::string::npos;
  }

  // The dump of the one transaction that carried the subject, "" while none has.
  std::string Delivered(const std::string& subject) {
    for (const SinkTransaction& transaction : sink.Transactions()) {
      if (transaction.messageId == "<" + subject + "@test>") return transaction.path;
    }
    return "";
  }

  std::vector<std::string> Parts(const std::string& path) {
    const ProgramRun run = RunProgram({"/usr/bin/python3", "-c", kPartsScript, path});
    EXPECT_EQ(run.exitCode, 0) << run.errors << ReadTestFile(path);
    std::vector<std::string> lines;
    for (size_t at = 0; at < run.output.size();) {
      const size_t end = run.output.find('\n', at);
      lines.push_back(run.output.substr(at, end - at));
      at = end == std::string::npos ? run.output.size() : end + 1;
    }
    return lines;
  }

  // The disclaimer as the charset can hold it, words joined by "|" as kPartsScript does.
  static std::string DisclaimerIn(const std::string& charset) {
    const ProgramRun run = RunProgram({"/usr/bin/python3", "-c",
                                       std::string("import sys; t = '") + kDisclaimerPython +
                                           "'; sys.stdout.buffer.write('|'.join(t.encode(sys.argv[1], 'ignore')"
                                           ".decode(sys.argv[1]).split()).encode())",
                                       charset});
    return run.output;
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
  SmtpSinkPeer sink{stage.Join("sink")};
};

int CountAdverts(const std::string& text) {
  int count = 0;
  for (const char* advert : {"Advert|one", "Advert|two", "Advert,|three"}) {
    for (size_t at = text.find(advert); at != std::string::npos; at = text.find(advert, at + 1)) ++count;
  }
  return count;
}

size_t Count(const std::string& text, const std::string& word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

TEST_F(SignatureProgramTest, OutgoingMailGetsItsTextsOnceInEveryPartsCharset) {
  struct Row {
    const char* subject;
    std::string body;
    std::vector<std::string> parts;  // the beginning of each leaf part's line, in order
    std::vector<int> adverts;        // adverts in each leaf part
  };
  const std::vector<Row> rows = {
      {"utf8", "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nHello \xC3\xA9t\xC3\xA9.\r\n",
       {"text/plain utf-8: Hello|\xC3\xA9t\xC3\xA9.|"}, {1}},
      {"latin2",
       "Content-Type: text/plain; charset=iso-8859-2\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "Dobr=FD den.\r\n",
       {"text/plain iso-8859-2: Dobr\xC3\xBD|den.|"}, {0}},
      {"koi8", "Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: base64\r\n\r\n8NLJ18XULgo=\r\n",
       {"text/plain koi8-r: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.|"}, {0}},
      {"alternative",
       "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
       "--alt\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nHello.\r\n"
       "--alt\r\nContent-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "<html><body><p>Hello.</p></body></html>\r\n--alt--\r\n",
       {"text/plain iso-8859-1: Hello.|", "text/html iso-8859-1: Hello.|", "image/png logo.png 8"}, {1, 0, 0}},
  };
  for (const Row& row : rows) ASSERT_TRUE(Send(row.subject, row.body)) << row.subject;
  for (const Row& row : rows) {
    std::string path;
    ASSERT_TRUE(WaitFor([&] { return !(path = Delivered(row.subject)).empty(); })) << row.subject << program.LogText();
    const std::vector<std::string> parts = Parts(path);
    ASSERT_EQ(parts.size(), row.parts.size()) << row.subject << "\n" << ReadTestFile(path);
    for (size_t index = 0; index < parts.size(); ++index) {
      const std::string& part = parts[index];
      EXPECT_EQ(part.rfind(row.parts[index], 0), 0u) << row.subject << ": " << part;
      EXPECT_EQ(CountAdverts(part), row.adverts[index]) << row.subject << ": " << part;
      if (part.rfind("text/", 0) != 0) continue;
      const std::string charset = part.substr(part.find(' ') + 1, part.find(':') - part.find(' ') - 1);
      EXPECT_EQ(Count(part, DisclaimerIn(charset)), 1u) << row.subject << ": " << part;
      EXPECT_EQ(Count(part, "Visit|our|shop"), 1u) << row.subject << ": " << part;
    }
  }
  // The signed e-mail sent through the server again gets no second text.
  const std::string signedText = ReadTestFile(Delivered("utf8"));
  const std::string body = signedText.substr(signedText.find("Content-Type:"));
  ASSERT_TRUE(Send("again", body));
  std::string path;
  ASSERT_TRUE(WaitFor([&] { return !(path = Delivered("again")).empty(); })) << program.LogText();
  const std::vector<std::string> parts = Parts(path);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(Count(parts[0], DisclaimerIn("utf-8")), 1u) << parts[0];
  EXPECT_EQ(Count(parts[0], "Visit|our|shop"), 1u) << parts[0];
}

}  // namespace
