// Tests of the route choice of an outbound e-mail on a connection that is never connected:
// the precedence of the routes per recipient, which recipients share a target, and the
// MX lookups against a real DNS server (dnsmasq): the fall-back to the domain as host,
// refused loopback answers, and the hand-over to the next MX host after a failure.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/smtp/smtp_client_connection.h"
#include "mailserver/smtp/smtp_sender.h"
#include "shared/app/config/config.h"
#include "shared/app/config/testing/capturing_log.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/dns/testing/dnsmasq_server.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

using Connection = CSMTPClientConnection;

// A connection that is handed its e-mail directly, without the sender's hand-out.
class RouteConnection : public CSMTPClientConnection {
 public:
  using CSMTPClientConnection::CSMTPClientConnection;
  void Give(std::unique_ptr<CQueuedEmail> queued) { email = std::move(queued); }
};

std::unique_ptr<CQueuedEmail> MakeEmail(const char* sender, const std::vector<const char*>& recipients) {
  auto email = std::make_unique<CQueuedEmail>();
  email->SetId("route-test");
  email->SetSender(sender);
  for (const char* recipient : recipients) email->AddRecipient(recipient);
  return email;
}

std::vector<std::string> Recipients(const CDelivery& delivery) {
  std::vector<std::string> list;
  for (int32_t i = 0; i < delivery.recipients.GetCount(); ++i) list.emplace_back(delivery.recipients.GetAt(i));
  return list;
}

// A sender whose log keeps its lines.
class LoggedSender : public CSMTPSender {
 public:
  std::unique_ptr<CLogFile> CreateLog() override {
    auto created = std::make_unique<CCapturingFormatLog>();
    log = created.get();
    return created;
  }
  CCapturingFormatLog* log = nullptr;
};

class SMTPClientRoutesTest : public testing::Test {
 protected:
  void SetUp() override {
    CStr error;
    ASSERT_EQ(schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &error), 0) << error.GetTextOrEmpty();
    sender.ResetLog();
    ASSERT_NE(sender.log, nullptr);
  }
  bool Logged(const std::string& line) const {
    for (const std::string& written : sender.log->lines) {
      if (written == line) return true;
    }
    return false;
  }
  void TearDown() override { DNSDeleteResolver(); }

  void Configure(const std::string& settings) {
    CConfig config;
    config.SetText(settings.c_str());
    ASSERT_EQ(sender.Configure(config, schema.root.get(), nullptr), 1);
  }

  // A fresh connection holding the e-mail, its routes chosen.
  std::unique_ptr<RouteConnection> Route(std::unique_ptr<CQueuedEmail> email) {
    auto connection = std::make_unique<RouteConnection>(sender, sender);
    connection->Give(std::move(email));
    connection->ChooseRoute();
    return connection;
  }

  // Steps the target selection while DNS answers are pending.
  static int32_t SelectTarget(RouteConnection& connection) {
    int32_t state = Connection::kWaitMX;
    for (int32_t i = 0; i < 1000 && state == Connection::kWaitMX; ++i) {
      state = connection.SelectNextTarget(Connection::kConnect);
      if (state == Connection::kWaitMX) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return state;
  }

  // A folder of the test's own stands in for the program folder as the current folder:
  // what the sender writes where it runs (the SASL folder, the resolver's roots file)
  // goes there.
  ScopedTestFolder programFolder;
  ScopedCurrentFolder inProgramFolder{programFolder.Path()};
  CXMLDocument schema;
  LoggedSender sender;
};

