// The running program's file.
#include "shared/platform/program_image.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Checks that the running program's path is absolute, ends in this test binary's name and is
// executable, and that a null result pointer is refused.
TEST(ProgramImage, NamesTheRunningExecutableByAbsolutePath) {
  std::string path;
  ASSERT_TRUE(GetRunningProgramPath(&path));
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "shared_platform_tests");
  EXPECT_EQ(access(path.c_str(), X_OK), 0);
  EXPECT_FALSE(GetRunningProgramPath(nullptr));
}

}  // namespace
