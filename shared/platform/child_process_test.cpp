// Tests of child processes: arguments reach the child byte for byte, both output streams
// are read to the end without a deadlock, time-outs end the child (and what it started),
// exit codes and signals, and what the child inherits.
#include "shared/platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

struct Captured {
  std::string output;
  std::string errors;
  ChildExit exit;
  int pid = -1;
  int error = 0;
};

Captured Capture(std::vector<const char*> argv, int32_t timeoutMs = 30000,
                 const ChildSpawnOptions& options = ChildSpawnOptions()) {
  Captured captured;
  argv.push_back(nullptr);
  captured.pid = RunChildCapturing(
      argv.data(), options, timeoutMs,
      [&captured](ChildStream stream, const char* bytes, size_t count) {
        (stream == ChildStream::kOutput ? captured.output : captured.errors).append(bytes, count);
      },
      &captured.exit, &captured.error);
  return captured;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ChildProcess, ArgumentsReachTheChildUnchanged) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  std::string marker = folder.Join("injected");
  std::vector<std::string> arguments = {
      "with space",
      "\"double\" and 'single'",
      "$(touch " + marker + ")",
      "`touch " + marker + "`",
      "; touch " + marker,
      "a\nb",
      "*",
      "~",
      "back\\slash",
      "",
      "%PATH% $HOME",
      "\xE9\x92 bytes",
  };
  std::vector<const char*> argv = {"/bin/printf", "[%s]\\n"};
  std::string expected;
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
    expected += "[" + argument + "]\n";
  }
  Captured captured = Capture(argv);
  ASSERT_GT(captured.pid, 0);
  EXPECT_EQ(captured.output, expected);
  EXPECT_TRUE(captured.exit.exited);
  EXPECT_EQ(captured.exit.code, 0);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ChildProcess, BothStreamsAreReadToTheEndWithoutDeadlock) {
  // The child fills standard error first: a reader of standard output alone would leave
  // it blocked on a full pipe for ever.
  const int lines = 800000;
  std::string script = "seq 1 " + std::to_string(lines) + " >&2; seq 1 " + std::to_string(lines) +
                       "; seq 1 1000 >&2";
  Captured captured = Capture({"/bin/sh", "-c", script.c_str()});
  std::string expected;
  for (int i = 1; i <= lines; ++i) expected += std::to_string(i) + "\n";
  std::string expectedErrors = expected;
  for (int i = 1; i <= 1000; ++i) expectedErrors += std::to_string(i) + "\n";
  ASSERT_GT(expected.size(), 5u * 1000 * 1000);
  EXPECT_FALSE(captured.exit.timedOut);
  EXPECT_EQ(captured.output.size(), expected.size());
  EXPECT_TRUE(captured.output == expected);
  EXPECT_EQ(captured.errors.size(), expectedErrors.size());
  EXPECT_TRUE(captured.errors == expectedErrors);
  EXPECT_EQ(captured.exit.code, 0);
}

