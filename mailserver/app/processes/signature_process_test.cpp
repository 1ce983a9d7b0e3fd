// Tests of the signature process on the shipped schema: a table of e-mails whose text
// parts Python's email package decodes (plain, HTML, base64, quoted-printable, UTF-8,
// ISO-8859-2 and KOI8-R, checked against Python's own codecs), texts found again in
// replies and on a second pass, untouched inbound, signed and encrypted mail, per-user
// texts, the domain list, and the files an HTML signature embeds.
#include "mailserver/app/processes/signature_process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mailserver/app/processes/testing/user_process_fixture.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_output_support.h"
#include "shared/platform/testing/run_program.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

namespace {

// Each leaf part as "<type>|<decoded text with CR LF as LF>" between "@@" lines; images
// as "<type>|<name>|<size>". Every quoted-printable line is checked to be at most 76
// characters long.
constexpr char kDecodeScript[] =
    "import email, sys\n"
    "raw = open(sys.argv[1], 'rb').read()\n"
    "m = email.message_from_bytes(raw)\n"
    "for p in m.walk():\n"
    "    if p.is_multipart(): continue\n"
    "    t = p.get_content_type()\n"
    "    if p.get('Content-Transfer-Encoding', '').lower() == 'quoted-printable':\n"
    "        for line in p.get_payload().split('\\n'):\n"
    "            assert len(line.rstrip('\\r')) <= 76, line\n"
    "    if t.startswith('text/'):\n"
    "        data = p.get_payload(decode=True).decode(p.get_content_charset() or 'ascii')\n"
    "        print('@@' + t + '|' + data.replace('\\r\\n', '\\n'))\n"
    "    else:\n"
    "        print('@@' + t + '|' + str(p.get_filename() or p.get_param('name')) + '|' + "
    "str(len(p.get_payload(decode=True))))\n";

std::string Message(const std::string& headers, const std::string& body) {
  return headers + "Date: Thu, 01 Jan 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n" + body;
}

constexpr char kOutbound[] = "From: Ann <ann@site.example>\r\nTo: bob@outside.example\r\nSubject: hello\r\n";
constexpr char kDefault[] =
    "[Legitimizer]\nenabledefaultsignature=yes\ndefaultsignature=Regards from <company> - the team\n";

size_t Count(const std::string& text, const std::string& word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

class SignatureProcessTest : public UserProcessTestBase {
 protected:

  void Make(const std::string& settings, const char* key = kLegitimizerKeyName) {
    signature = std::make_unique<CSignatureProcess>(key, "Legitimizer", "Signature");
    signature->SetProductNames("Brindlow Tarlen", "", "Brindlow");
    if (users != nullptr) signature->SetUserDatabase(users.get());
    Configure(*signature, settings);
  }

  std::unique_ptr<CEmail> Sign(const std::string& message, const char* sender = "ann@site.example") {
    return Run(*signature, message, sender, {"bob@outside.example"}, "m" + std::to_string(++sequence));
  }

  // The decoded leaf parts, each "<type>|<text>".
  std::vector<std::string> Decode(const std::string& message) {
    const std::string file = root.Join("out" + std::to_string(++sequence) + ".eml");
    EXPECT_TRUE(WriteTestFile(file, message));
    const ProgramRun run = RunProgram({"/usr/bin/python3", "-c", kDecodeScript, file});
    EXPECT_EQ(run.exitCode, 0) << run.errors << message;
    std::vector<std::string> parts;
    for (size_t at = run.output.find("@@"); at != std::string::npos;) {
      const size_t next = run.output.find("\n@@", at + 2);
      parts.push_back(run.output.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2));
      at = next == std::string::npos ? next : next + 1;
    }
    return parts;
  }

  std::unique_ptr<CSignatureProcess> signature;
  int sequence = 0;
};

TEST_F(SignatureProcessTest, AddsOnceToEveryKindOfTextPartAndLeavesOtherMailAlone) {
  const std::string alternative =
      "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
      "--alt\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "SGVsbG8gQm9iLgo=\r\n"
      "--alt\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<html><body><p>Hello=3D Bob.</p></body></html>\r\n--alt--\r\n";
  struct Row {
    const char* name;
    std::string headers;
    std::string body;
    size_t expected;  // signatures in each text part
  };
  const std::vector<Row> rows = {
      {"plain", kOutbound, "Content-Type: text/plain\r\n\r\nHello Bob.\r\n", 1},
      {"alternative, base64 and quoted-printable", kOutbound, alternative, 1},
      {"reply quoting it with other line breaks", kOutbound,
       "Content-Type: text/plain\r\n\r\nThanks.\r\n\r\n> Regards from Brindlow -\r\n>   the team.\r\n", 1},
      {"inbound", "From: x@outside.example\r\nTo: ann@site.example\r\nSubject: hi\r\n",
       "Content-Type: text/plain\r\n\r\nHello Ann.\r\n", 0},
      {"signed", kOutbound,
       "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=\"s\"\r\n\r\n"
       "--s\r\nContent-Type: text/plain\r\n\r\nHello.\r\n--s\r\nContent-Type: application/pkcs7-signature\r\n\r\n"
       "AAAA\r\n--s--\r\n",
       0},
      {"encrypted", kOutbound,
       "Content-Type: application/pkcs7-mime; smime-type=enveloped-data\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "AAAA\r\n",
       0},
  };
  Make(kDefault);
  for (const Row& row : rows) {
    std::unique_ptr<CEmail> email = Sign(Message(row.headers, row.body));
    ASSERT_NE(email, nullptr) << row.name;
    std::string out = ChunkOutput(*email);
    // A second pass finds the text and adds nothing.
    std::unique_ptr<CEmail> again = Sign(out);
    ASSERT_NE(again, nullptr);
    out = ChunkOutput(*again);
    int textParts = 0;
    for (const std::string& part : Decode(out)) {
      if (part.rfind("text/", 0) != 0) continue;
      ++textParts;
      EXPECT_EQ(Count(part, "Regards from Brindlow"), row.expected) << row.name << ": " << part;
      EXPECT_EQ(Count(part, "the team"), row.expected) << row.name << ": " << part;
    }
    if (row.expected > 0) {
      EXPECT_GT(textParts, 0) << row.name;
    } else {
      EXPECT_EQ(out.substr(out.find("From:")), Message(row.headers, row.body)) << row.name;
    }
  }
}

// The settings hold Windows-1252 text; every part gets it in its own character set, with
// what the set lacks left out (Python's codecs say what the text must be), in plain and
// HTML parts alike. A set the system does not know gets the text as it is.
TEST_F(SignatureProcessTest, NonAsciiTextArrivesInThePartsCharset) {
  Make("[Legitimizer]\nenabledefaultsignature=yes\n"
       "defaultsignature=Zo\xEB M\xFCller \xA9 2026 \xB0 \xA7 \xD7 \xF7\n");
  // Each charset, and the codec whose repertoire it has here: EUC-JP is reached through
  // Shift_JIS, so the JIS X 0212 characters Python would write are left out.
  const std::vector<std::pair<std::string, std::string>> charsets = {
      {"utf-8", "utf-8"},   {"UTF-8", "utf-8"},           {"iso-8859-1", "iso-8859-1"}, {"iso-8859-2", "iso-8859-2"},
      {"koi8-r", "koi8-r"}, {"windows-1251", "windows-1251"}, {"iso-8859-7", "iso-8859-7"}, {"shift_jis", "shift_jis"},
      {"euc-jp", "shift_jis"}, {"gb2312", "gb2312"},        {"big5", "big5"}};
  for (const auto& [charset, repertoire] : charsets) {
    for (const char* type : {"text/plain", "text/html"}) {
      std::unique_ptr<CEmail> email = Sign(Message(
          kOutbound, std::string("Content-Type: ") + type + "; charset=" + charset + "\r\n\r\nHello.\r\n"));
      ASSERT_NE(email, nullptr);
      const std::vector<std::string> parts = Decode(ChunkOutput(*email));
      ASSERT_EQ(parts.size(), 1u) << charset;
      const ProgramRun expected = RunProgram(
          {"/usr/bin/python3", "-c",
           "import sys; t = 'Zo\\u00eb M\\u00fcller \\u00a9 2026 \\u00b0 \\u00a7 \\u00d7 \\u00f7'; "
           "sys.stdout.buffer.write(t.encode(sys.argv[1], 'ignore').decode(sys.argv[1]).encode())",
           repertoire});
      ASSERT_EQ(expected.exitCode, 0) << expected.errors;
      EXPECT_NE(parts[0].find(expected.output), std::string::npos) << charset << " " << type << ": " << parts[0];
    }
  }
  std::unique_ptr<CEmail> email =
      Sign(Message(kOutbound, "Content-Type: text/plain; charset=x-unknown\r\n\r\nHello.\r\n"));
  ASSERT_NE(email, nullptr);
  EXPECT_NE(ChunkOutput(*email).find("Zo\xEB M\xFCller \xA9"), std::string::npos);
}

// Per-user texts: a user with "sigcustom" off gets the domain's text, one with it on and
// an empty own text the base text with the user tags and the custom section; the domain
// list ends at the first empty domain.
TEST_F(SignatureProcessTest, PerUserTextsAndTheDomainList) {
  OpenUsers();
  AddUser("ann", "ann@site.example", {{"sigcustom", "0"}, {"title", "Boss"}});
  AddUser("cat", "cat@site.example", {{"sigcustom", "1"}, {"title", "Chief"}});
  AddUser("dan", "dan@site.example", {{"sigcustom", "1"}, {"sigcustomtext", "Dan of <domain>, <title>"},
                                      {"title", "Clerk"}});
  Make("[Legitimizer]\nenabledefaultsignature=yes\nenablecustomsigs=yes\n"
       "defaultsignature=Default text<usercustom> (<title>)</usercustom>\n"
       "domains0=site.example\ndomainswitches0=yes\n"
       "domainsignatures0=Site text <username><usercustom> [<title>]</usercustom>\n"
       "domains1=\ndomains2=other.example\ndomainswitches2=yes\ndomainsignatures2=Later text\n");
  struct Row {
    const char* from;
    const char* sender;
    const char* has;
    const char* hasNot;
  };
  const std::vector<Row> rows = {
      {"ann@site.example", "ann@site.example", "Site text", "[Boss]"},
      {"cat@site.example", "cat@site.example", "Site text cat  [Chief]", "usercustom"},
      {"dan@site.example", "dan@site.example", "Dan of site.example, Clerk", "Site text"},
  };
  for (const Row& row : rows) {
    const std::string headers = std::string("From: ") + row.from + "\r\nTo: bob@outside.example\r\nSubject: hi\r\n";
    std::unique_ptr<CEmail> email = Sign(Message(headers, "Content-Type: text/plain\r\n\r\nHello.\r\n"), row.sender);
    ASSERT_NE(email, nullptr);
    const std::vector<std::string> parts = Decode(ChunkOutput(*email));
    ASSERT_EQ(parts.size(), 1u);
    const std::string body = parts[0].substr(parts[0].find("Hello."));
    EXPECT_NE(body.find(row.has), std::string::npos) << row.from << ": " << body;
    EXPECT_EQ(body.find(row.hasNot), std::string::npos) << row.from << ": " << body;
  }
  // A domain behind an empty one is not read: the default text.
  Make("[Legitimizer]\nenabledefaultsignature=yes\ndefaultsignature=Default text\n"
       "domains0=\ndomains1=site.example\ndomainswitches1=yes\ndomainsignatures1=Site text\n");
  std::unique_ptr<CEmail> email = Sign(Message(kOutbound, "Content-Type: text/plain\r\n\r\nHello.\r\n"));
  ASSERT_NE(email, nullptr);
  const std::string out = ChunkOutput(*email);
  EXPECT_NE(out.find("Default text"), std::string::npos) << out;
  EXPECT_EQ(out.find("Site text"), std::string::npos) << out;
}

// An HTML signature's embedded image becomes a part with its name and content type beside
// the texts, which stay alternatives of each other.
TEST_F(SignatureProcessTest, HtmlSignatureBringsItsImages) {
  Make("[Market]\nenabledefaultsignature=yes\ndefaultsignature=Visit our shop\n"
       "defaultsignaturehtml=<p>Visit our <b>shop</b> <img src=\"cid:logo.png\"></p>"
       "<data id=\"QZV_INLINE_DATA\"><item type=\"image\" cid=\"logo.png\"><![CDATA[iVBORw0KGgo=]]></item></data>\n",
       kMarketKeyName);
  std::unique_ptr<CEmail> email =
      Sign(Message(kOutbound,
                   "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
                   "--alt\r\nContent-Type: text/plain\r\n\r\nHello.\r\n"
                   "--alt\r\nContent-Type: text/html\r\n\r\n<html><body><p>Hello.</p></body></html>\r\n--alt--\r\n"));
  ASSERT_NE(email, nullptr);
  const std::string out = ChunkOutput(*email);
  const std::vector<std::string> parts = Decode(out);
  ASSERT_EQ(parts.size(), 3u) << out;
  EXPECT_NE(parts[0].find("text/plain|"), std::string::npos) << out;
  EXPECT_NE(parts[0].find("Visit our shop"), std::string::npos) << out;
  EXPECT_NE(parts[1].find("text/html|"), std::string::npos) << out;
  EXPECT_NE(parts[1].find("<b>shop</b>"), std::string::npos) << out;
  EXPECT_EQ(parts[2], "image/png|logo.png|8\n") << out;
  const ProgramRun tree = RunProgram(
      {"/usr/bin/python3", "-c",
       "import email, sys\nm = email.message_from_string(sys.argv[1])\n"
       "print(' '.join(p.get_content_type() for p in m.walk()))",
       out});
  EXPECT_EQ(tree.output, "multipart/related multipart/alternative text/plain text/html image/png\n") << out;
}

}  // namespace
