// Tests of whole multiplexer cycles on loopback: thousands of concurrent sessions, slow
// readers and writers, peers that reset, idle time-outs, shared rate limits, traffic
// logs without credentials, and a loop that sleeps when nothing is pending.
#include "shared/net/multiplexer/multiplexer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/base/testing/thread_cpu_time.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/net/socket/testing/loopback_sockets.h"
#include "shared/platform/file_system.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/testing/descriptor_limit.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/socket_reset.h"

namespace {

constexpr int32_t kGenerousTotal = 1048576;  // the settings' default, in 1024 bit/s

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTestSeconds(ReadSystemClock());
    ASSERT_TRUE(server.Open());
    server.SetRateLimits(kGenerousTotal, kGenerousTotal);
    server.AdjustConnectionPool();
  }
  // Passes until the reply holds `expected`, reading what the client receives.
  std::string ServeUntilReply(RawClient& client, const std::string& expected) {
    std::string reply;
    RunUntil({&server}, [&] {
      reply += client.Read(0);
      return reply.find(expected) != std::string::npos;
    });
    return reply;
  }

  CLineServer server{4};
};

TEST_F(LoopbackTest, ServesTwoThousandConcurrentClients) {
  constexpr int32_t kClients = 2000;
  uint64_t hardLimit = 0;
  if (!RaiseDescriptorLimit(2 * kClients + 200, &hardLimit)) {
    GTEST_SKIP() << "needs " << 2 * kClients + 200 << " open descriptors; the hard limit is "
                 << hardLimit;
  }
  CLineServer many(kClients);
  ASSERT_TRUE(many.Open());
  many.SetRateLimits(kGenerousTotal, kGenerousTotal);
  many.AdjustConnectionPool();
  CPingClient clients(kClients, kClients, many.port);
  clients.SetRateLimits(kGenerousTotal, kGenerousTotal);
  clients.AdjustConnectionPool();
  int32_t mostBusy = 0;
  // The sessions move in step (all connect, all ping, all quit), so a loop slower than
  // the bound finishes none of them rather than most.
  const bool done = RunUntil(
      {&many, &clients},
      [&] {
        mostBusy = std::max(mostBusy, many.BusyCount());
        return clients.finished == kClients && many.BusyCount() == 0;
      },
      SanitizerScaledMs(30000));
  EXPECT_TRUE(done) << clients.finished << " sessions finished";
  EXPECT_EQ(clients.succeeded, kClients);
  EXPECT_EQ(many.accepts, kClients);
  EXPECT_GE(mostBusy, kClients / 2);  // they really ran side by side
  EXPECT_TRUE(clients.errors.empty());
  EXPECT_TRUE(many.errors.empty()) << many.errors.size() << " errors, the first: "
                                   << (many.errors.empty() ? "" : many.errors[0].second);
}

TEST_F(LoopbackTest, ASlowReaderGetsEveryByteOfALargeReply) {
  constexpr int32_t kBytes = 1000000;
  RawClient client(server.port);
  ASSERT_TRUE(client.Send("DATA " + std::to_string(kBytes) + "\r\n"));
  std::string received;
  int32_t lowestLimit = INT32_MAX;
  const bool done = RunUntil({&server}, [&] {
    // A few kilobytes per pass: the server's sends keep finding the path full.
    received += client.Read(0, 8192);
    if (CMultiplexerConnection* connection = server.GetConnection(0)) {
      lowestLimit = std::min(lowestLimit, connection->GetCurrentSendLimit());
    }
    return received.size() >= static_cast<size_t>(kBytes);
  }, 20000);
  ASSERT_TRUE(done) << received.size();
  ASSERT_EQ(received.size(), static_cast<size_t>(kBytes));
  for (size_t i = 0; i < received.size(); ++i) {
    ASSERT_EQ(received[i], PatternByte(static_cast<int64_t>(i))) << "at " << i;
  }
  EXPECT_LT(lowestLimit, server.GetConnection(0)->GetMaxSendLimit());  // it backed off
  EXPECT_EQ(server.GetConnection(0)->BytesSent(), kBytes);
}

