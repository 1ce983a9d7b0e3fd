// Tests of the SMTP relay component against the shipped settings schema and real e-mail
// stores: its settings and their defaults, the DNS servers it hands the resolver, its
// route tables and sender route file, and the hand-out of work to a connection (a test
// double): due retries back to Queue, looping e-mails taken off the road, Queue to Out.
#include "mailserver/smtp/smtp_sender.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "mailserver/smtp/smtp_sender_connection.h"
#include "shared/app/config/config.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

class FakeConnection : public CSMTPSenderConnection {
 public:
  bool HasEmail() const override { return email != nullptr; }
  void SetEmail(std::unique_ptr<CEmail> taken, bool addReceived) override {
    email = std::move(taken);
    receivedAsked = addReceived;
  }
  int32_t IsConnected() const override { return connected ? 1 : 0; }
  void SetState(int32_t newState) override { state = newState; }
  void RestartTimer() override { timerRestarts++; }

  std::unique_ptr<CEmail> email;
  bool receivedAsked = false;
  bool connected = false;
  int32_t state = -1;
  int32_t timerRestarts = 0;
};

class SMTPSenderTest : public EmailStoreTestBase {
 protected:
  void SetUp() override {
    EmailStoreTestBase::SetUp();
    CStr error;
    ASSERT_EQ(schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &error), 0) << error.GetTextOrEmpty();
  }
  void TearDown() override {
    DNSDeleteResolver();
    EmailStoreTestBase::TearDown();
  }

  void Configure(const std::string& settings) {
    CConfig config;
    config.SetText(settings.c_str());
    ASSERT_EQ(sender.Configure(config, schema.root.get(), nullptr), 1);
  }

  // A queued e-mail with that many Received lines, added to the store.
  void AddEmail(CEmailStore& store, const char* id, int32_t hops, int64_t lastRetry, const char* resent = nullptr) {
    CQueuedEmail email;
    email.SetId(id);
    email.SetSender("ann@example.org");
    email.AddRecipient("bob@example.net");
    std::string message;
    for (int32_t i = 0; i < hops; ++i) message += "Received: from a.example by mail.example.org\r\n";
    message += "From: ann@example.org\r\nSubject: hi\r\n\r\nBody\r\n";
    AttachTestMessage(email, message);
    email.SetLastRetry(lastRetry);
    if (resent != nullptr) email.SetProperty("resent", resent);
    ASSERT_EQ(store.AddEmail(&email), 0);
  }

  static std::set<std::string> Ids(CEmailStore& store) {
    std::set<std::string> ids;
    for (auto email = store.GetFirstEmail(); email; email = store.GetNextEmail()) ids.insert(email->GetId());
    return ids;
  }

  // The test folder stands in for the program folder as the current folder: what the
  // sender writes where it runs (the SASL folder, the resolver's roots file) goes there.
  ScopedCurrentFolder inRoot{root.Path()};
  CXMLDocument schema;
  CSMTPSender sender;
};

