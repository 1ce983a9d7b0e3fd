// The built mail server acts on the spam blocker's verdicts end to end: swaks hands it
// mails whose subjects the blocker's subject checks mark, block or delete; the marked one
// and the clean one reach Postfix's smtp-sink (read with Python's email package), the
// blocked one waits in the spam store, the deleted one is gone, and the admin endpoint
// answers JUNKCOUNT and the spam counters over digest authentication. At the shipped
// settings, legitimate mail in every script, the reports and replies sent with the null
// reverse-path, and everyday mail of shapes a spam test could mistake pass; a stranger's
// mails of key-like groups or of hrefs that repeat one piece keep no client waiting for its
// greeting; disguised links are marked whatever the From says, what a link shows is read
// as its reader sees it, links to internationalised names are judged by the name a browser
// looks up, and links a mail-security gateway rewrote are judged by the address they carry.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/greeting_waits.h"
#include "mailserver/application/testing/program_admin.h"
#include "mailserver/application/testing/smtp_sink_peer.h"
#include "mailserver/security/testing/dkim_peers.h"
#include "mailserver/security/testing/dkim_verify_peers.h"
#include "mailserver/spam/testing/everyday_mails.h"
#include "mailserver/spam/testing/null_sender_mails.h"
#include "mailserver/spam/testing/script_subjects.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"

namespace {

// The subject and the action header of a delivered message, one per line.
constexpr char kSubjectAndAction[] =
    "import email, sys\n"
    "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
    "print(m['Subject'])\n"
    "print(m['X-QZV-SpamAction'] or '')\n";

class SpamVerdictProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(program.IsReady()); }

  bool Send(const std::string& subject) {
    const ProgramRun run = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                       "--helo", "client.remote.test", "--from", "ann@remote.test", "--to",
                                       "bob@example.test", "--header", "Subject: " + subject, "--body",
                                       "See the offer below.\n", "--timeout", "20"},
                                      30000);
    return (run.output + run.errors).find("<-  250 Message received: ") != std::string::npos;
  }

  std::string Admin(const std::string& query) {
    const std::string body = program.Path("admin-reply.xml");
    RunProgram({"/usr/bin/curl", "-s", "-m", "20", "-o", body, "--digest", "-u",
                std::string("Administrator:") + kAdminPassword,
                "http://127.0.0.1:" + std::to_string(program.AdminPort()) + "/service?action=" + query});
    return ReadTestFile(body);
  }

  // Every shipped default but the main switch; example.test is delivered to the sink. With
  // `dkim`, the SMTP server also verifies DKIM signatures, with the shop's key (SignedByShop)
  // served by dnsmasq: a shop's click-tracked notices are vouched for by its signature.
  void StartAtShippedSettings(bool dkim = false) {
    ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[SMTPServer]\r\n") + 14,
                    dkim ? "domains=example.test\r\ndomainkeyenable=yes\r\n" : "domains=example.test\r\n");
    std::string dns;
    if (dkim) {
      ASSERT_EQ(peers.MakeKey("sel", "shop-example.de", 1024, &shopKey), "");
      ASSERT_TRUE(dnsmasq.Start({DkimTxtRecordOption("sel._domainkey.shop-example.de", DkimKeyRecordText(shopKey))}))
          << dnsmasq.Failure();
      dns = "dnsserverlist=127.0.0.1:" + std::to_string(dnsmasq.Port()) + "\r\n";
    }
    settings += "[Administrator]\r\npassword=" + std::string(kAdminPassword) +
                "\r\n[SMTPSender]\r\n" + dns + "domainroutes=example.test:127.0.0.1:" + std::to_string(sink.Port()) +
                "\r\n[SpamBlocker]\r\nmainswitch=yes\r\n";
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  }

  // The staged *.eml files in name order over one SMTP session to bob@example.test: those
  // named "null-*" with the null reverse-path, the others from ann@remote.test.
  void SendStagedMails(const char* names = "*.eml") {
    const ProgramRun run = RunProgram(
        {"python3", "-c",
         "import glob, os, smtplib, sys\n"
         "with smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=20) as client:\n"
         "    for path in sorted(glob.glob(sys.argv[2] + '/' + sys.argv[3])):\n"
         "        sender = '' if os.path.basename(path).startswith('null') else 'ann@remote.test'\n"
         "        client.sendmail(sender, ['bob@example.test'], open(path, 'rb').read())\n",
         std::to_string(program.SMTPPort()), stage.Path(), names},
        60000);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
  }

  // Mails of one body each from ann@remote.test over one SMTP session, and the wait until
  // the spam check has taken them all.
  void SendAndWaitChecked(const std::vector<std::string>& mails) {
    const int64_t before = StatValue(Admin("GETSTATISTICS&filter=EmailSPAMProcessed"), "emailspamprocessed");
    for (size_t i = 0; i < mails.size(); i++) {
      ASSERT_TRUE(WriteTestFile(stage.Join("batch-" + std::to_string(i) + ".eml"), mails[i]));
    }
    ASSERT_NO_FATAL_FAILURE(SendStagedMails("batch-*.eml"));
    const int64_t after = before + static_cast<int64_t>(mails.size());
    ASSERT_TRUE(WaitFor([&] {
      return StatValue(Admin("GETSTATISTICS&filter=EmailSPAMProcessed"), "emailspamprocessed") >= after;
    }, SanitizerScaledMs(300000)));
  }

  // A statistic's value from the admin endpoint's answer (-1 when it is not there).
  static int64_t StatValue(const std::string& answer, const char* name) {
    const std::string key = std::string("<stat name=\"") + name + "\" value=\"";
    const size_t at = answer.find(key);
    return at == std::string::npos ? -1 : std::atoll(answer.c_str() + at + key.size());
  }

  // The message signed for shop-example.de (StartAtShippedSettings(true) made the key).
  std::string SignedByShop(const std::string& message) {
    const std::string signedText = peers.SignPython(message, shopKey, "relaxed/relaxed", "rsa-sha256");
    EXPECT_NE(signedText, "") << peers.LastError();
    return signedText;
  }

  // An HTML mail to bob@example.test whose Message-ID is <id@links.test>.
  static std::string LinkMail(const std::string& id, const std::string& from, const std::string& body) {
    return "From: " + from + "\r\nTo: bob@example.test\r\nSubject: Your account " + id + "\r\nMessage-ID: <" + id +
           "@links.test>\r\nDate: Tue, 12 Mar 2024 09:30:00 +0100\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>Please confirm your details.</p>" +
           body + "</body></html>\r\n";
  }

  // Stages a link mail and whether it must reach the sink unmarked.
  void WriteLinkMail(const std::string& id, const std::string& text, bool pass) {
    linkPasses["<" + id + "@links.test>"] = pass;
    ASSERT_TRUE(WriteTestFile(stage.Join("links-" + std::to_string(linkPasses.size()) + ".eml"), text));
  }

  // Stages a link mail of the body with {SITE} as the phishing site (it must be marked)
  // and its twin with {SITE} as the honest site (it must pass).
  void WriteTwins(const std::string& id, const std::string& body, const std::string& phishingSite,
                  const std::string& honestSite) {
    for (const bool honest : {false, true}) {
      std::string text = body;
      text.replace(text.find("{SITE}"), 6, honest ? honestSite : phishingSite);
      const std::string name = id + (honest ? "-twin" : "");
      WriteLinkMail(name, LinkMail(name, "Ann <ann@remote.test>", text), honest);
    }
  }

  // Sends the staged link mails and expects each to pass unmarked or not, as staged.
  void ExpectLinkVerdicts() {
    ASSERT_NO_FATAL_FAILURE(SendStagedMails("links-*.eml"));
    ASSERT_TRUE(WaitFor([&] {
      return StatValue(Admin("GETSTATISTICS&filter=EmailSPAMProcessed"), "emailspamprocessed") ==
             static_cast<int64_t>(linkPasses.size());
    })) << Admin("GETSTATISTICS&filter=EmailSPAMProcessed");
    const std::string stats = Admin("GETSTATISTICS&filter=EmailJunk+EmailJunkMarked");
    const int64_t held = StatValue(stats, "emailjunk") - StatValue(stats, "emailjunkmarked");
    ASSERT_TRUE(WaitFor([&] { return sink.Transactions().size() + static_cast<size_t>(held) >= linkPasses.size(); }))
        << sink.Transactions().size() << " " << stats;
    std::vector<std::string> command = {"python3", "-c",
                                        "import email, sys\n"
                                        "for path in sys.argv[1:]:\n"
                                        "    m = email.message_from_binary_file(open(path, 'rb'))\n"
                                        "    print(m['Message-ID'], m['X-QZV-SpamAction'] or 'passed')\n"};
    for (const SinkTransaction& transaction : sink.Transactions()) command.push_back(transaction.path);
    std::istringstream lines(RunProgram(command).output);
    std::map<std::string, std::string> verdicts;
    for (std::string id, action; lines >> id >> action;) verdicts[id] = action;
    for (const auto& [id, pass] : linkPasses) {
      const auto verdict = verdicts.find(id);
      const std::string action = verdict != verdicts.end() ? verdict->second : "held";
      EXPECT_EQ(action == "passed", pass) << id << ": " << action;
    }
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  std::map<std::string, bool> linkPasses;  // Message-ID -> whether it must pass unmarked
  DkimPeers peers;
  DkimTestKey shopKey;
  DnsmasqServer dnsmasq;
  ScopedTestFolder stage;
  SmtpSinkPeer sink{stage.Join("sink")};
};

