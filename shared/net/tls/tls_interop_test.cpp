// Tests against other TLS implementations on loopback: our server with `openssl
// s_client` (TLS 1.2 and 1.3, also with every record cut into one-byte TCP segments by a
// relay) and `gnutls-cli`, each verifying our certificate and host name; our client with
// `openssl s_server`, verifying its certificate, failing for a wrong host name or an
// unknown authority, and connecting unverified when told.
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/net/tls/testing/tls_test_fixture.h"
#include "shared/platform/child_process.h"

namespace {

// A program run on a thread of its own with both output streams captured.
class ChildRun {
 public:
  ~ChildRun() { Finish(); }

  void Start(std::vector<std::string> arguments, int32_t timeoutMs) {
    argv = std::move(arguments);
    thread = std::thread([this, timeoutMs] {
      std::vector<const char*> pointers;
      for (const std::string& argument : argv) pointers.push_back(argument.c_str());
      pointers.push_back(nullptr);
      ChildExit exit;
      int error = 0;
      RunChildCapturing(pointers.data(), ChildSpawnOptions(), timeoutMs,
                        [this](ChildStream, const char* bytes, size_t count) {
                          std::lock_guard<std::mutex> scope(lock);
                          output.append(bytes, count);
                        },
                        &exit, &error);
      done = true;
    });
  }

