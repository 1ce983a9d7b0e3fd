// Tests against other TLS implementations on loopback: our server with `openssl
// s_client` and `gnutls-cli` (TLS 1.2 and 1.3, each also with every record cut into
// one-byte TCP writes by a relay), each verifying our certificate and host name; our
// client with `openssl s_server`, verifying its certificate (a test authority), failing
// for a wrong host name or an unknown authority unless told to allow unverified peers,
// and reading the server's records cut into one-byte writes.
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/net/socket/testing/peer_process.h"
#include "shared/net/tls/testing/tls_test_fixture.h"
#include "shared/platform/testing/child_run.h"

namespace {

// A TCP relay on a port of its own to a target port: it passes bytes on one byte per
// write in both directions, so the far sides get every TLS record in many small writes,
// and passes an end of stream on once the bytes before it are through. Driven by Turn().
class ByteRelay {
 public:
  bool Open(int target) {
    targetPort = target;
    return listener.Open();
  }
  int Port() const { return listener.port; }

  void Turn() {
    if (!near) {
      near = listener.AcceptWithin(1);
      if (!near) return;
      far = ConnectLoopbackClient(targetPort, kSocketAllOptions);
      if (!far) {
        near->ShutdownAndClose();
        return;
      }
    }
    Pass(*near, *far, toFar, nearEnded);
    Pass(*far, *near, toNear, farEnded);
  }

 private:
  static constexpr int kWritesPerTurn = 8;

  static void Pass(CSocket& from, CSocket& to, std::deque<char>& queue, bool& fromEnded) {
    if (from.HasHandle() && !fromEnded) {
      CStr incoming;
      const int result = from.Receive(incoming);
      if (result == kNetOk) {
        queue.insert(queue.end(), incoming.GetData(), incoming.GetData() + incoming.GetLength());
      } else if (result != kNetWouldBlock) {
        fromEnded = true;
      }
    }
    if (!to.HasHandle()) return;
    // A few one-byte writes per turn keep the tests quick on long pages.
    for (int write = 0; write < kWritesPerTurn && !queue.empty(); ++write) {
      int32_t sent = 0;
      const char byte = queue.front();
      if (to.Send(&byte, 1, &sent) != kNetOk || sent != 1) break;
      queue.pop_front();
    }
    if (queue.empty() && fromEnded) {
      to.ShutdownAndClose();
    }
  }

  LoopbackListener listener;
  int targetPort = 0;
  std::unique_ptr<CServerSocket> near;  // the side that connected to the relay
  std::unique_ptr<CSocket> far;         // the relay's connection to the target
  std::deque<char> toFar;
  std::deque<char> toNear;
  bool nearEnded = false;
  bool farEnded = false;
};

class TLSInteropTest : public TLSTestFixture {
 protected:
  // Drives our server and the relay (when there is one) until the client program ends:
  // accepts the connection, and closes the session (with close_notify) as a multiplexer
  // does once the peer's close_notify arrived.
  bool ServeUntilClientEnds(ChildRun& peer, ByteRelay* relay, int ms) {
    return Pump([&] {
      if (relay != nullptr) relay->Turn();
      if (!server) server = listener.AcceptWithin(1);
      CTLSSession* session = SessionOf(server.get());
      if (session != nullptr && session->GetState() == kTLSStateEstablished) {
        requestedName = session->GetRequestedServerName();
      }
      if (server && server->HasHandle() && serverResult == kNetTLSClosed) server->Close();
      return peer.Done();
    }, ms);
  }

  std::string requestedName;  // the SNI our server saw
};

TEST_F(TLSInteropTest, OpensslClientsVerifyOurServerWholeOrInOneByteWrites) {
  struct Case {
    const char* version;
    const char* expected;
    bool oneByteWrites;
  };
  const Case cases[] = {
      {"-tls1_3", "Protocol version: TLSv1.3", false},
      {"-tls1_2", "Protocol version: TLSv1.2", false},
      {"-tls1_3", "Protocol version: TLSv1.3", true},
      {"-tls1_2", "Protocol version: TLSv1.2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.oneByteWrites ? " in one-byte writes" : ""));
    ByteRelay relay;
    ASSERT_TRUE(relay.Open(listener.port));
    ByteRelay* through = c.oneByteWrites ? &relay : nullptr;
    const int port = c.oneByteWrites ? relay.Port() : listener.port;
    ChildRun client;
    client.Start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                  c.version, "-servername", "localhost", "-verify_hostname", "localhost",
                  "-CAfile", pki.caCertificate, "-verify_return_error", "-brief", "-ign_eof"},
                 20000);
    ASSERT_TRUE(Pump([&] {
      if (through != nullptr) through->Turn();
      if (!server) server = listener.AcceptWithin(1);
      return server && SessionOf(server.get())->GetState() == kTLSStateEstablished;
    }, 10000));
    EXPECT_STREQ(SessionOf(server.get())->GetRequestedServerName(), "localhost");
    ASSERT_TRUE(SendAll(*server, "hello from our server\n"));
    // Our close_notify first; s_client ends once it has read it and the end of stream.
    ASSERT_TRUE(Pump([&] {
      if (through != nullptr) through->Turn();
      return server->Close() == kNetOk;
    }, 10000));
    ASSERT_TRUE(ServeUntilClientEnds(client, through, 10000));
    const std::string output = client.Output();
    EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    EXPECT_NE(output.find("Verification: OK"), std::string::npos) << output;
    EXPECT_NE(output.find("hello from our server"), std::string::npos) << output;
    server.reset();
  }
}

