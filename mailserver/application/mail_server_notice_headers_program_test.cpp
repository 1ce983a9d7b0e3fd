// The headers of the mail the built mail server writes itself, read at Postfix's smtp-sink
// with Python's email package: an automatic answer and a spam alert, with the shipped
// settings' empty administrator address. Each header line keeps within 78 columns, the
// answer's subject keeps what follows a zero in the answered mail's encoded word (read as
// a blank), the alert comes from the postmaster of the server's domain and names its
// recipient as "name" <address>.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_users.h"
#include "mailserver/application/testing/smtp_sink_peer.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"

namespace {

// The headers of a message as a reader sees them, one "name: value" per line (decoded),
// then the raw To line, then the length of the longest raw line of a header, the
// message's or a part's (smtp-sink writes the lines ending in LF).
constexpr char kReadHeaders[] =
    "import email, email.policy, re, sys\n"
    "raw = open(sys.argv[1], 'rb').read()\n"
    "m = email.message_from_bytes(raw, policy=email.policy.default)\n"
    "for name in ('Subject', 'From', 'To'):\n"
    "    print('%s: %s' % (name, m[name]))\n"
    "for name in ('From', 'To'):\n"
    "    address = m[name].addresses[0] if m[name].addresses else None\n"
    "    print('%s name: %s' % (name, address.display_name if address else ''))\n"
    "    print('%s address: %s' % (name, address.addr_spec if address else ''))\n"
    "head = raw.replace(b'\\r\\n', b'\\n').split(b'\\n\\n', 1)[0].decode('ascii')\n"
    "print('raw To: ' + re.search(r'^To:.*', head, re.M).group(0))\n"
    "lines, heading = [], True\n"
    "for line in raw.decode('ascii', 'replace').replace('\\r\\n', '\\n').split('\\n'):\n"
    "    if line.startswith('--'):\n"
    "        heading = True\n"
    "    elif line == '':\n"
    "        heading = False\n"
    "    elif heading:\n"
    "        lines.append(line)\n"
    "print('longest line: %d' % max(len(line) for line in lines))\n";

TEST(NoticeHeadersProgramTest, AnswersAndAlertsCarryWellFormedHeaders) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  ScopedTestFolder stage;
  SmtpSinkPeer sink{stage.Join("sink")};
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  ASSERT_TRUE(AddProgramUser(program, "bob", "Bob-pw1", {{"d", "Bob \"the builder\" Lee"}}));
  const std::string port = std::to_string(sink.Port());
  std::string settings = program.AdminSettings();
  settings.insert(settings.find("[SMTPServer]\r\n") + 14,
                  "domains=example.test\r\nallowedrelayip=127.0.0.1\r\nrelayiprelay=yes\r\n");
  settings.insert(settings.find("[WebUI]\r\n") + 9,
                  "url=http://127.0.0.1:" + std::to_string(program.WebUIPort()) + "/\r\n");
  settings += "[SMTPSender]\r\ndomainroutes=example.test:127.0.0.1:" + port + ",outside.test:127.0.0.1:" + port +
              "\r\n[SpamBlocker]\r\nmainswitch=yes\r\npatternmatchenable=no\r\nsbjexpblk=casino\r\nwebuienable=yes\r\n"
              "webuialertusers=yes\r\nwebuialertusersafter=1\r\n"
              "[Responder]\r\nresponder0recipient=help@example.test\r\nresponder0sendtorecipient=no\r\n"
              "responder0response=Thanks for $subject$.\r\nresponder0responsehtml=<p>Thanks for $subject$.</p>\r\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  // The answered subject holds a zero inside its encoded word; bob's mail is blocked and
  // he is alerted.
  for (const auto& [to, subject] : std::vector<std::pair<std::string, std::string>>{
           {"help@example.test", "=?UTF-8?Q?ab=00cd?="}, {"bob@example.test", "casino night"}}) {
    const ProgramRun run = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                       "--helo", "client.example", "--from", "ann@outside.test", "--to", to, "--header",
                                       "Subject: " + subject, "--body", "Hello.\n", "--timeout", "20"},
                                      30000);
    EXPECT_NE((run.output + run.errors).find("<-  250 Message received: "), std::string::npos) << run.output << run.errors;
  }
  // The answer to ann and bob's alert, however the sink's other mail came before them.
  const auto reached = [&](const std::string& recipient) {
    for (const SinkTransaction& transaction : sink.Transactions()) {
      if (!transaction.recipients.empty() && transaction.recipients[0] == recipient) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitFor([&] { return reached("<ann@outside.test>") && reached("<bob@example.test>"); },
                      SanitizerScaledMs(120000)))
      << sink.Transactions().size() << "\n" << ReadTestFile(program.Path("logs/SPAM Blocker.log"));
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));

  // The headers of each message, by its recipient.
  std::map<std::string, std::string> read;
  for (const SinkTransaction& transaction : sink.Transactions()) {
    const ProgramRun parsed = RunProgram({"/usr/bin/python3", "-c", kReadHeaders, transaction.path});
    EXPECT_TRUE(parsed.errors.empty()) << parsed.errors;
    read[transaction.recipients.empty() ? "" : transaction.recipients[0]] = parsed.output;
  }
  const struct {
    const char* recipient;
    const char* line;
  } rows[] = {
      // Before: "Subject: Re: ab" and a Content-Type line of 81 columns.
      {"<ann@outside.test>", "Subject: Re: ab cd\n"},
      {"<ann@outside.test>", "longest line: "},
      // Before: From "\"Brindlow Tarlen\" <>" and To "<bob@example.test> \"Bob ...\"".
      {"<bob@example.test>", "From name: Brindlow Tarlen\n"},
      {"<bob@example.test>", "From address: postmaster@example.test\n"},
      {"<bob@example.test>", "To name: Bob \"the builder\" Lee\n"},
      {"<bob@example.test>", "To address: bob@example.test\n"},
      {"<bob@example.test>", "raw To: To: \"Bob \\\"the builder\\\" Lee\" <bob@example.test>\n"},
      {"<bob@example.test>", "longest line: "},
  };
  for (const auto& row : rows) {
    const std::string& headers = read[row.recipient];
    const size_t at = headers.find(row.line);
    EXPECT_NE(at, std::string::npos) << row.recipient << " " << row.line << "\n" << headers;
    if (at != std::string::npos && std::string(row.line) == "longest line: ") {
      EXPECT_LE(std::stoi(headers.substr(at + 14)), 78) << row.recipient << "\n" << headers;
    }
  }
}

}  // namespace