TEST_F(SpamVerdictProgramTest, MarkedPassesBlockedWaitsDeletedGoes) {
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  std::string settings = program.AdminSettings();
  settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
  // Deleting is the administrator's choice: the shipped spamaction keeps every verdict.
  settings += "[Administrator]\r\npassword=" + std::string(kAdminPassword) +
              "\r\n[SMTPSender]\r\ndomainroutes=example.test:127.0.0.1:" + std::to_string(sink.Port()) +
              "\r\n[SpamBlocker]\r\nmainswitch=yes\r\npatternmatchenable=no\r\nloglevel=Debug\r\n"
              "spamaction=Store,Mark,Block,Delete\r\n"
              "sbjexpmrk=watches\r\nsbjexpblk=casino\r\nsbjexpdel=lottery\r\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();

  for (const char* subject : {"cheap watches", "casino night", "lottery win", "meeting notes"}) {
    ASSERT_TRUE(Send(subject)) << subject;
  }
  ASSERT_TRUE(WaitFor([&] { return sink.Transactions().size() >= 2; })) << sink.Transactions().size();
  ASSERT_TRUE(WaitFor([&] { return Admin("GETSTATISTICS&filter=EmailSPAMProcessed").find("value=\"4\"") !=
                                   std::string::npos; }))
      << Admin("GETSTATISTICS&filter=EmailSPAMProcessed");
  std::map<std::string, std::string> delivered;  // subject -> action header
  for (const SinkTransaction& transaction : sink.Transactions()) {
    const ProgramRun read = RunProgram({"python3", "-c", kSubjectAndAction, transaction.path});
    const size_t line = read.output.find('\n');
    ASSERT_NE(line, std::string::npos) << read.output << read.errors;
    delivered[read.output.substr(0, line)] = read.output.substr(line + 1, read.output.find('\n', line + 1) - line - 1);
  }
  EXPECT_EQ(delivered, (std::map<std::string, std::string>{{"Potential SPAM: cheap watches", "marked"},
                                                           {"meeting notes", ""}}));

  // The blocked one and the marked copy wait for review (once the index has their rows);
  // the deleted one is not counted.
  EXPECT_TRUE(WaitFor([&] {
    return Admin("JUNKCOUNT&user=nobody")
               .find("<quarantine count=\"2\"><user name=\"nobody\" error=\"Not found\"/></quarantine>") !=
           std::string::npos;
  })) << Admin("JUNKCOUNT&user=nobody");
  const std::string stats = Admin("GETSTATISTICS&filter=EmailJunk+EmailJunkMarked+EmailJunkDeleted");
  EXPECT_NE(stats.find("<stat name=\"emailjunk\" value=\"3\">"), std::string::npos) << stats;
  EXPECT_NE(stats.find("<stat name=\"emailjunkmarked\" value=\"1\">"), std::string::npos) << stats;
  EXPECT_NE(stats.find("<stat name=\"emailjunkdeleted\" value=\"1\">"), std::string::npos) << stats;
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));
  const std::string log = ReadTestFile(program.Path("logs/SPAM Blocker.log"));
  EXPECT_NE(log.find("spam blocker blocked 'casino night' ("), std::string::npos) << log;
  EXPECT_NE(log.find("spam blocker deleted 'lottery win' ("), std::string::npos) << log;
}