  bool Done() const { return done; }
  std::string Output() {
    std::lock_guard<std::mutex> scope(lock);
    return output;
  }
  bool WaitForOutput(const std::string& text, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Finish() {
    if (thread.joinable()) thread.join();
  }

 private:
  std::vector<std::string> argv;
  std::thread thread;
  std::mutex lock;
  std::string output;
  std::atomic<bool> done{false};
};

// Passes bytes between two plain sockets, one byte per send, so that the far side gets
// every TLS record in many segments.
class ByteRelay {
 public:
  void Pass(CSocket& from, CSocket& to, std::deque<char>& queue) {
    CStr incoming;
    if (from.HasHandle() && from.Receive(incoming) == kNetOk) {
      queue.insert(queue.end(), incoming.GetData(), incoming.GetData() + incoming.GetLength());
    }
    if (!queue.empty() && to.HasHandle()) {
      int32_t sent = 0;
      const char byte = queue.front();
      if (to.Send(&byte, 1, &sent) == kNetOk && sent == 1) queue.pop_front();
    }
  }
  std::deque<char> toServer;
  std::deque<char> toClient;
};

int FreeLoopbackPort() {
  LoopbackListener probe;
  return probe.Open() ? probe.port : 0;
}

class TLSInteropTest : public TLSTestFixture {};

TEST_F(TLSInteropTest, OpensslClientsVerifyOurServerWholeOrInOneByteSegments) {
  struct Case {
    const char* version;
    const char* expected;
    bool oneByteSegments;
  };
  const Case cases[] = {
      {"-tls1_3", "Protocol version: TLSv1.3", false},
      {"-tls1_2", "Protocol version: TLSv1.2", false},
      {"-tls1_3", "Protocol version: TLSv1.3", true},
      {"-tls1_2", "Protocol version: TLSv1.2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.oneByteSegments ? " in one-byte segments" : ""));
    LoopbackListener relayListener;
    ASSERT_TRUE(relayListener.Open());
    const int port = c.oneByteSegments ? relayListener.port : listener.port;
    ChildRun client;
    client.Start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                  c.version, "-servername", "localhost", "-verify_hostname", "localhost",
                  "-CAfile", pki.caCertificate, "-verify_return_error", "-brief", "-ign_eof"},
                 20000);
    std::unique_ptr<CServerSocket> relayClientSide;
    std::unique_ptr<CSocket> relayServerSide;
    ByteRelay relay;
    if (c.oneByteSegments) {
      relayClientSide = relayListener.AcceptWithin(5000);
      ASSERT_TRUE(relayClientSide);
      relayServerSide = ConnectLoopbackClient(listener.port, kSocketAllOptions);
      ASSERT_TRUE(relayServerSide);
    }
    auto relayTurn = [&] {
      if (!c.oneByteSegments) return;
      relay.Pass(*relayClientSide, *relayServerSide, relay.toServer);
      relay.Pass(*relayServerSide, *relayClientSide, relay.toClient);
    };
    ASSERT_TRUE(Pump([&] {
      relayTurn();
      if (!server) server = listener.AcceptWithin(1);
      return server && SessionOf(server.get())->GetState() == kTLSStateEstablished;
    }, 10000));
    EXPECT_STREQ(SessionOf(server.get())->GetRequestedServerName(), "localhost");
    ASSERT_TRUE(SendAll(*server, "hello from our server\n"));
    ASSERT_TRUE(Pump([&] {
      relayTurn();
      return server->Close() == kNetOk;
    }, 10000));
    // s_client ends once it has read our closing notice and the end of the stream.
    ASSERT_TRUE(Pump([&] {
      relayTurn();
      if (c.oneByteSegments && relay.toClient.empty() && !server->HasHandle()) {
        relayClientSide->ShutdownAndClose();
      }
      return client.Done();
    }, 10000));
    const std::string output = client.Output();
    EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    EXPECT_NE(output.find("Verification: OK"), std::string::npos) << output;
    EXPECT_NE(output.find("hello from our server"), std::string::npos) << output;
    server.reset();
  }
}

TEST_F(TLSInteropTest, GnutlsClientVerifiesOurServer) {
  ChildRun client;
  client.Start({"gnutls-cli", "--x509cafile", pki.caCertificate, "--sni-hostname", "localhost",
                "--verify-hostname", "localhost", "-p", std::to_string(listener.port),
                "127.0.0.1"},
               20000);
  ASSERT_TRUE(Pump([&] {
    if (!server) server = listener.AcceptWithin(1);
    return client.Done();
  }, 15000));
  const std::string output = client.Output();
  EXPECT_NE(output.find("The certificate is trusted"), std::string::npos) << output;
  EXPECT_NE(output.find("Handshake was completed"), std::string::npos) << output;
  ASSERT_TRUE(server);
  EXPECT_STREQ(SessionOf(server.get())->GetRequestedServerName(), "localhost");
}

TEST_F(TLSInteropTest, OurClientVerifiesAnOpensslServer) {
  struct Case {
    const char* name;
    const char* version;
    const char* host;
    bool trustTestAuthority;
    int allowUnverified;
    const char* failureText;  // null: the page is fetched
  };
  const Case cases[] = {
      {"TLS 1.3 verified", "-tls1_3", "localhost", true, 0, nullptr},
      {"TLS 1.2 verified", "-tls1_2", "localhost", true, 0, nullptr},
      {"wrong host", "-tls1_3", "wrong.example", true, 0, kTLSWrongPrincipalText},
      {"unknown authority", "-tls1_2", "localhost", false, 0, kTLSUntrustedRootText},
      {"opportunistic", "-tls1_3", "wrong.example", false, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(GetTLSProvider()->SetTrustAnchors(
                  c.trustTestAuthority ? pki.caCertificate.c_str() : nullptr, nullptr),
              0);
    const int port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    ChildRun peer;
    peer.Start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                pki.serverCertificate, "-key", pki.serverKey, c.version, "-www", "-naccept", "1"},
               20000);
    ASSERT_TRUE(peer.WaitForOutput("ACCEPT", 5000)) << peer.Output();

    client = std::make_unique<CSocket>();
    ASSERT_EQ(client->Create(kSocketAllOptions, kSocketStream), kNetOk);
    ASSERT_EQ(client->StartTLS(nullptr, 1, c.host), kNetOk);
    if (c.allowUnverified) client->GetTLSSession()->SetAllowUnverifiedPeer(1);
    ASSERT_EQ(client->Connect("127.0.0.1", port, 0), kNetOk);
    clientReceived.Empty();
    clientResult = kNetOk;
    if (c.failureText != nullptr) {
      ASSERT_TRUE(Pump([&] { return clientResult != kNetOk; }));
      EXPECT_EQ(clientResult, kNetTLSFailure);
      EXPECT_STREQ(client->GetErrorText().GetTextOrEmpty(), c.failureText);
      client->Close();
    } else {
      ASSERT_TRUE(SendAll(*client, "GET / HTTP/1.0\r\n\r\n"));
      ASSERT_TRUE(Pump([&] { return clientResult != kNetOk; }));
      const std::string page = TextOf(clientReceived);
      EXPECT_EQ(page.rfind("HTTP/1.0 200 ok\r\n", 0), 0u) << page;
      EXPECT_NE(page.find(std::string("TLSv1.") + (c.version[5] == '3' ? "3" : "2")),
                std::string::npos);
      EXPECT_EQ(clientResult, kNetTLSClosed);
      client->Close();
    }
    client.reset();
    peer.Finish();
  }
}

}  // namespace
