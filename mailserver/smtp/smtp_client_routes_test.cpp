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
#include "shared/net/ip/testing/other_host_address.h"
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

  // Steps the target selection while DNS answers are pending, and on to the next MX
  // host when one was refused, as the connection's states do.
  static int32_t SelectTarget(RouteConnection& connection) {
    int32_t state = Connection::kWaitMX;
    for (int32_t i = 0; i < 1000 && (state == Connection::kWaitMX || state == Connection::kProcessRecipients); ++i) {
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
// never to this machine (loopback, "this host" 0.0.0.0/8, which a connect takes to the
// local host, or an address of its interfaces), and never to an IPv6 host, which no
// connection can reach.
TEST_F(SMTPClientRoutesTest, AnAddressLiteralNamesItsHost) {
  const std::string other = OtherHostAddress(3);
  struct Case {
    std::string recipient;
    std::string address;  // the address connected to
    std::string error;    // else the recipient's -3 text
  };
  std::vector<Case> cases = {
      {"bob@[" + other + "]", other, ""},
      {"bob@[127.0.0.1]", "", "MX Lookup failed: address literal [127.0.0.1] points to localhost"},
      {"bob@[0.0.0.0]", "", "MX Lookup failed: address literal [0.0.0.0] points to this machine"},
      {"bob@[0.0.0.25]", "", "MX Lookup failed: address literal [0.0.0.25] points to this machine"},
      {"bob@[IPv6:2001:db8::1]", "", "MX Lookup failed: address literal [IPv6:2001:db8::1] names no IPv4 host"},
  };
  const std::string own = OwnInterfaceAddress();
  if (!own.empty()) {
    cases.push_back(
        {"bob@[" + own + "]", "", "MX Lookup failed: address literal [" + own + "] points to this machine"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipient);
    auto connection = Route(MakeEmail("ann@example.org", {c.recipient.c_str()}));
    EXPECT_EQ(connection->SelectNextTarget(Connection::kConnect),
              !c.address.empty() ? Connection::kConnect : Connection::kFinished);
    if (!c.address.empty()) {
      EXPECT_EQ(connection->GetEndpoint().host.GetTextOrEmpty(), c.address);
      EXPECT_EQ(connection->GetEndpoint().port, 25);
      continue;
    }
    EXPECT_EQ(connection->GetCurrentDelivery(), nullptr);
    const CSmtpRcptStatus* result = connection->GetEmail()->FindResult(c.recipient.c_str());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetStatus(), kDeliveryDeferred);
    EXPECT_EQ(result->GetError(), c.error);
  }
}

class SMTPClientMXTest : public SMTPClientRoutesTest {
 protected:
  void SetUp() override {
    SMTPClientRoutesTest::SetUp();
    ASSERT_TRUE(IsDnsmasqInstalled()) << "dnsmasq is needed (scripts/install-deps.sh)";
    std::vector<std::string> records = {
        "--local-ttl=3600", "--mx-host=two.example.test,mx1.example.test,10",
        "--mx-host=two.example.test,mx2.example.test,20", "--mx-host=one.example.test,mx1.example.test,10",
        "--mx-host=loop.example.test,loophost.example.test,10", "--host-record=mx1.example.test," + Other(1),
        "--host-record=mx2.example.test," + Other(2), "--host-record=nomx.example.test," + Other(9),
        "--host-record=loophost.example.test,127.0.0.1", "--mx-host=multi.example.test,multi-mx.example.test,10",
        "--host-record=multi-mx.example.test," + Other(5), "--host-record=multi-mx.example.test," + Other(6),
        "--host-record=multi-mx.example.test," + Other(7),
        // Hosts that lead back to this machine by other roads than 127.
        "--mx-host=zero.example.test,zerohost.example.test,10", "--host-record=zerohost.example.test,0.0.0.0",
        "--mx-host=dotted.example.test,0.1.2.3,10", "--mx-host=dotted.example.test,mx1.example.test,20",
        "--mx-host=mixed.example.test,mixed-mx.example.test,10", "--host-record=mixed-mx.example.test,127.0.0.1",
        "--host-record=mixed-mx.example.test,0.0.0.0", "--host-record=mixed-mx.example.test," + Other(8)};
    if (!own.empty()) {
      records.push_back("--mx-host=own.example.test,ownhost.example.test,10");
      records.push_back("--host-record=ownhost.example.test," + own);
    }
    ASSERT_TRUE(dns.Start(records)) << dns.Failure();
    Configure("[SMTPSender]\ndnsserverlist=127.0.0.1:" + std::to_string(dns.Port()) + "\n");
  }
  static std::string Other(int host) { return OtherHostAddress(host); }

  const std::string own = OwnInterfaceAddress();
  DnsmasqServer dns;
};

TEST_F(SMTPClientMXTest, MXHostsAreResolvedAndTheNextOneTakesOverAfterAFailure) {
  auto connection = Route(MakeEmail("ann@example.org", {"bob@two.example.test", "carol@two.example.test"}));
  ASSERT_EQ(SelectTarget(*connection), Connection::kConnect);
  CDelivery* first = connection->GetCurrentDelivery();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->endpoint.host.GetTextOrEmpty(), "mx1.example.test");
  EXPECT_EQ(first->resolvedAddress.GetTextOrEmpty(), Other(1));
  EXPECT_EQ(first->mxAttempts, 2);
  EXPECT_EQ(connection->GetEndpoint().host.GetTextOrEmpty(), Other(1));
  EXPECT_EQ(connection->GetEndpoint().port, 25);
  EXPECT_EQ(connection->GetEndpoint().allowUnverifiedPeer, 1);

  // The first host refuses: both recipients go on to the other host.
  EXPECT_EQ(connection->DeferRecipients(*first, *connection->GetEmail(), first->recipients, "refused"), 1);
  first->nextRecipient = first->recipients.GetCount();
  EXPECT_EQ(connection->GetEmail()->GetResultCount(), 0);
  ASSERT_EQ(SelectTarget(*connection), Connection::kConnect);
  CDelivery* second = connection->GetCurrentDelivery();
  EXPECT_EQ(second->resolvedAddress.GetTextOrEmpty(), Other(2));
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
  struct Case {
    std::string recipient;
    int32_t state;        // what the target selection ends in
    std::string address;  // the address connected to
    std::string error;    // else the recipient's -3 text
  };
  std::vector<Case> cases = {
      // No MX records: the domain itself is the host (RFC 974).
      {"bob@nomx.example.test", Connection::kConnect, Other(9), ""},
      // Never to ourselves by MX; and with nothing left the e-mail is finished rather than
      // sent to whatever server the connection had before.
      {"bob@loop.example.test", Connection::kFinished, "",
       "MX Lookup failed: A record for host loophost.example.test points to localhost"},
      {"bob@zero.example.test", Connection::kFinished, "",
       "MX Lookup failed: A record for host zerohost.example.test points to this machine"},
      {"bob@nothere.example.test", Connection::kFinished, "",
       "MX Lookup failed: no A record for host nothere.example.test"},
  };
  if (!own.empty()) {
    cases.push_back({"bob@own.example.test", Connection::kFinished, "",
                     "MX Lookup failed: A record for host ownhost.example.test points to this machine"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipient);
    auto connection = Route(MakeEmail("ann@example.org", {c.recipient.c_str()}));
    connection->GetEndpoint().Set("previous.example.test", 25, 0);
    EXPECT_EQ(SelectTarget(*connection), c.state);
    if (!c.address.empty()) {
      EXPECT_EQ(connection->GetEndpoint().host.GetTextOrEmpty(), c.address);
      EXPECT_STREQ(connection->GetCurrentDelivery()->endpoint.host.GetTextOrEmpty(), "nomx.example.test");
      EXPECT_TRUE(Logged("MX Lookup failed for domain nomx.example.test (Failure), so attempting to send to domain "
                         "as host, as per RFC974"))
          << sender.log->Joined();
      EXPECT_TRUE(Logged("Sending email <route-test> to (mx) nomx.example.test:25 for recipient(s): "
                         "bob@nomx.example.test"))
          << sender.log->Joined();
      continue;
    }
    const CSmtpRcptStatus* result = connection->GetEmail()->FindResult(c.recipient.c_str());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetStatus(), kDeliveryDeferred);
    EXPECT_EQ(result->GetError(), c.error);
    EXPECT_EQ(connection->GetCurrentDelivery(), nullptr);
  }

  // A host with three addresses: one of them, at random.
  std::set<std::string> chosen;
  for (int32_t i = 0; i < 40 && chosen.size() < 2; ++i) {
    auto connection = Route(MakeEmail("ann@example.org", {"bob@multi.example.test"}));
    ASSERT_EQ(SelectTarget(*connection), Connection::kConnect);
    chosen.insert(connection->GetEndpoint().host.GetTextOrEmpty());
  }
  EXPECT_EQ(chosen.size(), 2u);
  const std::set<std::string> three = {Other(5), Other(6), Other(7)};
  for (const std::string& address : chosen) EXPECT_EQ(three.count(address), 1u) << address;

  // Of a host whose addresses lead here and elsewhere, only the other host is taken.
  for (int32_t i = 0; i < 10; ++i) {
    auto connection = Route(MakeEmail("ann@example.org", {"bob@mixed.example.test"}));
    ASSERT_EQ(SelectTarget(*connection), Connection::kConnect);
    EXPECT_EQ(connection->GetEndpoint().host.GetTextOrEmpty(), Other(8));
  }

  // An MX host written as an address that leads here is refused, and the next MX host
  // takes the recipient.
  auto dotted = Route(MakeEmail("ann@example.org", {"bob@dotted.example.test"}));
  ASSERT_EQ(SelectTarget(*dotted), Connection::kConnect);
  EXPECT_EQ(dotted->GetEndpoint().host.GetTextOrEmpty(), Other(1));
  EXPECT_EQ(dotted->GetEmail()->FindResult("bob@dotted.example.test"), nullptr);
  EXPECT_NE(sender.log->Joined().find("MX Lookup failed: MX host 0.1.2.3 of domain dotted.example.test points to "
                                      "this machine"),
            std::string::npos)
      << sender.log->Joined();
}

}  // namespace
