// The built mail server censors and distributes group mail end to end: swaks hands it
// messages, the censor hides phrases in every kind of text part (Python's email package
// reads what Postfix's smtp-sink received) and files a copy in the Censored store, which
// EMAILSTORE lists, and the group distributer sends group mail on to the members, whose
// addresses the sink's envelopes show.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_admin.h"
#include "mailserver/application/testing/smtp_sink_peer.h"
#include "mailserver/application/testing/wait_seconds.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Drives one running mail server per test: a local SMTP sink stands in for the remote domain,
// swaks submits messages, and what the sink records is the evidence. Each test first calls Start
// with its own settings sections, then sends, then polls the sink, because acceptance by the
// server and onward delivery are separate steps. The tests share no state, since the server, the
// folder and the sink belong to the fixture object, which is new for each test. Teardown ends the
// server before those members are destroyed.
class CensorGroupsProgramTest : public ::testing::Test {
 protected:
  // The sink has to listen first: port 0 lets the system pick a free port, and that number goes
  // into domainroutes, which sends mail for remote.test to the sink. The sections text is appended
  // last, so it must open with its own section header.
  void Start(const std::string& sections) {
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
    std::string settings = program.AdminSettings();
    // The 14 is the length of "[SMTPServer]" (12) plus its line end (2), so the new keys land
    // directly below the header. AdminSettings must therefore contain that header.
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=site.test\r\nallowedrelayip=127.0.0.1\r\n");
    settings += "[Administrator]\r\npassword=" + std::string(kAdminPassword) +
                "\r\nemailaddresslist=admin@remote.test\r\n[SMTPSender]\r\ndomainroutes=remote.test:127.0.0.1:" +
                std::to_string(sink.Port()) + "\r\n" + sections;
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  }
  void TearDown() override {
    program.Signal(SIGTERM);
    ChildExit exit;
    program.WaitForExit(&exit, 20000);
  }

