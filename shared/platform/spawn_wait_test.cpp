// Tests of running a program and waiting for it: exit status, a program that cannot be
// started.
#include "shared/platform/spawn_wait.h"

#include <gtest/gtest.h>

namespace {

TEST(SpawnWait, ExitStatusAndFailures) {
  EXPECT_EQ(RunProgramAndWait("/bin/true"), 0);
  EXPECT_EQ(RunProgramAndWait("/bin/false"), 1);
  EXPECT_EQ(RunProgramAndWait("/nonexistent/program"), -1);
  EXPECT_EQ(RunProgramAndWait(""), -1);
}

}  // namespace
