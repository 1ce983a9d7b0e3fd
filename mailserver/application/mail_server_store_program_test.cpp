// The store admin verbs of the built mail server, driven as administrators drive them
// (curl with Digest against "/service?action=EMAILSTORE"): e-mails reach the Error and
// Sent stores through real deliveries to Postfix's smtp-sink (one next hop refuses its
// recipient with 550), and every verb shows in the next listing or at a sink. The relay
// connection test runs through the same endpoint, its answer arriving once its worker
// has ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <regex>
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
#include "shared/net/socket/testing/python_script_peer.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/text_scan.h"

namespace {

// A relay that greets three seconds late.
constexpr char kLateRelay[] = R"PY(
import os, socket, sys, threading, time
port_file = sys.argv[1]
def serve(conn):
    time.sleep(3)
    conn.sendall(b"220 late ESMTP\r\n")
    conn.recv(4096)
    conn.sendall(b"250 late\r\n")
    conn.recv(4096)
)PY";

// Message-ID and body of a message file as Python's email package reads them.
constexpr char kIdAndBody[] =
    "import email, sys\n"
    "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
    "print(m['Message-ID'])\n"
    "print(m.get_payload(decode=True).decode().strip())\n";

// argv[1] a store listing, then pairs of raw Subject and From values: whether a row of
// the listing holds each pair as Python's email package decodes it.
constexpr char kListedHeaderText[] = R"PY(
import email.header, email.utils, sys, xml.etree.ElementTree as tree
def decoded(raw):
    return str(email.header.make_header(email.header.decode_header(raw)))
rows = {(row.findtext("subj"), row.findtext("from")) for row in tree.parse(sys.argv[1]).getroot().iter("eml")}
pairs = list(zip(sys.argv[2::2], sys.argv[3::2]))
for subject, sender in pairs:
    wanted = (decoded(subject), email.utils.parseaddr(decoded(sender))[0])
    if wanted not in rows:
        print("missing %s in %s" % (ascii(wanted), ascii(sorted(rows))))
print("pairs=%d" % len(pairs))
)PY";

class StoreProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
    ASSERT_TRUE(refusing.Start("127.0.0.1", 0,
                               {"-f", "RCPT", "-B", "550 5.1.1 Recipient address rejected: User unknown"}))
        << refusing.Failure();
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[SMTPServer]\r\n") + 14,
                    "domains=example.test\r\nallowedrelayip=127.0.0.1\r\ngreetwithversion=yes\r\n");
    settings += "[Administrator]\r\npassword=" + std::string(kAdminPassword) +
                "\r\nemailaddresslist=admin@remote.test\r\n[SMTPSender]\r\nstoresent=yes\r\nhost=127.0.0.1\r\nport=" +
                std::to_string(sink.Port()) + "\r\n"
                "domainroutes=remote.test:127.0.0.1:" + std::to_string(sink.Port()) +
                ",fail.test:127.0.0.1:" + std::to_string(refusing.Port()) + "\r\n";
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  }
  void TearDown() override {
    program.Signal(SIGTERM);
    ChildExit exit;
    program.WaitForExit(&exit, 20000);
  }

  bool Send(const std::string& to, const std::string& subject, const std::string& id) {
    const ProgramRun run = RunProgram(
        {"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()), "--helo",
         "client.example", "--from", "ann@example.test", "--to", to, "--header", "Subject: " + subject,
         "--header", "Message-Id: <" + id + ">", "--body", "Body of " + id + "\n", "--timeout", "20"},
        30000);
    transcript = run.output + run.errors;
    return transcript.find("<-  250 Message received: ") != std::string::npos;
  }

  // One admin request; a non-empty body is posted.
  AdminReply Admin(const std::string& query, const std::string& body = "") {
    const std::string out = program.Path("reply.txt");
    std::remove(out.c_str());
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-m", "150", "-o", out, "-w", "%{http_code}",
                                     "--digest", "-u", std::string("Administrator:") + kAdminPassword};
    if (!body.empty()) argv.insert(argv.end(), {"--data-binary", body});
    argv.push_back("http://127.0.0.1:" + std::to_string(program.AdminPort()) + "/service?action=" + query);
    const ProgramRun run = RunProgram(argv, 160000);
    return {std::atoi(run.output.c_str()), ReadTestFile(out)};
  }

  AdminReply List(const std::string& store, const std::string& extra = "") {
    return Admin("EMAILSTORE&store=" + store + "&verb=list" + extra);
  }

  // The uids of a listing, each with its subject.
  static std::vector<std::pair<std::string, std::string>> Rows(const std::string& xml) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const std::string& row : Elements(xml, "eml")) {
      const std::string uid = TagAttribute(row.substr(0, row.find('>') + 1), "uid");
      if (!uid.empty() && row.find("<subj>") != std::string::npos) {
        rows.emplace_back(uid, TextBetween(row, "<subj>", "</subj>"));
      }
    }
    return rows;
  }

  std::string UidOf(const std::string& store, const std::string& subject, const std::string& extra = "") {
    for (const auto& [uid, subj] : Rows(List(store, extra).body)) {
      if (subj == subject) return uid;
    }
    return "";
  }

  bool WellFormed(const std::string& xml) {
    const std::string file = program.Path("listing.xml");
    WriteTestFile(file, xml);
    return RunProgram({"/usr/bin/xmllint", "--noout", file}).exitCode == 0;
  }

  std::vector<SinkTransaction> SinkWith(const std::string& text) {
    std::vector<SinkTransaction> found;
    for (const SinkTransaction& transaction : sink.Transactions()) {
      if (transaction.text.find(text) != std::string::npos) found.push_back(transaction);
    }
    return found;
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
  SmtpSinkPeer sink{stage.Join("sink")};
  SmtpSinkPeer refusing{stage.Join("refusing")};
  std::string transcript;  // of the last Send
};

