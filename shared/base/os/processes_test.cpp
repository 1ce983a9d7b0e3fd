// Tests of running programs: arguments reach the program unchanged (no shell, no
// joining), captured output is complete and the exit code is set in every mode, the
// time-out and the start failures answer their codes, and programs left running start
// with the given environment.
#include "shared/base/os/processes.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Runs small real programs (printf, sh, sleep) through the four start functions and checks the
// answer, the exit code and the text that came back. Argument lists are built with AddAll and
// passed in order. The tests set exitCode to -5 before calls, a value no case expects, so that a
// code left unset or wrongly set shows up. Programs that write files do so in a ScopedTestFolder.
void AddAll(CSZList* list, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) list->Add(text.c_str());
}

// printf repeats its format until the arguments run out, so every text comes back in its own pair
// of brackets. Text that was split, joined or expanded would move the brackets, and the last,
// empty text must still give "[]".
TEST(RunProcess, ArgumentsAreNeverJoinedOrGivenToAShell) {
  ScopedTestFolder folder;
  std::string marker = folder.Join("injected");
  std::vector<std::string> texts = {"my file.eml",        "$(touch " + marker + ")",
                                    "x; touch " + marker, "\"quoted\"",
                                    "two\nlines",         ""};
  CSZList arguments;
  // The program receives a backslash and an n here, and printf itself turns them into the line
  // feed.
  arguments.Add("[%s]\\n");
  AddAll(&arguments, texts);
  CStr output;
  int32_t exitCode = -5;
  ASSERT_EQ(RunProcessCaptureOutput("/bin/printf", &arguments, &exitCode, false, &output), 0);
  std::string expected;
  for (const std::string& text : texts) expected += "[" + text + "]\n";
  EXPECT_EQ(std::string(output.GetTextOrEmpty(), output.GetLength()), expected);
  EXPECT_EQ(exitCode, 0);

  // A program whose path holds blanks, and a ".bat" name, run as they are.
  std::string script = folder.Join("my job.bat");
  // The script prints each argument followed by '|', so "a" and "b c" give "a|b c|"; a split at
  // the blank would give "a|b|c|".
  ASSERT_TRUE(WriteTestFile(script, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.out\"\nexit 4\n"));
  // The script is started directly through its "#!" line, which needs the execute permission.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  CSZList two;
  AddAll(&two, {"a", "b c"});
  exitCode = -5;
  EXPECT_GT(RunProcess(script.c_str(), &two, &exitCode, true), 0);
  EXPECT_EQ(exitCode, 4);
  EXPECT_EQ(ReadTestFile(script + ".out"), "a|b c|");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunProcess, ExitCodesInEveryMode) {
  struct Case {
    const char* script;
    int32_t exitCode;
  } cases[] = {{"exit 0", 0}, {"exit 9", 9}, {"kill -TERM $$", 128 + SIGTERM}};
  // "$$" is the shell's own process id, so the third script ends itself by SIGTERM (15) and 128 +
  // 15 = 143 is expected from all three ways of running it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    CSZList arguments;
    AddAll(&arguments, {"-c", c.script});
    int32_t exitCode = -5;
    EXPECT_GT(RunCommandAndWait("/bin/sh", &arguments, &exitCode), 0);
    EXPECT_EQ(exitCode, c.exitCode);
    exitCode = -5;
    EXPECT_EQ(RunProcessCaptureOutput("/bin/sh", &arguments, &exitCode, false, nullptr), 0);
    EXPECT_EQ(exitCode, c.exitCode);
    exitCode = -5;
    CStr output;
    EXPECT_EQ(RunProcessCaptureOutput("/bin/sh", &arguments, &exitCode, false, &output), 0);
    EXPECT_EQ(exitCode, c.exitCode);
  }
}

