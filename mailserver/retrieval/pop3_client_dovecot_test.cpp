// The POP3 client against a real Dovecot: messages kept, deleted and expired, lines that
// need byte-stuffing, the records compared with doveadm, the UID cache across checks,
// APOP, implicit TLS with the test authority (refused unverified), and STLS before the
// password goes out.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mailserver/retrieval/email_prot_client_manager.h"
#include "mailserver/retrieval/eml_uid_cache.h"
#include "mailserver/retrieval/pop3_client.h"
#include "mailserver/retrieval/pop3_connection.h"
#include "mailserver/retrieval/testing/dovecot_server.h"
#include "mailserver/retrieval/testing/run_client.h"
#include "shared/base/streams/byte_stream.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/net/tls/tls_provider.h"

namespace {

// Runs the real client and connection against a live Dovecot and records what reaches the manager.
// Pop3Manager stands where the account manager would: it keeps delivered texts and job errors in
// vectors and answers UID questions from one cache. The fixture starts the server, builds a job,
// queues it and runs the client until RunClient returns. Because the cache belongs to the fixture,
// a second job in the same test sees what the first one fetched, and the keep and expire tests
// rest on that.
class Pop3Manager : public CEmailProtClientManager {
 public:
  int32_t DeliverMessage(const char*, const char*, const char*, CEmlUIDMsg* entry, std::unique_ptr<CEmail>& email,
                         const char*, const char*) override {
    // The stream is rewound before reading, since the connection has just written the message to
    // it. The explicit length below keeps bytes after a NUL in the comparison.
    CStr raw;
    if (CByteStream* stream = email->GetStream()) {
      stream->Rewind();
      stream->ReadAll(raw);
    }
    deliveries.push_back({entry != nullptr && entry->GetUid() != nullptr ? entry->GetUid() : "",
                          std::string(raw.GetTextOrEmpty(), static_cast<size_t>(raw.GetLength()))});
    // OnMessageEnd takes 0 as delivered and goes on to the next operation; another result would
    // make it take the failure step instead.
    return 0;
  }
  CEmlUIDCache* GetUidCache(const char*, const char*, const char*) override { return &cache; }
  int32_t ReconcileUidList(const char*, const char*, const char*, TimeValue now, CEmlUIDList* jobList, bool expire,
                           CEmlUIDList* outList) override {
    return cache.Reconcile(now, jobList, expire, outList);
  }
  void ReportJobError(const char*, const char*, CEmlJob* job) override {
    // Stored as code, blank, text, so a failing assertion can print the first entry as it is.
    errors.push_back(std::to_string(job->error) + " " + job->errorText.GetTextOrEmpty());
  }
  void MarkAccountChecked(const char*, const char*, CEmlJob*) override { ++checked; }

