// Tests of CSocketSet: memberships, the wait and what it reports.
#include "shared/net/multiplexer/socket_set.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "shared/net/socket/testing/loopback_sockets.h"

namespace {

int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - start)
      .count();
}

// A connected pair on loopback: client and the server's accepted socket.
struct ConnectedPair {
  LoopbackListener listener;
  std::unique_ptr<CSocket> client;
  std::unique_ptr<CServerSocket> server;
  bool Open() {
    if (!listener.Open()) return false;
    client = ConnectLoopbackClient(listener.port, kSocketAllOptions & ~kSocketNonBlocking);
    if (client == nullptr) return false;
    server = listener.AcceptWithin(2000);
    return server != nullptr;
  }
};

TEST(SocketSetTest, SelectWithoutHandlesAnswersAtOnce) {
  auto set = std::make_unique<CSocketSet>();
  const auto start = std::chrono::steady_clock::now();
  // A wait far longer than any stall of a loaded machine: answering at once stays plain.
  EXPECT_EQ(set->Select(30000), 0);
  EXPECT_LT(ElapsedMs(start), 15000);
  EXPECT_EQ(set->Add(-1, 0), -1);
  EXPECT_EQ(set->AddWrite(-1), -1);
  EXPECT_EQ(set->GetHandleCount(), 0);
  EXPECT_EQ(set->IsReady(-1), 0);
}

TEST(SocketSetTest, ReportsEachMembershipAfterTheWait) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.Open());
  const int server = pair.server->GetHandle();
  const int client = pair.client->GetHandle();
  auto set = std::make_unique<CSocketSet>();
  set->Add(server, 1);  // read only: never reported writable
  EXPECT_EQ(set->Add(server, 1), server + 1);  // a second add changes nothing
  set->AddWrite(client);
  EXPECT_EQ(set->GetHandleCount(), 2);
  EXPECT_EQ(set->highestHandlePlusOne, std::max(server, client) + 1);

  // Only the client can write; the server has nothing to read yet.
  EXPECT_EQ(set->Select(1000), 1);
  EXPECT_FALSE(set->IsReadable(server));
  EXPECT_FALSE(set->IsWritable(server));
  EXPECT_TRUE(set->IsWritable(client));
  EXPECT_FALSE(set->IsReadable(client));  // not in the read set
  EXPECT_FALSE(set->HasException(client));

  int32_t sent = 0;
  ASSERT_EQ(pair.client->Send("ping", 4, &sent), kNetOk);
  EXPECT_EQ(set->SelectRaw(1000), 2);
  EXPECT_TRUE(set->IsReadable(server));
  EXPECT_TRUE(set->IsReady(server));

  set->Clear();
  EXPECT_EQ(set->GetHandleCount(), 0);
  EXPECT_EQ(set->highestHandlePlusOne, 0);
  EXPECT_FALSE(set->IsReadable(server));
  EXPECT_FALSE(set->IsWritable(client));
}

TEST(SocketSetTest, ShowsAPeerThatEndedAsReadable) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.Open());
  pair.client->Close();
  auto set = std::make_unique<CSocketSet>();
  set->Add(pair.server->GetHandle(), 0);
  EXPECT_EQ(set->Select(1000), 1);
  EXPECT_TRUE(set->IsReadable(pair.server->GetHandle()));
  EXPECT_FALSE(set->HasException(pair.server->GetHandle()));
}

TEST(SocketSetTest, ShowsARefusedConnectAsAnException) {
  // A port that was just free: bind, note the port, close.
  int port = 0;
  {
    LoopbackListener probe;
    ASSERT_TRUE(probe.Open());
    port = probe.port;
  }
  CSocket socket;
  ASSERT_EQ(socket.Create(kSocketAllOptions, kSocketStream), kNetOk);
  ASSERT_EQ(socket.Connect("127.0.0.1", port, 0), kNetOk);  // under way
  auto set = std::make_unique<CSocketSet>();
  set->Add(socket.GetHandle(), 0);
  // Only an exception is ready, so the set reports nothing usable.
  EXPECT_EQ(set->Select(1000), 0);
  EXPECT_TRUE(set->HasException(socket.GetHandle()));
  EXPECT_EQ(socket.GetPendingError(), WSAECONNREFUSED);
}

TEST(SocketSetTest, DropsHandlesBeyondItsSizeAndGrowsItsArray) {
  auto set = std::make_unique<CSocketSet>();
  // Handle numbers need not be open to be counted.
  for (int handle = 0; handle <= CSocketSet::kMaxHandles; ++handle) set->Add(handle + 3, 0);
  EXPECT_EQ(set->GetHandleCount(), CSocketSet::kMaxHandles);
  EXPECT_EQ(set->highestHandlePlusOne, CSocketSet::kMaxHandles + 3);
  set->Clear();
  set->Add(5, 1);
  EXPECT_EQ(set->GetHandleCount(), 1);
}

}  // namespace
