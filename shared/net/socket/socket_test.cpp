// Tests of CSocket on loopback: connecting, plain and binary transfers, the blocking
// send and receive with their time limits, a peer that resets, refused connections and
// their codes, datagrams, and the TLS hooks with a pass-through session.
#include "shared/net/socket/socket.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/base/testing/str_bytes.h"
#include "shared/net/socket/testing/loopback_sockets.h"
#include "shared/net/socket/wsa_error_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// A steady clock lies under this, so a change of the system time cannot shorten or stretch the
// waits and limits measured with it.
int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Builds a pattern in which lost, repeated or shifted bytes show. As 7 is odd, 256 successive
// indexes give 256 different values, and i / 256 moves each further block by one: index 0 gives 0,
// index 256 gives 1792 + 1, which is 1 after the mask. A count below 256 does not cover every
// value.
std::string AllByteValues(size_t count) {
  std::string bytes(count, 0);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

// Receives on a non-blocking socket until `count` bytes are in out, another result than
// would-block comes, or two seconds pass. Answers the last result.
int ReceiveAtLeast(CSocket& socket, CStr& out, int32_t count) {
  const auto start = Clock::now();
  int result = kNetWouldBlock;
  // Receive appends to out, so the length counts what earlier rounds brought as well. A stream may
  // deliver one send in several parts, and out may end up longer than count.
  while (out.GetLength() < count && MillisecondsSince(start) < 2000) {
    result = socket.Receive(out);
    if (result != kNetOk && result != kNetWouldBlock) break;
    if (result == kNetWouldBlock) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return result;
}

// Until a result other than would-block (or two seconds).
int ReceiveUntilNotWouldBlock(CSocket& socket, CStr& out) {
  const auto start = Clock::now();
  int result;
  // The body runs at least once. When the two seconds run out the answer is still kNetWouldBlock,
  // which the callers' expectations then report as a failure.
  do {
    result = socket.Receive(out);
    if (result == kNetWouldBlock) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (result == kNetWouldBlock && MillisecondsSince(start) < 2000);
  return result;
}

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(listener.Open()); }
  // The factory is process-wide, so one left installed would reach the next test, and the test of
  // StartTLS without a TLS layer would then get a session.
  void TearDown() override { SetTLSSessionFactory(nullptr); }

  // A connected pair: a non-blocking client and the accepted server side.
  void Connect(int clientFlags = kSocketAllOptions) {
    // The client can finish connecting before anyone accepts, because the listening socket queues
    // the connection; one thread is therefore enough for both ends. A second call replaces both
    // members, which gives a test a fresh pair.
    client = ConnectLoopbackClient(listener.port, clientFlags);
    ASSERT_TRUE(client);
    server = listener.AcceptWithin(2000);
    ASSERT_TRUE(server);
  }

  LoopbackListener listener;
  std::unique_ptr<CSocket> client;
  std::unique_ptr<CServerSocket> server;
};

// Port 70000 cut to 16 bits would be 70000 - 65536 = 4464, a valid port of some other service, so
// the range has to be checked before the number is converted.
TEST_F(SocketTest, ConnectTrimsTheHostAndRefusesUnusableOnesBeforeTheNetwork) {
  struct Case {
    const char* host;
    int port;
    int expected;
  };
  const Case cases[] = {
      {nullptr, listener.port, kNetNoHostName},
      {"", listener.port, kNetNoHostName},
      {" \t ", listener.port, kNetNoHostName},
      {"127.0.0.1", 70000, kNetFailure},  // would wrap to another port
      {"127.0.0.1", -1, kNetFailure},
      {"  127.0.0.1\t", listener.port, kNetOk},
  };
  for (const Case& c : cases) {
    CSocket socket;
    ASSERT_EQ(socket.Create(kSocketAllOptions, kSocketStream), kNetOk);
    EXPECT_EQ(socket.Connect(c.host, c.port, 1), c.expected) << (c.host ? c.host : "null");
    if (c.expected == kNetOk) {
      EXPECT_TRUE(listener.AcceptWithin(2000));
    } else {
      // A kept handle tells a refusal of the arguments from a failed attempt: after a refused
      // connection the blocking socket has lost its handle, as the refused-connection test
      // expects.
      EXPECT_TRUE(socket.HasHandle());  // nothing reached the network
    }
  }
  CSocket withoutHandle;
  EXPECT_EQ(withoutHandle.Connect("127.0.0.1", listener.port, 1), kNetFailure);
}

TEST_F(SocketTest, BinaryDataWithNulsCrossesBothWaysAndAClosedPeerAnswersMinus7) {
  Connect();
  const std::string request = AllByteValues(3000);
  int32_t sent = 0;
  ASSERT_EQ(client->Send(request.data(), static_cast<int32_t>(request.size()), &sent), kNetOk);
  // 3000 bytes lie below kSocketSendChunk, so one call can take them all; the receive below relies
  // on sent being the whole request.
  ASSERT_EQ(sent, static_cast<int32_t>(request.size()));
  CStr received;
  EXPECT_EQ(ReceiveAtLeast(*server, received, sent), kNetOk);
  EXPECT_EQ(StrBytes(received), request);

  const char reply[] = "\0ok\0\r\n";
  // The length is given as 6 because the reply starts with a NUL: strlen would give 0, and sizeof
  // would count the literal's own terminator as a seventh byte.
  ASSERT_EQ(server->Send(reply, 6, &sent), kNetOk);
  CStr answer;
  EXPECT_EQ(ReceiveAtLeast(*client, answer, 6), kNetOk);
  EXPECT_EQ(StrBytes(answer), std::string(reply, 6));

  CStr nothing;
  EXPECT_EQ(server->Receive(nothing), kNetWouldBlock);
  EXPECT_EQ(nothing.GetLength(), 0);
  client->ShutdownAndClose();
  EXPECT_FALSE(client->HasHandle());
  // The end of the stream may reach the server a moment after the client closed, hence the polling
  // instead of a single Receive.
  EXPECT_EQ(ReceiveUntilNotWouldBlock(*server, nothing), kNetPeerClosed);
}

TEST_F(SocketTest, SendTakesAtMost16KiBPerCall) {
  Connect();
  const std::string data(40000, 'x');
  int32_t sent = -1;
  ASSERT_EQ(client->Send(data.data(), static_cast<int32_t>(data.size()), &sent), kNetOk);
  // The kernel may take less than it is offered, so the test fixes a range and not an exact count.
  EXPECT_GT(sent, 0);
  EXPECT_LE(sent, kSocketSendChunk);
  // An empty send is a success with nothing sent, while a negative length is refused before it
  // gets to the network.
  EXPECT_EQ(client->Send(data.data(), 0, &sent), kNetOk);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(client->Send(data.data(), -5, &sent), kNetFailure);
}

TEST_F(SocketTest, SendPieceTakesAtMostTheCallersPiece) {
  Connect();
  const std::string data(40000, 'y');
  int32_t sent = -1;
  ASSERT_EQ(client->SendPiece(data.data(), static_cast<int32_t>(data.size()), 1000, &sent),
            kNetOk);
  EXPECT_GT(sent, 0);
  EXPECT_LE(sent, 1000);
  int32_t more = -1;
  // A limit below 1 is replaced by kSocketLargeSendPiece, so here the length of 3000 is what
  // bounds the piece.
  ASSERT_EQ(client->SendPiece(data.data(), 3000, 0, &more), kNetOk);  // 0: the large piece
  EXPECT_GT(more, 0);
  EXPECT_LE(more, 3000);
  int32_t none = -1;
  EXPECT_EQ(client->SendPiece(nullptr, 5, 1000, &none), kNetFailure);
  // SendPiece clears the count before it checks its arguments, so a caller never adds up a stale
  // value after a failure; here -1 has become 0.
  EXPECT_EQ(none, 0);
  CStr got;
  EXPECT_EQ(ReceiveAtLeast(*server, got, sent + more), kNetOk);
  EXPECT_EQ(StrBytes(got), std::string(static_cast<size_t>(sent + more), 'y'));
}

TEST_F(SocketTest, PeerThatResetsGivesFailureWithTheResetCodeAndText) {
  client = ConnectLoopbackClient(listener.port, kSocketAllOptions);
  ASSERT_TRUE(client);
  // The peer is a bare handle, so that it can close without a shutdown first: closing
  // with bytes unread then resets the connection instead of ending it.
  auto set = std::make_unique<CSocketSet>();
  set->Add(listener.socket.GetHandle(), 1);
  ASSERT_GT(set->SelectRaw(2000), 0);
  const int peer = NetAccept(listener.socket.GetHandle(), nullptr);
  ASSERT_GE(peer, 0);
  int32_t sent = 0;
  ASSERT_EQ(client->Send("unread", 6, &sent), kNetOk);
  // The bytes must already wait in the peer's receive queue when it closes. With an empty queue
  // the close would begin as an orderly end, and the client could see kNetPeerClosed instead of
  // the reset.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  NetSocketClose(peer);
  CStr received;
  EXPECT_EQ(ReceiveUntilNotWouldBlock(*client, received), kNetFailure);
  EXPECT_EQ(SocketLastError(), WSAECONNRESET);
  char* text = WSAErrorText(SocketLastError());
  EXPECT_STREQ(text, "Connection reset");
  // The caller owns the text that WSAErrorText returns and releases it with free.
  free(text);
}

TEST_F(SocketTest, RefusedConnectionReportsCodeAndTextBlockingAndNonBlocking) {
  int closedPort;
  {
    // The system picks a port for this listener, and leaving the block gives it up, which yields a
    // port number that was just free.
    LoopbackListener unused;
    ASSERT_TRUE(unused.Open());
    closedPort = unused.port;
  }  // nothing listens there any more

  CSocket blocking;
  ASSERT_EQ(blocking.Create(kSocketReuseAddress, kSocketStream), kNetOk);
  EXPECT_EQ(blocking.Connect("127.0.0.1", closedPort, 1), kNetFailure);
  EXPECT_FALSE(blocking.HasHandle());
  EXPECT_EQ(SocketLastError(), WSAECONNREFUSED);  // not the failed close's code
  char* text = WSAErrorText(SocketLastError());
  EXPECT_STREQ(text, "Connection refused.");
  free(text);

  CSocket nonBlocking;
  ASSERT_EQ(nonBlocking.Create(kSocketAllOptions, kSocketStream), kNetOk);
  ASSERT_EQ(nonBlocking.Connect("127.0.0.1", closedPort, 0), kNetOk);  // under way
  auto set = std::make_unique<CSocketSet>();
  // A connect under way reports its end, failure included, by making the socket writable.
  // Writability alone is no success, so the outcome is read with GetPendingError.
  set->AddWrite(nonBlocking.GetHandle());
  ASSERT_GT(set->SelectRaw(2000), 0);
  EXPECT_EQ(nonBlocking.GetPendingError(), WSAECONNREFUSED);
}

TEST_F(SocketTest, SendBlockingSendsBinaryBodiesWholeAndRefusesOnlyEmptyData) {
  Connect();
  EXPECT_EQ(client->SendBlocking(1, 1, nullptr, 10), kNetFailure);
  EXPECT_EQ(client->SendBlocking(1, 1, "x", 0), kNetFailure);

  // Larger than the socket buffers, and beginning with a NUL byte.
  std::string body = AllByteValues(600000);
  // Code that measured the body with strlen would find length 0 here and refuse it as empty.
  body[0] = 0;
  char* received = nullptr;
  int32_t receivedLength = 0;
  int receiveResult = 0;
  // The reader needs its own thread: the body exceeds the socket buffers, so without someone
  // draining them the send would stall until its time limit. With neither a line end nor a byte
  // limit asked for, the reader goes on until the client closes.
  std::thread reader([&] {
    receiveResult = server->ReceiveBlocking(2, 20, &received, &receivedLength, 0, 0);
  });
  // This is an EXPECT because a failed ASSERT would leave the function before the join, and
  // destroying a joinable std::thread ends the whole process.
  EXPECT_EQ(client->SendBlocking(5, 5, body.data(), static_cast<int32_t>(body.size())),
            kNetOk);
  client->ShutdownAndClose();
  // The reader writes to locals of this function, so they may be looked at only after the join.
  reader.join();
  EXPECT_EQ(receiveResult, kNetOk);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(std::string(received, static_cast<size_t>(receivedLength)), body);
  // The buffer carries a terminator behind the counted bytes, which receivedLength does not
  // include.
  EXPECT_EQ(received[receivedLength], 0);
  free(received);
}

TEST_F(SocketTest, SendBlockingFailsWhenThePeerStopsReadingOrResets) {
  Connect();
  // 32 MiB is meant to overfill the buffers of both ends while nobody reads, so the send has to
  // run into its time limit.
  const std::string huge(32 * 1024 * 1024, 'y');
  const auto start = Clock::now();
  EXPECT_EQ(client->SendBlocking(1, 1, huge.data(), static_cast<int32_t>(huge.size())),
            kNetFailure);
  EXPECT_LT(MillisecondsSince(start), 6000);

  // The server closes with unread bytes waiting: the connection is reset under the send.
  server->ShutdownAndClose();
  EXPECT_EQ(client->SendBlocking(2, 2, huge.data(), static_cast<int32_t>(huge.size())),
            kNetFailure);
}

// The server side of the receive tests writes what the test asks, from its own thread.
TEST_F(SocketTest, ReceiveBlockingStopsAtLineEndAtMaxBytesAndOnClose) {
  struct Case {
    const char* name;
    std::string sent;
    bool closeAfter;
    int stopAtLineEnd;
    // A threshold for stopping, not a cap on the result: with a limit of 10, the 100 bytes that
    // arrive together are all handed over, since nothing already received is cut off.
    int32_t maxBytes;
    std::string expected;
  };
  // Holds a line end before its last byte, so this case also shows that CR LF does not stop the
  // receive when stopAtLineEnd is 0.
  const std::string binary("a\0b\0c\r\nd", 8);
  const Case cases[] = {
      {"line end", "220 ready\r\n", false, 1, 0, "220 ready\r\n"},
      {"max bytes", std::string(100, 'm'), false, 0, 10, std::string(100, 'm')},
      {"peer closes", binary, true, 0, 0, binary},
  };
  for (const Case& c : cases) {
    Connect();
    int32_t sent = 0;
    ASSERT_EQ(server->Send(c.sent.data(), static_cast<int32_t>(c.sent.size()), &sent), kNetOk);
    if (c.closeAfter) server->ShutdownAndClose();
    char* data = nullptr;
    int32_t length = 0;
    const auto start = Clock::now();
    EXPECT_EQ(client->ReceiveBlocking(3, 10, &data, &length, c.stopAtLineEnd, c.maxBytes),
              kNetOk)
        << c.name;
    // In the first two cases the peer stays connected and silent, so a missed stop condition would
    // cost the three-second wait and break this bound.
    EXPECT_LT(MillisecondsSince(start), 1500) << c.name;  // no waiting for a time-out
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, static_cast<size_t>(length)), c.expected) << c.name;
    free(data);
  }
}

