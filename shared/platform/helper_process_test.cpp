// Tests of helper processes: the input reaches the child whole, each way a child can end
// gives its result, and a confined process has its limits and its answer stream apart
// from what it prints.
#include "shared/platform/helper_process.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

HelperRunResult RunShell(const std::string& script, const std::string& input, std::string* answer,
                         HelperLimits limits = HelperLimits()) {
  const char* const argv[] = {"sh", "-c", script.c_str(), nullptr};
  return RunHelperProcess(argv, input.data(), input.size(), limits, answer);
}

TEST(RunHelperProcess, HandsTheInputOverAndTakesTheAnswerBack) {
  std::string input;
  for (int i = 0; i < 300000; ++i) input.push_back(static_cast<char>(i * 7));
  std::string answer;
  EXPECT_EQ(RunShell("cat; echo errors >&2", input, &answer), HelperRunResult::kAnswered);
  EXPECT_EQ(answer, input);
  EXPECT_EQ(RunShell("cat", "", &answer), HelperRunResult::kAnswered);
  EXPECT_EQ(answer, "");

  // None of our environment reaches the helper.
  setenv("QZV_HELPER_PROCESS_TEST", "ours", 1);
  EXPECT_EQ(RunShell("echo \"${QZV_HELPER_PROCESS_TEST:-unset}\"", "", &answer),
            HelperRunResult::kAnswered);
  unsetenv("QZV_HELPER_PROCESS_TEST");
  EXPECT_EQ(answer, "unset\n");
}

TEST(RunHelperProcess, TellsHowTheChildEnded) {
  HelperLimits quick;
  quick.timeoutMs = 200;
  HelperLimits small;
  small.maxAnswerBytes = 1000;
  struct Case {
    const char* script;
    HelperLimits limits;
    HelperRunResult result;
  };
  const Case cases[] = {
      {"echo partial; exit 3", HelperLimits(), HelperRunResult::kFailed},
      {"echo partial; kill -SEGV $$", HelperLimits(), HelperRunResult::kCrashed},
      {"exec sleep 30", quick, HelperRunResult::kTimedOut},
      {"head -c 2000 /dev/zero", small, HelperRunResult::kAnswerTooLarge},
      {"head -c 1000 /dev/zero", small, HelperRunResult::kAnswered},
  };
  for (const Case& test : cases) {
    std::string answer = "old";
    HelperRunResult result = RunShell(test.script, "", &answer, test.limits);
    EXPECT_EQ(result, test.result) << test.script;
    if (result != HelperRunResult::kAnswered) {
      EXPECT_EQ(answer, "") << test.script;
    }
  }
  const char* const missing[] = {"/no/such/helper", nullptr};
  std::string answer;
  EXPECT_EQ(RunHelperProcess(missing, "x", 1, HelperLimits(), &answer),
            HelperRunResult::kNotStarted);
}

// A forked child confines itself with its output and error on pipes; its exit status
// says which limit was not as asked (0: all were).
TEST(ConfineHelperProcess, SetsTheLimitsAndKeepsTheAnswerApart) {
  int output[2];
  int errors[2];
  ASSERT_EQ(pipe(output), 0);
  ASSERT_EQ(pipe(errors), 0);
  // Nothing of ours may wait in the child's copy of the stdio buffers.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(output[1], STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    HelperLimits limits;
    limits.processorSeconds = 7;
    limits.addressSpaceBytes = 512LL << 20;
    FILE* answer = nullptr;
    if (!ConfineHelperProcess(limits, &answer)) _exit(10);
    std::printf("stray library text\n");
    std::fflush(stdout);
    std::fputs("the answer", answer);
    std::fclose(answer);
    struct rlimit limit;
    getrlimit(RLIMIT_CPU, &limit);
    if (limit.rlim_cur != 7) _exit(11);
    getrlimit(RLIMIT_FSIZE, &limit);
    if (limit.rlim_cur != 0) _exit(12);
    getrlimit(RLIMIT_CORE, &limit);
    if (limit.rlim_cur != 0) _exit(13);
    if (HelperAddressLimitApplies()) {
      getrlimit(RLIMIT_AS, &limit);
      if (limit.rlim_cur != (512u << 20)) _exit(14);
      void* block = std::malloc(768u << 20);
      if (block != nullptr) _exit(15);
    }
    _exit(0);
  }
  close(output[1]);
  close(errors[1]);
  auto readAll = [](int descriptor) {
    std::string text;
    char block[256];
    ssize_t got;
    while ((got = read(descriptor, block, sizeof block)) > 0) text.append(block, static_cast<size_t>(got));
    close(descriptor);
    return text;
  };
  std::string answer = readAll(output[0]);
  std::string printed = readAll(errors[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(answer, "the answer");
  EXPECT_EQ(printed, "stray library text\n");
}

}  // namespace
