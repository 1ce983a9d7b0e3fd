// Test helper: the life-cycle checks every program passes, run against a built
// executable: start, reconfiguration from an edited settings file, refusal of a second
// instance, clean stop on SIGTERM, and the recovery path after a SIGKILL.
//
// Interface: CheckStartReconfigureAndStop(executable, logName),
//            CheckRecoveryAfterKill(executable, logName)  (gtest assertions inside).
#ifndef SHARED_APP_APPLICATION_TESTING_PROGRAM_LIFECYCLE_CHECKS_H
#define SHARED_APP_APPLICATION_TESTING_PROGRAM_LIFECYCLE_CHECKS_H

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "shared/app/application/testing/program_under_test.h"

inline constexpr int32_t kProgramStartTimeoutMs = 20000;
// A settings change is looked at every tenth pass of the idle loop (about ten seconds).
inline constexpr int32_t kProgramReconfigureTimeoutMs = 30000;

// A settings file written a minute ago, so that an edit now counts as a change.
inline void WriteOldSettingsFile(const ProgramUnderTest& program, const std::string& text) {
  const std::string path = program.Path(program.Name() + ".cfg");
  ASSERT_TRUE(WriteTestFile(path, text));
  struct utimbuf times;
  times.actime = times.modtime = std::time(nullptr) - 60;
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

inline void CheckStartReconfigureAndStop(const std::string& executable, const std::string& logName) {
  ProgramUnderTest program(executable, logName);
  ASSERT_TRUE(program.IsReady());
  WriteOldSettingsFile(program, "[Default]\r\nloglevel=Full\r\n");
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  EXPECT_EQ(ReadTestFile(program.Path(program.Name() + "run.status")), "Running");
  EXPECT_TRUE(program.Exists("stats"));
  // The single-instance lock is a file only the program's account can open, in a folder
  // only it can write.
  struct stat folderStatus {};
  ASSERT_EQ(stat(program.Path("data/locks").c_str(), &folderStatus), 0);
  EXPECT_EQ(folderStatus.st_mode & 0777, 0700u);
  int lockFiles = 0;
  for (const auto& entry : std::filesystem::directory_iterator(program.Path("data/locks"))) {
    struct stat fileStatus {};
    ASSERT_EQ(stat(entry.path().c_str(), &fileStatus), 0);
    EXPECT_EQ(fileStatus.st_mode & 0777, 0600u) << entry.path();
    if (entry.path().filename().string().rfind(program.Name(), 0) == 0) lockFiles++;
  }
  EXPECT_EQ(lockFiles, 1);
  EXPECT_NE(program.LogText().find("Initializing " + logName + " "), std::string::npos);

  // A second instance in the same folder refuses to start and leaves the first running.
  const ChildExit second = program.RunToEnd(kProgramStartTimeoutMs);
  EXPECT_TRUE(second.exited);
  EXPECT_EQ(second.code, 1);
  EXPECT_NE(program.Output().find("another instance is already running"), std::string::npos);
  EXPECT_TRUE(program.Signal(0));

  // An edited setting is found and every component is configured again.
  ASSERT_TRUE(WriteTestFile(program.Path(program.Name() + ".cfg"),
                            "[Default]\r\nloglevel=Debug\r\n"));
  ASSERT_TRUE(program.WaitForLog("Complete.", kProgramReconfigureTimeoutMs)) << program.LogText();
  const std::string log = program.LogText();
  EXPECT_NE(log.find("Reconfiguring."), std::string::npos);
  EXPECT_NE(log.find("Level Debug"), std::string::npos);
  EXPECT_NE(ReadTestFile(program.Path(program.Name() + ".cfg")).find("ServiceVersion="),
            std::string::npos);

  // SIGTERM stops the program cleanly: exit status 0, run status file gone.
  ASSERT_TRUE(program.Signal(SIGTERM));
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, kProgramStartTimeoutMs));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
  EXPECT_FALSE(program.Exists(program.Name() + "run.status"));
  EXPECT_NE(program.LogText().find("Terminating"), std::string::npos);
}

inline void CheckRecoveryAfterKill(const std::string& executable, const std::string& logName) {
  ProgramUnderTest program(executable, logName);
  ASSERT_TRUE(program.IsReady());
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  // A missing settings file was made from the generated header.
  EXPECT_EQ(ReadTestFile(program.Path(program.Name() + ".cfg")).rfind("[Application]", 0), 0u);
  ASSERT_TRUE(program.Signal(SIGKILL));
  ChildExit killed;
  ASSERT_TRUE(program.WaitForExit(&killed, kProgramStartTimeoutMs));
  EXPECT_EQ(killed.signal, SIGKILL);
  ASSERT_TRUE(program.Exists(program.Name() + "run.status"));

  // The lock died with the process: the next start runs and takes the recovery path.
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs, 2)) << program.LogText();
  const std::string log = program.LogText();
  EXPECT_NE(log.find("The previous run did not end cleanly: recovering"), std::string::npos);
  EXPECT_NE(log.find("Resume log switched to debug"), std::string::npos);
  ASSERT_TRUE(program.Signal(SIGTERM));
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, kProgramStartTimeoutMs));
  EXPECT_EQ(exit.code, 0);
  EXPECT_FALSE(program.Exists(program.Name() + "run.status"));
}

#endif  // SHARED_APP_APPLICATION_TESTING_PROGRAM_LIFECYCLE_CHECKS_H