// Every shipped default but the main switch: the script table's mails, a folded subject,
// and a delivery report, a read receipt and an automatic reply with MAIL FROM:<> reach the
// sink unmarked; a subject with a run of seven symbols still waits in the spam store.
TEST_F(SpamVerdictProgramTest, ShippedSettingsPassEveryScriptAndTheNullReversePath) {
  ASSERT_NO_FATAL_FAILURE(StartAtShippedSettings());

  // Files named "null-*" go with the null reverse-path, "from-*" from ann@remote.test.
  int legitimate = 0;
  const auto write = [&](const char* kind, const std::string& text) {
    char name[32];
    std::snprintf(name, sizeof name, "%s-%02d.eml", kind, legitimate++);
    ASSERT_TRUE(WriteTestFile(stage.Join(name), text));
  };
  for (const spam_testing::ScriptSubject& subject : spam_testing::kScriptSubjects) {
    write("from", spam_testing::ScriptSubjectMail(subject, "Ann <ann@remote.test>", "bob@example.test"));
  }
  write("from", "From: ann@remote.test\r\nTo: bob@example.test\r\nSubject: good idea\r\n        or bad?\r\n"
                "Message-ID: <fold@remote.test>\r\n\r\nShall we move the meeting to Thursday?\r\n");
  for (const spam_testing::NullSenderMail& mail : spam_testing::NullSenderMails("bob@example.test")) {
    write("null", mail.text);
  }
  ASSERT_TRUE(WriteTestFile(stage.Join("spam.eml"), "From: ann@remote.test\r\nTo: bob@example.test\r\n"
                                                    "Subject: cheap ####### pills\r\nMessage-ID: <run@remote.test>"
                                                    "\r\n\r\nSee the offer below.\r\n"));
  ASSERT_NO_FATAL_FAILURE(SendStagedMails());
  const std::string processed = "value=\"" + std::to_string(legitimate + 1) + "\"";
  ASSERT_TRUE(WaitFor([&] {
    return Admin("GETSTATISTICS&filter=EmailSPAMProcessed").find(processed) != std::string::npos;
  })) << Admin("GETSTATISTICS&filter=EmailSPAMProcessed");
  ASSERT_TRUE(WaitFor([&] { return static_cast<int>(sink.Transactions().size()) >= legitimate; }))
      << sink.Transactions().size() << "\n" << ReadTestFile(program.Path("logs/SPAM Blocker.log"));
  std::vector<std::string> paths;
  for (const SinkTransaction& transaction : sink.Transactions()) paths.push_back(transaction.path);
  std::vector<std::string> command = {"python3", "-c",
                                      "import email, sys\n"
                                      "for path in sys.argv[1:]:\n"
                                      "    m = email.message_from_binary_file(open(path, 'rb'))\n"
                                      "    print(m['X-QZV-SpamAction'] or '', m['Message-ID'])\n"};
  command.insert(command.end(), paths.begin(), paths.end());
  const ProgramRun read = RunProgram(command);
  std::istringstream lines(read.output);
  int unmarked = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind(' ', 0), 0u) << "acted on: " << line;
    unmarked += line.rfind(' ', 0) == 0;
  }
  EXPECT_EQ(unmarked, legitimate) << read.output << read.errors;
  EXPECT_TRUE(WaitFor([&] {
    return ReadTestFile(program.Path("logs/SPAM Blocker.log")).find("spam blocker blocked 'cheap ####### pills' (") !=
           std::string::npos;
  })) << ReadTestFile(program.Path("logs/SPAM Blocker.log"));
}

