// The application's listening servers on loopback: a port held by another socket leaves
// the server pending, retried only from idle cycles once the interval has passed, until
// the port is free.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "shared/application/service_application.h"
#include "shared/application/testing/test_application.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/multiplexed_server.h"
#include "shared/net/multiplexer/testing/listener_fixtures.h"

namespace {

class CProbeServer : public CMultiplexedServer {
 public:
  explicit CProbeServer(int port) : CMultiplexedServer("Probe", "PROBE", 1, port) {
    SetHost("127.0.0.1");
  }
  std::unique_ptr<CMultiplexerConnection> CreateConnection() override { return nullptr; }
};

class ListeningServersTest : public ApplicationFixture {
 protected:
  // The application before its start-up: its log goes to the folder Initialise makes.
  void SetUp() override {
    ApplicationFixture::SetUp();
    std::filesystem::create_directory(folder.Join("logs"));
  }
};

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

TEST_F(ListeningServersTest, PortInUseStaysPendingAndBindsOnALaterRetry) {
  MakeApplication();
  const int port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  PortBlocker blocker(port);
  ASSERT_TRUE(blocker.listening);
  CProbeServer server(port);

  EXPECT_EQ(application->AddListeningServer(&server), 0);
  EXPECT_EQ(application->AddListeningServer(&server), 0);
  EXPECT_EQ(application->GetPendingServerCount(), 1);  // pending once, however often added
  // The blocker is this test program's own socket, found in the endpoint tables.
  const std::string failure =
      "already using port " + std::to_string(port) + " on this machine: shared_application";
  EXPECT_EQ(Count(LogText(), failure), 2u) << LogText();

  // Not before the interval has passed; each failed retry lengthens it.
  const TimeValue now = ReadSystemClock();
  application->RetryPendingServers(now);
  EXPECT_EQ(Count(LogText(), failure), 2u);
  application->RetryPendingServers(now + kBindRetryFirstSeconds + 1);
  EXPECT_EQ(Count(LogText(), failure), 3u);
  EXPECT_EQ(application->GetBindRetryInterval(), kBindRetryFirstSeconds + kBindRetryStepSeconds);

  blocker.Release();
  application->RetryPendingServers(now + 2 * kBindRetryFirstSeconds);
  EXPECT_EQ(application->GetPendingServerCount(), 1);  // the longer interval holds
  application->RetryPendingServers(now + 3 * kBindRetryFirstSeconds);
  EXPECT_EQ(application->GetPendingServerCount(), 0);
  EXPECT_EQ(server.IsListening(), 1);
  EXPECT_NE(LogText().find("Server (Probe) listening on port " + std::to_string(port)),
            std::string::npos);
  server.StopListening();
}

TEST_F(ListeningServersTest, ServerWithoutPortsIsCompleteAndUnnamedOnesAreNamed) {
  MakeApplication();
  CProbeServer portless(0);
  EXPECT_EQ(application->TryListen(&portless), 1);
  EXPECT_EQ(application->TryListen(nullptr), 1);

  application->LogListenerStatus("127.0.0.1", 25, kListenOk, nullptr, nullptr, "", nullptr);
  application->LogListenerStatus("10.0.0.1", 26, kListenOtherOwners, nullptr, nullptr, "SMTP",
                                 nullptr);
  CSZList owners;
  owners.Add("postfix");
  owners.Add("exim");
  application->LogListenerStatus("", 27, kListenShared, &owners, nullptr, "POP3", nullptr);
  const std::string log = LogText();
  EXPECT_NE(log.find("Server listening on port 25"), std::string::npos);
  EXPECT_NE(log.find("Could not bind/listen on network interface 10.0.0.1:26."),
            std::string::npos);
  EXPECT_NE(log.find("Server (POP3) listening on port 27, but another process is also bound"),
            std::string::npos);
  EXPECT_NE(log.find("already using port 27 on this machine: postfix, exim. If you only"),
            std::string::npos);
}

// Drops CAP_NET_BIND_SERVICE from the calling thread's effective set (capabilities are
// per thread on Linux, so the rest of the test program keeps its own).
bool DropBindCapabilityOfThisThread() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_NET_BIND_SERVICE / 32].effective &= ~(1u << (CAP_NET_BIND_SERVICE % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(ListeningServersTest, APortRefusedForLackOfPrivilegeIsLoggedOnceWithTheRemedies) {
  int unprivilegedStart = 1024;
  std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> unprivilegedStart;
  ASSERT_GT(unprivilegedStart, 1) << "every port is open to every user on this machine";
  MakeApplication();
  const int port = unprivilegedStart - 1;
  CProbeServer server(port);
  std::thread unprivileged([&] {
    ASSERT_TRUE(DropBindCapabilityOfThisThread());
    EXPECT_EQ(application->AddListeningServer(&server), 0);
    application->RetryPendingServers(ReadSystemClock() + kBindRetryFirstSeconds + 1);
  });
  unprivileged.join();
  EXPECT_TRUE(server.IsBindDenied(false));
  const std::string line = "Probe cannot bind port " + std::to_string(port) +
                           ": permission denied. Ports below 1024 need root or the capability "
                           "CAP_NET_BIND_SERVICE";
  EXPECT_EQ(Count(LogText(), line), 1u) << LogText();
  EXPECT_NE(LogText().find("choose a port above 1023"), std::string::npos);
  EXPECT_EQ(Count(LogText(), "could not bind"), 0u) << LogText();
}

}  // namespace