TEST_F(StoreProgramTest, VerbsOnTheErrorAndSentStores) {
  // Delivered to bob, refused for x: the e-mail lands in Error with both results settled.
  ASSERT_TRUE(Send("bob@remote.test,x@fail.test", "quarterly figures", "m1@example.test")) << transcript;
  ASSERT_TRUE(Send("carol@remote.test", "lunch", "m2@example.test"));
  std::string failed;
  ASSERT_TRUE(WaitSeconds([&] { return !(failed = UidOf("error", "quarterly figures")).empty(); }, 40))
      << List("error").body << ReadTestFile(program.Path("logs/SMTP Relay.log"));
  std::string sent;
  ASSERT_TRUE(WaitSeconds([&] { return !(sent = UidOf("sent", "lunch")).empty(); }, 40)) << List("sent").body;

  const AdminReply listing = List("error", "&filterstatus=all&norm=1");
  ASSERT_EQ(listing.status, 200);
  EXPECT_TRUE(WellFormed(listing.body)) << listing.body;
  EXPECT_EQ(listing.body.rfind("<store total=\"1\" ready=\"true\">", 0), 0u) << listing.body;

  // "get" hands out the stored message: Python reads its Message-ID and body.
  // A uid in the query has its "#" encoded, or it would end the URL.
  const AdminReply got = Admin("EMAILSTORE&store=error&verb=get&uid=" +
                          std::regex_replace(failed, std::regex("#"), "%23"));
  ASSERT_EQ(got.status, 200);
  WriteTestFile(program.Path("got.eml"), got.body);
  const ProgramRun read = RunProgram({"/usr/bin/python3", "-c", kIdAndBody, program.Path("got.eml")});
  EXPECT_EQ(read.output, "<m1@example.test>\nBody of m1@example.test\n") << read.errors << got.body;

  // A listing the client holds stays valid until the store changes.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(List("error", "&ifmodifiedsince=-1").status, 304);
  ASSERT_EQ(Admin("EMAILSTORE&store=error&verb=delete", failed + "\n").status, 200);
  EXPECT_EQ(List("error", "&ifmodifiedsince=-1").status, 200);
  EXPECT_TRUE(Rows(List("error").body).empty());
  EXPECT_EQ(Rows(List("error", "&filterstatus=deleted").body).size(), 1u);
  ASSERT_EQ(Admin("EMAILSTORE&store=error&verb=undelete", failed + "\n").status, 200);
  EXPECT_EQ(Rows(List("error").body).size(), 1u);

  // Every recipient settled: without "force" nothing is left to send.
  ASSERT_EQ(Admin("EMAILSTORE&store=error&verb=send", failed + "\n").status, 200);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(UidOf("error", "quarterly figures"), failed);

  // "fwd" sends a copy; the posted address must be one address and nothing more.
  ASSERT_EQ(Admin("EMAILSTORE&store=error&verb=fwd&address=a%40b.test%0D%0ARCPT+TO%3A%3Cx%40y%3E",
                  failed + "\n").status, 200);
  ASSERT_EQ(Admin("EMAILSTORE&store=error&verb=fwd&address=dave%40remote.test", failed + "\n").status, 200);
  ASSERT_TRUE(WaitSeconds([&] { return !SinkWith("Subject: Fwd: quarterly figures").empty(); }, 40));
  const SinkTransaction forward = SinkWith("Subject: Fwd: quarterly figures")[0];
  EXPECT_EQ(forward.mailArgs, "<admin@remote.test>");
  EXPECT_EQ(forward.recipients, std::vector<std::string>{"<dave@remote.test>"});
  EXPECT_NE(forward.text.find("X-QZV-AutoGenerated: StoreForward"), std::string::npos) << forward.text;
  EXPECT_EQ(UidOf("error", "quarterly figures"), failed);

  // With "force" the refused recipient is tried again (the next hop takes it now); the
  // recipient already delivered is not.
  const int refusedPort = refusing.Port();
  refusing.Stop();
  SmtpSinkPeer accepting(stage.Join("accepting"));
  ASSERT_TRUE(accepting.Start("127.0.0.1", refusedPort)) << accepting.Failure();
  ASSERT_EQ(Admin("EMAILSTORE&store=error&verb=send&force=1&mark=%5BResent%5D%20", failed + "\n").status, 200);
  ASSERT_TRUE(WaitSeconds([&] {
    const std::vector<SinkTransaction> got = accepting.Transactions();
    return !got.empty() && got[0].text.find("Body of m1") != std::string::npos;
  }, 40)) << program.LogText();
  EXPECT_EQ(accepting.Transactions()[0].recipients, std::vector<std::string>{"<x@fail.test>"});
  EXPECT_NE(accepting.Transactions()[0].text.find("Subject: [Resent] quarterly figures"), std::string::npos)
      << accepting.Transactions()[0].text;
  ASSERT_TRUE(WaitSeconds([&] { return !UidOf("sent", "[Resent] quarterly figures").empty(); }, 40));
  EXPECT_TRUE(Rows(List("error").body).empty());

  // "return" reports to the sender with the reason and takes the e-mail out of the store.
  ASSERT_EQ(Admin("EMAILSTORE&store=sent&verb=return&reason=Held+by+policy", sent + "\n").status, 200);
  ASSERT_TRUE(WaitSeconds([&] { return !SinkWith("Held by policy").empty(); }, 40)) << program.LogText();
  const SinkTransaction report = SinkWith("Held by policy")[0];
  EXPECT_EQ(report.mailArgs, "<>");
  EXPECT_EQ(report.recipients, std::vector<std::string>{"<ann@example.test>"});
  EXPECT_EQ(SinkWith("Held by policy").size(), 1u);
  EXPECT_EQ(UidOf("sent", "lunch"), "");

  // purge, then purgeall on every store.
  const std::string resent = UidOf("sent", "[Resent] quarterly figures");
  ASSERT_EQ(Admin("EMAILSTORE&store=sent&verb=purge", resent + "\n").status, 200);
  EXPECT_EQ(UidOf("sent", "[Resent] quarterly figures", "&filterstatus=all"), "");
}

