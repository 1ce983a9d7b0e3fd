// The crash handlers for real: each case crashes a forked child that installed them, and
// reads what the child left (its report, the restart it started, how it ended). The
// child runs under a small supervisor that is the subreaper of everything the crash
// starts, so that when the supervisor is done every restart has run to its end.
#include "shared/platform/crash_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shared/platform/native_thread.h"
#include "shared/platform/testing/backtrace_fault.h"
#include "shared/platform/testing/crash_report_reader.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

constexpr char kReportPrefix[] = "stacktracetest1.0.1.";
constexpr int kDeepCalls = 30;

// --- Ways to crash (each noinline, so that the report can name it) ---------------------
// The undefined-behaviour checks of a sanitizer build must let these faults happen.
#define QZV_REAL_FAULT __attribute__((noinline, no_sanitize("undefined")))

QZV_REAL_FAULT void WriteThroughNull() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

QZV_REAL_FAULT void DivideByZero() {
  volatile int one = 1;
  volatile int zero = 0;
  volatile int result = one / zero;
  (void)result;
}

__attribute__((noinline)) void ExecuteIllegalInstruction() { __builtin_trap(); }

__attribute__((noinline)) void AbortProgram() { std::abort(); }

// Reads a page of a file mapped past its end.
__attribute__((noinline)) void ReadPastMappedFile() {
  char name[] = "/tmp/qzv-crash-bus-XXXXXX";
  const int descriptor = mkstemp(name);
  unlink(name);
  auto* page = static_cast<volatile char*>(
      mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, descriptor, 0));
  volatile char value = page[0];
  (void)value;
}

__attribute__((noinline)) int FaultAtDepth(int depth) {
  if (depth == 0) {
    WriteThroughNull();
    return 0;
  }
  volatile int keep = FaultAtDepth(depth - 1);  // not a tail call
  return keep + 1;
}

// Calls through a pointer that holds no code, as a call through a freed object's table
// does: the instruction pointer then lies where the unwinder finds nothing to read or no
// unwind data.
QZV_REAL_FAULT void CallThroughNullPointer() {
  void (*volatile function)() = nullptr;
  function();
}

QZV_REAL_FAULT void CallThroughDataPointer() {
  static unsigned char notCode[64] = {};  // readable, not executable
  void (*volatile function)() = reinterpret_cast<void (*)()>(notCode);
  function();
}

void (*volatile badCall)() = nullptr;

__attribute__((noinline)) void CallerOfBadPointer() {
  badCall();
  asm volatile("");  // not a tail call: this frame stays on the stack
}

__attribute__((noinline)) int OverflowStack(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == -1) return 0;  // never: the stack ends first
  return OverflowStack(depth + 1) + frame[0];
}

void OverflowOnWorkerThread() {
  NativeThread thread;
  thread.Start("overflow", 256 * 1024, [](void*) { OverflowStack(0); }, nullptr);
  thread.Join();
}

struct CrashOutcome {
  int signal = 0;  // the signal that ended the crashing child, 0 when it did not
  std::string report;
  std::vector<std::string> restarts;  // one line per restart that ran
};

class CrashHandlerTest : public ::testing::Test {
 protected:
  // The restart: a shell that records its arguments, whether the descriptor we leave
  // open reached it, and its blocked signals.
  void SetUp() override { base = folder.Path(); }

  // Cases of one test run in folders of their own.
  void UseCaseFolder(const std::string& name) {
    base = folder.Join(name + "/");
    mkdir(base.c_str(), 0700);
  }

  CrashHandlerSettings Settings(bool restart) {
    CrashHandlerSettings settings;
    settings.reportPrefix = base + kReportPrefix;
    settings.programPath = "/test/program";
    settings.noRestartReason = "none: the test starts nothing";
    if (restart) {
      const std::string script =
          "{ printf 'args=%s' \"$*\"; test -e /proc/$$/fd/" + std::to_string(kLeakedDescriptor) +
          " && printf ' leaked'; printf ' %s\\n' \"$(grep SigBlk /proc/$$/status)\"; } >> '" +
          base + "restarts.txt'";
      settings.restartArguments = {"/bin/sh", "-c", script, "restart", "-restart"};
    }
    return settings;
  }