TEST_F(SMTPClientRoutesTest, EachRecipientTakesTheFirstRouteThatApplies) {
  Configure(
      "[SMTPSender]\nhost=mail.local.test\nport=2525\n"
      "domainroutes=routed.test:route.test:2526,portless.test:portless-route.test,noserver.test::99\n"
      "usesmarthost=yes\nsmarthost=smart.test\nsmartport=587\nsmartssltls=STARTTLSRequired\n"
      "[SMTPServer]\ndomains=local.test\n");
  const struct {
    const char* recipient;
    const char* forceServer;
    const char* forcePort;
    const char* recipientRoute;  // server of a recipient route with port 2700 and mode 2
    const char* kind;            // null: the recipient fails at once with -2 and this text
    const char* host;
    int32_t port;
    int32_t mode;
  } cases[] = {
      {"bob@routed.test", nullptr, nullptr, nullptr, "domainroute", "route.test", 2526, 0},
      {"bob@portless.test", nullptr, nullptr, nullptr, "domainroute", "portless-route.test", 25, 0},
      {"bob@local.test", nullptr, nullptr, nullptr, "mailserver", "mail.local.test", 2525, 0},
      {"bob@other.test", nullptr, nullptr, nullptr, "smarthost", "smart.test", 587, 3},
      {"bob@routed.test", "forced.test", nullptr, nullptr, "forced", "forced.test", 25, 0},
      {"bob@local.test", "forced.test", "2600", nullptr, "forced", "forced.test", 2600, 0},
      {"bob@routed.test", "forced.test", "2600", "rr.test", "recipient route", "rr.test", 2700, 2},
      {"bob@other.test", nullptr, nullptr, "rr.test", "recipient route", "rr.test", 2700, 2},
      {"bob@noserver.test", nullptr, nullptr, nullptr, nullptr, "Domain route matched but no server specified", 0, 0},
      {"bob", nullptr, nullptr, nullptr, nullptr, "bad or missing domain for recipient", 0, 0},
  };
  for (const auto& c : cases) {
    auto email = MakeEmail("ann@example.org", {c.recipient});
    if (c.forceServer != nullptr) email->SetProperty("ForceServer", c.forceServer);
    if (c.forcePort != nullptr) email->SetProperty("ForcePort", c.forcePort);
    if (c.recipientRoute != nullptr) email->AddRecipientRoute(c.recipient, c.recipientRoute, 2700, 2, false);
    auto connection = Route(std::move(email));
    CDeliveryList& deliveries = *connection->GetDeliveries();
    const CSmtpRcptStatus* result = connection->GetEmail()->FindResult(c.recipient);
    if (c.kind == nullptr) {
      EXPECT_TRUE(deliveries.empty()) << c.recipient;
      ASSERT_NE(result, nullptr) << c.recipient;
      EXPECT_EQ(result->GetStatus(), kDeliveryTemporary);
      EXPECT_STREQ(result->GetError(), c.host);
      EXPECT_TRUE(Logged(std::string("Could not deliver <route-test> to recipient <") + c.recipient + "> (" + c.host +
                         "), please check your configuration"))
          << sender.log->Joined();
      EXPECT_EQ(connection->SelectNextTarget(Connection::kConnect), Connection::kFinished);
      continue;
    }
    EXPECT_EQ(result, nullptr) << c.recipient;
    ASSERT_EQ(deliveries.size(), 1u) << c.recipient;
    const CDelivery& delivery = *deliveries[0];
    EXPECT_STREQ(delivery.kind.GetTextOrEmpty(), c.kind) << c.recipient;
    EXPECT_STREQ(delivery.endpoint.host.GetTextOrEmpty(), c.host) << c.recipient;
    EXPECT_EQ(delivery.endpoint.port, c.port) << c.recipient;
    EXPECT_EQ(delivery.endpoint.ssl, c.mode) << c.recipient;

    // Taken as the target: the connection connects there; only a target that requires
    // TLS must show a certificate that verifies.
    EXPECT_EQ(connection->SelectNextTarget(Connection::kConnect), Connection::kConnect);
    EXPECT_STREQ(connection->GetEndpoint().host.GetTextOrEmpty(), c.host);
    EXPECT_EQ(connection->GetEndpoint().port, c.port);
    EXPECT_EQ(connection->GetEndpoint().allowUnverifiedPeer, c.mode == 3 ? 0 : 1) << c.recipient;
    EXPECT_EQ(connection->IsMailServerTarget(), std::string(c.kind) == "mailserver" ? 1 : 0) << c.recipient;
    EXPECT_EQ(connection->IsSmartHostTarget(), std::string(c.kind) == "smarthost" ? 1 : 0) << c.recipient;
  }

  // A sender route takes every recipient, whatever its domain.
  ScopedTestFolder folder;
  const std::string file = folder.Join("senderroutes.txt");
  ASSERT_TRUE(WriteTestFile(file, "*@example.org,sr.test,2525\r\n"));
  Configure("[SMTPSender]\nhost=mail.local.test\nsenderroutefile=" + file + "\n[SMTPServer]\ndomains=local.test\n");
  auto routed = Route(MakeEmail("ann@example.org", {"bob@local.test", "carol@other.test", "dave"}));
  ASSERT_EQ(routed->GetDeliveries()->size(), 1u);
  const CDelivery& delivery = *(*routed->GetDeliveries())[0];
  EXPECT_STREQ(delivery.kind.GetTextOrEmpty(), "*@example.org sender route");
  EXPECT_STREQ(delivery.endpoint.host.GetTextOrEmpty(), "sr.test");
  EXPECT_EQ(delivery.endpoint.port, 2525);
  EXPECT_EQ(Recipients(delivery), (std::vector<std::string>{"bob@local.test", "carol@other.test", "dave"}));
}