// Every shipped default but the main switch (DKIM signatures verified, so that the shop's
// signature vouches for its click-tracked notices): everyday mail that the recipient,
// subject, pop-up, phishing-link, hash-buster, base64 and missing-content tests used to
// quarantine or mark. None is blocked; those with nothing in them to judge (a one-character subject,
// a photo or a scan alone) are marked at most, with the mark set apart from the subject by
// a blank; no base64 text is marked. A dictionary run over a list's local parts and pop-up
// scripts wrapped in a comment or behind a '<' of the text, sent beside them, still wait
// in the spam store.
TEST_F(SpamVerdictProgramTest, ShippedSettingsPassEverydayMail) {
  ASSERT_NO_FATAL_FAILURE(StartAtShippedSettings(true));

  const std::vector<spam_testing::EverydayMail> mails = spam_testing::EverydayMails("bob@example.test");
  std::map<std::string, const spam_testing::EverydayMail*> byId;
  for (size_t i = 0; i < mails.size(); i++) {
    const std::string& text = mails[i].text;
    const size_t id = text.find("Message-ID: ");
    ASSERT_NE(id, std::string::npos) << mails[i].kind;
    byId[text.substr(id + 12, text.find("\r\n", id) - id - 12)] = &mails[i];
    char name[32];
    std::snprintf(name, sizeof name, "everyday-%03zu.eml", i);
    // The shop signs its notices, as shops' mailing services do.
    ASSERT_TRUE(WriteTestFile(stage.Join(name), mails[i].fromShop ? SignedByShop(text) : text));
  }
  ASSERT_EQ(byId.size(), mails.size());
  ASSERT_TRUE(WriteTestFile(stage.Join("run.eml"),
                            "From: ann@remote.test\r\nTo: ilug@linux.ie, ilug@moil.demon.co.uk, ilugo@bogfoot.com, "
                            "ilugui@elogica.com.br, iluha@iluha.tiac.net\r\nSubject: Linux meeting notes\r\n"
                            "Message-ID: <run@remote.test>\r\n\r\nThe notes of the meeting are below.\r\n"));
  // Pop-up spam that browsers run: a script wrapped in an HTML comment, a script behind a
  // '<' of the text.
  const char* popups[][2] = {
      {"Your prize inside", "<html><body><script><!--\r\nwindow.open('http://prize.example/') //-->\r\n"
                            "</script><p>Claim it today.</p></body></html>"},
      {"Prices below 5 euro", "<html><body><p>All for < 5 euro!<script>window.open('http://deals.example/')"
                              "</script></p></body></html>"},
  };
  for (const auto& [subject, html] : popups) {
    ASSERT_TRUE(WriteTestFile(stage.Join(std::string("popup-") + subject + ".eml"),
                              std::string("From: ann@remote.test\r\nTo: bob@example.test\r\nSubject: ") + subject +
                                  "\r\nMessage-ID: <popup-" + std::to_string(std::strlen(subject)) +
                                  "@remote.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n" + html +
                                  "\r\n"));
  }
  ASSERT_NO_FATAL_FAILURE(SendStagedMails());
  const std::string processed = "value=\"" + std::to_string(mails.size() + 1 + std::size(popups)) + "\"";
  ASSERT_TRUE(WaitFor([&] {
    return Admin("GETSTATISTICS&filter=EmailSPAMProcessed").find(processed) != std::string::npos;
  })) << Admin("GETSTATISTICS&filter=EmailSPAMProcessed");
  // What the spam store keeps beyond the marked copies never reaches the sink.
  const std::string stats = Admin("GETSTATISTICS&filter=EmailJunk+EmailJunkMarked+EmailJunkDeleted");
  const int64_t held = StatValue(stats, "emailjunk") - StatValue(stats, "emailjunkmarked");
  ASSERT_GE(held, 0) << stats;
  const size_t expected = mails.size() + 1 + std::size(popups) - static_cast<size_t>(held);
  ASSERT_TRUE(WaitFor([&] { return sink.Transactions().size() >= expected; }))
      << sink.Transactions().size() << "\n" << ReadTestFile(program.Path("logs/SPAM Blocker.log"));

  std::vector<std::string> command = {"python3", "-c",
                                      "import email, sys\n"
                                      "for path in sys.argv[1:]:\n"
                                      "    m = email.message_from_binary_file(open(path, 'rb'))\n"
                                      "    print(m['Message-ID'], m['X-QZV-SpamAction'] or 'passed', sep='\\t', "
                                      "end='\\t')\n"
                                      "    print(repr(str(m['Subject'] or '')))\n"};
  for (const SinkTransaction& transaction : sink.Transactions()) command.push_back(transaction.path);
  const ProgramRun read = RunProgram(command);
  std::map<const spam_testing::EverydayMail*, std::pair<std::string, std::string>> verdicts;  // action, subject
  std::istringstream lines(read.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    const size_t second = line.find('\t', tab + 1);
    ASSERT_NE(second, std::string::npos) << line;
    const auto mail = byId.find(line.substr(0, tab));
    if (mail == byId.end()) {
      ADD_FAILURE() << "delivered: " << line;
      continue;
    }
    verdicts[mail->second] = {line.substr(tab + 1, second - tab - 1), line.substr(second + 1)};
  }
  std::string table;
  for (const spam_testing::EverydayMail& mail : mails) {
    const auto verdict = verdicts.find(&mail);
    const std::string action = verdict != verdicts.end() ? verdict->second.first : "blocked";
    table += action + "\t" + mail.kind + "\n";
    EXPECT_TRUE(action == "passed" || (action == "marked" && mail.mayMark)) << mail.kind << ": " << action;
  }
  std::printf("everyday mail at the shipped settings:\n%s", table.c_str());
  // The mark and the subject are two words, also before an encoded word.
  for (const auto& [mail, verdict] : verdicts) {
    if (mail->kind == "subject .") EXPECT_EQ(verdict.second, "'Potential SPAM: .'") << verdict.first;
    if (mail->kind == "subject =?utf-8?B?Li4u?=") {
      EXPECT_EQ(verdict.second, "'Potential SPAM: =?utf-8?B?Li4u?='") << verdict.first;
    }
  }
  for (const char* blocked : {"Linux meeting notes", popups[0][0], popups[1][0]}) {
    EXPECT_TRUE(WaitFor([&] {
      return ReadTestFile(program.Path("logs/SPAM Blocker.log"))
                 .find(std::string("spam blocker blocked '") + blocked + "' (") != std::string::npos;
    })) << blocked << "\n" << ReadTestFile(program.Path("logs/SPAM Blocker.log"));
  }
}