TEST(RunProcess, CapturesBothStreamsWhole) {
  CSZList arguments;
  // Each sequence is 1,988,895 bytes, far more than a pipe holds. Standard error is filled first,
  // so a caller that read standard output to its end before turning to the other stream would wait
  // for ever.
  AddAll(&arguments, {"-c", "seq 1 300000 >&2; seq 1 300000; echo done >&2"});
  CStr output;
  CStr errors;
  int32_t exitCode = -5;
  ASSERT_EQ(
      RunProcessCaptureOutput("/bin/sh", &arguments, &exitCode, false, &output, 30000, &errors), 0);
  std::string expected;
  for (int i = 1; i <= 300000; ++i) expected += std::to_string(i) + "\n";
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of about 2 MB.
  EXPECT_TRUE(std::string(output.GetTextOrEmpty(), output.GetLength()) == expected);
  EXPECT_TRUE(std::string(errors.GetTextOrEmpty(), errors.GetLength()) == expected + "done\n");
  EXPECT_EQ(exitCode, 0);

  // Without a place for standard error it is still read (and dropped): no deadlock.
  CStr onlyOutput;
  ASSERT_EQ(RunProcessCaptureOutput("/bin/sh", &arguments, &exitCode, false, &onlyOutput, 30000),
            0);
  EXPECT_EQ(onlyOutput.GetLength(), static_cast<int32_t>(expected.size()));
}

TEST(RunProcess, TimeOutAndStartFailures) {
  CSZList sleepFor;
  sleepFor.Add("1000");
  CStr output;
  int32_t exitCode = -5;
  // The child would sleep 1000 s: kProcessTimedOut says the time-out ended it.
  EXPECT_EQ(RunProcessCaptureOutput("sleep", &sleepFor, &exitCode, false, &output, 200),
            kProcessTimedOut);
  // The time-out of 200 ms holds without captured output too. The child is ended by SIGTERM, and
  // exitCode still reports that.
  EXPECT_EQ(RunProcessCaptureOutput("sleep", &sleepFor, &exitCode, false, nullptr, 200),
            kProcessTimedOut);
  EXPECT_EQ(exitCode, 128 + SIGTERM);

  // None of the failed starts below may touch exitCode, so it is set once here and must still be
  // -5 after them.
  exitCode = -5;
  EXPECT_EQ(RunProcessCaptureOutput(nullptr, nullptr, &exitCode, false, &output),
            kProcessNoProgram);
  EXPECT_EQ(RunProcessCaptureOutput("", nullptr, &exitCode, false, &output), kProcessNoProgram);
  EXPECT_EQ(RunProcessCaptureOutput("/nonexistent/program", nullptr, &exitCode, false, &output),
            kProcessFileNotFound);
  // The same missing program answers another code without an output, so callers cannot test for
  // one value in both modes.
  EXPECT_EQ(RunProcessCaptureOutput("/nonexistent/program", nullptr, &exitCode, false, nullptr),
            kProcessNotStarted);
  ScopedTestFolder folder;
  std::string notExecutable = folder.Join("plain.txt");
  ASSERT_TRUE(WriteTestFile(notExecutable, "echo no\n"));
  // The file exists but may not be executed, which is told apart from a file that is not found.
  EXPECT_EQ(RunProcessCaptureOutput(notExecutable.c_str(), nullptr, &exitCode, false, &output),
            kProcessStartFailed);
  EXPECT_EQ(exitCode, -5);
  // RunProcess answers a process id, so its failure is 0 and not one of the negative codes.
  EXPECT_EQ(RunProcess("/nonexistent/program", nullptr, &exitCode, false), 0);
  EXPECT_EQ(RunProcess(nullptr, nullptr, &exitCode, false), 0);
  EXPECT_EQ(exitCode, -5);
}

TEST(RunProgramQuoted, LeavesTheProgramRunningWithItsEnvironment) {
  ScopedTestFolder folder;
  std::string result = folder.Join("result.txt");
  CSZList arguments;
  AddAll(&arguments, {"-c", "printf '%s %s\\n' \"$GREETING\" \"$1\" > \"$0\"", result, "a b"});
  // The script is $0 here: sh -c takes the first argument after the script as $0.
  const char* environment[] = {"GREETING=hello there", nullptr};
  int32_t reserved = -5;
  int32_t pid = RunProgramQuoted("/bin/sh", &arguments, &reserved, environment);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(reserved, 0);
  // Nobody waits for the program itself, so the test has to wait for the file it writes.
  EXPECT_EQ(WaitForTestFile(result), "hello there a b\n");

  EXPECT_EQ(RunProgramQuoted("", nullptr, &reserved, nullptr), -1);
  EXPECT_EQ(RunProgramQuoted("/nonexistent/program", nullptr, &reserved, nullptr), -1);
}

}  // namespace