TEST_F(SMTPClientRoutesTest, RecipientsShareTargetsUnlessTheirDomainTakesOneAtATime) {
  const struct {
    const char* settings;
    std::vector<std::vector<std::string>> deliveries;  // the recipients of each target, in order
  } cases[] = {
      {"", {{"a@one.test", "b@one.test"}, {"c@two.test"}}},
      {"singlercptdomains=one.test\n", {{"a@one.test"}, {"b@one.test"}, {"c@two.test"}}},
      {"usesmarthost=yes\nsmarthost=smart.test\n", {{"a@one.test", "b@one.test", "c@two.test"}}},
      {"usesmarthost=yes\nsmarthost=smart.test\nsinglercptdomains=one.test\n",
       {{"a@one.test", "c@two.test"}, {"b@one.test"}}},  // one of one.test per transaction
      {"domainroutes=one.test:relay.test,two.test:relay.test:25\n", {{"a@one.test", "b@one.test", "c@two.test"}}},
  };
  for (const auto& c : cases) {
    Configure(std::string("[SMTPSender]\n") + c.settings);
    auto connection = Route(MakeEmail("ann@example.org", {"a@one.test", "b@one.test", "c@two.test"}));
    std::vector<std::vector<std::string>> found;
    for (const auto& delivery : *connection->GetDeliveries()) found.push_back(Recipients(*delivery));
    EXPECT_EQ(found, c.deliveries) << c.settings;
  }

  // A recipient of the same domain as a routed one goes to its own MX hosts, not along
  // the other's route.
  Configure("");
  auto email = MakeEmail("ann@example.org", {"a@one.test", "b@one.test"});
  email->AddRecipientRoute("a@one.test", "rr.test", 2700, 0, false);
  auto routed = Route(std::move(email));
  ASSERT_EQ(routed->GetDeliveries()->size(), 2u);
  EXPECT_STREQ((*routed->GetDeliveries())[1]->kind.GetTextOrEmpty(), "mx");
  EXPECT_EQ(Recipients(*(*routed->GetDeliveries())[1]), std::vector<std::string>{"b@one.test"});

  // A recipient without a route of its own does not follow the one before it: mail for a
  // local domain with no mail server set fails rather than going to the domain's MX hosts.
  Configure("[SMTPServer]\ndomains=local.test\n");
  auto connection = Route(MakeEmail("ann@example.org", {"a@one.test", "b@local.test", "c"}));
  ASSERT_EQ(connection->GetDeliveries()->size(), 1u);
  EXPECT_EQ(Recipients(*(*connection->GetDeliveries())[0]), std::vector<std::string>{"a@one.test"});
  const CSmtpRcptStatus* local = connection->GetEmail()->FindResult("b@local.test");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->GetStatus(), kDeliveryTemporary);
  EXPECT_STREQ(local->GetError(), "Email for mailserver, but no mailserver specified");
  const CSmtpRcptStatus* bare = connection->GetEmail()->FindResult("c");
  ASSERT_NE(bare, nullptr);
  EXPECT_STREQ(bare->GetError(), "bad or missing domain for recipient");
}