TEST_F(StoreProgramTest, EdgeCasesOfTheVerbs) {
  ASSERT_TRUE(Send("bob@remote.test", "one", "e1@example.test"));
  ASSERT_TRUE(Send("carol@remote.test", "two", "e2@example.test"));
  ASSERT_TRUE(Send("x@fail.test", "three", "e3@example.test"));
  ASSERT_TRUE(WaitSeconds([&] { return Rows(List("sent").body).size() == 2 && Rows(List("error").body).size() == 1; }, 40))
      << List("sent").body << List("error").body;
  const std::string one = UidOf("sent", "one");
  const std::string two = UidOf("sent", "two");
  const std::string group = one.substr(0, one.find("@#"));
  const std::string idOfTwo = two.substr(two.find("@#") + 2);
  const struct {
    const char* what;
    std::string query;
    std::string body;
    int status;
  } cases[] = {
      {"getfile answers not found", "EMAILSTORE&store=sent&verb=getfile", "", 404},
      {"an unknown store", "EMAILSTORE&store=nosuch&verb=list", "", 204},
      {"get without uid", "EMAILSTORE&store=sent&verb=get", "", 404},
      {"a list verb without ids", "EMAILSTORE&store=sent&verb=delete", "", 400},
      {"group 40 is outside the groups", "EMAILSTORE&store=sent&verb=delete", one + "\n40@#" + idOfTwo + "\n", 200},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(Admin(row.query, row.body).status, row.status) << row.what;
  }
  const auto active = Rows(List("sent").body);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].second, "two");
  EXPECT_EQ(group.empty(), false);

  // purgeall without "all" marks this store only; "ALL" in any case marks every store.
  ASSERT_EQ(Admin("EMAILSTORE&store=sent&verb=purgeall").status, 200);
  EXPECT_TRUE(Rows(List("sent").body).empty());
  EXPECT_EQ(Rows(List("error").body).size(), 1u);
  ASSERT_EQ(Admin("EMAILSTORE&store=sent&verb=purgeall&filterstore=ALLSTORES").status, 200);
  EXPECT_TRUE(Rows(List("error").body).empty());
  EXPECT_EQ(Rows(List("error", "&filterstatus=deleted").body).size(), 1u);
  EXPECT_EQ(Admin("EMAILSTORE&store=error&verb=vacuum").status, 200);
  ASSERT_EQ(Admin("EMAILSTORE&store=error&verb=empty").status, 200);
  EXPECT_TRUE(Rows(List("error", "&filterstatus=all").body).empty());
}

