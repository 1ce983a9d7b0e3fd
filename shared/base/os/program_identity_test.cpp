// The running program's identity texts.
#include "shared/base/os/program_identity.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgramIdentity, KeepsCopiesAndTreatsNullAsEmpty) {
  char name[] = "brindlowtarlen";
  SetRunningProgramIdentity(name, "/opt/brindlow/");
  name[0] = 'X';  // the caller's text may change afterwards
  EXPECT_STREQ(GetRunningExeName(), "brindlowtarlen");
  EXPECT_STREQ(GetRunningProgramFolder(), "/opt/brindlow/");
  SetRunningProgramIdentity(nullptr, nullptr);
  EXPECT_STREQ(GetRunningExeName(), "");
  EXPECT_STREQ(GetRunningProgramFolder(), "");
}

}  // namespace
