// Tests of CBlockingRequestClient: one request and its reply line from a line server
// running on another thread, in plain text and over verified TLS; a server whose
// certificate does not verify; a port nobody listens on; a peer that never ends its line.
#include "shared/net/multiplexer/blocking_request_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "shared/net/certs/self_signed_certificate.h"
#include "shared/net/certs/testing/scoped_certificate_store.h"
#include "shared/net/multiplexer/testing/listener_fixtures.h"
#include "shared/net/socket/testing/loopback_sockets.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/net/tls/tls_provider.h"
#include "shared/platform/testing/test_pki.h"

namespace {

// A line server on both ports, driven by its own thread for the test's life.
class BlockingRequestClientTest : public ListenerTlsTest {
 protected:
  // A fatal failure in the base set-up ends this one too, so no test runs on a half-built fixture.
  // The test authority becomes the trust anchor, which is what lets a certificate signed by it
  // verify.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ListenerTlsTest::SetUp());
    ASSERT_EQ(GetTLSProvider()->SetTrustAnchors(pki.caCertificate.c_str(), nullptr), 0);
    plainPort = FreeLoopbackPort();
    sslPort = FreeLoopbackPort();
  }
  // The order matters: the flag is what ends the loop's run, and the thread uses the server's raw
  // pointer, so the server may go only after the join. The thread is not joinable when StartServer
  // failed before creating it.
  void TearDown() override {
    stop = true;
    if (loop.joinable()) loop.join();
    server.reset();
    ListenerTlsTest::TearDown();
  }

  void StartServer(const std::string& certificate) {
    server = std::make_unique<CLoginLineServer>(2, "");
    std::unique_ptr<CConfig> config = ListenerConfig(
        "[LineServer]\nhost=127.0.0.1\nport=" + std::to_string(plainPort) +
        "\nsslportenable=yes\nsslhost=127.0.0.1\nsslport=" + std::to_string(sslPort) +
        "\nsslcert=" + certificate + "\n");
    // The identity source is in place only while Configure runs and is taken out again at once, so
    // it does not leak into other tests. What Configure prints is captured and dropped.
    SetCertificateIdentitySource(
        [](CCertificateIdentity* identity) { identity->externalIdentity.SetText("127.0.0.1"); });
    testing::internal::CaptureStdout();
    server->Configure(25, 465, *config, "line", schema.Root(), nullptr);
    testing::internal::GetCapturedStdout();
    SetCertificateIdentitySource(nullptr);
    ASSERT_EQ(server->StartListening(nullptr, nullptr, nullptr, nullptr), 1);
    // Listening has begun before the thread exists, so a client may connect as soon as StartServer
    // returns. The server needs a thread of its own because Execute blocks the test's thread until
    // the reply is there.
    loop = std::thread([this] {
      RunUntil({server.get()}, [this] { return stop.load(); }, 20000);
    });
  }

  // Each call uses a new client, so neither the endpoint nor the verification choice carries over
  // from one request to the next.
  int32_t Ask(int port, int ssl, const char* request, std::unique_ptr<CStr>* reply,
              int allowUnverified = 0) {
    CBlockingRequestClient client;
    client.GetEndpoint().Set("127.0.0.1", port, ssl);
    client.GetEndpoint().SetAllowUnverifiedPeer(allowUnverified);
    client.SetRequest(request);
    return client.Execute(reply, 5, 5);
  }

  int plainPort = 0;
  int sslPort = 0;
  std::unique_ptr<CLoginLineServer> server;
  // Written by the test's thread and read by the loop's thread, hence atomic.
  std::atomic<bool> stop{false};
  std::thread loop;
};