TEST_F(LoopbackTest, ASlowWriterIsAnsweredOnceItsLineIsComplete) {
  RawClient client(server.port);
  for (const char* piece : {"PI", "N", "G\r"}) {
    ASSERT_TRUE(client.Send(piece));
    RunPasses({&server}, 5);
    EXPECT_EQ(client.Read(0), "") << "after " << piece;
  }
  ASSERT_TRUE(client.Send("\n"));
  EXPECT_EQ(ServeUntilReply(client, "PONG\r\n"), "PONG\r\n");
  ASSERT_TRUE(client.Send("QUIT\r\n"));
  EXPECT_EQ(ServeUntilReply(client, "BYE\r\n"), "BYE\r\n");
  RunUntil({&server}, [&] {
    client.Read(0);
    return client.closed && server.BusyCount() == 0;
  });
  EXPECT_TRUE(client.closed);
  EXPECT_EQ(server.BusyCount(), 0);
}

// Peers that reset are reported; the owner that reconfigures its pool from inside the
// report (the cycle is still walking the connections) frees nothing under the cycle.
TEST_F(LoopbackTest, PeersThatResetAreReportedAndThePoolStaysSound) {
  std::vector<std::unique_ptr<RawClient>> peers;
  for (int i = 0; i < 3; ++i) peers.push_back(std::make_unique<RawClient>(server.port));
  ASSERT_TRUE(RunUntil({&server}, [&] { return server.BusyCount() == 3; }));
  for (auto& peer : peers) {
    ASSERT_TRUE(peer->Send("PI"));
    peer->Reset();
  }
  server.onError = [&](CMultiplexerConnection* connection) {
    connection->ResetTimer();  // idle now, so a shrink could take this very object
    server.SetConnectionCount(1);
    server.AdjustConnectionPool();
  };
  EXPECT_TRUE(RunUntil({&server}, [&] { return server.BusyCount() == 0; }));
  EXPECT_EQ(server.errors.size(), 3u);
  EXPECT_EQ(server.GetObjectCount(), 1);  // shrunk once the cycle had ended
  server.onError = nullptr;

  // The pool still serves.
  CPingClient clients(1, 1, server.port);
  EXPECT_TRUE(RunUntil({&server, &clients}, [&] { return clients.finished == 1; }));
  EXPECT_EQ(clients.succeeded, 1);
}

TEST_F(LoopbackTest, ASilentPeerTimesOut) {
  RawClient client(server.port);
  ASSERT_TRUE(RunUntil({&server}, [&] { return server.BusyCount() == 1; }));
  AdvanceTestSeconds(60);
  RunPasses({&server}, 3);
  EXPECT_EQ(server.BusyCount(), 1);  // exactly the time-out: not yet
  AdvanceTestSeconds(1);
  RunPasses({&server}, 3);
  EXPECT_EQ(server.BusyCount(), 0);
  EXPECT_EQ(server.Line(0)->terminations, 1);
  RunUntil({&server}, [&] {
    client.Read(0);
    return client.closed;
  });
  EXPECT_TRUE(client.closed);
}

