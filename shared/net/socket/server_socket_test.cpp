// Tests of CServerSocket on loopback: accepting through the access list (refused peers
// closed at once, explicit matches recorded), accepting with and without the caller's
// socket set, and SSL listeners that never serve a peer in plain text.
#include "shared/net/socket/server_socket.h"

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "shared/base/lists/sz_list.h"
#include "shared/net/socket/testing/loopback_sockets.h"

namespace {

std::unique_ptr<CSZList> ListOf(const char* entry) {
  auto list = std::make_unique<CSZList>();
  list->Add(entry);
  return list;
}

// Configures the listener's access list; null leaves a list absent.
void ConfigureAccess(CServerSocket& listener, const char* allowOnly, const char* deny,
                     const char* exceptions) {
  CSZList* allowList = allowOnly ? ListOf(allowOnly).release() : nullptr;
  CSZList* denyList = deny ? ListOf(deny).release() : nullptr;
  CSZList* exceptionList = exceptions ? ListOf(exceptions).release() : nullptr;
  ASSERT_TRUE(listener.GetAccessList().Configure(&allowList, &denyList, &exceptionList));
}

// Reads from a client whose peer was refused: the connection ends (closed or reset).
int ReceiveEnd(CSocket& client) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  CStr out;
  int result;
  do {
    result = client.Receive(out);
    if (result == kNetWouldBlock) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (result == kNetWouldBlock && std::chrono::steady_clock::now() < deadline);
  return result;
}

class ServerSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(listener.Open()); }
  void TearDown() override { SetTLSSessionFactory(nullptr); }
  LoopbackListener listener;
};

TEST_F(ServerSocketTest, AcceptsAPeerAsANonBlockingSocketWithItsAddress) {
  std::unique_ptr<CServerSocket> none;
  EXPECT_EQ(listener.socket.Accept(&none, nullptr, nullptr), kNetOk);  // nothing pending
  EXPECT_FALSE(none);

  auto client = ConnectLoopbackClient(listener.port, kSocketAllOptions);
  ASSERT_TRUE(client);
  // Without a caller's set the listener looks for itself, without waiting.
  std::unique_ptr<CServerSocket> accepted;
  CStr peerText;
  for (int attempt = 0; attempt < 200 && !accepted; ++attempt) {
    ASSERT_EQ(listener.socket.Accept(&accepted, &peerText, nullptr), kNetOk);
    if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(accepted);
  EXPECT_STREQ(accepted->GetPeerAddress(), "127.0.0.1");
  EXPECT_STREQ(peerText.GetTextOrEmpty(), "127.0.0.1");
  EXPECT_EQ(accepted->IsExplicitlyAllowed(), 0);  // empty lists allow, not explicitly
  EXPECT_EQ(accepted->GetTLSSession(), nullptr);
  CStr nothing;
  EXPECT_EQ(accepted->Receive(nothing), kNetWouldBlock);  // non-blocking

  CServerSocket closed;
  EXPECT_EQ(closed.Accept(&accepted, nullptr, nullptr), kNetOk);
  EXPECT_FALSE(accepted);
}

TEST_F(ServerSocketTest, AccessListDecidesBeforeAnythingIsCreated) {
  struct Case {
    const char* name;
    const char* allowOnly;
    const char* deny;
    const char* exceptions;
    int expected;
    int explicitlyAllowed;
  };
  const Case cases[] = {
      {"denied", nullptr, "127.0.0.*", nullptr, kNetRefused, 0},
      {"not in allow-only", "10.0.0.1", nullptr, "127.0.0.1", kNetRefused, 0},
      {"in allow-only", "127.0.0.1", nullptr, nullptr, kNetOk, 1},
      {"excepted from denial", nullptr, "127.*.*.*", "127.0.0.1", kNetOk, 1},
      {"denial of others", nullptr, "10.0.0.1", nullptr, kNetOk, 0},
  };
  for (const Case& c : cases) {
    ConfigureAccess(listener.socket, c.allowOnly, c.deny, c.exceptions);
    auto client = ConnectLoopbackClient(listener.port, kSocketAllOptions);
    ASSERT_TRUE(client) << c.name;
    int result = kNetOk;
    CStr peerText;
    std::unique_ptr<CServerSocket> accepted = listener.AcceptWithin(2000, &result, &peerText);
    EXPECT_EQ(result, c.expected) << c.name;
    EXPECT_STREQ(peerText.GetTextOrEmpty(), "127.0.0.1") << c.name;
    if (c.expected == kNetRefused) {
      EXPECT_FALSE(accepted) << c.name;
      const int end = ReceiveEnd(*client);
      EXPECT_TRUE(end == kNetPeerClosed || end == kNetFailure) << c.name << " " << end;
    } else {
      ASSERT_TRUE(accepted) << c.name;
      EXPECT_EQ(accepted->IsExplicitlyAllowed(), c.explicitlyAllowed) << c.name;
    }
  }
}

TEST_F(ServerSocketTest, SSLListenerStartsServerSessionsOrDropsThePeer) {
  // SSL without a credential: the peer is dropped, never served in plain text.
  listener.socket.SetSSL(1, nullptr);
  auto first = ConnectLoopbackClient(listener.port, kSocketAllOptions);
  ASSERT_TRUE(first);
  int result = -99;
  EXPECT_FALSE(listener.AcceptWithin(300, &result));
  EXPECT_EQ(result, kNetOk);
  EXPECT_EQ(ReceiveEnd(*first), kNetPeerClosed);

  // The credential is only handed on, never read here, so any address stands in for it.
  int credentialStandIn = 0;
  auto* credential = reinterpret_cast<CTLSCredential*>(&credentialStandIn);
  listener.socket.SetSSL(1, credential);
  auto second = ConnectLoopbackClient(listener.port, kSocketAllOptions);
  ASSERT_TRUE(second);
  EXPECT_FALSE(listener.AcceptWithin(300));  // no TLS layer installed
  EXPECT_EQ(ReceiveEnd(*second), kNetPeerClosed);

  SetTLSSessionFactory(MakePassThroughTLSSession);
  auto third = ConnectLoopbackClient(listener.port, kSocketAllOptions);
  ASSERT_TRUE(third);
  std::unique_ptr<CServerSocket> accepted = listener.AcceptWithin(2000);
  ASSERT_TRUE(accepted);
  auto* session = static_cast<PassThroughTLSSession*>(accepted->GetTLSSession());
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->isClient, 0);
  EXPECT_EQ(session->credential, credential);
  EXPECT_EQ(session->starts, 1);
}

}  // namespace