// A recipient on an address literal is sent to that address on port 25, with no lookup;
// never to this machine, and never to an IPv6 host, which no connection can reach.
TEST_F(SMTPClientRoutesTest, AnAddressLiteralNamesItsHost) {
  const struct {
    const char* recipient;
    const char* address;  // the address connected to
    const char* error;    // else the recipient's -3 text
  } cases[] = {
      {"bob@[192.0.2.3]", "192.0.2.3", nullptr},
      {"bob@[127.0.0.1]", nullptr, "MX Lookup failed: address literal [127.0.0.1] points to localhost"},
      {"bob@[IPv6:2001:db8::1]", nullptr, "MX Lookup failed: address literal [IPv6:2001:db8::1] names no IPv4 host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipient);
    auto connection = Route(MakeEmail("ann@example.org", {c.recipient}));
    EXPECT_EQ(connection->SelectNextTarget(Connection::kConnect),
              c.address != nullptr ? Connection::kConnect : Connection::kFinished);
    if (c.address != nullptr) {
      EXPECT_STREQ(connection->GetEndpoint().host.GetTextOrEmpty(), c.address);
      EXPECT_EQ(connection->GetEndpoint().port, 25);
      continue;
    }
    const CSmtpRcptStatus* result = connection->GetEmail()->FindResult(c.recipient);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetStatus(), kDeliveryDeferred);
    EXPECT_STREQ(result->GetError(), c.error);
  }
}

class SMTPClientMXTest : public SMTPClientRoutesTest {
 protected:
  void SetUp() override {
    SMTPClientRoutesTest::SetUp();
    ASSERT_TRUE(IsDnsmasqInstalled()) << "dnsmasq is needed (scripts/install-deps.sh)";
    ASSERT_TRUE(dns.Start({"--local-ttl=3600", "--mx-host=two.example.test,mx1.example.test,10",
                           "--mx-host=two.example.test,mx2.example.test,20",
                           "--mx-host=one.example.test,mx1.example.test,10",
                           "--mx-host=loop.example.test,loophost.example.test,10",
                           "--host-record=mx1.example.test,192.0.2.1", "--host-record=mx2.example.test,192.0.2.2",
                           "--host-record=nomx.example.test,192.0.2.9",
                           "--host-record=loophost.example.test,127.0.0.1",
                           "--mx-host=multi.example.test,multi-mx.example.test,10",
                           "--host-record=multi-mx.example.test,192.0.2.5",
                           "--host-record=multi-mx.example.test,192.0.2.6",
                           "--host-record=multi-mx.example.test,192.0.2.7"}))
        << dns.Failure();
    Configure("[SMTPSender]\ndnsserverlist=127.0.0.1:" + std::to_string(dns.Port()) + "\n");
  }

  DnsmasqServer dns;
};

TEST_F(SMTPClientMXTest, MXHostsAreResolvedAndTheNextOneTakesOverAfterAFailure) {
  auto connection = Route(MakeEmail("ann@example.org", {"bob@two.example.test", "carol@two.example.test"}));
  ASSERT_EQ(SelectTarget(*connection), Connection::kConnect);
  CDelivery* first = connection->GetCurrentDelivery();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->endpoint.host.GetTextOrEmpty(), "mx1.example.test");
  EXPECT_STREQ(first->resolvedAddress.GetTextOrEmpty(), "192.0.2.1");
  EXPECT_EQ(first->mxAttempts, 2);
  EXPECT_STREQ(connection->GetEndpoint().host.GetTextOrEmpty(), "192.0.2.1");
  EXPECT_EQ(connection->GetEndpoint().port, 25);
  EXPECT_EQ(connection->GetEndpoint().allowUnverifiedPeer, 1);

  // The first host refuses: both recipients go on to the other host.
  EXPECT_EQ(connection->DeferRecipients(*first, *connection->GetEmail(), first->recipients, "refused"), 1);
  first->nextRecipient = first->recipients.GetCount();
  EXPECT_EQ(connection->GetEmail()->GetResultCount(), 0);
  ASSERT_EQ(SelectTarget(*connection), Connection::kConnect);
  CDelivery* second = connection->GetCurrentDelivery();
  EXPECT_STREQ(second->resolvedAddress.GetTextOrEmpty(), "192.0.2.2");
  EXPECT_EQ(Recipients(*second), (std::vector<std::string>{"bob@two.example.test", "carol@two.example.test"}));

  // It fails too: no host is left, the recipients wait for the next attempt.
  EXPECT_EQ(connection->DeferRecipients(*second, *connection->GetEmail(), second->recipients, "refused again"), 0);
  second->nextRecipient = second->recipients.GetCount();
  const CSmtpRcptStatus* result = connection->GetEmail()->FindResult("carol@two.example.test");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetStatus(), kDeliveryDeferred);
  EXPECT_STREQ(result->GetError(), "refused again");
  EXPECT_EQ(connection->SelectNextTarget(Connection::kConnect), Connection::kFinished);
  EXPECT_FALSE(connection->GetEmail()->IsAllDelivered());

  // With one MX host the first failure is final.
  auto single = Route(MakeEmail("ann@example.org", {"dave@one.example.test"}));
  ASSERT_EQ(SelectTarget(*single), Connection::kConnect);
  CDelivery* only = single->GetCurrentDelivery();
  EXPECT_EQ(single->DeferRecipients(*only, *single->GetEmail(), only->recipients, "refused"), 0);
  EXPECT_EQ(single->GetEmail()->FindResult("dave@one.example.test")->GetStatus(), kDeliveryDeferred);
}

