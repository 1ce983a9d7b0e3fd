// Tests of the service signal thread: signals sent to the thread of this process reach
// the handler one by one; process-wide signals do in a child process whose every thread
// blocks them; a declined signal takes its default action.
#include "shared/platform/service_signal_thread.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "shared/platform/child_process.h"
#include "shared/platform/program_image.h"
#include "shared/platform/testing/service_test_child.h"

namespace {

// Exercises the signal thread in two settings. Signals aimed at the thread alone stay inside the
// test process, while signals sent to the whole process, or left to end it, need a child:
// RunChildMode starts this same binary with an environment variable that picks the mode, and the
// tests judge its output and how it ended. The list below is both a sending order and an expected
// result, so it has to match the order in which the child sends.
const std::vector<int> kAllSignals = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2};

// The test binary in one of its child modes; its output and how it ended.
std::string RunChildMode(const char* mode, ChildExit* exit) {
  std::string program;
  if (!GetRunningProgramPath(&program)) return std::string();
  // The environment array points into this string, so it must stay alive and unchanged until the
  // child has run.
  std::string variable = std::string(kServiceTestChildVariable) + "=" + mode;
  const char* environment[] = {variable.c_str(), nullptr};
  const char* argv[] = {program.c_str(), nullptr};
  ChildSpawnOptions options;
  options.environment = environment;
  std::string output;
  int error = 0;
  RunChildCapturing(
      argv, options, 20000,
      [&](ChildStream stream, const char* bytes, size_t count) {
        // Only standard output is kept, so error text cannot mix with the signal list being
        // compared.
        if (stream == ChildStream::kOutput) output.append(bytes, count);
      },
      exit, &error);
  return output;
}

// Builds the format the child prints, with a space after the last number too: {15, 2} gives "15 2
// " and a newline.
std::string SignalList(const std::vector<int>& signals) {
  std::string text;
  for (int signalNumber : signals) text += std::to_string(signalNumber) + " ";
  return text + "\n";
}

}  // namespace

TEST(ServiceSignalThreadTest, HandsEachSignalToTheHandlerInOrder) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<int> received;
  // Declared after the mutex, condition and vector its handler captures by reference, so it is
  // destroyed first and joins the thread while they still exist, even when an ASSERT returns
  // early.
  ServiceSignalThread thread;
  ASSERT_TRUE(thread.Start([&](int signalNumber) {
    std::lock_guard<std::mutex> hold(mutex);
    received.push_back(signalNumber);
    arrived.notify_all();
    return true;
  }));
  ASSERT_NE(thread.ThreadId(), 0u);
  EXPECT_FALSE(thread.IsCurrentThread());
  for (int signalNumber : kAllSignals) {
    EXPECT_TRUE(IsServiceSignal(signalNumber));
    // The handler needs this mutex to append, so holding it from the count until wait_for releases
    // it means no arrival can slip in between and be missed.
    std::unique_lock<std::mutex> hold(mutex);
    size_t before = received.size();
    ASSERT_TRUE(SendSignalToThread(thread.ThreadId(), signalNumber));
    ASSERT_TRUE(arrived.wait_for(hold, std::chrono::seconds(5),
                                 [&] { return received.size() > before; }));
  }
  EXPECT_EQ(received, kAllSignals);
  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.ThreadId(), 0u);
  EXPECT_FALSE(IsServiceSignal(SIGKILL));
  EXPECT_FALSE(IsServiceSignal(SIGSEGV));
}

TEST(ServiceSignalThreadTest, EachSignalAsksItsRequest) {
  const struct {
    int signalNumber;
    ServiceSignalRequest request;
  } kCases[] = {
      {SIGTERM, ServiceSignalRequest::kStop},     {SIGINT, ServiceSignalRequest::kStop},
      {SIGUSR1, ServiceSignalRequest::kPause},    {SIGUSR2, ServiceSignalRequest::kContinue},
      {SIGHUP, ServiceSignalRequest::kReconfigure}, {SIGPIPE, ServiceSignalRequest::kNone},
      {SIGKILL, ServiceSignalRequest::kNone},
  };
  for (const auto& entry : kCases) {
    EXPECT_EQ(ServiceRequestForSignal(entry.signalNumber), entry.request)
        << entry.signalNumber;
  }
  // What a manager sends asks the same request again; a stop is sent as SIGTERM.
  EXPECT_EQ(SignalForServiceRequest(ServiceSignalRequest::kStop), SIGTERM);
  EXPECT_EQ(SignalForServiceRequest(ServiceSignalRequest::kNone), 0);
  for (ServiceSignalRequest request :
       {ServiceSignalRequest::kPause, ServiceSignalRequest::kContinue,
        ServiceSignalRequest::kReconfigure}) {
    EXPECT_EQ(ServiceRequestForSignal(SignalForServiceRequest(request)), request);
  }
}

TEST(ServiceSignalThreadTest, TakesSignalsSentToTheWholeProcess) {
  ChildExit exit;
  std::string output = RunChildMode("signals", &exit);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
  size_t line = output.find(kServiceTestChildSignalsLine);
  ASSERT_NE(line, std::string::npos) << output;
  // Whatever precedes the marker is skipped, but the comparison runs to the end of the output, so
  // the child must print nothing after its list.
  EXPECT_EQ(output.substr(line + std::strlen(kServiceTestChildSignalsLine)), SignalList(kAllSignals));
}

TEST(ServiceSignalThreadTest, ADeclinedSignalTakesItsDefaultAction) {
  ChildExit exit;
  // In this mode the child's handler answers false. Had the child survived its signals, it would
  // have exited normally with code 3.
  RunChildMode("default", &exit);
  EXPECT_FALSE(exit.exited);
  EXPECT_EQ(exit.signal, SIGTERM);  // the first one it was sent
}