// A stranger's mail of key-like groups that end as no key ("ABCD-ABCD-...-ABCDE end") is
// checked in one pass: while two of 240 KB are checked, a fresh client is greeted as soon
// as beside two mails of the same one line of groups that ends as a key every eight
// groups (a control of the same shape: a line of 240 KB costs the other checks alike).
// (Each word start walked the rest of the run again: 3.7 s of the server's loop a mail.)
TEST_F(SpamVerdictProgramTest, KeyLikeGroupsHoldNoGreeting) {
  ASSERT_NO_FATAL_FAILURE(StartAtShippedSettings());
  const auto mail = [](int number, bool keyEveryLine) {
    std::string groups = "Key: ";
    for (int group = 1; group <= 49152; group++) groups += keyEveryLine && group % 8 == 0 ? "ABCD " : "ABCD-";
    groups += "ABCDE end\r\n";
    // Soft line breaks keep the SMTP lines short; the decoded text is one line.
    std::string body;
    for (size_t at = 0; at < groups.size(); at += 70) {
      const std::string line = groups.substr(at, 70);
      body += line + (line.size() == 70 && line.back() != '\n' ? "=\r\n" : "");
    }
    return "From: stranger@remote.test\r\nTo: bob@example.test\r\nSubject: Your keys " + std::to_string(number) +
           "\r\nMessage-ID: <keys-" + std::to_string(number) +
           "@remote.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + body;
  };
  // A loaded machine that leaves the program unscheduled for a moment stalls one probe
  // of an attempt; a loop held by the check stalls every attempt.
  int sent = 0;
  ExpectAnAttemptWithoutHeldGreetings([&](int) {
    const GreetingWaits control = GreetingWaitsBeside(program.SMTPPort(), [&] {
      SendAndWaitChecked({mail(sent + 1, true), mail(sent + 2, true)});
    });
    const GreetingWaits beside = GreetingWaitsBeside(program.SMTPPort(), [&] {
      SendAndWaitChecked({mail(sent + 3, false), mail(sent + 4, false)});
    });
    sent += 4;
    return std::make_pair(beside, control);
  });
  EXPECT_TRUE(WaitFor([&] { return sink.Transactions().size() >= static_cast<size_t>(sent); }))
      << sink.Transactions().size();
}

// A stranger's mails whose links or words once made a scan go over the rest of the text
// again at every step: a plain-text link of dots, a link of "[x]" runs, a link that shows
// '<' after '<' and no '>', and capital words that are English words, two of each. While
// they are checked (240 KB each), a fresh client is greeted as soon as beside as many
// mails of prose of the same size. (Each link of dots held the server's loop for up to a
// second.)
TEST_F(SpamVerdictProgramTest, HostileLinksAndWordRunsHoldNoGreeting) {
  ASSERT_NO_FATAL_FAILURE(StartAtShippedSettings());
  constexpr size_t kBytes = 240000;
  // Quoted-printable with soft line breaks keeps the SMTP lines short; the decoded text is
  // the one long line.
  const auto mail = [](int number, const char* type, const std::string& text) {
    std::string body;
    size_t line = 0;
    for (const char c : text) {
      if (c == '\r' || c == '\n') {
        body += c;
        line = 0;
        continue;
      }
      const std::string encoded = c == '=' ? "=3D" : std::string(1, c);
      if (line + encoded.size() > 72) {
        body += "=\r\n";
        line = 0;
      }
      body += encoded;
      line += encoded.size();
    }
    return "From: stranger@remote.test\r\nTo: bob@example.test\r\nSubject: Your notes " + std::to_string(number) +
           "\r\nMessage-ID: <scan-" + std::to_string(number) +
           "@remote.test>\r\nMIME-Version: 1.0\r\nContent-Type: " + type +
           "; charset=us-ascii\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + body + "\r\n";
  };
  const auto repeated = [](const std::string& piece, size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += piece;
    return text;
  };
  std::string minutes;
  for (int line = 0; minutes.size() < kBytes; line++) {
    minutes += "The minutes of meeting " + std::to_string(line) +
               " are filed with the others, see http://minutes.example/" + std::to_string(line) + "\r\n";
  }
  std::vector<std::string> prose;
  std::vector<std::string> hostile;
  for (int number = 0; number < 8; number += 4) {
    for (int copy = 0; copy < 4; copy++) prose.push_back(mail(number + copy, "text/plain", minutes));
    hostile.push_back(mail(10 + number, "text/plain", "see http://a" + std::string(kBytes, '.') + "b/ end"));
    hostile.push_back(mail(11 + number, "text/plain", "see http://a" + repeated("[x]", kBytes) + "b/ end"));
    hostile.push_back(
        mail(12 + number, "text/html",
             "<html><body><p><a href=\"http://a.example/\">" + std::string(kBytes, '<') + "</a></p></body></html>"));
    hostile.push_back(mail(13 + number, "text/plain", repeated("ABOUT THEIR WHICH WOULD THERE ", kBytes)));
  }
  // Each attempt checks both sets again: a moment in which a loaded machine leaves the
  // program unscheduled is forgiven once, a scan that holds the loop shows in every one.
  ExpectAnAttemptWithoutHeldGreetings([&](int) {
    const GreetingWaits control = GreetingWaitsBeside(program.SMTPPort(), [&] { SendAndWaitChecked(prose); });
    const GreetingWaits beside = GreetingWaitsBeside(program.SMTPPort(), [&] { SendAndWaitChecked(hostile); });
    return std::make_pair(beside, control);
  });
}

