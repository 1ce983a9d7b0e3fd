// Tests of the status reports: what sd_notify is given for each state, that it reaches a
// notify socket for real, and the fallback's state file.
#include "shared/platform/service_status_reporter.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "shared/platform/process_identity.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Checks status reports at three levels: the exact text for systemd, its delivery through a real
// datagram socket, and the fallback's files in a temporary folder. The helper below builds the
// reports and leaves the fields it does not set at their defaults. The two delivery tests get
// their reporter from CreateServiceStatusReporter with a hand-made launch, so the choice by launch
// kind is exercised as well.
ServiceStatusReport Report(ServiceRunState state, int32_t checkPoint, int32_t waitHint) {
  ServiceStatusReport report;
  report.state = state;
  report.checkPoint = checkPoint;
  report.waitHintMs = waitHint;
  return report;
}

}  // namespace

TEST(ServiceStatusReporterTest, SystemdTextFollowsTheState) {
  struct Case {
    ServiceStatusReport report;
    const char* text;
  };
  // The stop-pending rows differ in their hint: 15000 ms yields a time-out line of 15000000
  // microseconds, while 0 yields none although the state is pending.
  const Case cases[] = {
      {Report(ServiceRunState::kStartPending, 0, 3000),
       "STATUS=Start pending (check point 0, wait hint 3000 ms)\nEXTEND_TIMEOUT_USEC=3000000\n"},
      {Report(ServiceRunState::kRunning, 0, 0), "READY=1\nSTATUS=Running\n"},
      {Report(ServiceRunState::kPaused, 0, 0), "STATUS=Paused\n"},
      {Report(ServiceRunState::kStopPending, 2, 15000),
       "STOPPING=1\nSTATUS=Stop pending (check point 2, wait hint 15000 ms)\n"
       "EXTEND_TIMEOUT_USEC=15000000\n"},
      {Report(ServiceRunState::kStopPending, 3, 0),
       "STOPPING=1\nSTATUS=Stop pending (check point 3, wait hint 0 ms)\n"},
      {Report(ServiceRunState::kStopped, 0, 0), "STATUS=Stopped\n"},
  };
  for (const Case& entry : cases) EXPECT_EQ(SystemdNotifyText(entry.report), entry.text);
}

TEST(ServiceStatusReporterTest, SystemdReportsReachTheNotifySocket) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  std::string path = folder.Join("notify");
  int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // sun_path is a fixed array; strictly less leaves room for the terminating zero that the copy
  // includes.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  setenv("NOTIFY_SOCKET", path.c_str(), 1);

  ServiceLaunch launch;
  launch.kind = ServiceLaunchKind::kSystemd;
  std::unique_ptr<ServiceStatusReporter> reporter = CreateServiceStatusReporter(launch);
  ASSERT_NE(reporter, nullptr);
  EXPECT_TRUE(reporter->Report(Report(ServiceRunState::kRunning, 0, 0)));
  char datagram[512] = {};
  // The datagram is already queued when Report returns, so MSG_DONTWAIT turns a missing one into a
  // failure instead of a hang. The byte held back keeps the zeroed buffer terminated.
  ssize_t got = recv(listener, datagram, sizeof datagram - 1, MSG_DONTWAIT);
  // Unset before the assertions that may return early, so the variable cannot leak into later
  // tests; the last report below relies on its absence too.
  unsetenv("NOTIFY_SOCKET");
  close(listener);
  ASSERT_GT(got, 0);
  EXPECT_STREQ(datagram, "READY=1\nSTATUS=Running\n");

  // Without a socket there is nobody to tell.
  EXPECT_FALSE(reporter->Report(Report(ServiceRunState::kRunning, 0, 0)));
  EXPECT_EQ(CreateServiceStatusReporter(ServiceLaunch()), nullptr);
}

TEST(ServiceStatusReporterTest, FallbackWritesTheStateFileAndCleansUpWhenStopped) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  ServiceLaunch launch;
  launch.kind = ServiceLaunchKind::kFallback;
  launch.serviceName = "kovra";
  launch.recordFolder = folder.Path();
  std::unique_ptr<ServiceStatusReporter> reporter = CreateServiceStatusReporter(launch);
  ASSERT_NE(reporter, nullptr);
  uint64_t startTime = 0;
  ASSERT_TRUE(ReadProcessStartTime(getpid(), &startTime));
  // The start time tells this process from a later one that was given the same pid.
  std::string self = std::to_string(getpid()) + " " + std::to_string(startTime);

  ASSERT_TRUE(reporter->Report(Report(ServiceRunState::kStopPending, 5, 15000)));
  std::string state = folder.Join("kovra.state");
  // After the pid and start time, 3 is the Windows number for stop pending, 5 the check point and
  // 15000 the wait hint.
  EXPECT_EQ(ReadTestFile(state), self + " 3 0 5 15000\n");
  struct stat status = {};
  ASSERT_EQ(stat(state.c_str(), &status), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear as
  // well.
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  // Stopped: this process's files go; a pid file of another process stays.
  ASSERT_TRUE(WriteTestFile(folder.Join("kovra.pid"), self + "\n"));
  EXPECT_TRUE(reporter->Report(Report(ServiceRunState::kStopped, 0, 0)));
  EXPECT_FALSE(std::filesystem::exists(state));
  EXPECT_FALSE(std::filesystem::exists(folder.Join("kovra.pid")));
  ASSERT_TRUE(WriteTestFile(folder.Join("kovra.pid"), "1 1\n"));
  // The state file is already gone here, and a repeated stopped report still succeeds.
  EXPECT_TRUE(reporter->Report(Report(ServiceRunState::kStopped, 0, 0)));
  EXPECT_TRUE(std::filesystem::exists(folder.Join("kovra.pid")));
}