TEST_F(SMTPSenderTest, SettingsAndTheirShippedDefaults) {
  Configure("");
  EXPECT_EQ(sender.GetTlsPolicy(), 1);  // STARTTLS whenever the server offers it
  EXPECT_EQ(sender.GetAddReceived(), 1);
  EXPECT_EQ(sender.GetScanFixOutbound(), 0);
  EXPECT_EQ(sender.GetMaxRetryAction(), 2 | 4);  // report to the sender, keep in Error
  EXPECT_EQ(sender.GetMaxHops(), 100);
  EXPECT_EQ(sender.GetRetryPeriod(), 3600);
  EXPECT_EQ(sender.GetMxFailRetry(), 1);
  EXPECT_STREQ(sender.GetSaslClient().service.GetTextOrEmpty(), "smtp");

  Configure(
      "[SMTPSender]\nhost=server_notconfigured\nport=2525\ntls=Required\nmaxhops=0\nretryperiod=5\n"
      "maxretryaction=NotifyAdministrators,Forward\nauthtype=LOGIN\nauthuser=relay\nauthpass=secret\n"
      "dnsserverlist=127.0.0.1:5353,127.0.0.2\nmxexplicithost=127.0.0.1\n"
      "[Administrator]\nemailaddresslist=root@example.org, admin@example.org\n");
  EXPECT_STREQ(sender.GetMailServer().host.GetTextOrEmpty(), "");
  EXPECT_EQ(sender.GetMailServer().port, 2525);
  EXPECT_EQ(sender.GetTlsPolicy(), 2);
  EXPECT_EQ(sender.GetMaxHops(), 100);  // 0 leaves the limit as it was
  EXPECT_EQ(sender.GetRetryPeriod(), 300);
  EXPECT_EQ(sender.GetMaxRetryAction(), 8 | 16);
  EXPECT_EQ(sender.GetMailServerLogin().mechanisms, kSaslMechanismLogin);
  ASSERT_NE(sender.GetAdministrators(), nullptr);
  EXPECT_EQ(sender.GetAdministrators()->GetCount(), 2);
  std::shared_ptr<CDNSResolver> resolver = DNSGetResolver();
  ASSERT_NE(resolver, nullptr);
  ASSERT_NE(resolver->GetServers(), nullptr);
  ASSERT_EQ(resolver->GetServers()->GetCount(), 2);
  EXPECT_STREQ(resolver->GetServers()->GetAt(0), "127.0.0.1:5353");

  Configure("[SMTPSender]\ntls=yes\nheaderreceivedfrom=no\nscanfixoutbound=yes\n");
  EXPECT_EQ(sender.GetTlsPolicy(), 1);
  EXPECT_EQ(sender.GetAddReceived(), 0);
  EXPECT_EQ(sender.GetScanFixOutbound(), 1);
}