TEST(ChildProcess, ExitCodesAndSignalsAreReported) {
  struct Case {
    const char* script;
    bool exited;
    int code;
    int signal;
  } cases[] = {
      {"exit 0", true, 0, 0},
      {"exit 3", true, 3, 0},
      {"exit 255", true, 255, 0},
      {"kill -USR1 $$", false, -1, SIGUSR1},
      {"kill -KILL $$", false, -1, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Captured captured = Capture({"/bin/sh", "-c", c.script});
    EXPECT_EQ(captured.exit.exited, c.exited);
    EXPECT_EQ(captured.exit.code, c.code);
    EXPECT_EQ(captured.exit.signal, c.signal);
    EXPECT_FALSE(captured.exit.timedOut);

    const char* argv[] = {"/bin/sh", "-c", c.script, nullptr};
    int error = 0;
    int pid = SpawnChild(argv, ChildSpawnOptions(), &error);
    ASSERT_GT(pid, 0);
    ChildExit exit;
    ASSERT_TRUE(WaitChild(pid, 0, &exit));
    EXPECT_EQ(exit.exited, c.exited);
    EXPECT_EQ(exit.code, c.code);
    EXPECT_EQ(exit.signal, c.signal);
  }
}

TEST(ChildProcess, TimeOutEndsTheChild) {
  // The child would sleep 1000 s: timedOut and SIGTERM say that the time-out ended it.
  Captured captured = Capture({"sleep", "1000"}, 200);
  EXPECT_TRUE(captured.exit.timedOut);
  EXPECT_FALSE(captured.exit.exited);
  EXPECT_EQ(captured.exit.signal, SIGTERM);

  const char* argv[] = {"sleep", "1000", nullptr};
  int error = 0;
  int pid = SpawnChild(argv, ChildSpawnOptions(), &error);
  ASSERT_GT(pid, 0);
  ChildExit exit;
  ASSERT_TRUE(WaitChild(pid, 200, &exit));
  EXPECT_TRUE(exit.timedOut);
  EXPECT_EQ(exit.signal, SIGTERM);
  EXPECT_FALSE(WaitChild(pid, 0, &exit));  // reaped: no zombie left to wait for
}

TEST(ChildProcess, TimeOutKillsWhatIgnoresTerminationAndWhatTheChildStarted) {
  ScopedTestFolder folder;
  std::string pidFile = folder.Join("grandchild.pid");
  // The shell and its background sleep both ignore SIGTERM and hold the pipes open. The
  // pid file stands only once the trap is set: a shell that a loaded machine had not yet
  // brought that far when the time-out came died of SIGTERM and showed nothing, so the
  // run is repeated with a longer time-out until the shell was ready in time.
  std::string script = "trap '' TERM; sleep 1000 & echo $! > " + pidFile + "; wait";
  Captured captured;
  int32_t timeoutMs = 200;
  double elapsed = 0;
  for (;; timeoutMs *= 5) {
    std::remove(pidFile.c_str());
    auto start = std::chrono::steady_clock::now();
    captured = Capture({"/bin/sh", "-c", script.c_str()}, timeoutMs);
    elapsed = SecondsSince(start);
    if (!ReadTestFile(pidFile).empty() || timeoutMs >= 25000) break;
  }
  EXPECT_GE(elapsed, (timeoutMs + kChildKillGraceMs) / 1000.0);
  // Ended after the grace time, not when the leftover sleep lets go of the pipes; the
  // margin allows for a loaded machine.
  EXPECT_LT(elapsed, (timeoutMs + kChildKillGraceMs) / 1000.0 + 10.0);
  EXPECT_TRUE(captured.exit.timedOut);
  EXPECT_EQ(captured.exit.signal, SIGKILL);

  int grandchild = std::atoi(ReadTestFile(pidFile).c_str());
  ASSERT_GT(grandchild, 0);
  // Gone, or a zombie waiting for its new parent to reap it: no longer running.
  std::string state;
  for (int attempt = 0; attempt < 3000; ++attempt) {
    state = ReadTestFile("/proc/" + std::to_string(grandchild) + "/stat");
    if (state.empty() || state.find(") Z") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(state.empty() || state.find(") Z") != std::string::npos) << state;
}

TEST(ChildProcess, OutputOfAnEndedChildIsKeptWhileALeftoverHoldsThePipes) {
  auto start = std::chrono::steady_clock::now();
  Captured captured = Capture({"/bin/sh", "-c", "echo before; sleep 1000 & echo after"});
  EXPECT_LT(SecondsSince(start), 5.0);
  EXPECT_EQ(captured.output, "before\nafter\n");
  EXPECT_TRUE(captured.exit.exited);
  EXPECT_FALSE(captured.exit.timedOut);
  kill(-captured.pid, SIGKILL);  // the leftover sleep shares the child's process group
}

TEST(ChildProcess, ProgramsThatCannotStart) {
  const char* missing[] = {"/nonexistent/program", nullptr};
  int error = 0;
  EXPECT_EQ(SpawnChild(missing, ChildSpawnOptions(), &error), -1);
  EXPECT_EQ(error, ENOENT);
  const char* notOnPath[] = {"no-such-program-qzv", nullptr};
  EXPECT_EQ(SpawnChild(notOnPath, ChildSpawnOptions(), &error), -1);
  EXPECT_EQ(error, ENOENT);
  const char* empty[] = {"", nullptr};
  EXPECT_EQ(SpawnChild(empty, ChildSpawnOptions(), &error), -1);
  EXPECT_EQ(SpawnChild(nullptr, ChildSpawnOptions(), &error), -1);

  Captured captured = Capture({"/nonexistent/program"});
  EXPECT_EQ(captured.pid, -1);
  EXPECT_EQ(captured.error, ENOENT);

  ScopedTestFolder folder;
  std::string notExecutable = folder.Join("data.txt");
  ASSERT_TRUE(WriteTestFile(notExecutable, "echo should not run\n"));
  const char* plainFile[] = {notExecutable.c_str(), nullptr};
  EXPECT_EQ(SpawnChild(plainFile, ChildSpawnOptions(), &error), -1);
  EXPECT_EQ(error, EACCES);
  EXPECT_FALSE(IsExecutableFile(notExecutable.c_str()));
  EXPECT_TRUE(IsExecutableFile("/bin/sh"));
  EXPECT_FALSE(IsExecutableFile("/bin"));
}

TEST(ChildProcess, WhatTheChildInherits) {
  ScopedTestFolder folder;
  // Standard input is /dev/null: cat ends at once instead of waiting for input.
  Captured captured = Capture({"cat"}, 5000);
  EXPECT_FALSE(captured.exit.timedOut);
  EXPECT_EQ(captured.output, "");

  // A descriptor of ours without close-on-exec is still not handed on.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(dup2(leaked, 57), 57);
  captured = Capture(
      {"/bin/sh", "-c", "if [ -e /proc/self/fd/57 ]; then echo open; else echo closed; fi"});
  close(57);
  close(leaked);
  EXPECT_EQ(captured.output, "closed\n");

  // The working folder, a relative program path named from ours, and the environment.
  ChildSpawnOptions options;
  std::string resolved = std::filesystem::canonical(folder.Path()).string();
  options.workingFolder = resolved.c_str();
  captured = Capture({"/bin/pwd"}, 5000, options);
  EXPECT_EQ(captured.output, resolved + "\n");
  std::string relative =
      std::filesystem::relative("/bin/pwd", std::filesystem::current_path()).string();
  captured = Capture({relative.c_str()}, 5000, options);
  EXPECT_EQ(captured.output, resolved + "\n");

  const char* environment[] = {"ONLY=this value", nullptr};
  options = ChildSpawnOptions();
  options.environment = environment;
  captured = Capture({"/usr/bin/env"}, 5000, options);
  EXPECT_EQ(captured.output, "ONLY=this value\n");
}

TEST(ChildProcess, BackgroundReaping) {
  const char* argv[] = {"/bin/true", nullptr};
  int error = 0;
  int pid = SpawnChild(argv, ChildSpawnOptions(), &error);
  ASSERT_GT(pid, 0);
  ReapChildInBackground(pid);
  // Reaped by the background thread: the process entry disappears.
  bool gone = false;
  for (int attempt = 0; attempt < 500 && !gone; ++attempt) {
    gone = kill(pid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

}  // namespace
