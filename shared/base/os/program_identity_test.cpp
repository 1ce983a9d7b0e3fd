// The running program's identity texts.
#include "shared/base/os/program_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the identity texts, the service flag and the notice log through their setters and
// getters. The state belongs to the process, so the second test relies on nothing having set the
// flag or a writer before it, and it removes its writer at the end.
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

std::string lastNotice;
void KeepNotice(const char* text) { lastNotice = text; }

TEST(ProgramIdentity, ProductNameServiceFlagAndNoticeLog) {
  SetRunningProductName("Kovra");
  EXPECT_STREQ(GetRunningProductName(), "Kovra");
  SetRunningProductName(nullptr);
  EXPECT_STREQ(GetRunningProductName(), "");
  EXPECT_EQ(IsProgramRunningAsService(), 0);
  // A flag that is not zero reads back as 1.
  SetProgramRunningAsService(5);
  EXPECT_EQ(IsProgramRunningAsService(), 1);
  SetProgramRunningAsService(0);
  EXPECT_EQ(IsProgramRunningAsService(), 0);
  WriteProgramNotice("nobody listens");  // no log yet: nothing happens
  SetProgramNoticeLog(&KeepNotice);
  WriteProgramNotice("Kovra Service: started");
  // Null is dropped before the writer is called; KeepNotice could not assign it to its string.
  WriteProgramNotice(nullptr);
  EXPECT_EQ(lastNotice, "Kovra Service: started");
  SetProgramNoticeLog(nullptr);
  WriteProgramNotice("after");
  EXPECT_EQ(lastNotice, "Kovra Service: started");
}

}  // namespace