TEST_F(SMTPSenderTest, RouteTablesAndSenderRouteFile) {
  const std::string file = root.Join("senderroutes.txt");
  ASSERT_TRUE(WriteTestFile(file,
                            "ann@example.org,smtp.one.example,2525\r\n"
                            "*@example.com\tsmtp.two.example\t587\tuser2\tpass2\r\n"
                            "bob@example.org,smtp.three.example,25,user3,pass3,plain\r\n"
                            "broken line,only two\r\n"
                            "ANN@example.org,smtp.four.example,x\r\n"));
  Configure("[SMTPSender]\ndomainroutes=Example.NET:relay.example:2526, bad, other.test:relay2\n"
            "senderdomainbinds=example.org:192.0.2.7\nsinglercptdomains=one.test, two.test\n"
            "senderroutefile=" + file + "\n");
  EXPECT_STREQ(sender.FindDomainRoute("example.net"), "relay.example:2526");
  EXPECT_STREQ(sender.FindDomainRoute("OTHER.test"), "relay2");
  EXPECT_EQ(sender.FindDomainRoute("bad"), nullptr);
  EXPECT_STREQ(sender.FindSenderDomainBind("example.org"), "192.0.2.7");
  EXPECT_TRUE(sender.IsSingleRecipientDomain("TWO.test"));
  EXPECT_FALSE(sender.IsSingleRecipientDomain("three.test"));

  const struct {
    const char* sender;
    const char* host;
    int32_t port;
    int32_t mechanisms;
  } cases[] = {
      {"ann@example.org", "smtp.four.example", 0, 0},  // the later line of a pattern wins
      {"carol@example.com", "smtp.two.example", 587, kSaslMechanismLogin},
      {"bob@Example.org", "smtp.three.example", 25, kSaslMechanismPlain},
      {"dave@example.org", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    const CSenderRoute* route = sender.MatchSenderRoute(c.sender);
    if (c.host == nullptr) {
      EXPECT_EQ(route, nullptr) << c.sender;
      continue;
    }
    ASSERT_NE(route, nullptr) << c.sender;
    EXPECT_STREQ(route->target.host.GetTextOrEmpty(), c.host) << c.sender;
    EXPECT_EQ(route->target.port, c.port) << c.sender;
    EXPECT_EQ(route->target.ssl, 0) << c.sender;
    EXPECT_EQ(route->login.mechanisms, c.mechanisms) << c.sender;
  }

  std::filesystem::remove(file);
  Configure("[SMTPSender]\nsenderroutefile=" + file + "\n");
  EXPECT_EQ(sender.MatchSenderRoute("carol@example.com"), nullptr);
}

TEST_F(SMTPSenderTest, HandsOutQueueRetryAndStopsLoops) {
  auto queue = OpenStore("", "Queue", 0);
  auto out = OpenStore("", "Out", 0);
  auto retry = OpenStore("", "Retry", 0);
  auto error = OpenStore("", "Error", 0);
  auto sent = OpenStore("", "Sent", 0);
  sender.SetStores(queue.get(), out.get(), retry.get(), error.get(), sent.get());
  Configure("[SMTPSender]\nretryperiod=60\n");

  // Nothing to do: an unconnected connection stays idle, a connected one says QUIT.
  const TimeValue now = 2000000000;
  FakeConnection idle;
  EXPECT_EQ(sender.StartNextEmail(idle, now), 0);
  EXPECT_EQ(idle.timerRestarts, 1);
  idle.connected = true;
  EXPECT_EQ(sender.StartNextEmail(idle, now), 1);
  EXPECT_EQ(idle.state, kSMTPClientQuit);

  // Retry: never tried, and tried longer ago than the period, go back to Queue.
  AddEmail(*retry, "never", 0, 0);
  const TimeValue scan = now + 901;  // a quarter of the period after the first scan
  AddEmail(*retry, "old", 0, scan - 3601);
  AddEmail(*retry, "young", 0, scan - 3599);
  FakeConnection first;
  ASSERT_EQ(sender.StartNextEmail(first, scan), 1);
  EXPECT_EQ(Ids(*retry), std::set<std::string>{"young"});
  ASSERT_TRUE(first.HasEmail());
  EXPECT_TRUE(first.receivedAsked);
  EXPECT_EQ(first.state, kSMTPClientProcessRecipients);
  FakeConnection second;
  ASSERT_EQ(sender.StartNextEmail(second, now + 902), 1);
  EXPECT_EQ(std::set<std::string>({first.email->GetId(), second.email->GetId()}),
            std::set<std::string>({"never", "old"}));
  EXPECT_EQ(Ids(*out), std::set<std::string>({"never", "old"}));
  EXPECT_TRUE(Ids(*queue).empty());

  // Loops: 99 hops go on, 100 are put into the Error store, a resent e-mail goes on.
  const struct {
    const char* id;
    int32_t hops;
    const char* resent;
    bool handed;
  } cases[] = {{"h99", 99, nullptr, true}, {"h100", 100, nullptr, false}, {"r150", 150, "1", true}};
  for (const auto& c : cases) {
    AddEmail(*queue, c.id, c.hops, 0, c.resent);
    FakeConnection connection;
    sender.StartNextEmail(connection, now + 903);
    EXPECT_EQ(connection.HasEmail(), c.handed) << c.id;
    if (c.handed) {
      EXPECT_STREQ(connection.email->GetId(), c.id);
    }
  }
  EXPECT_EQ(Ids(*error), std::set<std::string>{"h100"});
  std::unique_ptr<CEmail> looped = error->FindEmail("h100");
  ASSERT_NE(looped, nullptr);
  EXPECT_STREQ(looped->GetProperty("error"), "more than 100 hops during delivery. Suspected looping.");
  EXPECT_TRUE(Ids(*queue).empty());

  // A cycle whose Queue store had nothing does not read it again for its other idle
  // connections: the e-mail waits for the next cycle.
  AddEmail(*queue, "next", 0, 0);
  FakeConnection later;
  EXPECT_EQ(sender.StartNextEmail(later, now + 903, false), 0);
  EXPECT_EQ(Ids(*queue), std::set<std::string>{"next"});
  EXPECT_EQ(sender.StartNextEmail(later, now + 903), 1);
  EXPECT_TRUE(Ids(*queue).empty());

  // Without storeerrors the looping e-mail is deleted.
  Configure("[SMTPSender]\nstoreerrors=no\n");
  AddEmail(*queue, "h101", 101, 0);
  FakeConnection connection;
  EXPECT_EQ(sender.StartNextEmail(connection, now + 904), 0);
  EXPECT_TRUE(Ids(*queue).empty());
  EXPECT_EQ(Ids(*error), std::set<std::string>{"h100"});
}

}  // namespace
