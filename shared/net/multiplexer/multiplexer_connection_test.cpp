// Tests of CMultiplexerConnection: rates and the adaptive send limit, the send and
// receive paths with their buffers, file bodies handed from the file to the socket,
// closing with a TLS close pending, and time-outs.
#include "shared/net/multiplexer/multiplexer_connection.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/base/state/state.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/net/socket/testing/loopback_sockets.h"
#include "shared/platform/file_system.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

class CBareConnection : public CMultiplexerConnection {
 public:
  void CreateStateMachine() override {
    SetStateMachine(std::make_unique<CStayMachine>());
    AddState(std::make_unique<CState>(0, 0, 1, "zero"));
    AddState(std::make_unique<CState>(1, 1, 1, "one"));
  }
  int32_t GetProtocolKind() override { return 0; }
  void OnTerminate() override { ++terminations; }
  int terminations = 0;
};

// A connection attached to the accepted end of a loopback pair; peer is the client end.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTestSeconds(1000000);
    ASSERT_TRUE(listener.Open());
    peer = ConnectLoopbackClient(listener.port, kSocketAllOptions & ~kSocketNonBlocking);
    ASSERT_NE(peer, nullptr);
    std::unique_ptr<CServerSocket> accepted = listener.AcceptWithin(2000);
    ASSERT_NE(accepted, nullptr);
    connection.Init();
    connection.Attach(std::move(accepted));
  }

  // Waits for the peer's bytes and receives them.
  int32_t ReceiveNow() {
    WaitReadable(connection.GetSocket()->GetHandle(), 1000);
    int32_t received = 0;
    EXPECT_EQ(connection.Receive(&received), kNetOk);
    return received;
  }
  void PeerSends(const std::string& bytes) {
    ASSERT_EQ(peer->SendBlocking(2, 2, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
  }
  std::string PeerReads(size_t count) {
    std::string got;
    while (got.size() < count) {
      if (WaitReadable(peer->GetHandle(), 1000) != 1) break;
      CStr chunk;
      if (peer->Receive(chunk) != kNetOk) break;
      got.append(chunk.GetTextOrEmpty(), static_cast<size_t>(chunk.GetLength()));
    }
    return got;
  }

  LoopbackListener listener;
  std::unique_ptr<CSocket> peer;
  CBareConnection connection;
};

TEST_F(ConnectionTest, HasAUniqueHexIdAndStartsWithItsDefaults) {
  CBareConnection other;
  EXPECT_NE(std::string(connection.GetId().GetTextOrEmpty()), other.GetId().GetTextOrEmpty());
  EXPECT_EQ(strspn(other.GetId().GetTextOrEmpty(), "0123456789abcdef"),
            static_cast<size_t>(other.GetId().GetLength()));
  EXPECT_EQ(other.GetReceiveLimit(), 32768);
  EXPECT_EQ(other.GetMaxSendLimit(), 32768);
  EXPECT_EQ(other.GetBufferBytes(), 32768 + 16384 + 128);
  EXPECT_EQ(other.Init(), 2);
  EXPECT_FALSE(other.IsActive());
}

TEST_F(ConnectionTest, SendLimitBacksOffOnWouldBlockAndCreepsBack) {
  connection.SetRateLimits(1 << 30, 60000);
  connection.SetRateLimits(1 << 30, 60000);  // the same value keeps the current limit
  std::string big(4 << 20, 'x');
  connection.GetSendBuffer().AppendBytes(static_cast<int32_t>(big.size()), big.data());
  connection.SetSending(1);
  // Fill the path to the peer, which does not read.
  int32_t sent = 1;
  int guard = 0;
  while (sent > 0 && guard++ < 10000) ASSERT_EQ(connection.Send(&sent), kNetOk);
  ASSERT_EQ(sent, 0);
  EXPECT_EQ(connection.GetCurrentSendLimit(), 54000);  // that send would block
  for (int i = 0; i < 17; ++i) connection.Send(&sent);
  EXPECT_EQ(connection.GetCurrentSendLimit(), 10000);  // a sixth of the maximum
  connection.Send(&sent);
  EXPECT_EQ(connection.GetCurrentSendLimit(), 10000);
  // A new share resets it; the same share does not.
  connection.SetRateLimits(1 << 30, 60000);
  EXPECT_EQ(connection.GetCurrentSendLimit(), 10000);
  // Once the peer reads, each send creeps up by 0.1 %.
  PeerReads(256 * 1024);
  sent = 0;
  for (int i = 0; i < 100 && sent == 0; ++i) {
    WaitReadable(peer->GetHandle(), 10);
    PeerReads(1);
    connection.Send(&sent);
  }
  ASSERT_GT(sent, 0);
  EXPECT_EQ(connection.GetCurrentSendLimit(), 10010);
  connection.SetRateLimits(1 << 30, 70000);
  EXPECT_EQ(connection.GetCurrentSendLimit(), 70000);
}

TEST_F(ConnectionTest, ThrottlesByTheAverageRateAndRefreshesActivity) {
  connection.SetState(0);
  connection.SetRateLimits(8000, 8000);
  connection.SetReceiving(1);
  PeerSends(std::string(1000, 'r'));
  EXPECT_EQ(ReceiveNow(), 1000);
  EXPECT_EQ(connection.ReceiveKbps(), 8000);  // bytes x 8 in the first second
  AdvanceTestSeconds(1);
  // 8000 bit/s is not below the limit: throttled, and throttling counts as activity.
  const TimeValue before = connection.GetStateMachine()->lastChange;
  EXPECT_EQ(connection.CanReceive(), 0);
  EXPECT_EQ(connection.GetStateMachine()->lastChange, before + 1);
  AdvanceTestSeconds(1);
  EXPECT_EQ(connection.CanReceive(), 1);  // 4000 bit/s

  connection.ClearSendBuffer();  // the send window starts now
  connection.GetSendBuffer().Append(std::string(999, 's').c_str());
  connection.SetSending(1);
  int32_t sent = 0;
  ASSERT_EQ(connection.Send(&sent), kNetOk);
  ASSERT_EQ(sent, 999);
  EXPECT_EQ(connection.CanSend(), 1);  // 999 x 8 < 8000
  connection.GetSendBuffer().Append("z");
  connection.Send(&sent);
  EXPECT_EQ(connection.SendKbps(), 8000);
  EXPECT_EQ(connection.CanSend(), 0);
  EXPECT_EQ(connection.BytesSent(), 1000);
  EXPECT_EQ(PeerReads(1000), std::string(999, 's') + "z");
}

TEST_F(ConnectionTest, SwitchingReceivingOnStartsAnEmptyBuffer) {
  connection.SetReceiving(1);
  PeerSends("abc");
  EXPECT_EQ(ReceiveNow(), 3);
  EXPECT_EQ(connection.GetNewDataMark(), 0);
  connection.SetReceiving(1);  // no change
  EXPECT_EQ(connection.GetReceiveBuffer().GetLength(), 3);
  connection.SetReceiving(0);
  EXPECT_EQ(connection.GetReceiveBuffer().GetLength(), 3);  // kept while off
  connection.SetReceiving(1);
  EXPECT_EQ(connection.GetReceiveBuffer().GetLength(), 0);
  EXPECT_EQ(connection.GetNewDataMark(), -1);
  EXPECT_EQ(connection.BytesReceived(), 3);
}

// In a large buffer only the fresh tail (at least 256 bytes) is marked for searching.
TEST_F(ConnectionTest, MarksWhereNewDataBegins) {
  connection.SetReceiving(1);
  PeerSends(std::string(1000, 'a'));
  ASSERT_EQ(ReceiveNow(), 1000);
  EXPECT_EQ(connection.GetNewDataMark(), 0);
  PeerSends(std::string(100, 'b'));
  ASSERT_EQ(ReceiveNow(), 100);
  EXPECT_EQ(connection.GetNewDataMark(), 1100 - 256);
  PeerSends(std::string(3000, 'c'));
  int32_t total = 0;
  while (total < 3000) total += ReceiveNow();
  const int32_t length = connection.GetReceiveBuffer().GetLength();
  EXPECT_LE(connection.GetNewDataMark(), length - 256);
  EXPECT_GE(connection.GetNewDataMark(), 0);
}

TEST_F(ConnectionTest, SendsASourceToItsLastPieceThenClosesWhenAsked) {
  connection.SetState(0);
  CSendBuffer& buffer = connection.GetSendBuffer();
  buffer.SetSource(std::make_unique<CPatternSource>(100000));
  buffer.closeAfterSend = 1;
  connection.SetSending(1);
  std::string received;
  for (int i = 0; i < 1000 && connection.IsSending(); ++i) {
    int32_t sent = 0;
    ASSERT_EQ(connection.Send(&sent), kNetOk);
    CStr chunk;
    if (WaitReadable(peer->GetHandle(), 0) == 1 && peer->Receive(chunk) == kNetOk) {
      received.append(chunk.GetTextOrEmpty(), static_cast<size_t>(chunk.GetLength()));
    }
  }
  EXPECT_FALSE(connection.IsSending());
  EXPECT_TRUE(connection.IsClosing());  // close-after-send
  EXPECT_FALSE(buffer.HasSource());
  EXPECT_EQ(buffer.closeAfterSend, 0);
  received += PeerReads(100000 - received.size());
  ASSERT_EQ(received.size(), 100000u);  // the last piece came with "nothing follows"
  for (size_t i = 0; i < received.size(); ++i) {
    ASSERT_EQ(received[i], PatternByte(static_cast<int64_t>(i))) << i;
  }
  EXPECT_EQ(connection.CloseSocket(), kNetOk);
  EXPECT_FALSE(connection.IsClosing());
  EXPECT_FALSE(connection.IsActive());
}

// Four pieces of 500 bytes, each added when asked for.
class CSmallPieces : public CSendSource {
 public:
  int32_t Fill(CSendBuffer& buffer) override {
    buffer.AppendBytes(500, std::string(500, static_cast<char>('0' + pieces)).data());
    return ++pieces < 4 ? 1 : 0;
  }
  int32_t IsReady() override { return 1; }
  int32_t pieces = 0;
};

// One Send moves what the socket takes: a short head leaves together with the body's
// first piece, drained pieces are refilled in the same turn, and the turn ends early
// once the rate limit is reached.
TEST_F(ConnectionTest, OneSendMovesWhatTheSocketTakesWithinTheRateLimit) {
  struct Case {
    int32_t sendLimit;
    int32_t expectedSent;
    bool stillSending;
  } cases[] = {
      {1 << 30, 5 + 2000, false},  // everything, then sending ends (closing as asked)
      {8000, 5 + 500 + 500, true},  // (505 + 500) x 8 is not below 8000: the turn ends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sendLimit);
    connection.ClearSendBuffer();
    connection.SetRateLimits(1 << 30, c.sendLimit);
    CSendBuffer& buffer = connection.GetSendBuffer();
    buffer.Append("HEAD:");
    buffer.SetSource(std::make_unique<CSmallPieces>());
    buffer.closeAfterSend = 1;
    connection.SetSending(1);
    int32_t sent = 0;
    ASSERT_EQ(connection.Send(&sent), kNetOk);
    EXPECT_EQ(sent, c.expectedSent);
    EXPECT_EQ(connection.IsSending() != 0, c.stillSending);
    EXPECT_EQ(connection.IsClosing() != 0, !c.stillSending);
    std::string expected = "HEAD:";
    for (int32_t piece = 0; piece < (c.expectedSent - 5) / 500; ++piece) {
      expected += std::string(500, static_cast<char>('0' + piece));
    }
    EXPECT_EQ(PeerReads(expected.size()), expected);
    connection.SetSending(0);
    connection.SetMode(0);
  }
}

// With a traffic log the sends stay one piece per call, a refill in a call of its own,
// so the log records the head by itself and every piece as before.
TEST_F(ConnectionTest, ALoggedConnectionSendsOnePiecePerCall) {
  ScopedTestFolder folder;
  ScopedCurrentFolder here(folder.Path());
  ASSERT_TRUE(here.IsChanged());
  connection.SetRateLimits(1 << 30, 1 << 30);
  ASSERT_TRUE(connection.OpenTrafficLog("logged"));
  CSendBuffer& buffer = connection.GetSendBuffer();
  buffer.Append("HEAD:");
  buffer.SetSource(std::make_unique<CSmallPieces>());
  connection.SetSending(1);
  std::vector<int32_t> counts;
  for (int call = 0; call < 20 && connection.IsSending(); ++call) {
    int32_t sent = 0;
    ASSERT_EQ(connection.Send(&sent), kNetOk);
    counts.push_back(sent);
  }
  EXPECT_EQ(counts, (std::vector<int32_t>{5, 0, 500, 0, 500, 0, 500, 0, 500, 0}));
  EXPECT_EQ(PeerReads(2005).size(), 2005u);
  connection.Close();
  const std::string log = ReadTestFile(folder.Join("logs/logged." +
                                                   std::string(connection.GetId().GetTextOrEmpty()) +
                                                   ".dat"));
  EXPECT_NE(log.find("<-HEAD:"), std::string::npos) << log;
}

// A body offered as regions of an open descriptor; Fill gives the same bytes from memory
// once the regions are refused (or when asked for them first). *regionsSent counts the
// regions that went out (the connection deletes the source at the end).
class CRegionSource : public CSendSource {
 public:
  CRegionSource(int descriptor, std::string bytes, int* regionsSent)
      : descriptor(descriptor), bytes(std::move(bytes)), regionsSent(regionsSent) {}
  int32_t Fill(CSendBuffer& buffer) override {
    const size_t count = std::min<size_t>(4096, bytes.size() - offset);
    buffer.AppendBytes(static_cast<int32_t>(count), bytes.data() + offset);
    offset += count;
    return offset < bytes.size() ? 1 : 0;
  }
  int32_t IsReady() override { return 1; }
  bool NextFileRegion(CSendBuffer&, SFileRegion* region) override {
    if (refused || offset >= bytes.size()) return false;
    region->descriptor = descriptor;
    region->offset = static_cast<int64_t>(offset);
    region->length = static_cast<int64_t>(bytes.size() - offset);
    return true;
  }
  void FileRegionSent(int64_t count) override {
    offset += static_cast<size_t>(count);
    ++*regionsSent;
  }
  void FileRegionFailed(CSendBuffer&, bool unsupported) override { refused = unsupported; }

  int descriptor;
  std::string bytes;
  size_t offset = 0;
  bool refused = false;
  int* regionsSent;
};

// A file body goes from the file to the socket behind its head, counted as sent bytes:
// the counts, the rate limit's turn end, and the end of sending with closing as asked;
// a descriptor the kernel cannot send from falls back to Fill without a lost byte.
TEST_F(ConnectionTest, FileRegionsAreSentAndCountedAsSentBytes) {
  ScopedTestFolder folder;
  std::string bytes(60000, 0);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  ASSERT_TRUE(WriteTestFile(folder.Join("body.bin"), bytes));
  FsError error = FsError::kNone;
  const int file = FsOpenDescriptor(folder.Join("body.bin").c_str(), kFsOpenRead, 0, &error);
  ASSERT_GE(file, 0);
  const int folderDescriptor = FsOpenDescriptor(folder.Path().c_str(), kFsOpenRead, 0, &error);
  ASSERT_GE(folderDescriptor, 0);
  struct Case {
    const char* what;
    int descriptor;
    int32_t sendLimit;
    int32_t expectedSent;
    bool stillSending;
    bool regions;
  } cases[] = {
      {"unlimited", file, 1 << 30, 5 + 60000, false, true},
      // One piece of 16 KB (the smallest) and the turn ends: 16,389 x 8 is over 8000.
      {"throttled", file, 8000, 5 + kSocketSendChunk, true, true},
      {"refused", folderDescriptor, 1 << 30, 5 + 60000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connection.ClearSendBuffer();
    connection.SetRateLimits(1 << 30, c.sendLimit);
    CSendBuffer& buffer = connection.GetSendBuffer();
    buffer.Append("HEAD:");
    int regionsSent = 0;
    buffer.SetSource(std::make_unique<CRegionSource>(c.descriptor, bytes, &regionsSent));
    buffer.closeAfterSend = 1;
    connection.SetSending(1);
    int32_t sent = 0;
    ASSERT_EQ(connection.Send(&sent), kNetOk);
    EXPECT_EQ(sent, c.expectedSent);
    EXPECT_EQ(connection.BytesSent(), c.expectedSent);
    EXPECT_EQ(connection.IsSending() != 0, c.stillSending);
    EXPECT_EQ(connection.IsClosing() != 0, !c.stillSending);
    EXPECT_EQ(regionsSent > 0, c.regions);
    if (c.stillSending) {
      EXPECT_EQ(regionsSent, 1);
    }
    const std::string expected = "HEAD:" + bytes.substr(0, static_cast<size_t>(c.expectedSent - 5));
    EXPECT_TRUE(PeerReads(expected.size()) == expected);
    connection.SetSending(0);
    connection.SetMode(0);
  }
  FsCloseDescriptor(folderDescriptor);
  FsCloseDescriptor(file);
}

// A send call takes at most a second's worth of the current limit (never below 16 KB),
// so a throttled connection keeps sending in small steps; a fast one in large pieces.
TEST_F(ConnectionTest, PiecesFollowTheSendLimit) {
  const std::string body(100000, 'p');
  connection.SetRateLimits(1 << 30, 60000);
  connection.GetSendBuffer().AppendBytes(static_cast<int32_t>(body.size()), body.data());
  connection.SetSending(1);
  int32_t sent = 0;
  ASSERT_EQ(connection.Send(&sent), kNetOk);
  EXPECT_GT(sent, 0);
  EXPECT_LE(sent, kSocketSendChunk);
  EXPECT_EQ(PeerReads(static_cast<size_t>(sent)), body.substr(0, static_cast<size_t>(sent)));
  connection.SetRateLimits(1 << 30, 1 << 30);
  int32_t more = 0;
  ASSERT_EQ(connection.Send(&more), kNetOk);
  EXPECT_GT(more, kSocketSendChunk);
}

TEST_F(ConnectionTest, SwitchingSendingOffDropsTheBodyAndItsSource) {
  CSendBuffer& buffer = connection.GetSendBuffer();
  buffer.Append("pending");
  buffer.SetSource(std::make_unique<CPatternSource>(10));
  buffer.closeAfterSend = 1;
  connection.SetSending(1);
  buffer.sentOffset = 3;
  connection.SetSending(1);  // no change: the offset stays
  EXPECT_EQ(buffer.sentOffset, 3);
  connection.SetSending(0);
  EXPECT_EQ(buffer.GetLength(), 0);
  EXPECT_FALSE(buffer.HasSource());
  EXPECT_EQ(buffer.closeAfterSend, 0);
}

TEST_F(ConnectionTest, ShrinksBuffersByHalfButNotBelowTheirSize) {
  CStr& receive = connection.GetReceiveBuffer();
  receive.Reallocate(200000);
  connection.ShrinkReceiveBuffer();
  EXPECT_EQ(receive.GetCapacity(), 100000);
  EXPECT_EQ(receive.GetLength(), 0);
  connection.ShrinkReceiveBuffer();
  connection.ShrinkReceiveBuffer();
  EXPECT_EQ(receive.GetCapacity(), 32768);
  CSendBuffer& send = connection.GetSendBuffer();
  send.Reallocate(40000);
  send.Append("x");
  connection.ShrinkSendBuffer();
  EXPECT_EQ(send.GetCapacity(), 20000);
  EXPECT_EQ(send.GetLength(), 0);
  connection.ShrinkSendBuffer();
  EXPECT_EQ(send.GetCapacity(), 16384);
  EXPECT_EQ(connection.GetBufferBytes(), 16384 + 32768 + 128);
}

TEST_F(ConnectionTest, ATLSCloseInProgressKeepsTheSessionBusy) {
  SetTLSSessionFactory(&MakePassThroughTLSSession);
  ASSERT_EQ(connection.GetSocket()->StartTLS(nullptr, 0, nullptr), kNetOk);
  SetTLSSessionFactory(nullptr);
  connection.SetState(0);
  connection.SetReceiving(1);
  EXPECT_EQ(connection.Close(), kNetTryLater);
  EXPECT_TRUE(connection.IsClosing());
  EXPECT_TRUE(connection.IsActive());
  EXPECT_FALSE(connection.IsReceiving());
  EXPECT_TRUE(connection.HasDataToSend() || connection.GetSocket()->IsTLSWritePending());
  EXPECT_EQ(connection.CloseSocket(), kNetOk);  // the closing record goes out
  EXPECT_FALSE(connection.IsClosing());
  EXPECT_FALSE(connection.IsActive());
  EXPECT_FALSE(connection.GetSocket()->HasHandle());
}

TEST_F(ConnectionTest, AStateThatLastsTooLongTerminatesTheSession) {
  connection.SetTimeouts(60);
  connection.SetState(1);
  connection.SetReceiving(1);
  AdvanceTestSeconds(60);
  EXPECT_EQ(connection.StepMachine(), CConnectionStateMachine::kStepStayed);
  AdvanceTestSeconds(1);
  EXPECT_EQ(connection.StepMachine(), CConnectionStateMachine::kStepTimedOut);
  EXPECT_EQ(connection.terminations, 1);
  EXPECT_FALSE(connection.IsActive());
  EXPECT_FALSE(connection.IsReceiving());
  EXPECT_FALSE(connection.GetSocket()->HasHandle());
  CStr end;
  EXPECT_EQ(peer->Receive(end), kNetPeerClosed);
}

TEST_F(ConnectionTest, WithoutASocketSendAndReceiveFail) {
  CBareConnection bare;
  bare.SetSending(1);
  int32_t count = 7;
  EXPECT_EQ(bare.Send(&count), kNetFailure);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(bare.IsSending());
  EXPECT_EQ(bare.Receive(&count), kNetFailure);
  EXPECT_EQ(bare.Close(), kNetOk);
  EXPECT_FALSE(bare.HasDataToSend());
  EXPECT_FALSE(bare.IsReceivePending());
}

}  // namespace