  // True only when swaks shows the server's own 250 reply to the message; a refusal or a timeout
  // gives false. The 20 second limit of swaks lies below the 30000 ms process limit, so swaks can
  // report its own timeout first.
  bool Send(const std::string& from, const std::string& to, const std::string& dataFile) {
    const ProgramRun run = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                       "--helo", "client.example", "--from", from, "--to", to, "--data", dataFile,
                                       "--timeout", "20"},
                                      30000);
    return (run.output + run.errors).find("<-  250 Message received: ") != std::string::npos;
  }
  bool SendText(const std::string& from, const std::string& to, const std::string& subject) {
    // The counter keeps both the file name and the Message-ID unique within a test: the first call
    // writes m1.eml with <s1@test>, the second m2.eml with <s2@test>.
    const std::string file = stage.Join("m" + std::to_string(++sequence) + ".eml");
    WriteTestFile(file, "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject +
                            "\r\nMessage-ID: <s" + std::to_string(sequence) + "@test>\r\n\r\nHello.\r\n");
    return Send(from, to, file);
  }

  // Collects envelope recipients, not To headers, over every transaction with that subject.
  // Sorting makes the result independent of delivery order, and duplicates stay in, so a member
  // served twice shows up as an extra entry.
  std::vector<std::string> RecipientsOf(const std::string& subject) {
    std::vector<std::string> out;
    for (const SinkTransaction& transaction : sink.Transactions()) {
      const std::string line = "Subject: " + subject;
      // The line end is part of the search so that a subject is not matched by a longer one
      // starting with the same text; both line end styles are accepted.
      if (transaction.text.find(line + "\r\n") == std::string::npos &&
          transaction.text.find(line + "\n") == std::string::npos) {
        continue;
      }
      out.insert(out.end(), transaction.recipients.begin(), transaction.recipients.end());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
  // Built from stage.Join, so it must stay declared after stage: members are constructed in order
  // of declaration.
  SmtpSinkPeer sink{stage.Join("sink")};
  int sequence = 0;
};

TEST_F(CensorGroupsProgramTest, CensorHidesEveryTextPartAndFilesACopy) {
  // The phrase is lower case while the plain part says "Secret", so the test also covers matching
  // without regard to case. Mail from site.test to remote.test is what the Outbound type has to
  // cover.
  Start("[Censor]\r\ncensoraction=Hide,CensoredStore\r\ncensortypes=Outbound\r\n"
        "disallowphrasescontent=secret\r\n");
  const std::string parts = stage.Join("parts.eml");
  // Four text parts in different wrappings: plain and quoted-printable HTML inside a nested
  // multipart, a base64 part whose phrase is not visible in the raw bytes, and the body of an
  // attached message.
  WriteTestFile(parts,
                "From: ann@site.test\r\nTo: bob@remote.test\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
                "--outer\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
                "--alt\r\nContent-Type: text/plain\r\n\r\nplain Secret text\r\n"
                "--alt\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                "<p>html secret text</p>\r\n--alt--\r\n"
                "--outer\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                "YmFzZTY0IHNlY3JldCB0ZXh0Cg==\r\n"
                "--outer\r\nContent-Type: message/rfc822\r\n\r\n"
                "From: c@remote.test\r\nSubject: inner\r\n\r\ninner secret text\r\n--outer--\r\n");
  ASSERT_TRUE(Send("ann@site.test", "bob@remote.test", parts));
  ASSERT_TRUE(WaitSeconds([&] { return !RecipientsOf("parts").empty(); }, 40)) << program.LogText();
  const SinkTransaction delivered = [&] {
    for (const SinkTransaction& transaction : sink.Transactions()) {
      if (transaction.text.find("Subject: parts") != std::string::npos) return transaction;
    }
    return SinkTransaction{};
  }();
  // Containers are skipped but walk still descends into them, so the attached message's body is
  // printed as a part of its own. Transfer encodings are undone before the comparison.
  const ProgramRun run = RunProgram(
      {"/usr/bin/python3", "-c",
       "import email, sys\n"
       "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
       "for p in m.walk():\n"
       "    if not p.is_multipart() and p.get_content_type() != 'message/rfc822':\n"
       "        print(p.get_content_type(), p.get_payload(decode=True).decode().strip())\n",
       delivered.path});
  // The mask is eight asterisks for a six-letter phrase, so its length does not follow the hidden
  // word.
  EXPECT_EQ(run.output,
            "text/plain plain ******** text\n"
            "text/html <p>html ******** text</p>\n"
            "text/plain base64 ******** text\n"
            "text/plain inner ******** text\n")
      << run.errors << delivered.text;
  // A copy of the censored e-mail is filed in the Censored store, which EMAILSTORE lists.
  const std::string out = program.Path("censored.xml");
  std::string listing;
  // The listing is requested again on each poll, as the copy need not be filed by the time the
  // sink has the message.
  ASSERT_TRUE(WaitSeconds([&] {
    RunProgram({"/usr/bin/curl", "-s", "-m", "20", "-o", out, "--digest", "-u",
                std::string("Administrator:") + kAdminPassword,
                "http://127.0.0.1:" + std::to_string(program.AdminPort()) +
                    "/service?action=EMAILSTORE&store=censored&verb=list"});
    listing = ReadTestFile(out);
    return listing.find("<subj>parts</subj>") != std::string::npos;
  }, 40)) << listing;
}

TEST_F(CensorGroupsProgramTest, GroupsReachTheirMembers) {
  // Groups 0 and 1 are members of each other, so a message to either could circle forever. Group 2
  // hands each message to a single member, and group 3 accepts mail from its members only.
  Start("[GroupDistributer]\r\nloglevel=Debug\r\n"
        "group0email=a@site.test\r\ngroup0members=b@site.test,ann@remote.test\r\n"
        "group1email=b@site.test\r\ngroup1members=a@site.test,bob@remote.test\r\n"
        "group2email=turn@site.test\r\ngroup2members=m1@remote.test,m2@remote.test,m3@remote.test\r\n"
        "group2dist=OneMember\r\n"
        "group3email=closed@site.test\r\ngroup3members=ann@remote.test\r\ngroup3onlymembers=yes\r\n");
  ASSERT_TRUE(SendText("s@remote.test", "a@site.test", "both"));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(SendText("s@remote.test", "turn@site.test", "turn " + std::to_string(i)));
  ASSERT_TRUE(SendText("eve@remote.test", "closed@site.test", "let me in"));
  ASSERT_TRUE(WaitSeconds([&] {
    return !RecipientsOf("both").empty() && !RecipientsOf("turn 3").empty() && !RecipientsOf("Re: let me in").empty();
  }, 40)) << ReadTestFile(program.Path("logs/Group.log"));
  EXPECT_EQ(RecipientsOf("both"), (std::vector<std::string>{"<ann@remote.test>", "<bob@remote.test>"}));
  // Members take turns in the order of sending: messages 0, 1 and 2 go to m1, m2 and m3, and
  // message 3 wraps round to m1, as 3 % 3 + 1 is 1.
  for (int i = 0; i < 4; ++i) {
    const std::string member = "<m" + std::to_string(i % 3 + 1) + "@remote.test>";
    EXPECT_EQ(RecipientsOf("turn " + std::to_string(i)), std::vector<std::string>{member}) << i;
  }
  EXPECT_EQ(RecipientsOf("Re: let me in"), std::vector<std::string>{"<eve@remote.test>"});
  // The whole-line match keeps the "Re:" reply out of this count, so an empty list means that ann
  // never got eve's message.
  EXPECT_TRUE(RecipientsOf("let me in").empty());
  for (const SinkTransaction& transaction : sink.Transactions()) {
    if (transaction.text.find("Subject: Re: let me in") != std::string::npos) {
      // The refusal carries the null reverse-path, which keeps automatic replies from being
      // answered by further ones.
      EXPECT_EQ(transaction.mailArgs, "<>");
    }
  }
}

}  // namespace