  CrashOutcome Crash(const CrashHandlerSettings& settings, const std::function<void()>& crash,
                     bool faultInHandler = false) {
    CrashOutcome outcome;
    const pid_t supervisor = fork();
    if (supervisor == 0) {
      prctl(PR_SET_CHILD_SUBREAPER, 1);
      const pid_t child = fork();
      if (child == 0) {
        // As in the program: a descriptor without close-on-exec and a blocked control
        // signal must not reach the restart.
        dup2(open("/dev/null", O_RDONLY), kLeakedDescriptor);
        sigset_t control;
        sigemptyset(&control);
        sigaddset(&control, SIGTERM);
        sigprocmask(SIG_BLOCK, &control, nullptr);
        if (!InstallCrashHandlers(settings)) _exit(90);
        SetBacktraceFault(faultInHandler);
        crash();
        _exit(91);
      }
      int status = 0;
      waitpid(child, &status, 0);
      // Every restart the crash started ran to its end.
      while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
      }
      _exit(WIFSIGNALED(status) ? WTERMSIG(status) : 100 + WEXITSTATUS(status) % 100);
    }
    int status = 0;
    waitpid(supervisor, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) < 100) outcome.signal = WEXITSTATUS(status);
    const std::vector<std::string> reports = FindCrashReports(base, kReportPrefix);
    if (reports.size() == 1) outcome.report = ReadTestFile(reports[0]);
    std::istringstream lines(ReadTestFile(base + "restarts.txt"));
    for (std::string line; std::getline(lines, line);) outcome.restarts.push_back(line);
    return outcome;
  }

  static constexpr int kLeakedDescriptor = 57;
  ScopedTestFolder folder;
  std::string base;  // where the case's report and restarts go
};

TEST_F(CrashHandlerTest, EachFaultSignalLeavesAReportAndEndsTheProcessByIt) {
  struct Case {
    int signal;
    void (*crash)();
    const char* item;  // a line the report must hold
  };
  const Case cases[] = {
      {SIGSEGV, &WriteThroughNull, "Write Address:  0000000000000000"},
      {SIGBUS, &ReadPastMappedFile, "Fault Address:  "},
      {SIGFPE, &DivideByZero, "Fault Address:  "},
      {SIGILL, &ExecuteIllegalInstruction, "Fault Address:  "},
      {SIGABRT, &AbortProgram, "Sent by:  process "},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(strsignal(test.signal));
    UseCaseFolder(std::to_string(test.signal));
    const CrashOutcome outcome = Crash(Settings(false), test.crash);
    // The first entry is the interrupted code (abort's, in the C library, named from
    // its dynamic symbols), never the handler's.
    const std::vector<CrashStackEntry> stack = ReadCrashCallStack(outcome.report);
    ASSERT_FALSE(stack.empty()) << outcome.report;
    for (const CrashStackEntry& entry : stack) {
      EXPECT_THAT(entry.function, ::testing::Not(::testing::HasSubstr("OnCrashSignal")));
    }
    if (test.signal == SIGABRT) {
      std::string names;
      for (const CrashStackEntry& entry : stack) names += entry.function + "\n";
      EXPECT_THAT(names, ::testing::HasSubstr("abort\n")) << outcome.report;
    }
    EXPECT_EQ(outcome.signal, test.signal);
    EXPECT_NE(outcome.report.find("Signal:  " + std::to_string(test.signal) + " "),
              std::string::npos)
        << outcome.report;
    EXPECT_NE(outcome.report.find(test.item), std::string::npos) << outcome.report;
    EXPECT_EQ(outcome.report.rfind("System:  Linux ", 0), 0u) << outcome.report;
    EXPECT_NE(outcome.report.find("Process:  /test/program (process "), std::string::npos);
    EXPECT_NE(outcome.report.find("\nRIP: "), std::string::npos);
    EXPECT_NE(outcome.report.find("\nRestart:  none: the test starts nothing\n"),
              std::string::npos);
    EXPECT_TRUE(outcome.restarts.empty());
  }
}

TEST_F(CrashHandlerTest, CallStackNamesTheFaultingFunctionFirstAndStopsAtTwentyEntries) {
  const CrashOutcome outcome = Crash(Settings(false), [] { FaultAtDepth(kDeepCalls); });
  ASSERT_EQ(outcome.signal, SIGSEGV);
  const std::vector<CrashStackEntry> stack = ReadCrashCallStack(outcome.report);
  ASSERT_EQ(stack.size(), static_cast<size_t>(kCrashStackEntries)) << outcome.report;
  // The instruction pointer first, then the callers: the handler's own frames are left
  // out. The report names each function itself, as eu-addr2line does.
  EXPECT_THAT(FunctionOfEntry(stack[0], false), ::testing::HasSubstr("WriteThroughNull"))
      << outcome.report;
  EXPECT_THAT(stack[0].function, ::testing::HasSubstr("WriteThroughNull"));
  for (size_t index = 1; index < stack.size(); index++) {
    EXPECT_THAT(FunctionOfEntry(stack[index], true), ::testing::HasSubstr("FaultAtDepth"))
        << index << "\n" << outcome.report;
    EXPECT_THAT(stack[index].function, ::testing::HasSubstr("FaultAtDepth")) << index;
  }
  char pointer[32];
  std::snprintf(pointer, sizeof pointer, "%016llX",
                static_cast<unsigned long long>(stack[0].address));
  EXPECT_NE(outcome.report.find(std::string("Exception Addr:  ") + pointer), std::string::npos);
}