TEST_F(StoreProgramTest, RelayConnectionTestAnswersOnceItsWorkerEnded) {
  const std::string base = "SMTPRELAYTESTCONNECTION&server=127.0.0.1&port=";
  AdminReply reply = Admin(base + std::to_string(sink.Port()));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.rfind("Test connection successful:\n250", 0), 0u) << reply.body;
  EXPECT_EQ(Admin("SMTPRELAYTESTCONNECTION&server=127.0.0.1").body, "Test connection failed: Internal Error\n");
  // The program's own SMTP server, greeting with its product name, on another port than
  // 25 is just a relay.
  reply = Admin(base + std::to_string(program.SMTPPort()) + "&local=1");
  EXPECT_EQ(reply.body.rfind("Test connection successful:\n250 ", 0), 0u) << reply.body;
  // Two tests at once, each with its own task: the first waits for a relay that greets
  // late, the second answers meanwhile.
  PythonScriptPeer late;
  const std::string script = std::string(kLateRelay) + kPythonThreadedServerLoop;
  const int latePort = late.Start(script.c_str(), {});
  ASSERT_NE(latePort, 0) << late.Failure();
  AdminReply slow;
  auto slowEnd = std::chrono::steady_clock::now();
  std::thread waiting([&] {
    slow = Admin(base + std::to_string(latePort));
    slowEnd = std::chrono::steady_clock::now();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  reply = Admin(base + std::to_string(sink.Port()));
  const auto quickEnd = std::chrono::steady_clock::now();
  waiting.join();
  EXPECT_EQ(reply.body.rfind("Test connection successful:", 0), 0u) << reply.body;
  EXPECT_EQ(slow.body, "Test connection successful:\n250 late\r\n");
  EXPECT_LT(quickEnd, slowEnd);
}

// This program's own SMTP server on 127.0.0.1 port 25, greeting with the product name:
// inside a network namespace of its own (unshare -rn) the program may bind port 25.
TEST(StoreProgramSelfRelayTest, WarnsWhenTheRelayIsThisProgram) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  std::string settings = program.AdminSettings();
  settings.replace(settings.find("port=" + std::to_string(program.SMTPPort())),
                   5 + std::to_string(program.SMTPPort()).size(), "port=25");
  settings.insert(settings.find("[SMTPServer]\r\n") + 14, "greetwithversion=yes\r\n");
  settings += "[Administrator]\r\npassword=" + std::string(kAdminPassword) + "\r\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  const std::string curl = "/usr/bin/curl -s -m 150 --digest -u Administrator:" + std::string(kAdminPassword) +
                           " 'http://127.0.0.1:" + std::to_string(program.AdminPort()) +
                           "/service?action=";
  const std::string script =
      "ip link set lo up\n"
      "cd / && \"$0\" >/dev/null 2>&1 &\n"
      "program=$!\n"
      "for try in $(seq 1 150); do " + curl + "GETSTATUS' >/dev/null && break; sleep 0.2; done\n" +
      curl + "SMTPRELAYTESTCONNECTION&server=127.0.0.1&port=25'\n"
      "echo '|'\n"
      "kill $program; wait $program\n";
  const ProgramRun run =
      RunProgram({"/usr/bin/unshare", "-rn", "/bin/sh", "-c", script, program.Path("brindlowtarlen")}, 120000);
  const size_t split = run.output.find("|\n");
  ASSERT_NE(split, std::string::npos) << run.output << run.errors << program.LogText();
  const std::string own = run.output.substr(0, split);
  EXPECT_EQ(own.rfind("Test connection failed:\nIt may be that you configured the relay to send to itself, "
                      "please check your settings\nResponse received:\n250", 0), 0u) << own;
}