  CEmlUIDCache cache;
  std::vector<std::pair<std::string, std::string>> deliveries;
  std::vector<std::string> errors;
  int checked = 0;
};

class Pop3DovecotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(StartTLSLayer(), 0);
    // The UID file lies in the test's own folder, so no test starts with UIDs left by another.
    manager.cache.SetPaths(folder.Join("alice@127.0.0.1.uid").c_str());
  }
  void TearDown() override {
    // Takes back the authority that the TLS test installs, while the layer is still running.
    GetTLSProvider()->SetTrustAnchors(nullptr, nullptr);
    StopTLSLayer();
  }

  void StartServer(bool tls = false) {
    DovecotOptions options;
    options.pop3 = true;
    options.tls = tls;
    ASSERT_TRUE(server.Start(options)) << server.Failure();
  }

  // Builds a job with message operations followed by closing ones; the order matters because the
  // connection runs them in sequence. The caller gets a plain pointer and may change the login
  // before Run hands the job to the client.
  CPOP3Job* NewJob(int32_t action, bool tls = false) {
    auto* job = new CPOP3Job(&manager, "alice@test", nullptr);
    job->endpoint.Set(server.Address().c_str(), tls ? server.Pop3TlsPort() : server.Pop3Port(), tls ? 1 : 0);
    job->login.Set(0, server.User(), server.Password(), 0, nullptr);
    // Without TLS, OnUser refuses USER/PASS unless this is set, so the plain tests need it.
    job->allowPlainLogin = 1;
    job->AddMessageOps(action);
    job->AddClosingOps();
    return job;
  }

  bool Run(CPOP3Job* job, int seconds = 30) {
    // QueueJob wants the address of a base-class pointer, hence the local copy.
    CEmlJob* queued = job;
    client.QueueJob(&queued);
    return RunClient(client, seconds * 1000);
  }

  // The message texts in the mailbox, as doveadm gives them (LF line ends).
  std::vector<std::string> MailboxTexts() {
    std::vector<std::string> texts;
    const std::string uids = server.Doveadm("-f flow fetch -u alice uid mailbox INBOX all");
    size_t start = 0;
    // For "uid=12" the search stops at "uid=", skips 4 characters and takes the digits "12". If
    // the digits end the output, substr cuts the overlong count to what is left.
    while ((start = uids.find("uid=", start)) != std::string::npos) {
      start += 4;
      const std::string uid = uids.substr(start, uids.find_first_not_of("0123456789", start) - start);
      std::string text = server.Doveadm("fetch -u alice text mailbox INBOX uid " + uid);
      // Drops the 6 characters of the field heading, so that only the message itself is compared.
      if (text.rfind("text:\n", 0) == 0) text.erase(0, 6);
      texts.push_back(text);
    }
    return texts;
  }
  static std::string WithoutCr(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c != '\r') out += c;
    }
    return out;
  }
  static std::string Message(int number) {
    return "From: a@example.test\r\nSubject: message " + std::to_string(number) + "\r\n\r\nbody " +
           std::to_string(number) + "\r\n";
  }
  int MessageCount() {
    const std::string listed = server.Doveadm("search -u alice mailbox INBOX all");
    int count = 0;
    // Counts line ends, since doveadm prints one line per message found; an empty mailbox gives 0.
    for (char c : listed) count += c == '\n';
    return count;
  }

  DovecotServer server;
  ScopedTestFolder folder;
  Pop3Manager manager;
  // Declared after the manager it points to, so it is destroyed first.
  CPOP3Client client{&manager, nullptr};
};

TEST_F(Pop3DovecotTest, KeepFetchesEachMessageOnceAsStored) {
  StartServer();
  server.Save("INBOX", Message(1));
  // Lines that travel byte-stuffed, and one large message that crosses many reads.
  server.Save("INBOX", "Subject: dots\r\n\r\n.\r\n..\r\n.leading dot\r\nlast.\r\n");
  std::string big = "Subject: big\r\n\r\n";
  while (big.size() < 400000) big += ".0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n";
  // Each body line starts with a dot, so stuffing has to be undone thousands of times, also where
  // a read ends beside a dot.
  server.Save("INBOX", big);
  manager.cache.Configure(1, 1, 0);
  ASSERT_TRUE(Run(NewJob(kActionKeep)));
  EXPECT_TRUE(manager.errors.empty()) << manager.errors[0];
  const std::vector<std::string> stored = MailboxTexts();
  ASSERT_EQ(manager.deliveries.size(), stored.size());
  for (size_t index = 0; index < stored.size(); ++index) {
    // Compared by position, so the order of delivery is checked too. CRs are dropped on the
    // delivered side because doveadm gives bare LFs.
    EXPECT_EQ(WithoutCr(manager.deliveries[index].second), stored[index]) << index;
  }
  EXPECT_EQ(MessageCount(), 3);

  server.Save("INBOX", Message(4));
  manager.deliveries.clear();
  // A new job with the same cache: the three messages already seen must be passed over and the
  // fourth alone delivered.
  ASSERT_TRUE(Run(NewJob(kActionKeep)));
  ASSERT_EQ(manager.deliveries.size(), 1u);
  EXPECT_NE(manager.deliveries[0].second.find("message 4"), std::string::npos);
}