// A stranger's HTML mails of many links, frames or pictures closed by one "</a>" at the
// end (240 KB each; what each link showed was once read up to that close, a second and
// more per mail): while they are checked, a fresh client is greeted as soon as beside as
// many mails of prose of the same size.
TEST_F(SpamVerdictProgramTest, LinksClosedOnceHoldNoGreeting) {
  ASSERT_NO_FATAL_FAILURE(StartAtShippedSettings());
  constexpr size_t kBytes = 240000;
  const auto mail = [](int number, const std::string& html) {
    // One tag or sentence a line keeps the SMTP lines short.
    return "From: stranger@remote.test\r\nTo: bob@example.test\r\nSubject: Your offers " + std::to_string(number) +
           "\r\nMessage-ID: <closed-" + std::to_string(number) +
           "@remote.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<html><body>" +
           html + "</body></html>\r\n";
  };
  const auto repeated = [](const std::string& piece, size_t bytes) {
    std::string text;
    for (int item = 0; text.size() < bytes; item++) {
      std::string line = piece;
      line.replace(line.find('#'), 1, std::to_string(item));
      text += line + "\r\n";
    }
    return text;
  };
  const std::string prose = repeated("<p>The minutes of meeting # are filed with the others.</p>", kBytes);
  const std::string links = repeated("<a href=\"http://host-#.example/offer\">offer", kBytes) + "</a>";
  const std::string frames =
      "<a href=\"http://a.example/\">" + repeated("<iframe src=\"http://frame-#.example/\"> x", kBytes) + "</a>";
  const std::string pictures = repeated("<img src=\"http://img-#.example/p.gif\"> see", kBytes) + "</a>";
  std::vector<std::string> control;
  std::vector<std::string> hostile;
  for (int number = 0; number < 4; number++) control.push_back(mail(number, prose));
  hostile.push_back(mail(10, links));
  hostile.push_back(mail(11, frames));
  hostile.push_back(mail(12, pictures));
  hostile.push_back(mail(13, links));
  ExpectAnAttemptWithoutHeldGreetings([&](int) {
    const GreetingWaits before = GreetingWaitsBeside(program.SMTPPort(), [&] { SendAndWaitChecked(control); });
    const GreetingWaits beside = GreetingWaitsBeside(program.SMTPPort(), [&] { SendAndWaitChecked(hostile); });
    return std::make_pair(beside, before);
  });
}

// A stranger's HTML mails whose one link repeats "http" or a bare '&' over 240 KB (the
// host look-up read the 2,560 bytes behind every "http" again, ten times what prose costs;
// the references of a bare '&' were looked for in the whole table at each): while four
// are checked, a fresh client is greeted as soon as beside four mails of prose of the
// same size.
TEST_F(SpamVerdictProgramTest, HrefsReadOnceHoldNoGreeting) {
  ASSERT_NO_FATAL_FAILURE(StartAtShippedSettings());
  constexpr size_t kBytes = 240000;
  const auto mail = [](int number, const std::string& html) {
    // The href is one long line; quoted-printable soft breaks keep the SMTP lines short.
    std::string body;
    for (size_t at = 0; at < html.size(); at += 72) {
      std::string line = html.substr(at, 72);
      for (size_t equals = line.find('='); equals != std::string::npos; equals = line.find('=', equals + 3)) {
        line.replace(equals, 1, "=3D");
      }
      body += line + "=\r\n";
    }
    return "From: stranger@remote.test\r\nTo: bob@example.test\r\nSubject: Your link " + std::to_string(number) +
           "\r\nMessage-ID: <href-" + std::to_string(number) +
           "@remote.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=us-ascii\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n<html><body>" +
           body + "</body></html>\r\n";
  };
  const auto link = [](const std::string& piece) {
    std::string href;
    while (href.size() < kBytes) href += piece;
    return "<p><a href=\"http://a.example/r?u=" + href + "\">https://a.example/</a></p>";
  };
  std::string prose;
  for (int line = 0; prose.size() < kBytes; line++) {
    const std::string site = "http://host-" + std::to_string(line) + ".example/minutes";
    prose += "<p>The minutes of meeting " + std::to_string(line) + " are at <a href=\"" + site + "\">" + site +
             "</a>.</p>";
  }
  std::vector<std::string> control;
  std::vector<std::string> hostile;
  for (int number = 0; number < 4; number++) control.push_back(mail(number, prose));
  for (int number = 10; number < 14; number++) hostile.push_back(mail(number, link(number % 2 == 0 ? "http" : "&")));
  ExpectAnAttemptWithoutHeldGreetings([&](int) {
    const GreetingWaits before = GreetingWaitsBeside(program.SMTPPort(), [&] { SendAndWaitChecked(control); });
    const GreetingWaits beside = GreetingWaitsBeside(program.SMTPPort(), [&] { SendAndWaitChecked(hostile); });
    return std::make_pair(beside, before);
  });
}