TEST_F(SMTPClientMXTest, LookupOutcomes) {
  const struct {
    const char* recipient;
    int32_t state;         // what the target selection ends in
    const char* address;   // the address connected to
    const char* error;     // else the recipient's -3 text
  } cases[] = {
      // No MX records: the domain itself is the host (RFC 974).
      {"bob@nomx.example.test", Connection::kConnect, "192.0.2.9", nullptr},
      // Never to ourselves by MX; and with nothing left the e-mail is finished rather than
      // sent to whatever server the connection had before.
      {"bob@loop.example.test", Connection::kFinished, nullptr,
       "MX Lookup failed: A record for host loophost.example.test points to localhost"},
      {"bob@nothere.example.test", Connection::kFinished, nullptr,
       "MX Lookup failed: no A record for host nothere.example.test"},
  };
  for (const auto& c : cases) {
    auto connection = Route(MakeEmail("ann@example.org", {c.recipient}));
    connection->GetEndpoint().Set("previous.example.test", 25, 0);
    EXPECT_EQ(SelectTarget(*connection), c.state) << c.recipient;
    if (c.address != nullptr) {
      EXPECT_STREQ(connection->GetEndpoint().host.GetTextOrEmpty(), c.address) << c.recipient;
      EXPECT_STREQ(connection->GetCurrentDelivery()->endpoint.host.GetTextOrEmpty(), "nomx.example.test");
      EXPECT_TRUE(Logged("MX Lookup failed for domain nomx.example.test (Failure), so attempting to send to domain "
                         "as host, as per RFC974"))
          << sender.log->Joined();
      EXPECT_TRUE(Logged("Sending email <route-test> to (mx) nomx.example.test:25 for recipient(s): "
                         "bob@nomx.example.test"))
          << sender.log->Joined();
      continue;
    }
    const CSmtpRcptStatus* result = connection->GetEmail()->FindResult(c.recipient);
    ASSERT_NE(result, nullptr) << c.recipient;
    EXPECT_EQ(result->GetStatus(), kDeliveryDeferred) << c.recipient;
    EXPECT_STREQ(result->GetError(), c.error) << c.recipient;
    EXPECT_EQ(connection->GetCurrentDelivery(), nullptr) << c.recipient;
  }

  // A host with three addresses: one of them, at random.
  std::set<std::string> chosen;
  for (int32_t i = 0; i < 40 && chosen.size() < 2; ++i) {
    auto connection = Route(MakeEmail("ann@example.org", {"bob@multi.example.test"}));
    ASSERT_EQ(SelectTarget(*connection), Connection::kConnect);
    chosen.insert(connection->GetEndpoint().host.GetTextOrEmpty());
  }
  EXPECT_EQ(chosen.size(), 2u);
  for (const std::string& address : chosen) EXPECT_TRUE(address >= "192.0.2.5" && address <= "192.0.2.7") << address;
}

}  // namespace
