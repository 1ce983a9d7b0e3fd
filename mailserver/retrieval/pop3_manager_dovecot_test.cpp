// The downloader's manager against a real Dovecot: a POP3 account (delete) and an IMAP
// account (keep) configured through the settings download into the In store; each record
// holds the message as Dovecot keeps it, with its recipient, and a second check fetches
// nothing again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "mailserver/retrieval/imap_client.h"
#include "mailserver/retrieval/pop3_client.h"
#include "mailserver/retrieval/pop3_manager.h"
#include "mailserver/retrieval/testing/dovecot_server.h"
#include "shared/app/config/config.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

// Fixture for one manager that reads from a live Dovecot and writes into stores in a temporary
// folder. Configure loads the settings and sets the login, RunUntil drives the sockets on the
// test's own thread, and InTexts, Idle and MessageCount are the conditions that tests wait for or
// check.
class POP3ManagerDovecotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEmailObjectType();
    ASSERT_EQ(StartTLSLayer(), 0);
    CStr error;
    ASSERT_EQ(schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &error), 0) << error.GetTextOrEmpty();
    DovecotOptions options;
    options.pop3 = true;
    ASSERT_TRUE(server.Start(options)) << server.Failure();
    index.SetPath(folder.Join("index.db").c_str());
    recv.SetNameAndFolder("Recv Store", folder.Join("recv").c_str(), 0, -1);
    in.SetNameAndFolder("In Store", folder.Join("in").c_str(), 0, -1);
    manager = std::make_unique<CPOP3Manager>();
    manager->SetContext(nullptr, &recv, &in, nullptr);
  }
  // The manager goes first, while the TLS layer is still running and the stores it points to still
  // exist.
  void TearDown() override {
    manager.reset();
    StopTLSLayer();
  }

  // The account's password holds quotes: it is set as the settings would decrypt it.
  void Configure(const std::string& settings) {
    config = std::make_unique<CConfig>();
    config->SetText(("[POP3Reader]\nconnections=2\n" + settings).c_str());
    // The 1 is no count of accounts: the same result is expected when the settings hold two
    // accounts or leave none usable.
    ASSERT_EQ(manager->Configure(*config, schema.root.get()), 1);
    for (const auto& account : manager->accounts) {
      // Keeps the mechanisms chosen by Configure and replaces only the credentials. This has to
      // happen before the first Poll, or a login could start with other ones.
      account->login.Set(account->login.mechanisms, server.User(), server.Password(), 0, nullptr);
    }
  }

  // Steps both clients as the main loop does until done() or 30 s.
  bool RunUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    CSocketSet set;
    // The condition is tested before any socket work, so one that already holds returns true
    // without a single Poll. Callers must make it false first if they want a new check to run.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      set.Clear();
      manager->GetPOP3Client().AddSockets(set);
      manager->GetIMAPClient().AddSockets(set);
      set.Select(10);
      manager->GetPOP3Client().Poll(&set);
      manager->GetIMAPClient().Poll(&set);
    }
    return true;
  }

  std::vector<std::string> InTexts() {
    std::vector<std::string> texts;
    for (const std::string& name : StoreFolderFiles(folder.Join("in"))) {
      // The size test keeps the subtraction from wrapping on short names, and a file called just
      // ".qzml" is not counted.
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".qzml") == 0) texts.push_back(name);
    }
    return texts;
  }

  // An account with lastCheck 0 is still due, so it counts as unfinished even when no job is
  // running. With no accounts at all this is true.
  bool Idle() {
    for (const auto& account : manager->accounts) {
      if (account->IsBusy() || account->lastCheck == 0) return false;
    }
    return true;
  }

  int MessageCount(const char* mailbox = "INBOX") {
    const std::string listed = server.Doveadm(std::string("search -u alice mailbox ") + mailbox + " all");
    int count = 0;
    // The search prints one line per matching message, so the newlines are the count; empty output
    // gives 0.
    for (char c : listed) count += c == '\n';
    return count;
  }

  // Builds the settings of one account, each key prefixed by its index, such as "account0_port=".
  // The text ends in a newline so that a caller can append further settings.
  std::string Account(int index, const std::string& address, const std::string& protocol, int port,
                      const std::string& action) {
    const std::string n = "account" + std::to_string(index) + "_";
    return n + "enable=yes\n" + n + "email=" + address + "\n" + n + "name=alice\n" + n + "server=127.0.0.1\n" + n +
           "port=" + std::to_string(port) + "\n" + n + "prot=" + protocol + "\n" + n + "action=" + action + "\n" + n +
           "allowplainlogin=yes\n" + n + "schedule=0\n";
  }

  DovecotServer server;
  ScopedTestFolder folder;
  // Relative paths used during a test resolve inside the temporary folder. Declared after it, so
  // this is destroyed before the folder is.
  ScopedCurrentFolder inFolder{folder.Path()};
  CXMLDocument schema;
  // Must stay above the two stores, which are built with its address.
  CEmailStoreIndex index;
  CEmailStore recv{"", 0, &index};
  CEmailStore in{"", 0, &index};
  std::unique_ptr<CConfig> config;
  std::unique_ptr<CPOP3Manager> manager;
};

