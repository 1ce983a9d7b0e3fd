// Tests of IgnoreBrokenPipe: after it, handing a file to a connection the peer has reset
// (sendfile, which has no MSG_NOSIGNAL) fails with a reset code and the process lives on.
#include "shared/platform/broken_pipe.h"

#include <csignal>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "shared/platform/file_system.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// SIGPIPE is first put back to its default disposition, so the test cannot pass merely because the
// runner or an earlier test already ignored it; the previous disposition returns at the end.
TEST(BrokenPipe, AFileSentToAResetPeerFailsInsteadOfEndingTheProcess) {
  struct sigaction previous;
  struct sigaction standard;
  memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &standard, &previous);
  ASSERT_TRUE(IgnoreBrokenPipe());
  ASSERT_TRUE(IgnoreBrokenPipe());  // a second call changes nothing
  struct sigaction now;
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);

  ScopedTestFolder folder;
  const std::string path = folder.Join("body.bin");
  ASSERT_TRUE(WriteTestFile(path, std::string(65536, 'b')));
  FsError error = FsError::kNone;
  const int file = FsOpenDescriptor(path.c_str(), kFsOpenRead, 0, &error);
  ASSERT_GE(file, 0);
  uint32_t loopback = 0;
  ASSERT_TRUE(ParseDottedIPv4("127.0.0.1", &loopback));
  const int listener = NetSocketOpen(kSocketStream);
  // Port 0 lets the kernel pick a free port, which NetGetSocketName reads back for the client to
  // connect to.
  ASSERT_EQ(NetBind(listener, MakeSocketAddress(loopback, 0)), 0);
  ASSERT_EQ(NetListen(listener, 1), 0);
  SocketAddress address;
  ASSERT_EQ(NetGetSocketName(listener, &address), 0);
  const int client = NetSocketOpen(kSocketStream);
  ASSERT_EQ(NetConnect(client, address), 0);
  const int server = NetAccept(listener, nullptr, true);
  ASSERT_GE(server, 0);
  NetSocketClose(client);

  // The first sends can still succeed, because the kernel buffers them before the closed client's
  // reset comes back. Only a send after that reset fails, so the loop repeats until a negative
  // result, with 100 attempts as the bound against running forever.
  int32_t result = 0;
  for (int attempt = 0; attempt < 100 && result >= 0; ++attempt) {
    result = NetSendFile(server, file, 0, 65536);
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(SocketLastError(), WSAECONNRESET);
  NetSocketClose(server);
  NetSocketClose(listener);
  FsCloseDescriptor(file);
  sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