TEST_F(SocketTest, ReceiveBlockingTimeLimits) {
  Connect();
  // A silent peer: the wait times out, nothing was received.
  char* data = nullptr;
  int32_t length = -1;
  auto start = Clock::now();
  EXPECT_EQ(client->ReceiveBlocking(1, 10, &data, &length, 0, 0), kNetFailure);
  EXPECT_GE(MillisecondsSince(start), 900);
  EXPECT_LT(MillisecondsSince(start), 2500);
  ASSERT_NE(data, nullptr);  // handed over also on failure
  EXPECT_EQ(length, 0);
  EXPECT_EQ(data[0], 0);
  free(data);

  // A peer that keeps trickling is cut off by the total time (0 s + 1).
  std::atomic<bool> stop{false};
  // A byte every 100 ms keeps each single wait far below its one-second limit, which leaves the
  // total time as what ends the receive.
  std::thread trickler([&] {
    int32_t sent = 0;
    while (!stop) {
      server->Send("t", 1, &sent);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  start = Clock::now();
  // Running out of total time is a success here because data has arrived, unlike the silent peer
  // above, where the same call fails.
  EXPECT_EQ(client->ReceiveBlocking(1, 0, &data, &length, 0, 0), kNetOk);
  // Taken before the join, which may add the rest of the trickler's 100 ms sleep.
  const int64_t elapsed = MillisecondsSince(start);
  stop = true;
  trickler.join();
  EXPECT_GE(elapsed, 900);
  EXPECT_LT(elapsed, 2500);
  // About ten bytes fit into one second; asking for three leaves room for a slow machine.
  EXPECT_GE(length, 3);
  free(data);
}

TEST_F(SocketTest, DatagramsKeepTheirBytesAndSender) {
  CSocket receiver;
  ASSERT_EQ(receiver.Create(0, kSocketDatagram), kNetOk);
  ASSERT_EQ(receiver.Bind("127.0.0.1", 0), kNetOk);
  SocketAddress receiverAddress;
  ASSERT_EQ(receiver.GetLocalName(&receiverAddress), kNetOk);

  char buffer[64];
  int32_t received = -1;
  EXPECT_EQ(receiver.ReceiveFrom(nullptr, nullptr, buffer, sizeof buffer, 0, &received),
            kNetFailure);  // nothing there, no waiting

  CSocket sender;
  ASSERT_EQ(sender.Create(0, kSocketDatagram), kNetOk);
  // Connecting a datagram socket sends nothing: it fixes the destination and gives the sender a
  // local port, which the sender comparison below needs.
  ASSERT_EQ(sender.Connect("127.0.0.1", SocketAddressPort(receiverAddress), 1), kNetOk);
  SocketAddress senderAddress;
  ASSERT_EQ(sender.GetLocalName(&senderAddress), kNetOk);
  int32_t sent = 0;
  ASSERT_EQ(sender.Send("\0dns\0", 5, &sent), kNetOk);

  SocketAddress from;
  int32_t fromLength = 0;
  ASSERT_EQ(receiver.ReceiveFrom(&from, &fromLength, buffer, sizeof buffer, 2, &received),
            kNetOk);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(received)), std::string("\0dns\0", 5));
  // Both values come from the same field of SocketAddress, so they compare directly without
  // SocketAddressPort.
  EXPECT_EQ(from.port, senderAddress.port);
  EXPECT_EQ(fromLength, 16);
}

TEST_F(SocketTest, HandlesAreReplacedWithoutLeaksAndAbsentHandlesFail) {
  CSocket socket;
  CStr out;
  int32_t sent = 0;
  EXPECT_EQ(socket.Receive(out), kNetFailure);
  EXPECT_EQ(socket.Send("x", 1, &sent), kNetFailure);
  EXPECT_EQ(socket.Close(), kNetOk);
  EXPECT_EQ(socket.AttachHandle(kInvalidSocketHandle, kSocketAllOptions), kNetOk);
  EXPECT_FALSE(socket.HasHandle());

  ASSERT_EQ(socket.Create(kSocketAllOptions, kSocketStream), kNetOk);
  const int first = socket.GetHandle();
  // The system hands out the lowest free descriptor number. Had the first handle stayed open, the
  // second would have a different number.
  ASSERT_EQ(socket.Create(kSocketAllOptions, kSocketStream), kNetOk);
  // The first handle was closed before the second was made, so the number comes back.
  EXPECT_EQ(socket.GetHandle(), first);
  // An unknown type fails, yet the former handle is gone all the same, so a failed Create does not
  // leave the old socket usable.
  EXPECT_EQ(socket.Create(kSocketAllOptions, 99), kNetFailure);
  EXPECT_FALSE(socket.HasHandle());
}

TEST_F(SocketTest, StartTLSWithoutATLSLayerClosesTheSocketRatherThanTalkPlain) {
  Connect();
  EXPECT_EQ(client->StartTLS(nullptr, 1, "example.org"), kNetTLSFailure);
  EXPECT_FALSE(client->HasHandle());
  int32_t sent = 0;
  EXPECT_EQ(client->Send("secret", 6, &sent), kNetFailure);
  CStr nothing;
  // The server finds the end of the stream and no bytes, which proves that neither StartTLS nor
  // the later Send let plain text out.
  EXPECT_EQ(ReceiveUntilNotWouldBlock(*server, nothing), kNetPeerClosed);
  EXPECT_EQ(nothing.GetLength(), 0);
}

TEST_F(SocketTest, TLSSocketReceivesZeroOnPeerCloseAndClosesInTwoSteps) {
  SetTLSSessionFactory(MakePassThroughTLSSession);
  Connect();
  ASSERT_EQ(client->StartTLS(nullptr, 1, "example.org"), kNetOk);
  // The cast holds because the factory installed above makes this very type. The socket owns the
  // session, so the pointer must not be used after the close that succeeds.
  auto* session = static_cast<PassThroughTLSSession*>(client->GetTLSSession());
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->isClient, 1);
  EXPECT_EQ(client->IsTLSWritePending(), 0);

  server->ShutdownAndClose();
  CStr out;
  // With a session, Receive turns a count of 0 into kNetOk, because 0 may also mean that the call
  // consumed protocol data without yielding plaintext.
  EXPECT_EQ(ReceiveUntilNotWouldBlock(*client, out), kNetOk);  // not -7 through TLS
  EXPECT_EQ(out.GetLength(), 0);

  // The first close builds the closing record and keeps everything.
  EXPECT_EQ(client->Close(), kNetTryLater);
  EXPECT_TRUE(client->HasHandle());
  EXPECT_EQ(client->IsTLSWritePending(), 1);
  // The next one writes it and closes.
  EXPECT_EQ(client->Close(), kNetOk);
  EXPECT_FALSE(client->HasHandle());
  EXPECT_EQ(client->GetTLSSession(), nullptr);
}