TEST_F(Pop3DovecotTest, DeleteAndExpireRemoveWhatWasStored) {
  StartServer();
  for (int number = 1; number <= 3; ++number) server.Save("INBOX", Message(number));
  manager.cache.Configure(1, 1, 0);
  ASSERT_TRUE(Run(NewJob(kActionDelete)));
  EXPECT_TRUE(manager.errors.empty()) << manager.errors[0];
  EXPECT_EQ(manager.deliveries.size(), 3u);
  EXPECT_EQ(MessageCount(), 0);

  // Expire: fetched and kept first, deleted at the next check once older than the
  // expiry (no age here).
  for (int number = 4; number <= 5; ++number) server.Save("INBOX", Message(number));
  manager.deliveries.clear();
  manager.cache.Configure(1, 1, -1);
  ASSERT_TRUE(Run(NewJob(kActionExpire)));
  EXPECT_EQ(manager.deliveries.size(), 2u);
  EXPECT_EQ(MessageCount(), 2);
  manager.deliveries.clear();
  // This second check finds both UIDs in the cache and past their age, so it fetches nothing and
  // deletes both.
  ASSERT_TRUE(Run(NewJob(kActionExpire)));
  EXPECT_TRUE(manager.deliveries.empty());
  EXPECT_EQ(MessageCount(), 0);
  EXPECT_TRUE(manager.errors.empty()) << manager.errors[0];
}

TEST_F(Pop3DovecotTest, ApopLogsIn) {
  StartServer();
  server.Save("INBOX", Message(1));
  manager.cache.Configure(1, 1, 0);
  CPOP3Job* job = NewJob(kActionKeep);
  // Replaces the login set by NewJob, whose mechanism value 0 means USER/PASS.
  job->login.Set(kPop3LoginApop, server.User(), server.Password(), 0, nullptr);
  job->allowPlainLogin = 0;  // APOP never sends the password itself
  ASSERT_TRUE(Run(job));
  EXPECT_TRUE(manager.errors.empty()) << manager.errors[0];
  EXPECT_EQ(manager.deliveries.size(), 1u);
}

TEST_F(Pop3DovecotTest, TlsIsVerifiedAndStlsComesBeforeThePassword) {
  StartServer(true);
  server.Save("INBOX", Message(1));
  manager.cache.Configure(1, 1, 0);
  // Implicit TLS with a certificate the client does not trust: refused.
  ASSERT_TRUE(Run(NewJob(kActionKeep, true)));
  // Run still succeeds, because the refused job does end; the refusal shows in the recorded
  // errors.
  EXPECT_FALSE(manager.errors.empty());
  EXPECT_TRUE(manager.deliveries.empty());

  ASSERT_EQ(GetTLSProvider()->SetTrustAnchors(GetTestPki().caCertificate.c_str(), nullptr), 0);
  manager.errors.clear();
  ASSERT_TRUE(Run(NewJob(kActionKeep, true)));
  EXPECT_TRUE(manager.errors.empty()) << manager.errors[0];
  // Message 1 was not delivered in the refused attempt, so it is still new here.
  EXPECT_EQ(manager.deliveries.size(), 1u);

  // The plain port with STLS, and no consent to plain-text passwords.
  server.Save("INBOX", Message(2));
  manager.deliveries.clear();
  CPOP3Job* job = NewJob(kActionKeep);
  job->allowPlainLogin = 0;
  ASSERT_TRUE(Run(job));
  EXPECT_TRUE(manager.errors.empty()) << manager.errors[0];
  // One delivery: message 1 is in the cache by now, and message 2 arrives over STLS.
  EXPECT_EQ(manager.deliveries.size(), 1u);
  const std::string log = server.Log();
  // Searched from the end, because the implicit TLS run above has left a login line of its own.
  // TLS must then appear in or after the last one.
  const size_t login = log.rfind("pop3-login: Info: Login: user=<alice>");
  ASSERT_NE(login, std::string::npos) << log;
  EXPECT_NE(log.find("TLS", login), std::string::npos) << log.substr(login);
}

}  // namespace