TEST_F(BlockingRequestClientTest, PlainAndVerifiedTlsRequests) {
  StartServer("localhost");
  struct Case {
    int ssl;
    const char* request;
    const char* reply;
  } cases[] = {{0, "PING\r\n", "PONG\r\n"}, {1, "PING\r\n", "PONG\r\n"},
               {0, "HELLO\r\n", "ERR\r\n"}, {1, "QUIT\r\n", "BYE\r\n"}};
  // The ssl value selects both the port and the TLS flag, which have to agree. "ERR" also comes
  // back with result 0: without a greeting to read, Execute reports whether the exchange worked
  // and does not judge the reply's content.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::unique_ptr<CStr> reply;
    EXPECT_EQ(Ask(c.ssl ? sslPort : plainPort, c.ssl, c.request, &reply), 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply->GetTextOrEmpty(), c.reply);
  }
}

TEST_F(BlockingRequestClientTest, UnverifiedServerOnlyWhenTheEndpointAllowsIt) {
  StartServer("");  // the self-signed fall-back, which the test authority did not sign
  std::unique_ptr<CStr> reply;
  EXPECT_EQ(Ask(sslPort, 1, "PING\r\n", &reply), kNetFailure);
  // Execute creates the reply only after the request was sent, so a failure up to that point
  // leaves the pointer null.
  EXPECT_EQ(reply, nullptr);
  // Same server and same request; only the endpoint's permission differs, so the failure above
  // came from verification.
  EXPECT_EQ(Ask(sslPort, 1, "PING\r\n", &reply, 1), 0);
  ASSERT_NE(reply, nullptr);
  EXPECT_STREQ(reply->GetTextOrEmpty(), "PONG\r\n");
}

TEST(BlockingRequestClient, NobodyListeningGivesNoReply) {
  CBlockingRequestClient client;
  EXPECT_EQ(client.GetSendTimeout(), 60);
  EXPECT_EQ(client.GetReceiveTimeout(), 60);
  client.GetEndpoint().Set("127.0.0.1", FreeLoopbackPort(), 0);
  client.SetRequest("PING\r\n");
  // The old text shows that Execute resets the caller's pointer before it tries to connect.
  std::unique_ptr<CStr> reply = std::make_unique<CStr>("stale");
  EXPECT_EQ(client.Execute(&reply, 2, 3), kNetFailure);
  EXPECT_EQ(reply, nullptr);
  // The time-outs are stored before the socket is opened, so they hold the new values even after a
  // failed connect.
  EXPECT_EQ(client.GetSendTimeout(), 2);
  EXPECT_EQ(client.GetReceiveTimeout(), 3);
}

TEST(BlockingRequestClient, AReplyWithoutLineEndIsBounded) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.Open());
  std::thread peer([&listener] {
    std::unique_ptr<CServerSocket> accepted = listener.AcceptWithin(5000);
    if (!accepted) return;
    const std::string chunk(65536, 'x');
    // 64 chunks of 65536 bytes are 4194304, four times kMaxReplyBytes. The client closes its
    // socket long before that, and the failing send then ends the loop.
    for (int i = 0; i < 64; ++i) {  // 4 MB, never a line feed
      const int32_t length = static_cast<int32_t>(chunk.size());
      if (accepted->SendBlocking(5, 5, chunk.data(), length) != kNetOk) break;
    }
  });
  CBlockingRequestClient client;
  client.GetEndpoint().Set("127.0.0.1", listener.port, 0);
  client.SetRequest("GIVE\r\n");
  std::unique_ptr<CStr> reply;
  // Reaching the limit is not an error of the receive: the result is 0 and the caller gets the
  // unfinished line.
  EXPECT_EQ(client.Execute(&reply, 5, 5), 0);
  // The join stands before the next ASSERT, which returns from the test on failure; destroying a
  // thread that is still joinable would terminate the program.
  peer.join();
  ASSERT_NE(reply, nullptr);
  EXPECT_GE(reply->GetLength(), CBlockingRequestClient::kMaxReplyBytes);
  // The last receive may overshoot the limit, but by no more than one receive chunk.
  EXPECT_LE(reply->GetLength(), CBlockingRequestClient::kMaxReplyBytes + kSocketReceiveChunk);
}

}  // namespace