TEST_F(CrashHandlerTest, CallThroughAPointerWithoutCodeStillNamesTheCaller) {
  int number = 0;
  for (void (*callee)() : {&CallThroughNullPointer, &CallThroughDataPointer}) {
    SCOPED_TRACE(number);
    UseCaseFolder(std::to_string(++number));
    badCall = callee;
    const CrashOutcome outcome = Crash(Settings(false), &CallerOfBadPointer);
    EXPECT_EQ(outcome.signal, SIGSEGV);
    const std::vector<CrashStackEntry> stack = ReadCrashCallStack(outcome.report);
    ASSERT_GE(stack.size(), 2u) << outcome.report;
    std::string callers;
    for (size_t index = 1; index < stack.size(); index++) {
      EXPECT_THAT(stack[index].function, ::testing::Not(::testing::HasSubstr("OnCrashSignal")));
      callers += stack[index].function + "\n";
    }
    EXPECT_THAT(callers, ::testing::HasSubstr("CallerOfBadPointer")) << outcome.report;
  }
}

TEST_F(CrashHandlerTest, CrashDuringARequestedStopLeavesAReportAndStartsNothing) {
  const CrashOutcome outcome = Crash(Settings(true), [] {
    NoteRequestedStop();
    WriteThroughNull();
  });
  EXPECT_EQ(outcome.signal, SIGSEGV);
  EXPECT_NE(outcome.report.find("\nCall Stack:\n"), std::string::npos) << outcome.report;
  EXPECT_NE(outcome.report.find("\nRestart:  none: the program was stopping, as asked\n"),
            std::string::npos)
      << outcome.report;
  EXPECT_TRUE(outcome.restarts.empty());
}

TEST_F(CrashHandlerTest, StackOverflowIsReportedFromTheAlternateStack) {
  // The installing thread keeps its stack; a program thread gets one as it starts.
  int number = 0;
  for (void (*overflow)() : {+[] { OverflowStack(0); }, &OverflowOnWorkerThread}) {
    UseCaseFolder(std::to_string(++number));
    const CrashOutcome outcome = Crash(Settings(false), overflow);
    EXPECT_EQ(outcome.signal, SIGSEGV);
    const std::vector<CrashStackEntry> stack = ReadCrashCallStack(outcome.report);
    ASSERT_FALSE(stack.empty()) << outcome.report;
    EXPECT_THAT(FunctionOfEntry(stack[0], false), ::testing::HasSubstr("OverflowStack"));
  }
}

TEST_F(CrashHandlerTest, RestartRunsOnceWithNothingOfTheCrashedProcessButItsArguments) {
  const CrashOutcome outcome = Crash(Settings(true), &WriteThroughNull);
  EXPECT_EQ(outcome.signal, SIGSEGV);
  ASSERT_EQ(outcome.restarts.size(), 1u) << outcome.report;
  EXPECT_EQ(outcome.restarts[0], "args=-restart SigBlk:\t0000000000000000");
  EXPECT_NE(outcome.report.find("\nRestart:  process "), std::string::npos) << outcome.report;
  EXPECT_NE(outcome.report.find(" runs /bin/sh -c "), std::string::npos);
}

TEST_F(CrashHandlerTest, FaultInsideTheHandlingEndsTheProcessAfterOneRestart) {
  // The stack walk itself faults: the report holds what came before it.
  const CrashOutcome outcome = Crash(Settings(true), &AbortProgram, true);
  EXPECT_EQ(outcome.signal, SIGSEGV);
  EXPECT_NE(outcome.report.find("Signal:  6 SIGABRT"), std::string::npos) << outcome.report;
  EXPECT_NE(outcome.report.find("Registers:"), std::string::npos);
  EXPECT_EQ(outcome.report.find("Call Stack:"), std::string::npos);
  EXPECT_EQ(outcome.restarts.size(), 1u);
}

}  // namespace
