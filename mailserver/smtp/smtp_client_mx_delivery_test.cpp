// Delivery through MX records end to end: the sender's multiplexer is stepped as the main
// loop steps it, the MX hosts come from a real DNS server (dnsmasq), and the first MX host
// refuses the connection, so the recipients must reach Postfix's smtp-sink as the second
// MX host, also when the MX answer runs out while the first host is tried. MX hosts
// listen on port 25; the connections of this test move each MX address to a loopback
// port through the connection's target hook, so no privileged port is used.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mailserver/smtp/smtp_client_connection.h"
#include "mailserver/smtp/smtp_sender.h"
#include "mailserver/smtp/testing/sender_stores_fixture.h"
#include "shared/app/config/config.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/queued_email.h"
#include "shared/email/message/testing/smtp_sink.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/dns/testing/dnsmasq_server.h"
#include "shared/net/ip/testing/other_host_address.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

using Remap = std::map<std::string, int>;  // MX address -> loopback port

// The resolver's clock, moved on by the test: dnsmasq answers local names with TTL 0, so
// an answer read once has run out as soon as the clock passes its second.
std::atomic<TimeValue> resolverClockLead{0};
TimeValue LeadingClock() { return ReadSystemClock() + resolverClockLead.load(); }

class RemappedConnection : public CSMTPClientConnection {
 public:
  RemappedConnection(CSMTPClient& client, CSMTPSender& sender, const Remap& remap)
      : CSMTPClientConnection(client, sender), remap(remap) {}
  void OverrideTarget(CStr& server, int32_t& port, int32_t& mode) override {
    auto found = remap.find(server.GetTextOrEmpty());
    if (found == remap.end() || port != 25) return;
    tried.emplace_back(server.GetTextOrEmpty());
    if (ageAnswersOnFirstTry && tried.size() == 1) resolverClockLead += 2;
    server.AssignCString("127.0.0.1");
    port = found->second;
    mode = 0;
  }
  const Remap& remap;
  static inline std::vector<std::string> tried;
  static inline bool ageAnswersOnFirstTry = false;
};

class MXSender : public CSMTPSender {
 public:
  std::unique_ptr<CMultiplexerConnection> CreateConnection() override {
    return std::make_unique<RemappedConnection>(*this, *this, remap);
  }
  void OnConnectionNotify(CClientConnection* connection, int32_t code) override {
    (void)code;
    auto* smtp = dynamic_cast<CSMTPClientConnection*>(connection);
    if (smtp == nullptr || smtp->GetEmail() == nullptr) return;
    CQueuedEmail& email = *smtp->GetEmail();
    for (int32_t i = 0; i < email.GetResultCount(); ++i) {
      results[email.GetId()][email.GetResultAt(i)->GetRecipient()] = email.GetResultAt(i)->GetStatus();
    }
  }
  Remap remap;
  std::map<std::string, std::map<std::string, int32_t>> results;
};

class SMTPClientMXDeliveryTest : public SMTPSenderStoresTest<MXSender> {
 protected:
  bool RunUntilFinished(const std::string& id) {
    return RunSenderUntil([&] { return sender.results.count(id) > 0; });
  }
};