// A listing writes each subject and From name as the characters the sender wrote, in
// any charset of its encoded words or as raw UTF-8, one character reference each.
TEST_F(StoreProgramTest, ListingsShowSubjectsAndNamesAsWritten) {
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=", "=?UTF-8?Q?J=C3=B6rg?= <joerg@example.test>"},
      {"=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=", "=?ISO-8859-1?Q?Ren=E9e?= <renee@example.test>"},
      {"=?KOI8-R?B?88/Xxd3BzsnFINcg0NHUzsnD1Q==?=", "\"M\xC3\xBCller, Ann\" <ann@example.test>"},
  };
  std::vector<std::string> arguments = {"/usr/bin/python3", "-c", kListedHeaderText, program.Path("listing.xml")};
  for (size_t index = 0; index < headers.size(); index++) {
    const ProgramRun run = RunProgram(
        {"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()), "--helo", "client.example",
         "--from", "ann@example.test", "--to", "carol@remote.test", "--header", "Subject: " + headers[index].first,
         "--header", "From: " + headers[index].second, "--body", "Body\n", "--timeout", "20"},
        30000);
    ASSERT_NE((run.output + run.errors).find("<-  250 Message received: "), std::string::npos) << run.output;
    arguments.push_back(headers[index].first);
    arguments.push_back(headers[index].second);
  }
  AdminReply listing;
  ASSERT_TRUE(WaitSeconds([&] { return Rows((listing = List("sent")).body).size() == headers.size(); }, 40))
      << listing.body;
  ASSERT_TRUE(WriteTestFile(program.Path("listing.xml"), listing.body));
  const ProgramRun checked = RunProgram(arguments);
  EXPECT_EQ(checked.output, "pairs=" + std::to_string(headers.size()) + "\n") << checked.errors << listing.body;
}

}  // namespace