TEST_F(LoopbackTest, BusyConnectionsShareTheRateLimits) {
  server.SetRateLimits(8, 8);  // 8 x 1024 bit/s for the whole server
  std::vector<std::unique_ptr<RawClient>> peers;
  for (int i = 0; i < 4; ++i) peers.push_back(std::make_unique<RawClient>(server.port));
  ASSERT_TRUE(RunUntil({&server}, [&] { return server.BusyCount() == 4; }));
  RunPasses({&server}, 2);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(server.GetConnection(i)->GetReceiveLimit(), 2048);

  // Find the connection of the first peer: the one that receives its bytes.
  ASSERT_TRUE(peers[0]->Send(std::string(4000, 'x')));
  CMultiplexerConnection* reader = nullptr;
  ASSERT_TRUE(RunUntil({&server}, [&] {
    for (int32_t i = 0; i < 4; ++i) {
      if (server.GetConnection(i)->BytesReceived() == 4000) reader = server.GetConnection(i);
    }
    return reader != nullptr;
  }));
  // 32,000 bit/s in this second: far over its 2048 share, so it is not read on.
  ASSERT_TRUE(peers[0]->Send(std::string(100, 'y')));
  AdvanceTestSeconds(10);
  RunPasses({&server}, 5);
  EXPECT_EQ(reader->BytesReceived(), 4000);
  // Throttling is activity: the state machine's clock of activity moved with it.
  EXPECT_EQ(reader->GetStateMachine()->lastChange, TestSeconds());
  AdvanceTestSeconds(6);  // 32,000 bits over 16 s: below the share
  EXPECT_TRUE(RunUntil({&server}, [&] { return reader->BytesReceived() == 4100; }));
}

TEST_F(LoopbackTest, TrafficLogsKeepCredentialsOut) {
  ScopedTestFolder folder;
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path());
  server.logPeers = true;
  {
    RawClient client(server.port);
    ASSERT_TRUE(client.Send("AUTH PLAIN AGJvYgBz"));
    RunPasses({&server}, 5);
    ASSERT_TRUE(client.Send("ZWNyZXQ=\r\n"));
    EXPECT_EQ(ServeUntilReply(client, "235 ok\r\n"), "235 ok\r\n");
    ASSERT_TRUE(client.Send("QUIT\r\n"));
    ServeUntilReply(client, "BYE\r\n");
    RunUntil({&server}, [&] { return server.BusyCount() == 0; });
  }
  std::filesystem::current_path(saved);
  std::string path;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Join("logs"))) {
    path = entry.path().string();
  }
  ASSERT_FALSE(path.empty());
  EXPECT_NE(path.find("/logs/127.0.0.1."), std::string::npos);
  const std::string log = ReadTestFile(path);
  EXPECT_NE(log.find("->AUTH PLAIN ***"), std::string::npos) << log;
  EXPECT_NE(log.find("<-235 ok\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Closed\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("AGJvYgBz"), std::string::npos) << log;
  EXPECT_EQ(log.find("ZWNyZXQ="), std::string::npos) << log;
  FileStatus status;
  ASSERT_EQ(FsStat(path.c_str(), &status), FsError::kNone);
  EXPECT_EQ(status.mode & kPermissionMask, 0600u);
}

TEST_F(LoopbackTest, ARefusedConnectIsReportedAsRefused) {
  int closedPort = 0;
  {
    LoopbackListener probe;
    ASSERT_TRUE(probe.Open());
    closedPort = probe.port;
  }
  CPingClient clients(1, 1, closedPort);
  EXPECT_TRUE(RunUntil({&clients}, [&] { return clients.finished == 1; }));
  ASSERT_EQ(clients.errors.size(), 1u);
  EXPECT_EQ(clients.errors[0].first, kNetRefused);
  EXPECT_EQ(clients.errors[0].second, "Connection refused.");
}

// With nothing to do, a pass waits in the kernel for its whole time-out.
TEST_F(LoopbackTest, AnIdleLoopSleepsInsteadOfSpinning) {
  RawClient client(server.port);
  ASSERT_TRUE(RunUntil({&server}, [&] { return server.BusyCount() == 1; }));
  RunPasses({&server}, 3);
  auto set = std::make_unique<CSocketSet>();
  const double cpuStart = ThreadCpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(RunPass({&server}, *set, 100));
  const auto wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - wallStart)
                          .count();
  const double cpuMs = 1000.0 * (ThreadCpuSeconds() - cpuStart);
  EXPECT_GE(wallMs, 290);
  EXPECT_LT(cpuMs, 30.0);
  EXPECT_EQ(server.BusyCount(), 1);
}

}  // namespace