TEST_F(SMTPClientMXDeliveryTest, RefusingFirstMXHostFallsBackToTheNext) {
  ScopedTestFolder folder;
  const std::string dumps = folder.Join("dumps");
  mkdir(dumps.c_str(), 0777);
  SmtpSink sink(folder, dumps);
  ASSERT_TRUE(sink.Started()) << "smtp-sink (package postfix) did not start";
  ASSERT_TRUE(IsDnsmasqInstalled()) << "dnsmasq is needed (scripts/install-deps.sh)";
  // Addresses of other hosts: the sender never connects to one of this machine's.
  const std::string first = OtherHostAddress(1);
  const std::string second = OtherHostAddress(2);
  DnsmasqServer dns;
  ASSERT_TRUE(dns.Start({"--mx-host=fallback.example.test,mx-a.example.test,10",
                         "--mx-host=fallback.example.test,mx-b.example.test,20",
                         "--mx-host=expiring.example.test,mx-a.example.test,10",
                         "--mx-host=expiring.example.test,mx-b.example.test,20",
                         "--host-record=mx-a.example.test," + first, "--host-record=mx-b.example.test," + second,
                         "--mx-host=loops.example.test,loop1.example.test,10",
                         "--mx-host=loops.example.test,loop2.example.test,20",
                         "--host-record=loop1.example.test,127.0.0.1", "--host-record=loop2.example.test,127.0.0.2"}))
      << dns.Failure();
  // Nothing listens on the first host's port.
  sender.remap = {{first, FreeLoopbackPort()}, {second, sink.Port()}};

  CConfig config;
  const std::string settings = "[SMTPSender]\nconnections=1\ntls=Never\nheloline=EHLO client.example.test\n"
                               "maxretryaction=ErrorStore\ndnsserverlist=127.0.0.1:" +
                               std::to_string(dns.Port()) + "\n";
  config.SetText(settings.c_str());
  ASSERT_EQ(sender.Configure(config, schema.root.get(), nullptr), 1);
  resolverClockLead = 0;
  DNSGetResolver()->SetClock(LeadingClock);

  CQueuedEmail email;
  email.SetSender("ann@example.org");
  AttachTestMessage(email, "From: ann@example.org\r\nSubject: by MX\r\nMessage-ID: <mx@example.org>\r\n\r\nHi\r\n");
  // The second domain's MX answer runs out while its first host is tried: asked again,
  // it comes back in its first order, and the recipients must still go on to the host
  // they have not tried rather than to the refusing one again.
  for (const bool answerRunsOut : {false, true}) {
    const std::string domain = answerRunsOut ? "expiring.example.test" : "fallback.example.test";
    SCOPED_TRACE(domain);
    RemappedConnection::tried.clear();
    RemappedConnection::ageAnswersOnFirstTry = answerRunsOut;
    email.SetId(domain.c_str());
    email.ClearRecipients();
    email.AddRecipient(("bob@" + domain).c_str());
    email.AddRecipient(("carol@" + domain).c_str());
    ASSERT_EQ(queue->AddEmail(&email), 0);

    ASSERT_TRUE(RunUntilFinished(domain));
    EXPECT_EQ(RemappedConnection::tried, (std::vector<std::string>{first, second}));
    EXPECT_EQ(sender.results[domain]["bob@" + domain], kDeliveryDelivered);
    EXPECT_EQ(sender.results[domain]["carol@" + domain], kDeliveryDelivered);
    std::vector<std::string> received;
    if (DIR* dir = opendir(dumps.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string text = ReadTestFile(dumps + "/" + entry->d_name);
        if (text.find("@" + domain + ">") != std::string::npos) received.push_back(std::move(text));
      }
      closedir(dir);
    }
    ASSERT_EQ(received.size(), 1u) << "one transaction with both recipients";
    EXPECT_NE(received[0].find("X-Rcpt-Args: <bob@" + domain + ">"), std::string::npos) << received[0];
    EXPECT_NE(received[0].find("X-Rcpt-Args: <carol@" + domain + ">"), std::string::npos) << received[0];
  }
  RemappedConnection::ageAnswersOnFirstTry = false;

  // Both MX hosts of a domain point at this machine: neither is tried, and the e-mail is
  // finished at once (no connection to any server, not even the one used before).
  RemappedConnection::tried.clear();
  email.SetId("loops");
  email.ClearRecipients();
  email.AddRecipient("dave@loops.example.test");
  ASSERT_EQ(queue->AddEmail(&email), 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunUntilFinished("loops"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(RemappedConnection::tried.empty());
  EXPECT_EQ(sender.results["loops"]["dave@loops.example.test"], kDeliveryDeferred);
}

}  // namespace
