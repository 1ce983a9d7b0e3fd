// The built mail server files a mail of the largest size it takes (one base64 part just
// under its 25,600 KB limit) to the most recipients it takes (100 local users), and a
// mail of 60,000 tiny attachments to 50, while SMTP clients are greeted and the login
// page is answered as beside a 100 KB mail to the same recipients: the mailbox copies are
// made off the main loop. Every mailbox holds the mail byte for byte afterwards, and a
// kill -9 while the copies are made loses none that was acknowledged and files none
// twice. Before, the 26 MB mail held every greeting and page for 14 s.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/greeting_waits.h"
#include "mailserver/application/testing/program_mailboxes.h"
#include "mailserver/application/testing/program_queue.h"
#include "mailserver/application/testing/program_users.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/web/http/testing/http_server_fixture.h"

namespace {

constexpr int kMostRecipients = 100;
// Just under the shipped size limit (25,600 KB), with the lines the server adds.
constexpr size_t kLargestMailBytes = 26000000;
constexpr size_t kControlMailBytes = 100 * 1024;
// Tiny attachments, below the bound on the parts of one mail, in about as many bytes.
constexpr int kTinyAttachments = 60000;

std::string Recipient(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "u%03d", number);
  return name;
}
std::string RecipientAddress(int number) { return Recipient(number) + "@example.test"; }

// Base64 lines of 76 characters from a fixed seed, `bytes` or a little less in all.
std::string Base64Lines(std::mt19937& random, size_t bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string lines;
  lines.reserve(bytes);
  while (lines.size() + 78 <= bytes) {
    for (int i = 0; i < 76; ++i) lines += kAlphabet[random() % 64];
    lines += "\r\n";
  }
  return lines;
}

std::string MailHead(const std::string& messageId, const std::string& subject, const std::string& contentType) {
  return "From: ann@outside.test\r\nTo: u000@example.test\r\nSubject: " + subject + "\r\nMessage-Id: <" + messageId +
         ">\r\nDate: Thu, 17 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: " + contentType + "\r\n";
}

// One base64 part of about `bytes`.
std::string OnePartMail(const std::string& messageId, size_t bytes) {
  std::mt19937 random(2611);
  std::string mail = MailHead(messageId, "one part", "application/octet-stream\r\nContent-Transfer-Encoding: base64");
  mail += "\r\n";
  return mail + Base64Lines(random, bytes - mail.size());
}

// `count` attachments of three base64 lines each.
std::string TinyAttachmentsMail(const std::string& messageId, int count) {
  std::mt19937 random(2612);
  std::string mail = MailHead(messageId, "tiny attachments", "multipart/mixed; boundary=\"b\"") + "\r\n";
  for (int number = 0; number < count; ++number) {
    const std::string name = "a" + std::to_string(number) + ".bin";
    mail += "--b\r\nContent-Type: application/octet-stream; name=\"" + name +
            "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name +
            "\"\r\n\r\n" + Base64Lines(random, 3 * 78);
  }
  return mail + "--b--\r\n";
}

// The longest waits of SMTP greetings and of login pages beside some work.
struct HeldClients {
  GreetingWaits greetings;
  GreetingWaits pages;
};

class MailboxFilingProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEmailObjectType();
    ASSERT_TRUE(program.IsReady());
    CProgramMailRoot mailboxes(program);
    ASSERT_TRUE(mailboxes.IsOpened());
    for (int number = 0; number < kMostRecipients; ++number) {
      ASSERT_TRUE(AddProgramUser(program, Recipient(number), "Filing-Pw1"));
      ASSERT_TRUE(mailboxes.Make(RecipientAddress(number), {}));
    }
    std::string text = program.AdminSettings();
    text.insert(text.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\nallowedrelayip=127.0.0.1\r\n");
    text += "[SMTPSender]\r\nloglevel=Verbose\r\n";
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), text));
  }

  // The log keeps the lines of earlier runs: each start waits for a line of its own.
  void StartProgram() {
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs, ++starts)) << program.LogText();
  }
  void StopProgram() {
    program.Signal(SIGTERM);
    ChildExit exit;
    EXPECT_TRUE(program.WaitForExit(&exit, 60000) && exit.exited && exit.code == 0) << program.LogText();
  }


  // The mail (a file of the stage) through swaks to the first `recipients` users; true
  // when its data was answered with 250.
  bool Send(const std::string& file, int recipients) {
    std::string to;
    for (int number = 0; number < recipients; ++number) to += (number == 0 ? "" : ",") + RecipientAddress(number);
    const ProgramRun run = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                       "--from", "ann@outside.test", "--to", to, "--data", file, "--suppress-data",
                                       "--timeout", "300"},
                                      330000);
    transcript = run.output + run.errors;
    return transcript.find("<-  250 ") != std::string::npos;
  }
  // Sends the mail and waits until every copy is made (nothing left on the road).
  void Deliver(const std::string& file, int recipients) {
    ASSERT_TRUE(Send(file, recipients)) << transcript;
    ASSERT_TRUE(WaitFor([&] { return ProgramRoadIsEmpty(program); }, 300000));
  }

  // One client after the other asks for the login page until `done`.
  GreetingWaits LoginPageWaitsUntil(const std::atomic<bool>& done) {
    GreetingWaits waits;
    const auto began = GreetingClock::now();
    do {
      CRawClient client;
      const auto asked = GreetingClock::now();
      const bool sent = client.Connect(program.WebUIPort()) &&
                        client.Send("GET /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
      const std::string answer = sent ? client.ReadResponses(1, kLongestGreetingWaitMs) : "";
      waits.longest = std::max(waits.longest, GreetingClock::now() - asked);
      EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
      ++waits.probes;
    } while (!done.load());
    waits.span = GreetingClock::now() - began;
    return waits;
  }
  HeldClients ClientsBeside(const std::function<void()>& work) {
    std::atomic<bool> finished{false};
    HeldClients held;
    std::thread pages([&] { held.pages = LoginPageWaitsUntil(finished); });
    held.greetings = GreetingWaitsBeside(program.SMTPPort(), [&] {
      work();
      finished = true;
    });
    pages.join();
    return held;
  }

  // The whole text of every message of the user's INBOX.
  static std::vector<std::string> InboxTexts(CProgramMailRoot& mailboxes, const std::string& address) {
    std::vector<std::string> texts;
    CMailbox* mailbox = mailboxes.GetRoot().FindMailbox(address.c_str());
    CMailFolder* inbox = mailbox != nullptr ? mailbox->GetInbox() : nullptr;
    for (int32_t number = 1; inbox != nullptr && number <= inbox->GetCount(); ++number) {
      texts.push_back(ReadBack(*inbox, inbox->GetUID(number)));
    }
    return texts;
  }
  // Whether the stored text holds the mail as it was sent: its header lines in their order
  // among the lines the server adds (its Received line, the client's address, the
  // mailbox's Delivered-To), and its body byte for byte, with the line end swaks puts
  // before its final dot.
  static bool HoldsTheMail(const std::string& text, const std::string& mail) {
    const size_t mailHeadEnd = mail.find("\r\n\r\n");
    const size_t textHeadEnd = text.find("\r\n\r\n");
    if (mailHeadEnd == std::string::npos || textHeadEnd == std::string::npos) return false;
    const size_t bodyLength = mail.size() - mailHeadEnd - 4;
    const size_t storedLength = text.size() - textHeadEnd - 4;
    if ((storedLength != bodyLength && storedLength != bodyLength + 2) ||
        text.compare(textHeadEnd + 4, bodyLength, mail, mailHeadEnd + 4, bodyLength) != 0) {
      return false;
    }
    const std::string head = "\n" + text.substr(0, textHeadEnd + 2);
    size_t from = 0;
    for (size_t line = 0; line < mailHeadEnd + 2;) {
      const size_t end = mail.find("\r\n", line) + 2;
      const std::string header = "\n" + mail.substr(line, end - line);
      const size_t found = head.find(header, from);
      if (found == std::string::npos) return false;
      from = found + header.size() - 1;
      line = end;
    }
    return true;
  }
  // How many of the INBOX's messages hold the mail as it was sent, and how many others
  // name its Message-ID.
  static std::pair<int, int> CopiesOf(const std::vector<std::string>& texts, const std::string& mail,
                                      const std::string& messageId) {
    int whole = 0;
    int other = 0;
    for (const std::string& text : texts) {
      if (text.find("<" + messageId + ">") == std::string::npos) continue;
      (HoldsTheMail(text, mail) ? whole : other)++;
    }
    return {whole, other};
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
  std::string transcript;  // swaks's, of the last mail
  size_t starts = 0;
};

// The largest mail to the most recipients, and one of tiny attachments to half as many,
// each beside its control: a 100 KB mail to the same recipients in the same run. While
// either is taken, processed and filed, greetings and login pages wait about as long as
// beside the control (four times its longest wait, at least a quarter second; a moment in
// which a loaded machine leaves the program unscheduled is forgiven in one attempt of
// three): the copies are made on a thread, and the main loop's statistics are synced on
// a thread too, so the gigabytes the copies write keep no client of the loop waiting for
// the disk. The mail of tiny attachments may also hold them half of its span: beside it
// the loop still waits 0.15-0.3 s at times, too near the quarter second to judge it by
// the control alone. A loop that makes the copies itself is held for nearly all of the
// span. Before, the 26 MB mail to 100 held both for 14 s of 15 and the tiny attachments
// to 50 for 10-12 s of 13-16, while the control held them 0.2 s; with the copies on a
// thread but the statistics synced on the loop, both were held 0.7-5 s.
TEST_F(MailboxFilingProgramTest, AMailOfTheLargestSizeToTheMostRecipientsHoldsNoClientWhileItIsFiled) {
  StartProgram();
  struct Case {
    const char* name;
    int recipients;
    std::function<std::string(const std::string&)> make;
    int spanShare;  // a wait of 1/spanShare of the mail's span is allowed too; 0: none
  };
  const Case cases[] = {
      {"largest", kMostRecipients, [](const std::string& id) { return OnePartMail(id, kLargestMailBytes); }, 0},
      {"attachments", kMostRecipients / 2,
       [](const std::string& id) { return TinyAttachmentsMail(id, kTinyAttachments); }, 2},
  };
  std::vector<std::pair<std::string, int>> sent;  // Message-ID and recipients of every mail
  std::map<std::string, std::string> mails;        // by Message-ID
  for (const Case& test : cases) {
    std::string attemptsSeen;
    bool unheld = false;
    for (int attempt = 0; attempt < 3 && !unheld; ++attempt) {
      const std::string tag = std::string(test.name) + std::to_string(attempt);
      const std::string controlId = "control-" + tag + "@outside.test";
      const std::string mailId = tag + "@outside.test";
      mails[controlId] = OnePartMail(controlId, kControlMailBytes);
      mails[mailId] = test.make(mailId);
      const std::string controlFile = stage.Join("control.eml");
      const std::string mailFile = stage.Join("mail.eml");
      ASSERT_TRUE(WriteTestFile(controlFile, mails[controlId]));
      ASSERT_TRUE(WriteTestFile(mailFile, mails[mailId]));
      const HeldClients control = ClientsBeside([&] { Deliver(controlFile, test.recipients); });
      const HeldClients beside = ClientsBeside([&] { Deliver(mailFile, test.recipients); });
      ASSERT_FALSE(HasFatalFailure()) << test.name;
      sent.emplace_back(controlId, test.recipients);
      sent.emplace_back(mailId, test.recipients);
      unheld = beside.greetings.longest < AllowedGreetingWait(beside.greetings, control.greetings, 250, test.spanShare) &&
               beside.pages.longest < AllowedGreetingWait(beside.pages, control.pages, 250, test.spanShare);
      attemptsSeen += "\n  greetings " + DescribeGreetingWaits(beside.greetings, control.greetings) + "; pages " +
                      DescribeGreetingWaits(beside.pages, control.pages);
    }
    RecordProperty(std::string(test.name) + "Waits", attemptsSeen);
    std::printf("%s waits:%s\n", test.name, attemptsSeen.c_str());
    EXPECT_TRUE(unheld) << test.name << ": clients waited beside the filing in every attempt:" << attemptsSeen;
  }
  StopProgram();

  // Each mail once in the INBOX of each of its recipients, byte for byte.
  CProgramMailRoot mailboxes(program);
  for (int number = 0; number < kMostRecipients; ++number) {
    const std::vector<std::string> texts = InboxTexts(mailboxes, RecipientAddress(number));
    for (const auto& [messageId, recipients] : sent) {
      const std::pair<int, int> copies = CopiesOf(texts, mails[messageId], messageId);
      EXPECT_EQ(copies, std::make_pair(number < recipients ? 1 : 0, 0)) << messageId << " for " << Recipient(number);
    }
  }
}

// The program is killed (kill -9) while it makes the copies of the largest mail to the
// most recipients, once a tenth of them are made, and started again: every recipient
// holds the acknowledged mail exactly once, byte for byte (the record of the copies made
// before the kill tells the start which are made already).
TEST_F(MailboxFilingProgramTest, AKillWhileTheCopiesAreMadeLosesNoAcknowledgedCopy) {
  StartProgram();
  const std::string messageId = "killed@outside.test";
  const std::string mail = OnePartMail(messageId, kLargestMailBytes);
  const std::string file = stage.Join("mail.eml");
  ASSERT_TRUE(WriteTestFile(file, mail));
  ASSERT_TRUE(Send(file, kMostRecipients)) << transcript;
  // The relay's log line of each copy made.
  const auto made = [&] {
    const std::string log = ReadTestFile(program.Path("logs/SMTP Relay.log"));
    size_t lines = 0;
    for (size_t at = log.find("Delivered email <"); at != std::string::npos; at = log.find("Delivered email <", at + 1)) {
      ++lines;
    }
    return lines;
  };
  ASSERT_TRUE(WaitFor([&] { return made() >= static_cast<size_t>(kMostRecipients / 10); }, 300000));
  program.Signal(SIGKILL);
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, 20000));
  const size_t madeBeforeTheKill = made();
  EXPECT_LT(madeBeforeTheKill, static_cast<size_t>(kMostRecipients)) << "the kill came after the last copy";
  StartProgram();
  ASSERT_TRUE(WaitFor([&] { return ProgramRoadIsEmpty(program); }, 300000));
  StopProgram();

  CProgramMailRoot mailboxes(program);
  for (int number = 0; number < kMostRecipients; ++number) {
    const std::vector<std::string> texts = InboxTexts(mailboxes, RecipientAddress(number));
    EXPECT_EQ(CopiesOf(texts, mail, messageId), std::make_pair(1, 0)) << Recipient(number);
  }
  RecordProperty("copiesBeforeTheKill", std::to_string(madeBeforeTheKill));
}

}  // namespace
