// Tests of CMultiplexedServer with CMultiplexedClient on loopback: a server with a plain
// and a TLS port serving clients that log in; the TLS client's verification against the
// self-signed fall-back certificate; a port in use that binds later while the loop keeps
// serving; a busy pool that leaves peers in the backlog; refused peers; pausing.
#include "shared/net/multiplexer/multiplexed_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/app/config/testing/capturing_log.h"
#include "shared/net/certs/self_signed_certificate.h"
#include "shared/net/certs/testing/scoped_certificate_store.h"
#include "shared/net/multiplexer/testing/listener_fixtures.h"
#include "shared/net/tls/tls_credential.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/net/tls/tls_provider.h"
#include "shared/platform/testing/test_pki.h"

namespace {

using Answers = std::vector<std::string>;
// The answers to one complete session: login accepted, ping answered, goodbye. A refused login
// gives the single answer "535 no" instead, so comparing whole lists also shows how far a session
// got.
const Answers kGoodSession = {"235 ok", "PONG", "BYE"};

// Servers, clients and raw sockets of a test share one thread: nothing moves until RunUntil,
// RunPasses or RunPass drives the multiplexers handed to it.
class MultiplexedServerTest : public ListenerTlsTest {
 protected:
  void SetUp() override {
    // A fatal assertion only leaves the function it stands in, so a failed base set-up must be
    // checked here or the body would run on half-built fixtures.
    ASSERT_NO_FATAL_FAILURE(ListenerTlsTest::SetUp());
    // With the test authority as trust anchor, a certificate it issued verifies and a self-signed
    // one does not. The TLS tests depend on that difference.
    ASSERT_EQ(GetTLSProvider()->SetTrustAnchors(pki.caCertificate.c_str(), nullptr), 0);
    SetCertificateIdentitySource([](CCertificateIdentity* identity) {
      identity->externalIdentity.SetText("127.0.0.1");
    });
    plainPort = FreeLoopbackPort();
    sslPort = FreeLoopbackPort();
    ASSERT_NE(plainPort, 0);
    ASSERT_NE(sslPort, 0);
  }

  // Configures the server from the settings lines and starts listening on both ports.
  void ConfigureAndListen(CMultiplexedServer& server, const std::string& lines) {
    std::unique_ptr<CConfig> config = ListenerConfig("[LineServer]\n" + lines);
    // Whatever Configure prints is captured and dropped, to keep it out of the test output.
    testing::internal::CaptureStdout();
    // The ports in the settings lines win over the 25 and 465 passed here: the status XML later
    // shows plainPort and sslPort.
    server.Configure(25, 465, *config, "line", schema.Root(), &log);
    testing::internal::GetCapturedStdout();
    int32_t plainStatus = 1;
    int32_t sslStatus = 1;
    // A port switched off by the settings also reports kListenOk, so this helper serves the test
    // with "portenable=no" as well.
    EXPECT_EQ(server.StartListening(&plainStatus, &sslStatus, nullptr, nullptr), 1);
    EXPECT_EQ(plainStatus, kListenOk);
    EXPECT_EQ(sslStatus, kListenOk);
  }

  // The text ends with a line break so that a caller can append further settings, such as
  // "portenable=no", directly.
  std::string BothPorts(const std::string& certificate) {
    return "host=127.0.0.1\nport=" + std::to_string(plainPort) +
           "\nsslportenable=yes\nsslhost=127.0.0.1\nsslport=" + std::to_string(sslPort) +
           "\nsslcert=" + certificate + "\n";
  }

  static void Aim(CLoginClient& client, int port, int ssl, const char* user,
                  const char* password) {
    client.GetDefaultEndpoint().Set("127.0.0.1", port, ssl);
    client.login.Set(kSaslMechanismPlain, user, password, 0, nullptr);
  }

