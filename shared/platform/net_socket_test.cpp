// Tests of the raw socket layer on loopback: numeric address parsing, close-on-exec (and
// on request non-blocking) accepted descriptors, no SIGPIPE from a send to a closed peer,
// a file range sent by the kernel behind a held-back head, Winsock-style error codes, and
// a peer's hang-up seen behind bytes not yet read.
#include "shared/platform/net_socket.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/platform/file_system.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Drives the socket layer over real loopback sockets and checks return values, SocketLastError
// codes and descriptor flags. The tests of accepted sockets follow one path: a Listener binds to a
// port the system picks, a client connects to the address it recorded, and NetAccept yields the
// server end. The kernel completes the handshake into the listen queue, so one thread can connect
// first and accept afterwards. Each error code is read before the next socket call, which might
// replace it. Clients and accepted handles are closed by hand; a Listener closes itself.
uint32_t Loopback() {
  uint32_t address = 0;
  EXPECT_TRUE(ParseDottedIPv4("127.0.0.1", &address));
  return address;
}

bool IsCloseOnExec(int handle) {
  int flags = fcntl(handle, F_GETFD);
  // A failed fcntl returns -1, which has all bits set, so the flag test alone would pass for a bad
  // handle.
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// A listening TCP socket on 127.0.0.1 at a port the system chose.
struct Listener {
  int handle = -1;
  SocketAddress address;
  // EXPECT is used here because ASSERT contains a return statement that a constructor does not
  // allow.
  Listener() {
    handle = NetSocketOpen(kSocketStream);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(NetBind(handle, MakeSocketAddress(Loopback(), 0)), 0);
    EXPECT_EQ(NetListen(handle, 8), 0);
    // The bind asked for port 0, so the port that clients must connect to is known only by reading
    // the name back.
    EXPECT_EQ(NetGetSocketName(handle, &address), 0);
  }
  ~Listener() { NetSocketClose(handle); }
};

TEST(NetSocket, ParsesOnlyStrictDottedDecimalAddresses) {
  struct Case {
    const char* text;
    bool valid;
    // In the order the bytes must lie in memory, which is network order.
    uint8_t octets[4];
  };
  const Case cases[] = {
      {"127.0.0.1", true, {127, 0, 0, 1}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"10.200.3.45", true, {10, 200, 3, 45}},
      {"256.0.0.1", false, {}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1..3.4", false, {}},
      {"1.2.3.4 ", false, {}},
      {" 1.2.3.4", false, {}},
      {"0001.2.3.4", false, {}},
      {"0x7f.0.0.1", false, {}},
      {"localhost", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    uint32_t address = 0;
    ASSERT_EQ(ParseDottedIPv4(c.text, &address), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(memcmp(&address, c.octets, 4), 0) << c.text;
    }
  }
  // Both pointers are null, so the refusal has to come without touching either.
  EXPECT_FALSE(ParseDottedIPv4(nullptr, nullptr));
}

TEST(NetSocket, AddressKeepsPortInNetworkOrder) {
  // The two bytes of the port differ, so a missing swap shows: a little-endian host would store
  // 0x34 first.
  SocketAddress address = MakeSocketAddress(Loopback(), 0x1234);
  EXPECT_EQ(address.family, kAddressFamilyInet);
  const uint8_t* portBytes = reinterpret_cast<const uint8_t*>(&address.port);
  EXPECT_EQ(portBytes[0], 0x12);
  EXPECT_EQ(portBytes[1], 0x34);
  EXPECT_EQ(SocketAddressPort(address), 0x1234);
}

TEST(NetSocket, CreatedAndAcceptedDescriptorsAreCloseOnExec) {
  Listener listener;
  int client = NetSocketOpen(kSocketStream);
  ASSERT_GE(client, 0);
  EXPECT_TRUE(IsCloseOnExec(client));
  ASSERT_EQ(NetConnect(client, listener.address), 0);
  SocketAddress peer;
  int accepted = NetAccept(listener.handle, &peer);
  ASSERT_GE(accepted, 0);
  EXPECT_TRUE(IsCloseOnExec(accepted));
  // Only the address is compared, since the client's port was picked by the system.
  EXPECT_EQ(peer.address, Loopback());
  int udp = NetSocketOpen(kSocketDatagram);
  EXPECT_TRUE(IsCloseOnExec(udp));
  NetSocketClose(udp);
  NetSocketClose(accepted);
  NetSocketClose(client);
}

TEST(NetSocket, AcceptedDescriptorsAreNonBlockingOnlyWhenAsked) {
  Listener listener;
  // Both settings run against the same listener, so the mode must follow the argument of each
  // accept and not stick from the one before.
  for (const bool nonBlocking : {false, true}) {
    int client = NetSocketOpen(kSocketStream);
    ASSERT_EQ(NetConnect(client, listener.address), 0);
    SocketAddress peer;
    const int accepted = NetAccept(listener.handle, &peer, nonBlocking);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ((fcntl(accepted, F_GETFL) & O_NONBLOCK) != 0, nonBlocking);
    EXPECT_TRUE(IsCloseOnExec(accepted));
    EXPECT_EQ(peer.address, Loopback());
    NetSocketClose(accepted);
    NetSocketClose(client);
  }
}

// Everything the peer can read within a second, or until count bytes are in.
std::string ReceiveUpTo(int handle, size_t count) {
  std::string bytes;
  std::vector<char> chunk(65536);
  // A stream arrives in pieces of any size, so one read is not enough. Each read asks for a whole
  // chunk, so the result can be longer than count.
  while (bytes.size() < count) {
    const int32_t got = NetReceive(handle, chunk.data(), static_cast<int32_t>(chunk.size()));
    if (got <= 0) break;
    bytes.append(chunk.data(), static_cast<size_t>(got));
  }
  return bytes;
}

TEST(NetSocket, SendFileMovesARangeOfAFileBehindAHeldBackHead) {
  ScopedTestFolder folder;
  std::string content(200000, 0);
  // i * 7 alone repeats every 256 bytes; i / 251 breaks the period, so a range sent from a wrong
  // offset is noticed. Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 in a char.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  const std::string path = folder.Join("body.bin");
  ASSERT_TRUE(WriteTestFile(path, content));
  FsError error = FsError::kNone;
  const int file = FsOpenDescriptor(path.c_str(), kFsOpenRead, 0, &error);
  ASSERT_GE(file, 0);

  Listener listener;
  int client = NetSocketOpen(kSocketStream);
  ASSERT_EQ(NetConnect(client, listener.address), 0);
  const int server = NetAccept(listener.handle, nullptr);
  ASSERT_GE(server, 0);
  // The last argument marks more data to follow; the five bytes count as sent although they may
  // still wait for the file range.
  ASSERT_EQ(NetSend(server, "HEAD\n", 5, true), 5);
  // The client reads nothing until later, so the whole range has to fit into the kernel's buffers
  // for the full count to come back.
  ASSERT_EQ(NetSendFile(server, file, 1000, 60000), 60000);
  // The offset is the call's own: the descriptor's position did not move.
  EXPECT_EQ(NetSendFile(server, file, 199990, 100), 10);
  EXPECT_EQ(NetSendFile(server, file, 200000, 100), 0);  // the file ends there
  // Gives the client an end of stream after the data, without which its last read would wait for
  // more.
  NetShutdownSend(server);
  // 60015 bytes are expected and one more is asked for, so the loop reads on to the end of the
  // stream and surplus bytes would show in the size.
  const std::string received = ReceiveUpTo(client, 5 + 60000 + 10 + 1);
  EXPECT_EQ(received.size(), 5u + 60000 + 10);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 60 KB strings.
  EXPECT_TRUE(received == "HEAD\n" + content.substr(1000, 60000) + content.substr(199990))
      << received.size();
  EXPECT_EQ(NetSendFile(server, file, -1, 10), -1);
  EXPECT_EQ(SocketLastError(), WSAEINVAL);
  NetSocketClose(server);
  NetSocketClose(client);
  FsCloseDescriptor(file);
}

TEST(NetSocket, SendToAPeerThatWentAwayFailsWithoutSigpipe) {
  // With the default disposition a SIGPIPE would end this test binary.
  struct sigaction previous;
  struct sigaction standard;
  memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &standard, &previous);

  Listener listener;
  int client = NetSocketOpen(kSocketStream);
  ASSERT_EQ(NetConnect(client, listener.address), 0);
  int accepted = NetAccept(listener.handle, nullptr);
  ASSERT_GE(accepted, 0);
  NetSocketClose(accepted);
  std::vector<char> block(65536, 'x');
  int32_t result = 0;
  // The first sends can succeed, because the kernel accepts the bytes before the closed peer's
  // reset has come back. The loop therefore sends until one fails, with 100 attempts as the bound.
  for (int attempt = 0; attempt < 100 && result >= 0; ++attempt) {
    result = NetSend(client, block.data(), static_cast<int32_t>(block.size()));
  }
  EXPECT_EQ(result, -1);
  // Depending on timing, the kernel reports a reset or a broken pipe; one code is expected for
  // both.
  EXPECT_EQ(SocketLastError(), WSAECONNRESET);
  NetSocketClose(client);
  // The disposition belongs to the whole process, so the later tests need the old one back.
  sigaction(SIGPIPE, &previous, nullptr);
}

// A server pausing a client reads nothing from it, yet must see it leave: the hang-up is
// seen behind bytes still unread, and an open peer with bytes pending is no hang-up.
TEST(NetSocket, APeerThatClosedIsSeenBehindUnreadBytes) {
  Listener listener;
  const int client = NetSocketOpen(kSocketStream);
  ASSERT_EQ(NetConnect(client, listener.address), 0);
  const int accepted = NetAccept(listener.handle, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_FALSE(NetPeerHasClosed(accepted));
  ASSERT_EQ(NetSend(client, "AUTH PLAIN\r\n", 12), 12);
  EXPECT_FALSE(NetPeerHasClosed(accepted));
  NetSocketClose(client);
  // The hang-up may reach the accepted side a little after the close, so it is polled for up to
  // five seconds.
  const auto began = std::chrono::steady_clock::now();
  bool closed = false;
  while (!(closed = NetPeerHasClosed(accepted)) && std::chrono::steady_clock::now() - began < std::chrono::seconds(5)) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(closed);
  char bytes[32];
  // Getting all 12 bytes proves that the polling took nothing out of the stream.
  EXPECT_EQ(NetReceive(accepted, bytes, sizeof bytes), 12);  // the bytes are still there
  NetSocketClose(accepted);
}

TEST(NetSocket, RefusedConnectionAndNonBlockingConnectCodes) {
  SocketAddress closedPort;
  {
    // The inner scope ends the listener, while the copied address keeps its port number for the
    // connect below.
    Listener unused;
    closedPort = unused.address;
  }  // closed again: nothing listens there now
  int blocking = NetSocketOpen(kSocketStream);
  EXPECT_EQ(NetConnect(blocking, closedPort), -1);
  EXPECT_EQ(SocketLastError(), WSAECONNREFUSED);
  NetSocketClose(blocking);

  Listener listener;
  int nonBlocking = NetSocketOpen(kSocketStream);
  ASSERT_EQ(NetSetNonBlocking(nonBlocking, true), 0);
  // Cleared so that a code found after the connect cannot be left over from an earlier call.
  SetSocketLastError(0);
  int result = NetConnect(nonBlocking, listener.address);
  // Loopback may complete at once; otherwise the connect is under way.
  if (result != 0) {
    EXPECT_EQ(SocketLastError(), WSAEWOULDBLOCK);
  }
  char byte;
  // The listener's side never sends, so there is nothing to read; which of the two codes comes
  // back depends on whether the connect has finished.
  EXPECT_EQ(NetReceive(nonBlocking, &byte, 1), -1);
  EXPECT_TRUE(SocketLastError() == WSAEWOULDBLOCK || SocketLastError() == WSAENOTCONN);
  NetSocketClose(nonBlocking);

  EXPECT_EQ(NetSocketOpen(99), -1);
  EXPECT_EQ(SocketLastError(), WSAESOCKTNOSUPPORT);
  EXPECT_EQ(NetSend(-1, "x", 1), -1);
  EXPECT_EQ(SocketLastError(), WSAENOTSOCK);
}

TEST(NetSocket, DatagramTooLargeForTheBufferIsReportedNotTruncatedSilently) {
  int receiver = NetSocketOpen(kSocketDatagram);
  ASSERT_EQ(NetBind(receiver, MakeSocketAddress(Loopback(), 0)), 0);
  SocketAddress receiverAddress;
  ASSERT_EQ(NetGetSocketName(receiver, &receiverAddress), 0);
  int sender = NetSocketOpen(kSocketDatagram);
  // Connecting a datagram socket fixes its destination, so NetSend needs no address, and gives it
  // the local port that is read back below.
  ASSERT_EQ(NetConnect(sender, receiverAddress), 0);
  SocketAddress senderAddress;
  ASSERT_EQ(NetGetSocketName(sender, &senderAddress), 0);

  // The zeros inside show that the length comes from the argument and not from a terminator.
  const char whole[] = "a\0b\0c";
  ASSERT_EQ(NetSend(sender, whole, 5), 5);
  char buffer[16];
  SocketAddress from;
  ASSERT_EQ(NetReceiveFrom(receiver, buffer, sizeof buffer, &from), 5);
  EXPECT_EQ(memcmp(buffer, whole, 5), 0);
  // Both ports are in network order, so they compare without conversion.
  EXPECT_EQ(from.port, senderAddress.port);

  ASSERT_EQ(NetSend(sender, "0123456789", 10), 10);
  // Ten bytes meet room for four, which must come back as an error and not as a count of 4.
  EXPECT_EQ(NetReceiveFrom(receiver, buffer, 4, &from), -1);
  EXPECT_EQ(SocketLastError(), WSAEMSGSIZE);
  NetSocketClose(sender);
  NetSocketClose(receiver);
}

}  // namespace
