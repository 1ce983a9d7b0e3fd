// Part of every test binary (cmake/Subsystem.cmake): a binary that dies of a signal says
// which test it was running. ctest reads a binary's output through a pipe, so standard
// output is block-buffered and a crash loses what the binary printed before it, and with
// --gtest_brief=1 a dying test prints nothing of its own: a shard failed without a line.
// Standard output is therefore line-buffered, and a handler on an alternate stack (a
// stack overflow leaves no room on the thread's own) writes "[  DIED    ] Suite.Test
// (signal N)" to standard error with async-signal-safe calls, then hands the signal on to
// whoever handled it before (the sanitizers' reports) or to the default action.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace dying_test_name {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
constexpr size_t kAlternateStackBytes = 256 * 1024;

// "Suite.Test" of the running test, empty between tests.
char runningTest[1024];
pid_t binaryProcess = 0;
struct sigaction previousActions[kSignalCount];
const struct sigaction kNoAction{};
alignas(16) char alternateStack[kAlternateStackBytes];

void WriteError(const char* text) {
  size_t length = 0;
  while (text[length] != 0) length++;
  while (length > 0) {
    const ssize_t written = write(STDERR_FILENO, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

void WriteNumber(int number) {
  char digits[16];
  char* at = digits + sizeof digits - 1;
  *at = 0;
  do {
    *--at = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0 && at > digits);
  WriteError(at);
}

void OnFatalSignal(int number, siginfo_t* info, void* context) {
  // A child the binary forked (a death test) dies on purpose.
  if (getpid() == binaryProcess && runningTest[0] != 0) {
    WriteError("\n[  DIED    ] ");
    WriteError(runningTest);
    WriteError(" (signal ");
    WriteNumber(number);
    WriteError(")\n");
  }
  size_t index = 0;
  while (index < kSignalCount && kFatalSignals[index] != number) index++;
  const struct sigaction& previous = index < kSignalCount ? previousActions[index] : kNoAction;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(number, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(number);
    return;
  }
  // The default action: a fault comes back at once when the handler returns, a raised
  // signal is raised again.
  signal(number, SIG_DFL);
  raise(number);
}

class RunningTestName : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& test) override {
    std::snprintf(runningTest, sizeof runningTest, "%s.%s", test.test_suite_name(), test.name());
  }
  void OnTestEnd(const ::testing::TestInfo&) override { runningTest[0] = 0; }
};

const bool installed = [] {
  binaryProcess = getpid();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::testing::UnitTest::GetInstance()->listeners().Append(new RunningTestName);
  // A sanitizer may have given the thread an alternate stack already; it stays.
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t alternate{};
    alternate.ss_sp = alternateStack;
    alternate.ss_size = kAlternateStackBytes;
    sigaltstack(&alternate, nullptr);
  }
  for (size_t index = 0; index < kSignalCount; index++) {
    struct sigaction action{};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kFatalSignals[index], &action, &previousActions[index]);
  }
  return true;
}();

}  // namespace dying_test_name
