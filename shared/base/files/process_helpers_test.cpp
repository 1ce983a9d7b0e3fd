// Tests of the process helpers: the sleep, running a program, the self-tests' data folder.
#include "shared/base/files/process_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

TEST(ProcessHelpers, SleepWaitsAtLeastTheTime) {
  auto start = std::chrono::steady_clock::now();
  SleepMs(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  SleepMs(-5);  // nothing
}

TEST(ProcessHelpers, SpawnProgram) {
  EXPECT_TRUE(SpawnProgram("/bin/true"));
  EXPECT_TRUE(SpawnProgram("/bin/false"));  // ran, whatever it answered
  EXPECT_FALSE(SpawnProgram("/nonexistent"));
  EXPECT_FALSE(SpawnProgram("true"));  // the file in this folder, not /bin/true on PATH
  EXPECT_FALSE(SpawnProgram(nullptr));
}

TEST(ProcessHelpers, TestDataBase) {
  const char* saved = std::getenv("BRINDLOW_BASE");
  std::string previous = saved != nullptr ? saved : "";
  setenv("BRINDLOW_BASE", "/data/tests", 1);
  char* base = GetTestDataBase();
  EXPECT_STREQ(base, "/data/tests");
  std::free(base);
  setenv("BRINDLOW_BASE", "", 1);
  base = GetTestDataBase();
  EXPECT_STREQ(base, "./projects");
  std::free(base);
  if (saved != nullptr) {
    setenv("BRINDLOW_BASE", previous.c_str(), 1);
  } else {
    unsetenv("BRINDLOW_BASE");
  }
}

}  // namespace
