// The test-port helper: a port that one test process has handed out is not handed out to
// another test process running beside it, while ports it never handed out stay free.
#include "shared/net/socket/testing/peer_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(FreeLoopbackPortTest, APortHandedOutHereIsReservedAgainstOtherTestProcesses) {
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  // Port 1 lies below every range the helper draws from: nobody has reserved it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit((ReservePortOnThisMachine(port) ? 1 : 0) | (ReservePortOnThisMachine(1) ? 0 : 2));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "another process could take the port this one handed out";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "a port nobody handed out was refused";
}

}  // namespace
