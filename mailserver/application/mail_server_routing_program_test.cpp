// The built mail server routes, splits and watches mail end to end: swaks hands it
// messages, the splitter, router and alerter act on them, and the SMTP client delivers
// to Postfix's smtp-sink, or to a second sink for a recipient whose delivery a route
// rule forces through another server. What arrives is read back from the sinks' dumps
// and, for the alert e-mail, with Python's email package.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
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

// The alert as Python reads it: subject, the first line of its text and the subject of
// the attached e-mail.
constexpr char kAlertParts[] =
    "import email, sys\n"
    "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
    "text, attached = m.get_payload()\n"
    "print(m['Subject'])\n"
    "print(text.get_payload().splitlines()[0])\n"
    "print(attached.get_payload()[0]['Subject'])\n";

// "sender recipient ..." of every transaction, sorted.
std::vector<std::string> Envelopes(const std::vector<SinkTransaction>& transactions, const char* prefix = "") {
  std::vector<std::string> out;
  for (const SinkTransaction& transaction : transactions) {
    std::string key = prefix + transaction.mailArgs;
    for (const std::string& recipient : transaction.recipients) key += " " + recipient;
    out.push_back(key);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The value of the first header line of that name in a dump.
std::string HeaderOf(const std::string& dump, const std::string& name) {
  const size_t at = dump.find("\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 3;
  return dump.substr(start, dump.find_first_of("\r\n", start) - start);
}

const SinkTransaction* FindTransaction(const std::vector<SinkTransaction>& transactions, const std::string& recipient) {
  for (const SinkTransaction& transaction : transactions) {
    for (const std::string& each : transaction.recipients) {
      if (each == recipient) return &transaction;
    }
  }
  return nullptr;
}

TEST(RoutingProgramTest, SplitRoutedForcedAndAlerted) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  ScopedTestFolder stage;
  SmtpSinkPeer sink{stage.Join("sink")};
  SmtpSinkPeer forced{stage.Join("forced")};
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  ASSERT_TRUE(forced.Start("127.0.0.1", 0)) << forced.Failure();
  std::string settings = program.AdminSettings();
  settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\nallowedrelayip=127.0.0.1\r\n");
  settings += "[Administrator]\r\nemailaddresslist=admin@remote.test\r\n"
              "[SMTPSender]\r\ndomainroutes=remote.test:127.0.0.1:" + std::to_string(sink.Port()) +
              ",mirror.test:127.0.0.1:" + std::to_string(sink.Port()) +
              "\r\n[SMTPSplitter]\r\nsplitters=remote.test:mirror.test\r\n"
              "[Router]\r\nloglevel=Debug\r\nroute0name=Sales\r\nroute0recipient=sales@remote.test\r\n"
              "route0rule0name=Orders\r\nroute0rule0subjectmatches=order\r\n"
              "route0rule0destination=orders@remote.test\r\nroute0rule0subjecttag=[order] <subject>\r\n"
              "route0rule1name=Pinned\r\nroute0rule1subjectmatches=pinned\r\nroute0rule1forceto=yes\r\n"
              "route0rule1forceserver=127.0.0.1\r\nroute0rule1forceport=" + std::to_string(forced.Port()) + "\r\n"
              "route0originalenable=yes\r\n"
              "[Alerter]\r\nalert0name=Watch\r\nalert0defaultdestination=ops@remote.test\r\n"
              "alert0rule0name=w\r\nalert0rule0subjectmatches=watched\r\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();

  auto send = [&](const std::string& to, const std::string& subject) {
    const ProgramRun run = RunProgram(
        {"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()), "--helo", "client.example",
         "--from", "ann@example.test", "--to", to, "--header", "Subject: " + subject, "--body", "Figures.\n",
         "--timeout", "20"},
        30000);
    return (run.output + run.errors).find("<-  250 Message received: ") != std::string::npos;
  };
  ASSERT_TRUE(send("sales@remote.test", "new order 5"));
  ASSERT_TRUE(send("sales@remote.test", "pinned note"));
  ASSERT_TRUE(send("bob@remote.test", "watched figures"));
  // One transaction per next hop: the order to sales, its split copy and orders; the
  // pinned note's split copy (its sales copy goes to the forced server); bob with his
  // split copy; and the alert from the first administrator.
  ASSERT_TRUE(WaitFor([&] { return sink.Transactions().size() >= 4 && forced.Transactions().size() >= 1; }))
      << sink.Transactions().size() << " " << forced.Transactions().size() << "\n"
      << ReadTestFile(program.Path("logs/Router.log")) << ReadTestFile(program.Path("logs/SMTP Relay.log"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing more arrives
  const std::vector<SinkTransaction> delivered = sink.Transactions();
  EXPECT_EQ(Envelopes(delivered), (std::vector<std::string>{
                                      "<admin@remote.test> <ops@remote.test>",
                                      "<ann@example.test> <bob@remote.test> <bob@mirror.test>",
                                      "<ann@example.test> <sales@mirror.test>",
                                      "<ann@example.test> <sales@remote.test> <sales@mirror.test> <orders@remote.test>",
                                  }));
  EXPECT_EQ(Envelopes(forced.Transactions()), (std::vector<std::string>{"<ann@example.test> <sales@remote.test>"}));
  // The split copy is only in the envelope; the rerouted recipient is in To as well.
  const SinkTransaction* split = FindTransaction(delivered, "<bob@mirror.test>");
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(HeaderOf(split->text, "To"), "bob@remote.test");
  const SinkTransaction* order = FindTransaction(delivered, "<sales@remote.test>");
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(HeaderOf(order->text, "Subject"), "[order] new order 5");
  EXPECT_EQ(HeaderOf(order->text, "To"), "<sales@remote.test>,");  // folded: orders follows
  EXPECT_NE(order->text.find(",\n\t<orders@remote.test>\nFrom:"), std::string::npos) << order->text;

  const SinkTransaction* alert = FindTransaction(delivered, "<ops@remote.test>");
  ASSERT_NE(alert, nullptr);
  const ProgramRun parts = RunProgram({"python3", "-c", kAlertParts, alert->path});
  EXPECT_EQ(parts.output, "Alert: watched figures\nThe message\nwatched figures\n") << parts.errors;
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));
}

}  // namespace