TEST_F(TLSInteropTest, GnutlsClientsVerifyOurServerWholeOrInOneByteWrites) {
  struct Case {
    const char* priority;
    const char* expected;
    bool oneByteWrites;
  };
  const Case cases[] = {
      {"NORMAL:-VERS-ALL:+VERS-TLS1.3", "(TLS1.3-", false},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2", "(TLS1.2-", false},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.3", "(TLS1.3-", true},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2", "(TLS1.2-", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.priority) + (c.oneByteWrites ? " in one-byte writes" : ""));
    ByteRelay relay;
    ASSERT_TRUE(relay.Open(listener.port));
    ByteRelay* through = c.oneByteWrites ? &relay : nullptr;
    const int port = c.oneByteWrites ? relay.Port() : listener.port;
    serverResult = kNetOk;
    // Standard input is empty: gnutls-cli sends close_notify right after the handshake.
    ChildRun client;
    client.Start({"gnutls-cli", "--x509cafile", pki.caCertificate, "--sni-hostname", "localhost",
                  "--verify-hostname", "localhost", "--priority", c.priority, "-p",
                  std::to_string(port), "127.0.0.1"},
                 20000);
    ASSERT_TRUE(ServeUntilClientEnds(client, through, 15000));
    const std::string output = client.Output();
    EXPECT_NE(output.find("The certificate is trusted"), std::string::npos) << output;
    EXPECT_NE(output.find("Handshake was completed"), std::string::npos) << output;
    EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    EXPECT_EQ(requestedName, "localhost");
    // The client's close_notify was read as the end of the session, which then closed.
    EXPECT_EQ(serverResult, kNetTLSClosed);
    ASSERT_TRUE(server);
    EXPECT_FALSE(server->HasHandle());
    requestedName.clear();
    server.reset();
  }
}

TEST_F(TLSInteropTest, OurClientVerifiesAnOpensslServerUnlessAllowedNotTo) {
  struct Case {
    const char* name;
    const char* version;
    const char* host;
    bool trustTestAuthority;
    int allowUnverified;
    bool oneByteWrites;
    const char* failureText;  // null: the page is fetched
  };
  const Case cases[] = {
      {"TLS 1.3 verified", "-tls1_3", "localhost", true, 0, false, nullptr},
      {"TLS 1.2 verified", "-tls1_2", "localhost", true, 0, false, nullptr},
      {"TLS 1.3 in one-byte writes", "-tls1_3", "localhost", true, 0, true, nullptr},
      {"TLS 1.2 in one-byte writes", "-tls1_2", "localhost", true, 0, true, nullptr},
      {"wrong host", "-tls1_3", "wrong.example", true, 0, false, kTLSWrongPrincipalText},
      {"unknown authority", "-tls1_2", "localhost", false, 0, false, kTLSUntrustedRootText},
      {"unknown authority and wrong host, allowed", "-tls1_3", "wrong.example", false, 1, false,
       nullptr},
      {"unknown authority, allowed", "-tls1_2", "localhost", false, 1, false, nullptr},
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
               60000);
    // A loaded machine may take seconds to start openssl; the wait ends when it listens.
    ASSERT_TRUE(peer.WaitForOutput("ACCEPT", 30000)) << peer.Output();
    ByteRelay relay;
    ASSERT_TRUE(relay.Open(port));
    ByteRelay* through = c.oneByteWrites ? &relay : nullptr;
    auto pumpWithRelay = [&](const std::function<bool()>& condition) {
      return Pump([&] {
        if (through != nullptr) through->Turn();
        return condition();
      }, 10000);
    };

    client = std::make_unique<CSocket>();
    ASSERT_EQ(client->Create(kSocketAllOptions, kSocketStream), kNetOk);
    ASSERT_EQ(client->StartTLS(nullptr, 1, c.host), kNetOk);
    if (c.allowUnverified) client->GetTLSSession()->SetAllowUnverifiedPeer(1);
    ASSERT_EQ(client->Connect("127.0.0.1", c.oneByteWrites ? relay.Port() : port, 0), kNetOk);
    clientReceived.Empty();
    clientResult = kNetOk;
    if (c.failureText != nullptr) {
      ASSERT_TRUE(pumpWithRelay([&] { return clientResult != kNetOk; }));
      EXPECT_EQ(clientResult, kNetTLSFailure);
      EXPECT_STREQ(client->GetErrorText().GetTextOrEmpty(), c.failureText);
      EXPECT_EQ(SessionOf(client.get())->GetState(), kTLSStateFailedClosing);
    } else {
      size_t offset = 0;
      const std::string request = "GET / HTTP/1.0\r\n\r\n";
      ASSERT_TRUE(pumpWithRelay([&] {
        int32_t sent = 0;
        if (offset < request.size() &&
            client->Send(request.data() + offset, static_cast<int32_t>(request.size() - offset),
                         &sent) == kNetOk) {
          offset += static_cast<size_t>(sent);
        }
        return clientResult != kNetOk;
      }));
      const std::string page = TextOf(clientReceived);
      EXPECT_EQ(page.rfind("HTTP/1.0 200 ok\r\n", 0), 0u) << page;
      EXPECT_NE(page.find(std::string("TLSv1.") + (c.version[5] == '3' ? "3" : "2")),
                std::string::npos);
      // s_server -www ends the page with close_notify.
      EXPECT_EQ(clientResult, kNetTLSClosed);
    }
    // s_server serves one connection and ends when it is gone (through the relay too).
    client->ShutdownAndClose();
    EXPECT_TRUE(pumpWithRelay([&] { return peer.Done(); }));
    client.reset();
    peer.Finish();
  }
}

}  // namespace