// Phishing links that the filter once read otherwise than the browser that acts on them,
// at the shipped settings: an href wrapped over two lines or with a '/' written "&sol;",
// a link tag written "<a/href=" or longer than a few hundred bytes, a shown address whose
// scheme is an entity or full-width, and a mailing service's counter that carries the
// phisher's address; each is marked, and its honest twin (the same shape going to the
// site it shows) passes.
TEST_F(SpamVerdictProgramTest, LinksAreReadAsTheBrowserReadsThem) {
  ASSERT_NO_FATAL_FAILURE(StartAtShippedSettings());
  const std::string bank = "https://www.paypal.com/signin";
  const std::string padding(2000, 'x');
  struct Shape {
    const char* id;
    std::string body;  // with {SITE} where the link goes
  } shapes[] = {
      {"wrapped", "<p><a href=\"https://www.paypal.com\r\n@{SITE}/signin\">" + bank + "</a></p>"},
      {"sol", "<p><a href=\"https://{SITE}&sol;@www.paypal.com/signin\">" + bank + "</a></p>"},
      {"slash-tag", "<p><a/href=\"https://{SITE}/signin\">" + bank + "</a></p>"},
      {"long-tag", "<p><a data-track=\"" + padding + "\" href=\"https://{SITE}/signin\">" + bank + "</a></p>"},
      {"entity-scheme", "<p><a href=\"https://{SITE}/signin\">&#104;ttps&colon;//www.paypal.com/signin</a></p>"},
      {"full-width", "<p><a href=\"https://{SITE}/signin\">\xEF\xBD\x88ttps://www.paypal.com/signin</a></p>"},
      {"counter", "<p><a href=\"https://a1b2.r.us-east-1.awstrack.me/L0/https:%2F%2F{SITE}%2Fsignin/1/x=\">" + bank +
                      "</a></p>"},
  };
  for (const Shape& shape : shapes) WriteTwins(shape.id, shape.body, "acct-verify.example", "www.paypal.com");
  ExpectLinkVerdicts();
}

// Links to internationalised names at the shipped settings: an address shown in its own
// letters ("www.münchen.de", "bücher.example", an umlaut written "&uuml;") and a link to
// the same name, in its letters or in punycode, pass; the same shown address on a link to
// another site, and a link to a look-alike of other letters ("pаypal" with a Cyrillic
// "а") showing the bank, are marked.
TEST_F(SpamVerdictProgramTest, InternationalNamesAreOneSite) {
  ASSERT_NO_FATAL_FAILURE(StartAtShippedSettings());
  const std::string munich = "https://www.m\xC3\xBCnchen.de/";
  struct Shape {
    const char* id;
    std::string body;  // with {SITE} where the link goes
    const char* phishing;
    const char* honest;
  } shapes[] = {
      {"idn", "<p><a href=\"https://{SITE}/rathaus\">" + munich + "</a></p>", "acct-verify.example",
       "www.m\xC3\xBCnchen.de"},
      {"idn-punycode", "<p><a href=\"https://{SITE}/rathaus\">" + munich + "</a></p>",
       "www.xn--mnchen-3ya.de.acct-verify.example", "www.xn--mnchen-3ya.de"},
      {"idn-label", "<p><a href=\"https://{SITE}/\">https://b\xC3\xBC" "cher.example/</a></p>", "bucher.example",
       "b\xC3\xBC" "cher.example"},
      {"idn-reference", "<p><a href=\"https://{SITE}/\">https://www.m&uuml;nchen.de/</a></p>", "acct-verify.example",
       "www.m&uuml;nchen.de"},
      {"look-alike", "<p><a href=\"https://{SITE}/signin\">https://www.paypal.com/signin</a></p>",
       "www.p\xD0\xB0ypal.com", "www.paypal.com"},
  };
  for (const Shape& shape : shapes) WriteTwins(shape.id, shape.body, shape.phishing, shape.honest);
  ExpectLinkVerdicts();
}

// Links whose shown address the filter once read otherwise than their reader sees it, at
// the shipped settings: 4 KB of invisible characters, soft hyphens, blanks or empty spans
// in front of it, a picture, a <picture> or an empty frame in the link, the address only
// in a picture's alt text, a block gluing it to a word, "&nbsp" without its ';', a comment
// ended by "--!>", a link inside SVG's or MathML's <style>, <title> or <textarea>, behind
// a CDATA section in SVG, an SVG link's xlink:href, a frame's text that hides the link's
// end, a frame's document written into its tag, and a relative link behind <base href>.
// Each goes to acct-verify.example showing the bank and is marked; its honest twin (the
// same shape going to the bank's site) passes.
TEST_F(SpamVerdictProgramTest, ShownAddressesAreReadAsTheReaderSeesThem) {
  ASSERT_NO_FATAL_FAILURE(StartAtShippedSettings());
  const std::string bank = "https://www.paypal.com/signin";
  // 4,200 of a piece, a line break after every fifty (SMTP lines stay short; a reader
  // sees a blank there).
  const auto run = [](const std::string& piece) {
    std::string text;
    for (int i = 1; i <= 4200; i++) text += piece + (i % 50 == 0 ? "\r\n" : "");
    return text;
  };
  const std::string a = "<a href=\"https://{SITE}/signin\">";
  const std::pair<const char*, std::string> shapes[] = {
      {"invisible", "<p>" + a + run("\xE2\x80\x8B") + bank + "</a></p>"},
      {"soft-hyphens", "<p>" + a + run("&shy;") + bank + "</a></p>"},
      {"blanks", "<p>" + a + run("&nbsp; ") + bank + "</a></p>"},
      {"empty-spans", "<p>" + a + run("<span></span>") + bank + "</a></p>"},
      {"picture", "<p>" + a + "<img src=\"https://t.example/p.gif\" width=\"1\" height=\"1\">" + bank + "</a></p>"},
      {"picture-element",
       "<p>" + a + "<picture><source srcset=\"b.webp\"><img src=\"b.png\"></picture>" + bank + "</a></p>"},
      {"empty-frame", "<p>" + a + "<iframe></iframe>" + bank + "</a></p>"},
      {"alt", "<p>" + a + "<img src=\"https://img.example/b.png\" alt=\"" + bank + "\"></a></p>"},
      {"div", "<p>" + a + "Sign in<div>" + bank + "</div></a></p>"},
      {"nbsp", "<p>" + a + "Sign in&nbsp" + bank + "</a></p>"},
      {"comment", "<!-- note --!><p>" + a + bank + "</a></p><!-- end -->"},
      {"svg-style", "<svg><style>" + a + bank + "</a></style></svg>"},
      {"math-title", "<math><title>" + a + bank + "</a></title></math>"},
      {"svg-textarea", "<svg><textarea>" + a + bank + "</a></textarea></svg>"},
      {"svg-cdata", "<p>" + a + "<svg><![CDATA[</a><a href=\"" + bank + "\">]]></svg>" + bank + "</a></p>"},
      {"svg-xlink", "<svg><a xlink:href=\"https://{SITE}/signin\"><text>" + bank + "</text></a></svg>"},
      {"frame-text", "<p>" + a + "<iframe><a href=\"" + bank + "\"></iframe>" + bank + "</a></p>"},
      {"srcdoc", "<iframe srcdoc=\"<p><a href=&quot;https://{SITE}/signin&quot;>" + bank + "</a>\"></iframe>"},
      {"base", "<base href=\"https://{SITE}/app/\"><p><a href=\"/signin\">" + bank + "</a></p>"},
  };
  for (const auto& [name, shape] : shapes) WriteTwins(name, shape, "acct-verify.example", "www.paypal.com");
  ExpectLinkVerdicts();
}