  // Servers receive this log by address. As a fixture member it outlives the servers, which are
  // locals of the test bodies.
  CCapturingLog log;
  int plainPort = 0;
  int sslPort = 0;
};

TEST_F(MultiplexedServerTest, PlainAndTlsPortsServeClientsThatLogIn) {
  CLoginLineServer server(4, "alice s3cret");
  ConfigureAndListen(server, BothPorts("localhost") + "logips=\"127.0.0.1\"\n");
  CLoginClient plain(2, 3);
  Aim(plain, plainPort, 0, "alice", "s3cret");
  CLoginClient tls(2, 3);  // verifies the server against the test authority
  Aim(tls, sslPort, 1, "alice", "s3cret");
  CLoginClient wrongPassword(1, 1);
  Aim(wrongPassword, sslPort, 1, "alice", "guess");

  // A session counts as finished however it ends: the refused login is waited for in the same way
  // as the good ones.
  ASSERT_TRUE(RunUntil({&server, &plain, &tls, &wrongPassword}, [&] {
    return plain.finished == 3 && tls.finished == 3 && wrongPassword.finished == 1;
  }));
  // The two ports may finish sessions in any order; as each must give the same answers, the
  // comparison does not depend on it.
  EXPECT_EQ(plain.sessions, std::vector<Answers>(3, kGoodSession));
  EXPECT_EQ(tls.sessions, std::vector<Answers>(3, kGoodSession));
  EXPECT_EQ(wrongPassword.sessions, std::vector<Answers>{{"535 no"}});
  EXPECT_TRUE(plain.errors.empty());
  // The streamed message is evaluated only when the expectation fails, that is when errors has an
  // entry, so front() is never called on an empty list.
  EXPECT_TRUE(tls.errors.empty()) << tls.errors.front().second;

  // Peers in the "logips" list get a traffic log.
  int logs = 0;
  // A result of 0 from rfind with start position 0 means the name begins with the peer's address
  // and a dot; a match further on in the name does not count.
  for (const auto& entry : std::filesystem::directory_iterator(store.Root() + "logs")) {
    logs += entry.path().filename().string().rfind("127.0.0.1.", 0) == 0 ? 1 : 0;
  }
  EXPECT_GE(logs, 1);

  CStr xml;
  // The zeros mean not paused, not stopped and no wrapper. With both flags clear, a port's status
  // depends on its listener alone: "listen" or "error".
  server.GetStatusXml(0, 0, xml, 0);
  const std::string status = xml.GetTextOrEmpty();
  EXPECT_NE(status.find("<port type=\"standard\" number=\"" + std::to_string(plainPort) +
                        "\" host=\"127.0.0.1\" status=\"listen\"/>"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("<port type=\"ssl\" number=\"" + std::to_string(sslPort) +
                        "\" host=\"127.0.0.1\" status=\"listen\"/>"),
            std::string::npos)
      << status;
}

TEST_F(MultiplexedServerTest, SelfSignedFallBackIsRefusedUnlessTheEndpointAllowsIt) {
  CLoginLineServer server(2, "bob pw");
  ConfigureAndListen(server, BothPorts("no such certificate") + "portenable=no\n");
  // The settings name a certificate that does not exist, yet the server must still come up with a
  // credential for its TLS port.
  ASSERT_NE(server.GetCredential(), nullptr);
  EXPECT_STREQ(server.GetCredential()->GetCertificateName(), "127.0.0.1");
  CLoginClient verifying(1, 1);
  Aim(verifying, sslPort, 1, "bob", "pw");
  CLoginClient opportunistic(1, 1);
  Aim(opportunistic, sslPort, 1, "bob", "pw");
  // This flag is the only difference between the two clients, so the different outcomes below come
  // from it and not from the server.
  opportunistic.GetDefaultEndpoint().SetAllowUnverifiedPeer(1);

  ASSERT_TRUE(RunUntil({&server, &verifying, &opportunistic},
                       [&] { return verifying.finished == 1 && opportunistic.finished == 1; }));
  // The handshake fails before any answer is read: the session counts as finished, but leaves an
  // error and no list of answers.
  EXPECT_TRUE(verifying.sessions.empty());
  ASSERT_EQ(verifying.errors.size(), 1u);
  EXPECT_EQ(verifying.errors[0].first, kNetTLSFailure);
  EXPECT_EQ(opportunistic.sessions, std::vector<Answers>{kGoodSession});

  CStr xml;
  server.GetStatusXml(0, 0, xml, 0);
  // A port number of 0 is written as "disabled" without number or host, before the stopped, paused
  // or listening state is looked at.
  EXPECT_NE(std::string(xml.GetTextOrEmpty()).find("<port type=\"standard\" status=\"disabled\"/>"),
            std::string::npos)
      << xml.GetTextOrEmpty();
}

// The application retries a pending server from its idle cycles; here every pass of the
// loop is such a cycle. The other server goes on serving throughout.
TEST_F(MultiplexedServerTest, PortInUseStaysPendingWhileTheLoopServesAndBindsOnceFree) {
  CLoginLineServer serving(2, "carol pw");
  ConfigureAndListen(serving, "host=127.0.0.1\nport=" + std::to_string(plainPort) + "\n");
  // The session count is far above the 5 waited for, so the client still has work while the other
  // server's tries go on.
  CLoginClient client(1, 1000);
  Aim(client, plainPort, 0, "carol", "pw");

  PortBlocker blocker(sslPort);
  ASSERT_TRUE(blocker.listening);
  CLoginLineServer pending(2, "dave pw");
  std::unique_ptr<CConfig> config =
      ListenerConfig("[LineServer]\nhost=127.0.0.1\nport=" + std::to_string(sslPort) + "\n");
  // Configured directly, because ConfigureAndListen expects listening to succeed and here the
  // first tries must fail.
  pending.Configure(25, 465, *config, "line", schema.Root(), &log);

  auto longestTry = std::chrono::steady_clock::duration::zero();
  int tries = 0;
  auto tryListen = [&] {
    // Once the port is bound no further try is made, so the failure checks below apply only to
    // tries made while the server is pending.
    if (pending.IsListening()) return;
    int32_t plainStatus = 0;
    int32_t sslStatus = 0;
    const auto before = std::chrono::steady_clock::now();
    pending.StartListening(&plainStatus, &sslStatus, nullptr, nullptr);
    longestTry = std::max(longestTry, std::chrono::steady_clock::now() - before);
    ++tries;
    if (!pending.IsListening()) {
      EXPECT_EQ(plainStatus, kListenBindFailed);
      EXPECT_STREQ(pending.GetLastError(), kPortInUseText);
    }
  };
  auto set = std::make_unique<CSocketSet>();
  const std::vector<CMultiplexer*> loop = {&serving, &client, &pending};
  // Retries come at most every 50 ms, as idle cycles space them (far wider in the
  // application), so the listener's tries last the test.
  auto lastTry = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  // Runs the loop while the condition holds, but for 5 seconds at most. It does not report which
  // of the two ended it, so the callers check the condition again afterwards.
  auto runWhile = [&](const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (condition() && std::chrono::steady_clock::now() < deadline) {
      RunPass(loop, *set, 5);
      // lastTry starts one second in the past, so the first pass already tries to listen; later
      // tries keep the 50 ms distance.
      if (std::chrono::steady_clock::now() - lastTry >= std::chrono::milliseconds(50)) {
        tryListen();
        lastTry = std::chrono::steady_clock::now();
      }
    }
  };

  runWhile([&] { return client.sessions.size() < 5; });
  EXPECT_GE(client.sessions.size(), 5u);
  EXPECT_FALSE(pending.IsListening());
  EXPECT_GE(tries, 1);
  // A try runs on the loop's own thread, so its whole duration is time in which the other server
  // and its client stand still.
  EXPECT_LT(longestTry, std::chrono::milliseconds(1000));  // a sleeping try takes 6 s

  blocker.Release();
  runWhile([&] { return !pending.IsListening(); });
  ASSERT_TRUE(pending.IsListening());
  CLoginClient late(1, 1);
  // The pending server uses the number in sslPort as its plain port, hence the 0 for TLS.
  Aim(late, sslPort, 0, "dave", "pw");
  ASSERT_TRUE(RunUntil({&serving, &pending, &late}, [&] { return late.finished == 1; }));
  EXPECT_EQ(late.sessions, std::vector<Answers>{kGoodSession});
  EXPECT_TRUE(client.errors.empty());
}

TEST_F(MultiplexedServerTest, BusyPoolLeavesPeersInTheBacklog) {
  CLoginLineServer server(1, "erin pw");
  ConfigureAndListen(server, "host=127.0.0.1\nport=" + std::to_string(plainPort) + "\n");
  // With no peer and no busy connection the wait runs out and reports 0.
  EXPECT_EQ(server.WaitForActivity(20), 0);

  auto first = std::make_unique<CSocket>();
  ASSERT_EQ(first->Create(0, kSocketStream), kNetOk);
  ASSERT_EQ(first->Connect("127.0.0.1", plainPort, 1), kNetOk);
  EXPECT_EQ(server.WaitForActivity(2000), 1);  // the listening socket is readable
  ASSERT_TRUE(RunUntil({&server}, [&] { return server.IsAnyConnectionActive() == 1; }));
  EXPECT_EQ(server.WaitForActivity(0), 1);  // a busy connection: at once

  // With every connection object busy only the connection's socket is waited on.
  auto set = std::make_unique<CSocketSet>();
  server.AddSockets(*set);
  // The listening socket would make it 2. Left in the set, it would stay readable for a peer
  // nobody can take and end each wait at once.
  EXPECT_EQ(set->GetHandleCount(), 1);

  auto second = std::make_unique<CSocket>();
  ASSERT_EQ(second->Create(0, kSocketStream), kNetOk);
  // Connecting succeeds although the server has not accepted: the system completes the TCP
  // handshake for the backlog and holds the bytes sent next.
  ASSERT_EQ(second->Connect("127.0.0.1", plainPort, 1), kNetOk);
  ASSERT_EQ(second->SendBlocking(2, 2, "PING\r\n", 6), kNetOk);
  RunPasses({&server}, 20);
  EXPECT_EQ(WaitReadable(second->GetHandle(), 50), 0);  // not served yet

  // QUIT ends the first session and frees the only connection object. The second peer can then be
  // accepted, and its PING, sent long before, is answered.
  ASSERT_EQ(first->SendBlocking(2, 2, "QUIT\r\n", 6), kNetOk);
  CStr received;
  ASSERT_TRUE(RunUntil({&server}, [&] {
    if (WaitReadable(second->GetHandle(), 0)) second->Receive(received);
    return std::string(received.GetTextOrEmpty()) == "PONG\r\n";
  }));
}

TEST_F(MultiplexedServerTest, RefusedPeersAreReportedAndPausingStopsListening) {
  CLoginLineServer server(2, "frank pw");
  ConfigureAndListen(server, BothPorts("localhost"));
  auto deny = std::make_unique<CSZList>();
  deny->Add("127.0.0.1");
  // Configure takes the address of a raw pointer, so the unique_ptr has to let go of the list
  // first.
  CSZList* denyList = deny.release();
  // The list is set while the server already listens; it applies to the next peer without opening
  // the ports again.
  ASSERT_TRUE(server.GetListeningSocket().GetAccessList().Configure(nullptr, &denyList, nullptr));

  auto peer = std::make_unique<CSocket>();
  ASSERT_EQ(peer->Create(0, kSocketStream), kNetOk);
  // The refusal comes after the TCP connection is made, so the peer's own connect still succeeds.
  ASSERT_EQ(peer->Connect("127.0.0.1", plainPort, 1), kNetOk);
  ASSERT_TRUE(RunUntil({&server}, [&] { return !server.refusedPeers.empty(); }));
  EXPECT_EQ(server.refusedPeers, std::vector<std::string>{"127.0.0.1"});
  // A refused peer must not occupy a connection object.
  EXPECT_EQ(server.IsAnyConnectionActive(), 0);

  server.Disable();
  EXPECT_FALSE(server.IsListening());
  EXPECT_FALSE(server.IsSSLListening());
  // Disable closes both listeners but leaves the server enabled, which is why StartListening can
  // open them again without another Configure.
  EXPECT_EQ(server.IsEnabled(), 1);
  int32_t plainStatus = 1;
  int32_t sslStatus = 1;
  EXPECT_EQ(server.StartListening(&plainStatus, &sslStatus, nullptr, nullptr), 1);
  EXPECT_TRUE(server.IsListening());
  EXPECT_TRUE(server.IsSSLListening());
}

TEST(MultiplexedServerNames, ArchiveIndexFormKeepsNoListenerNames) {
  CLoginLineServer mail(1, "");
  EXPECT_STREQ(mail.GetListenerName().GetTextOrEmpty(), "LineServer");
  EXPECT_STREQ(mail.GetProtocolName().GetTextOrEmpty(), "LINE");
  struct ArchiveServer : CMultiplexedServer {
    ArchiveServer() : CMultiplexedServer("IndexServer", 16, 23017) {}
    // The pool skips a null connection, so this type can exist for its names and limits without
    // ever serving anyone.
    std::unique_ptr<CMultiplexerConnection> CreateConnection() override { return nullptr; }
  } archive;
  EXPECT_STREQ(archive.GetName().GetTextOrEmpty(), "IndexServer");
  EXPECT_EQ(archive.GetListenerName().GetLength(), 0);
  EXPECT_EQ(archive.GetProtocolName().GetLength(), 0);
  // The port comes straight from the constructor; no settings are read in this test.
  EXPECT_EQ(archive.GetPort(), 23017);
  EXPECT_EQ(archive.IsServer(), 1);
  EXPECT_EQ(archive.GetMaxCommandLineLength(), 1048576);
}

}  // namespace
