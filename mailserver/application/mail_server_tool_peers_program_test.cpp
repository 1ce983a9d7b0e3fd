// The command-line tools that talk to a peer, run as the built program against real
// ones: the block-list, SPF, DKIM and resolver tests inside a network namespace whose
// resolver is a dnsmasq on port 53 (signatures made by python3-dkim); the bulk sender
// against Postfix's smtp-sink; "-adsi" against slapd shaped as an Active Directory
// domain and as an Exchange organisation, and "-exchangesmtpsettings" on the latter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/smtp_sink_peer.h"
#include "mailserver/security/testing/dkim_peers.h"
#include "mailserver/security/testing/dkim_verify_peers.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/dns/testing/namespaced_dnsmasq.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/stores/email_store.h"
#include "shared/stores/testing/store_fixture.h"
#include "shared/users/testing/ad_directory.h"
#include "shared/users/testing/exchange_directory.h"

namespace {

// Starts the built mail server as a command-line tool beside live peers and judges it by what it
// leaves outside itself: printed text, log files, received SMTP transactions and directory
// entries. Each test sets up its peer and program folder first, then runs the tool to its end and
// reads the results. The DNS tools all run in one shell script, so their shared output is split by
// markers; the other tests start one process at a time. Order matters where runs share state: the
// lookup log grows with each run, and the Exchange test changes one directory step by step.
constexpr char kMessage[] =
    "From: ann@example.test\r\nTo: bob@example.net\r\nSubject: signed\r\n"
    "Message-ID: <dkim-1@example.test>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\n"
    "A message that python3-dkim signed.\r\n";

// The text between "=== <name>" and the next marker of the namespaced run's output.
std::string Section(const std::string& output, const std::string& name) {
  // The line end belongs to the marker, so "mx" does not match the heading "=== mx log" or "=== mx
  // errors".
  const std::string marker = "=== " + name + "\n";
  const size_t start = output.find(marker);
  // A missing section yields a text that names it, so a failed comparison shows which run printed
  // no heading.
  if (start == std::string::npos) return "<no section " + name + ">";
  // The search starts behind the marker, or it would find the section's own heading again. The
  // last section has no next marker and runs to the end of the output.
  const size_t end = output.find("=== ", start + marker.size());
  return output.substr(start + marker.size(), end == std::string::npos ? std::string::npos : end - start - marker.size());
}

TEST(MailServerToolPeers, DnsToolsAskTheResolverOfTheMachine) {
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ScopedTestFolder stage;
  DkimPeers dkim;
  DkimTestKey key;
  ASSERT_EQ(dkim.MakeKey("sel", "example.test", 2048, &key), "");
  const std::string signedMessage = dkim.SignPython(kMessage, key, "relaxed/relaxed", "rsa-sha256");
  ASSERT_FALSE(signedMessage.empty()) << dkim.LastError();
  const std::string messages = stage.Join("dkim");
  std::filesystem::create_directories(messages);
  WriteTestFile(messages + "/1-signed.eml", signedMessage);
  // The text is changed after signing, so the signature header stays as it was while the body no
  // longer matches the hash it carries.
  WriteTestFile(messages + "/2-tampered.eml", ReplaceFirst(signedMessage, "python3-dkim signed", "someone changed"));

  // An e-mail in the Error store for a domain with an exchange, and a lookup log.
  RegisterEmailObjectType();
  {
    // The block ends the store and the e-mail before the tool opens the same folder in its own
    // process.
    CEmailStore errors("tools", 0, nullptr);
    errors.SetNameAndFolder("Error Store", program.Path("emailerror").c_str(), 0, -1);
    CQueuedEmail email;
    email.SetId("failed1");
    email.SetSender("ann@example.test");
    // The recipient's domain is what the "mx errors" run must look up: mx.example.test has an
    // exchange record of its own below, which gives the one line expected from that run.
    email.AddRecipient("bob@mx.example.test");
    AttachTestMessage(email, "From: ann@example.test\r\nSubject: failed\r\n\r\nbody\r\n");
    ASSERT_EQ(errors.AddEmail(&email), 0);
  }
  std::filesystem::create_directories(program.Path("logs"));
  WriteTestFile(program.Path("logs/dnslookup.log"), "MX:example.test\nA:mx1.example.test\nSPF:spf.example.test\n");

  std::vector<std::string> records = {
      "--host-record=5.113.0.203.dnsl.example.test,127.0.0.2",
      "--mx-host=example.test,mx1.example.test,10",
      "--mx-host=mx.example.test,mx1.example.test,10",
      "--host-record=mx1.example.test,192.0.2.25",
      "--txt-record=spf.example.test,v=spf1 ip4:192.0.2.0/24 -all",
      DkimTxtRecordOption("sel._domainkey.example.test", DkimKeyRecordText(key))};
  for (const char* name : {"mail", "lists", "shop", "news", "post", "corp", "uni", "gov", "media", "bank",
                           "travel", "games", "music", "sport", "health", "food", "cars", "books"}) {
    records.push_back(std::string("--mx-host=") + name + ".example.test,mx1.example.test,10");
  }
  // The replay first: every later run appends its lookups to the same log.
  const std::vector<std::pair<std::string, std::string>> runs = {
      {"mx log", "-testmxlookuplog"},
      {"listed", "-testdnsbl dnsl.example.test 203.0.113.5"},
      {"not listed", "-testdnsbl dnsl.example.test 203.0.113.6"},
      {"masked", "-dnsbl dnsl.example.test:4 203.0.113.5"},
      {"spf pass", "-testspf query ann@spf.example.test 192.0.2.5"},
      {"spf fail", "-testspf query ann@spf.example.test 198.51.100.1"},
      {"dkim", "-testdkim " + messages},
      {"mx errors", "-testmxlookuperrors"},
      {"mx", "-testmxlookup 200"},
  };
  std::string body;
  // Each pair becomes a heading and a command, such as echo '=== mx' followed by "$1"
  // -testmxlookup 200. The shell splits the arguments, so none may hold a space, and a heading may
  // hold no single quote. A failing tool prints "failed:" with its exit code instead of stopping
  // the script, so the later sections still appear.
  for (const auto& run : runs) body += "echo '=== " + run.first + "'\n\"$1\" " + run.second + " 2>&1 || echo failed: $?\n";
  std::vector<std::string> command = NamespacedDnsmasqCommand(stage.Join(""), records, body);
  // The path goes last on the command line, to reach the script as its $1.
  command.push_back(program.Path("brindlowtarlen"));
  const ProgramRun run = RunProgram(command, 240000);
  // This covers the namespace, the resolver and the script only: the "||" in the script swallows a
  // tool's exit code, which the search for "failed:" at the end of the test picks up.
  ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;

  EXPECT_NE(Section(run.output, "listed").find("203.0.113.5 vs dnsl.example.test=Listed"), std::string::npos)
      << run.output;
  EXPECT_NE(Section(run.output, "not listed").find("203.0.113.6 vs dnsl.example.test=Not listed"), std::string::npos)
      << run.output;
  // The answer 127.0.0.2 shares no bit with the mask 4.
  EXPECT_NE(Section(run.output, "masked").find("=Not listed"), std::string::npos) << run.output;
  EXPECT_EQ(Section(run.output, "spf pass"), " -> 0 0\n");
  EXPECT_EQ(Section(run.output, "spf fail"), " -> 0 1\n");
  const std::string verified = Section(run.output, "dkim");
  EXPECT_NE(verified.find("1-signed.eml: Success"), std::string::npos) << verified;
  // The absence of a success would also hold if the file had been skipped, so the next check asks
  // for a line about it.
  EXPECT_EQ(verified.find("2-tampered.eml: Success"), std::string::npos) << verified;
  EXPECT_NE(verified.find("2-tampered.eml: "), std::string::npos) << verified;
  EXPECT_EQ(Section(run.output, "mx errors"), "MX mx.example.test: Success mx1.example.test\n");
  const std::string replayed = Section(run.output, "mx log");
  EXPECT_NE(replayed.find("MX example.test: Success mx1.example.test\n"), std::string::npos) << replayed;
  EXPECT_NE(replayed.find("A mx1.example.test: Success 192.0.2.25\n"), std::string::npos) << replayed;
  EXPECT_NE(replayed.find("SPF spf.example.test: Success v=spf1 ip4:192.0.2.0/24 -all\n"), std::string::npos)
      << replayed;
  // The replay asked each line once: the lines the resolver appended are not read again.
  EXPECT_EQ(std::count(replayed.begin(), replayed.end(), '\n'), 3) << replayed;
  long long found = -1, failed = -1;
  // Two conversions mean that the text up to the second number matched, the 200 included. If
  // nothing could be read, both numbers stay at -1 and the checks below fail as well.
  EXPECT_EQ(std::sscanf(Section(run.output, "mx").c_str(), "MX lookups: 200 asked, %lld found, %lld failed", &found,
                        &failed),
            2)
      << run.output;
  EXPECT_GT(found, 0);
  EXPECT_GT(failed, 0);  // the one name that does not exist
  EXPECT_EQ(run.output.find("failed:"), std::string::npos) << run.output;
}

TEST(MailServerToolPeers, BulkSenderHandsEachMailOnceToItsUser) {
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ScopedTestFolder stage;
  SmtpSinkPeer sink(stage.Join("sink"));
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  const std::string dir = stage.Join("users");
  auto mail = [](const std::string& id, const std::string& from) {
    return "Return-Path: <" + from + ">\r\nFrom: " + from + "\r\nTo: someone@example.org\r\nSubject: " + id +
           "\r\nMessage-ID: <" + id + "@example.org>\r\n\r\nbody " + id + "\r\n";
  };
  // Alice's three mails lie at three depths, and all must go to alice: the folder directly below
  // the given one names the user, however deep the file is.
  std::filesystem::create_directories(dir + "/alice/archive/2026");
  std::filesystem::create_directories(dir + "/bob");
  std::filesystem::create_directories(dir + "/EmailQueue");
  WriteTestFile(dir + "/alice/1.eml", mail("a1", "ann@example.org"));
  WriteTestFile(dir + "/alice/archive/2.eml", mail("a2", "ann@example.org"));
  WriteTestFile(dir + "/alice/archive/2026/3.eml", mail("a3", "ann@example.org"));
  // The sender holds two dots in a row, which an unquoted address may not have; the envelope must
  // carry it as carl.x.
  for (int i = 0; i < 6; i++) WriteTestFile(dir + "/bob/" + std::to_string(i) + ".eml", mail("b" + std::to_string(i), "carl..x@example.org"));
  WriteTestFile(dir + "/EmailQueue/q.eml", mail("q", "ann@example.org"));

  const ChildExit exit = program.RunToEnd(120000, {"-smtpsenddirs", "-server", "127.0.0.1", "-port",
                                                   std::to_string(sink.Port()), "-dir", dir, "-domain",
                                                   "example.test", "-sockets", "3"});
  ASSERT_TRUE(exit.exited && exit.code == 0) << program.Output();
  // The results are kept by Message-ID, so the order in which the three connections deliver does
  // not matter.
  std::map<std::string, std::string> recipientOf;
  std::map<std::string, std::string> senderOf;
  for (const SinkTransaction& transaction : sink.Transactions()) {
    // One recipient for each transaction is required before the first one is read below; an empty
    // list would make that read invalid.
    ASSERT_EQ(transaction.recipients.size(), 1u) << transaction.text;
    EXPECT_EQ(recipientOf.count(transaction.messageId), 0u) << "sent twice: " << transaction.messageId;
    recipientOf[transaction.messageId] = transaction.recipients[0];
    senderOf[transaction.messageId] = transaction.mailArgs;
  }
  // Three mails of alice and six of bob; the one in EmailQueue is not among them.
  EXPECT_EQ(recipientOf.size(), 9u) << program.Output();
  // Looking up a missing id here adds an empty entry to the map, so the size had to be checked
  // before. The empty text then fails the comparison.
  for (const char* id : {"a1", "a2", "a3"}) EXPECT_EQ(recipientOf[std::string("<") + id + "@example.org>"], "<alice@example.test>");
  for (int i = 0; i < 6; i++) {
    const std::string id = "<b" + std::to_string(i) + "@example.org>";
    EXPECT_EQ(recipientOf[id], "<bob@example.test>");
    EXPECT_NE(senderOf[id].find("carl.x@example.org"), std::string::npos) << senderOf[id];
  }
  EXPECT_EQ(recipientOf.count("<q@example.org>"), 0u);  // a folder named as a store folder
  // The sources stay where they were; the tool's stores live under temp/sendtool/.
  EXPECT_TRUE(std::filesystem::exists(dir + "/bob/5.eml"));
  EXPECT_TRUE(program.Exists("temp/sendtool/emailqueue"));
  EXPECT_FALSE(program.Exists("emailqueue"));

  // The program folder (which holds the service's mail folders) is never sent.
  const ChildExit refused = program.RunToEnd(60000, {"-smtpsenddirs", "-server", "127.0.0.1", "-port",
                                                     std::to_string(sink.Port()), "-dir", program.Path("")});
  EXPECT_TRUE(refused.exited && refused.code == 1) << program.Output();
  EXPECT_NE(program.Output().find("holds the program's own mail folders"), std::string::npos) << program.Output();
  // Still the nine of the first run: the refusal came before any mail was handed over.
  EXPECT_EQ(sink.Transactions().size(), 9u);
}

TEST(MailServerToolPeers, AdsiListsTheDirectorysUsers) {
  SlapdServer directory;
  ASSERT_TRUE(directory.Start()) << directory.Failure();
  ASSERT_TRUE(FillADDomain(directory, 2));
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  // The import account written here serves the run without -a and -p; the others bring their own.
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                            program.AdminSettings() + "[Users]\r\ndirectorytransport=starttls\r\ndirectorycafile=" +
                                GetTestPki().caCertificate + "\r\nuserimportadmin=EXAMPLE\\administrator\r\n" +
                                "userimportadminpass=" + kADAdminPassword + "\r\n"));
  const std::string machine = "127.0.0.1:" + std::to_string(directory.Port());
  // The admin's slash becomes a backslash; the password never reaches the log.
  ChildExit exit = program.RunToEnd(60000, {"-adsi", "listusers", "-m", machine, "-a", "EXAMPLE/administrator", "-p",
                                            kADAdminPassword, "-f", "(sAMAccountName=jdoe)"});
  ASSERT_TRUE(exit.exited && exit.code == 0) << program.Output();
  std::string log = ReadTestFile(program.Path("logs/adsi.log"));
  EXPECT_NE(log.find("Command Line: "), std::string::npos) << log;
  // The filter option follows directly, so the mask has replaced the password and nothing after
  // it.
  EXPECT_NE(log.find("-p ******** -f"), std::string::npos) << log;
  EXPECT_EQ(log.find(kADAdminPassword), std::string::npos) << log;
  EXPECT_NE(log.find("listusers Success: "), std::string::npos) << log;
  EXPECT_NE(log.find("jdoe (\"John Doe\") DN uid=jdoe,ou=people,dc=example,dc=test [John.Doe@example.test,jdoe@example.test]"),
            std::string::npos)
      << log;
  // The next run finds user0001 in the same directory, so its absence here shows that the filter
  // was applied.
  EXPECT_EQ(log.find("user0001"), std::string::npos) << log;

  // Without a password the import's account of the settings is used; a wrong one fails.
  std::filesystem::remove(program.Path("logs/adsi.log"));
  program.RunToEnd(60000, {"-adsi", "listusers", "-m", machine, "-f", "(sAMAccountName=user0001)"});
  log = ReadTestFile(program.Path("logs/adsi.log"));
  EXPECT_NE(log.find("Using admin and password from config file"), std::string::npos) << log;
  EXPECT_NE(log.find("user0001 (\"User 0001\")"), std::string::npos) << log;
  // Each run starts with no log, or lines from an earlier run could satisfy its checks.
  std::filesystem::remove(program.Path("logs/adsi.log"));
  // The settings still hold the right password, so the logon failure shows that a password on the
  // command line is used and that the tool does not fall back to the stored one.
  program.RunToEnd(60000, {"-adsi", "listusers", "-m", machine, "-a", "EXAMPLE\\administrator", "-p", "wrong"});
  log = ReadTestFile(program.Path("logs/adsi.log"));
  EXPECT_NE(log.find("listusers ADSI Error Administrator logon failure"), std::string::npos) << log;
  std::filesystem::remove(program.Path("logs/adsi.log"));
  program.RunToEnd(60000, {"-adsi", "nothing"});
  // The usage, one log line per line of it.
  log = ReadTestFile(program.Path("logs/adsi.log"));
  EXPECT_NE(log.find(" Usage: \r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" -adsi <command>\r\n"), std::string::npos) << log;
}

TEST(MailServerToolPeers, AdsiAndExchangeRowsReadTheExchangeOrganisation) {
  ExchangeDirectory directory(kExchange2010);
  ASSERT_TRUE(directory.Start()) << directory.Server().Failure();
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  // The -exchangesmtpsettings run below passes no machine, so the settings have to name the
  // directory.
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                            program.AdminSettings() + "[Users]\r\nuserimportmachine=" + directory.Machine() +
                                "\r\ndirectorytransport=starttls\r\ndirectorycafile=" + GetTestPki().caCertificate +
                                "\r\n"));
  ChildExit exit = program.RunToEnd(60000, {"-adsi", "exchangeinfo", "-m", directory.Machine(), "-a", kSlapdAdminDN,
                                            "-p", kSlapdAdminPassword});
  ASSERT_TRUE(exit.exited && exit.code == 0) << program.Output();
  const std::string log = ReadTestFile(program.Path("logs/adsi.log"));
  EXPECT_NE(log.find("Exchange Instance [0][SELECTED]: 'SRV10' (cn=SRV10,cn=Servers,"), std::string::npos) << log;
  EXPECT_NE(log.find("\tExchange version: 'Version 14.3 (Build 123.4)' 4"), std::string::npos) << log;
  // These two bindings are the state before any integration, which -exchangeunintegrate has to
  // bring back.
  EXPECT_NE(log.find("\tExchange bindings: 0.0.0.0:25,[::]:25"), std::string::npos) << log;
  EXPECT_NE(log.find("\tExchange hub: TRUE"), std::string::npos) << log;

  // exchangeset: the journal recipient is written to the directory, and read back.
  std::filesystem::remove(program.Path("logs/adsi.log"));
  program.RunToEnd(60000, {"-adsi", "exchangeset", "-m", directory.Machine(), "-a", kSlapdAdminDN, "-p",
                           kSlapdAdminPassword, "-j", "journal@example.test"});
  const std::string set = ReadTestFile(program.Path("logs/adsi.log"));
  EXPECT_NE(set.find("Exchange journal set to: journal@example.test"), std::string::npos) << set;
  std::filesystem::remove(program.Path("logs/adsi.log"));
  // A new process reads the journal, so the address must come from the directory and not from the
  // memory of the run that set it.
  program.RunToEnd(60000, {"-adsi", "exchangeinfo", "-m", directory.Machine(), "-a", kSlapdAdminDN, "-p",
                           kSlapdAdminPassword});
  EXPECT_NE(ReadTestFile(program.Path("logs/adsi.log")).find("\tExchange journal: journal@example.test"),
            std::string::npos)
      << ReadTestFile(program.Path("logs/adsi.log"));

  // The integration with the values on the command line; "Done" in its box.
  std::filesystem::remove(program.Path("console.txt"));
  // This form takes its values by position, with address, port and smart host last;
  // -exchangeintegrate below names them.
  exit = program.RunToEnd(60000, {"-exchangesmtpsettings", kSlapdAdminDN, kSlapdAdminPassword, "0", "1", "127.0.0.1",
                                  "2500", "smarthost.example.test"});
  EXPECT_TRUE(exit.exited && exit.code == 0) << program.Output();
  EXPECT_NE(program.Output().find("Done"), std::string::npos) << program.Output();
  // The settings file has to exist before the undo, whose command line gives no bindings to
  // restore.
  EXPECT_NE(ReadTestFile(program.Path("exchangesettings.cfg")).find("Version="), std::string::npos);
  EXPECT_EQ(program.Output().find(kSlapdAdminPassword), std::string::npos);

  // Undone from the backup, then integrated again through the named arguments; each
  // writes its steps to its own log, the bindings follow.
  exit = program.RunToEnd(60000, {"-exchangeunintegrate", "-m", directory.Machine(), "-a", kSlapdAdminDN, "-p",
                                  kSlapdAdminPassword});
  EXPECT_TRUE(exit.exited && exit.code == 0) << program.Output();
  // A search backwards from position 0 can match only at the start, so the log must open with this
  // line.
  EXPECT_EQ(ReadTestFile(program.Path("logs/exunint.log")).rfind("ExchangeUnintegrate\n", 0), 0u);
  // The "base" scope reads this one entry alone. The whole list is compared, so a binding left
  // over from the integration on port 2500 would fail the check.
  EXPECT_EQ(LdifValues(directory.Search(ExchangeSmtpDN(kExchange2010), "(objectClass=*)",
                                        {ExchangeBindingsAttribute(kExchange2010)}, "base"),
                       ExchangeBindingsAttribute(kExchange2010)),
            (std::vector<std::string>{"0.0.0.0:25", "[::]:25"}));
  // The port differs from the 2500 of the first integration, so the binding checked at the end can
  // only come from this run.
  exit = program.RunToEnd(60000, {"-exchangeintegrate", "-m", directory.Machine(), "-a", kSlapdAdminDN, "-p",
                                  kSlapdAdminPassword, "-ip", "127.0.0.1", "-port", "2600", "-sm", "relay.example.test"});
  EXPECT_TRUE(exit.exited && exit.code == 0) << program.Output();
  const std::string steps = ReadTestFile(program.Path("logs/exint.log"));
  EXPECT_EQ(steps.rfind("ExchangeIntegrate\n", 0), 0u) << steps;
  EXPECT_EQ(steps.find(kSlapdAdminPassword), std::string::npos);
  // A list of exactly one shows that the default bindings were replaced, not added to.
  EXPECT_EQ(LdifValues(directory.Search(ExchangeSmtpDN(kExchange2010), "(objectClass=*)",
                                        {ExchangeBindingsAttribute(kExchange2010)}, "base"),
                       ExchangeBindingsAttribute(kExchange2010)),
            (std::vector<std::string>{"127.0.0.1:2600"}));
}

}  // namespace