// Links that show another site than they go to, at the shipped settings with DKIM
// signatures verified: each phishing shape is marked (or held) as its twin from an
// unrelated sender is, whatever its From says (the brand's address forged, a look-alike
// domain whose links go to itself, the brand's address as display name) and however many
// links of one counter show other sites; the shop's signed notices, whose click counter
// shows the shop's own site, and an address shown with "www." pass.
TEST_F(SpamVerdictProgramTest, DisguisedLinksAreMarkedWhateverTheFromSays) {
  ASSERT_NO_FATAL_FAILURE(StartAtShippedSettings(true));
  const std::string paypal =
      "<p><a href=\"http://paypal-login.evil.example/signin\">https://www.paypal.com/signin</a></p>";
  struct Shape {
    const char* id;
    std::string from;
    std::string body;
  } shapes[] = {
      {"forged-brand", "PayPal <service@paypal.com>", paypal},
      {"look-alike", "PayPal <service@paypa1-secure.example>",
       "<p><a href=\"https://login.paypa1-secure.example/\">https://www.paypal.com/</a></p>"},
      {"brand-as-name", "\"service@paypal.com\" <notice@mailer.evil.example>", paypal},
      {"two-sites", "PayPal <service@paypal.com>",
       "<p><a href=\"http://short.example/a1\">https://www.paypal.com/</a></p>"
       "<p><a href=\"http://short.example/b2\">https://www.ebay.com/</a></p>"},
  };
  for (const Shape& shape : shapes) {
    WriteLinkMail(shape.id, LinkMail(shape.id, shape.from, shape.body), false);
    const std::string twin = std::string(shape.id) + "-twin";
    WriteLinkMail(twin, LinkMail(twin, "Ann <ann@remote.test>", shape.body), false);
  }
  const std::string notice =
      "<p>Track it at <a href=\"https://click.mailer-service.example/ls/click?upn=aZ9x\">"
      "https://shop-example.de/orders/10442</a>.</p><p><a href=\"https://click.mailer-service.example/ls/click?"
      "upn=bQ2y\">https://www.shop-example.de/account</a></p>";
  WriteLinkMail("shop-notice",
                SignedByShop(LinkMail("shop-notice", "Shop Example <orders@mail.shop-example.de>", notice)), true);
  WriteLinkMail("www-link",
                LinkMail("www-link", "Ann <ann@remote.test>",
                         "<p><a href=\"https://shop-example.de/wishlist/77\">https://www.shop-example.de/wishlist/77"
                         "</a></p>"),
                true);
  ExpectLinkVerdicts();
}

// A colleague's mail whose links a mail-security gateway rewrote (Safe Links, URL Defense
// in two forms, Mimecast, Barracuda, Cisco) shows each link's real address and passes; a
// rewritten link that carries another site than it shows is marked.
TEST_F(SpamVerdictProgramTest, GatewayLinksAreJudgedByTheAddressTheyCarry) {
  ASSERT_NO_FATAL_FAILURE(StartAtShippedSettings());
  const char* gateways[] = {
      "https://eur01.safelinks.protection.outlook.com/?url=https%3A%2F%2Fwww.partner.example%2Fq3&amp;data=05%7C01",
      "https://urldefense.com/v3/__https://www.partner.example/q3__;!!AbC$",
      "https://urldefense.proofpoint.com/v2/url?u=https-3A__www.partner.example_q3&amp;d=DwMF&amp;c=x",
      "https://protect-eu.mimecast.com/s/AbCdEfGh?domain=partner.example",
      "https://linkprotect.cudasvc.com/url?a=https%3a%2f%2fwww.partner.example%2fq3&amp;c=E,1",
      "https://secure-web.cisco.com/1AbC/https%3A%2F%2Fwww.partner.example%2Fq3",
  };
  int number = 0;
  for (const char* gateway : gateways) {
    const std::string id = "gateway-" + std::to_string(number++);
    WriteLinkMail(id,
                  LinkMail(id, "Carl <carl@remote.test>",
                           std::string("<p>The figures: <a href=\"") + gateway +
                               "\">https://www.partner.example/q3</a></p>"),
                  true);
  }
  WriteLinkMail("gateway-phish",
                LinkMail("gateway-phish", "Carl <carl@remote.test>",
                         "<p><a href=\"https://urldefense.com/v3/__https://paypal-login.evil.example/__;!!x$\">"
                         "https://www.paypal.com/</a></p>"),
                false);
  ExpectLinkVerdicts();
}

}  // namespace
