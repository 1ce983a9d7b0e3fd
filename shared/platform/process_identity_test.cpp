// Tests of telling whether a pid still names the process we think it does.
#include "shared/platform/process_identity.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "shared/platform/child_process.h"
#include "shared/platform/program_image.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Exercises the identity checks on live processes: the test program itself and copies of sleep
// started as children. A killed child still has to be waited for, because until then it stays a
// zombie that keeps its pid; one test relies on that gap, the other ends its child through the
// shared helper. The argument of 30 seconds bounds a child's life when a failed assertion leaves
// the test early.
int SpawnSleep(const std::string& program) {
  const char* argv[] = {program.c_str(), "30", nullptr};
  int error = 0;
  return SpawnChild(argv, ChildSpawnOptions(), &error);
}

void EndChild(int pid) {
  kill(pid, SIGKILL);
  ChildExit exit;
  WaitChild(pid, 0, &exit);
}

}  // namespace

TEST(ProcessIdentityTest, KnowsItsOwnProcessAndProgram) {
  std::string program;
  ASSERT_TRUE(GetRunningProgramPath(&program));
  int self = static_cast<int>(getpid());
  uint64_t startTime = 0;
  ASSERT_TRUE(ReadProcessStartTime(self, &startTime));
  EXPECT_GT(startTime, 0u);
  EXPECT_TRUE(ProcessRunsProgram(self, program.c_str()));
  EXPECT_FALSE(ProcessRunsProgram(self, "/bin/sh"));
  EXPECT_TRUE(IsSameLiveProcess(self, startTime, program.c_str()));
  // Start times are compared for equality, so one tick of difference refuses the pid.
  EXPECT_FALSE(IsSameLiveProcess(self, startTime + 1, program.c_str()));
  // Start time 0 switches that comparison off, so the pid alone causes this refusal.
  EXPECT_FALSE(IsSameLiveProcess(0, 0, program.c_str()));
  EXPECT_FALSE(IsSameLiveProcess(-1, 0, program.c_str()));
}

TEST(ProcessIdentityTest, EndedAndUnreapedProcessesAreNotLive) {
  int pid = SpawnSleep("/bin/sleep");
  ASSERT_GT(pid, 0);
  uint64_t startTime = 0;
  ASSERT_TRUE(ReadProcessStartTime(pid, &startTime));
  kill(pid, SIGKILL);
  // Until it is reaped the pid still exists, as a zombie, which is no live process.
  for (int attempt = 0; attempt < 500 && ReadProcessStartTime(pid, &startTime); ++attempt) {
    // 500 rounds of 10 ms allow the child about 5 seconds to die.
    usleep(10000);
  }
  EXPECT_FALSE(ReadProcessStartTime(pid, &startTime));
  ChildExit exit;
  ASSERT_TRUE(WaitChild(pid, 0, &exit));
  EXPECT_FALSE(ReadProcessStartTime(pid, &startTime));
  EXPECT_FALSE(IsSameLiveProcess(pid, 0, "/bin/sleep"));
}

TEST(ProcessIdentityTest, AProgramReplacedByAnUpgradeStillCounts) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  std::string program = folder.Join("sleeper");
  std::filesystem::copy_file("/bin/sleep", program);
  int pid = SpawnSleep(program);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(ProcessRunsProgram(pid, program.c_str()));
  // The upgrade: a new file under the old name; the process still runs the old one.
  std::filesystem::remove(program);
  std::filesystem::copy_file("/bin/sleep", program);
  // The inodes differ now, so the answer comes from the link text ending in " (deleted)".
  EXPECT_TRUE(ProcessRunsProgram(pid, program.c_str()));
  EXPECT_FALSE(ProcessRunsProgram(pid, folder.Join("other").c_str()));
  // Equal contents do not count: neither the inode nor the path matches.
  EXPECT_FALSE(ProcessRunsProgram(pid, "/bin/sleep"));
  EndChild(pid);
}