TEST_F(POP3ManagerDovecotTest, Pop3AndImapAccountsDownloadIntoTheInStore) {
  for (int number = 1; number <= 3; number++) {
    // The body starts with two dots on purpose: POP3 sends "..dotted" as "...dotted", and exactly
    // one dot must come off again.
    server.Save("INBOX", "From: a@far.test\r\nTo: alice@far.test\r\nSubject: pop " + std::to_string(number) +
                             "\r\n\r\n..dotted line " + std::to_string(number) + "\r\n");
  }
  Configure(Account(0, "pop@site.test", "POP3", server.Pop3Port(), "Delete"));
  // Three files alone are not enough: POP3 deletions take effect when the session ends, so the
  // count on the server is only settled once the account is idle.
  ASSERT_TRUE(RunUntil([&] { return InTexts().size() == 3 && Idle(); })) << InTexts().size();
  EXPECT_EQ(MessageCount(), 0);  // deleted on the server once stored

  CEmailStore reader("", 0, &index);
  reader.SetNameAndFolder("In Store", folder.Join("in").c_str(), 0, -1);
  int seen = 0;
  for (auto email = reader.GetFirstEmail(); email != nullptr; email = reader.GetNextEmail()) {
    seen++;
    ASSERT_EQ(email->GetRecipientCount(), 1);
    EXPECT_STREQ(email->GetRecipient(0), "pop@site.test");
    EXPECT_STREQ(email->GetSenderAddress(), "a@far.test");
    EXPECT_STREQ(email->GetProperty("src"), "pop3");
    CStr text;
    ASSERT_EQ(reader.ReadEmailText(email->GetId(), text, 1000000), 0);
    // Byte-stuffing undone: the body line keeps its two dots, as Dovecot stores it.
    EXPECT_NE(std::string(text.GetTextOrEmpty()).find("\r\n\r\n..dotted line"), std::string::npos)
        << text.GetTextOrEmpty();
  }
  EXPECT_EQ(seen, 3);

  // IMAP, kept on the server: downloaded once, not again at the next checks.
  for (int number = 1; number <= 2; number++) {
    server.Save("INBOX", "From: b@far.test\r\nSubject: imap " + std::to_string(number) + "\r\n\r\nbody\r\n");
  }
  Configure(Account(0, "imap@site.test", "IMAP", server.Port(), "Keep"));
  // The three POP3 messages are still in the store, so two more make five.
  ASSERT_TRUE(RunUntil([&] { return InTexts().size() == 5 && Idle(); })) << InTexts().size();
  EXPECT_EQ(MessageCount(), 2);
  for (int check = 0; check < 2; check++) {
    // Makes the account due again and Idle false, so the wait below really runs another check
    // instead of returning at once.
    manager->FindAccount("imap@site.test")->lastCheck = 0;
    ASSERT_TRUE(RunUntil([&] { return Idle(); }));
  }
  EXPECT_EQ(InTexts().size(), 5u);
}

TEST_F(POP3ManagerDovecotTest, AWrongPasswordIsReportedAndNothingIsFetched) {
  server.Save("INBOX", "Subject: x\r\n\r\nbody\r\n");
  // The erroradmin setting is needed because alertSent stays false when no alerts are asked for.
  Configure(Account(0, "pop@site.test", "POP3", server.Pop3Port(), "Delete") + "erroradmin=yes\n");
  // Comes after Configure, which has just set the right password.
  manager->accounts[0]->login.Set(0, server.User(), "wrong", 0, nullptr);
  ASSERT_TRUE(RunUntil([&] { return manager->accounts[0]->alertSent && Idle(); }));
  EXPECT_TRUE(InTexts().empty());
  // The account's action is Delete, yet the message stays because the login never succeeded.
  EXPECT_EQ(MessageCount(), 1);
}

TEST_F(POP3ManagerDovecotTest, ImapFoldersListsTheMailboxFolders) {
  server.Doveadm("mailbox create -u " + std::string(server.User()) + " Archive");
  server.Doveadm("mailbox create -u " + std::string(server.User()) + " Projects/2024");
  CStr reply;
  // Needs no configured account and no RunUntil: the reply is complete when the call returns.
  manager->ListImapFolders(server.User(), server.Password(), server.Address().c_str(), server.Port(), false, reply);
  std::string text = reply.GetTextOrEmpty();
  for (const char* name : {"INBOX\r\n", "Archive\r\n", "Projects/2024\r\n"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name << " in " << text;
  }
  // A wrong password lists nothing, and so does a port where no one answers.
  reply.Empty();
  manager->ListImapFolders(server.User(), "wrong", server.Address().c_str(), server.Port(), false, reply);
  EXPECT_EQ(reply.GetLength(), 0);
}

}  // namespace