TEST_F(SocketTest, TLSCloseWritesTheClosingRecordBeforeTheHandleGoes) {
  SetTLSSessionFactory(MakePassThroughTLSSession);
  Connect();
  ASSERT_EQ(client->StartTLS(nullptr, 1, "example.org"), kNetOk);
  EXPECT_EQ(client->Close(), kNetTryLater);
  // The session answers 0 to its first Close and leaves a record pending; this second call has to
  // send it before the handle goes, or the server would see the end of the stream without the "!".
  EXPECT_EQ(client->Close(), kNetOk);
  CStr received;
  EXPECT_EQ(ReceiveAtLeast(*server, received, 1), kNetOk);
  EXPECT_EQ(StrBytes(received), "!");
}

TEST(IsDottedIPAddress, AcceptsOnlyWholeDottedAddresses) {
  struct Case {
    CStr text;
    int expected;
  };
  const Case cases[] = {
      {CStr("10.0.0.1"), 1},        {CStr("255.255.255.0"), 1}, {CStr(""), 0},
      {CStr("10.0.0"), 0},          {CStr("mail.example.org"), 0},
      {CStr(" 10.0.0.1"), 0},       {CStr(12, "10.0.0.1\0abc"), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDottedIPAddress(c.text), c.expected) << StrBytes(c.text);
}

}  // namespace
