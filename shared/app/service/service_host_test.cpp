// Tests of the service host: the signals' control codes, the question for a program
// started by hand, the start as a service with its reports and folder, and, for real, a
// service that the fallback back-end starts and that is controlled by signals.
#include "shared/app/service/service_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shared/app/service/service_control.h"
#include "shared/app/service/service_install.h"
#include "shared/app/service/service_manager.h"
#include "shared/app/service/testing/service_host_test_child.h"
#include "shared/app/service/testing/stub_service_target.h"
#include "shared/platform/fallback_service_manager.h"
#include "shared/platform/file_system.h"
#include "shared/platform/process_identity.h"
#include "shared/platform/program_image.h"
#include "shared/platform/service_signal_thread.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Each host test builds a CPlatformServiceHost over a stub target that records the controls and
// calls it gets, calls RunDispatcher on the test's own thread, and then checks the target, its log
// and what the host reported. Signals go to the one signal thread of the process, which the hosts
// share, so a test closes its host before it ends. The last test goes through the install, control
// and remove functions instead, and a separate process does the work.
constexpr char kName[] = "qzvservicetest";

// Returns the same answer whatever is asked and counts the calls through the pointer, so the
// counter must outlive the host that holds the question.
ServiceQuestion Answering(PromptAnswer answer, int* asked) {
  return [answer, asked](const char*, const char*) {
    ++*asked;
    return answer;
  };
}

// The thread id is looked up at each call, because Close stops the signal thread and a later
// RunDispatcher starts it again.
bool SignalHost(int signalNumber) {
  return SendSignalToThread(CPlatformServiceHost::SignalThreadId(), signalNumber);
}

// Undoes what a run as a service changes for the whole process, namely the current folder and the
// back-end settings, so that no test depends on the one before it.
class ServiceHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    ASSERT_TRUE(FsGetCurrentDirectory(startFolder, sizeof startFolder));
  }
  void TearDown() override {
    // This comes before the fixture's members are destroyed, so the process has left the test
    // folder when that is taken away.
    FsSetCurrentDirectory(startFolder);
    // ServiceInternalStart points the settings at the launch's record folder, which lies inside
    // this test's folder.
    SetServiceBackendSettings(ServiceBackendSettings());
  }

  // The order of these members matters: logPath is built from folder, and target from logPath.
  ScopedTestFolder folder;
  std::string logPath = folder.Join("service");
  CStubServiceTarget target{kName, logPath};
  char startFolder[kFsPathMax] = {};
};

}  // namespace

TEST(ServiceHostSignalsTest, EachSignalHasItsControl) {
  EXPECT_EQ(ServiceControlForSignal(SIGTERM), kServiceControlStop);
  EXPECT_EQ(ServiceControlForSignal(SIGINT), kServiceControlStop);
  EXPECT_EQ(ServiceControlForSignal(SIGUSR1), kServiceControlPause);
  EXPECT_EQ(ServiceControlForSignal(SIGUSR2), kServiceControlContinue);
  EXPECT_EQ(ServiceControlForSignal(SIGHUP), kServiceControlReconfigure);
  // SIGPIPE stands for the signals without a control; 0 is the value on which the signal router
  // declines a signal.
  EXPECT_EQ(ServiceControlForSignal(SIGPIPE), 0);
}

TEST_F(ServiceHostTest, AnsweringNoEndsTheProgramWithoutRunning) {
  int asked = 0;
  CPlatformServiceHost host(ServiceLaunch(), Answering(PromptAnswer::kNo, &asked));
  EXPECT_EQ(host.RunDispatcher(target), 0);
  host.Close();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(target.RunCount(), 0);
  EXPECT_EQ(target.ShutdownCount(), 1);
  // The host calls SetStopped(1) itself on a no, as Run is not there to set the flag on its
  // return.
  EXPECT_EQ(target.IsStopped(), 1);
  std::string log = target.ReadLog(logPath);
  EXPECT_NE(log.find("Starting ServiceCtrlDispatcher..."), std::string::npos);
  // Each line of the question is a log line of its own.
  const std::string question = kRunAsExecutableQuestion;
  for (size_t start = 0; start < question.size();) {
    // The last line has no line break after it, so find gives npos and min cuts it to the text's
    // size; start then becomes size + 1 and the loop ends.
    const size_t end = std::min(question.find('\n', start), question.size());
    EXPECT_NE(log.find(std::string("Stub Mail Service: ") + question.substr(start, end - start) + "\r\n"),
              std::string::npos)
        << log;
    start = end + 1;
  }
  EXPECT_EQ(log.find("Running as non-service executable"), std::string::npos);
}

TEST_F(ServiceHostTest, WithoutATerminalTheProgramRunsInTheForegroundUnderSignals) {
  int asked = 0;
  CPlatformServiceHost host(ServiceLaunch(), Answering(PromptAnswer::kNotAsked, &asked));
  // Signals arrive while the work runs: a pause, a reconfiguration, then a stop.
  target.SetOnRun([] {
    // A separate thread lets the callback return while signals are still to come. It is detached
    // and captures nothing, so it may outlast the callback.
    std::thread([] {
      for (int signalNumber : {SIGUSR1, SIGHUP, SIGINT}) {
        SignalHost(signalNumber);
        // Signals that are pending together need not be taken in the order they were sent; the gap
        // lets each be handled before the next, as the exact list of controls below requires.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }).detach();
  });
  testing::internal::CaptureStderr();
  EXPECT_EQ(host.RunDispatcher(target), 1);
  std::string shown = testing::internal::GetCapturedStderr();
  host.Close();
  EXPECT_EQ(target.RunCount(), 1);
  EXPECT_EQ(target.IsRunningAsService(), 0);
  EXPECT_EQ(target.Controls(), (std::vector<int32_t>{kServiceControlPause, kServiceControlReconfigure,
                                                     kServiceControlStop}));
  EXPECT_NE(shown.find(kRunAsExecutableQuestion), std::string::npos);
  std::string log = target.ReadLog(logPath);
  EXPECT_NE(log.find("ServiceCtrlDispatcher not started: Running as non-service executable"),
            std::string::npos);
  // Nothing is reported for a program no service manager started.
  EXPECT_EQ(host.ReportStatus(kServiceStateRunning, 0, 0, 0), 0);
}

TEST_F(ServiceHostTest, StartedAsAServiceItReportsAndRunsInTheServiceFolder) {
  std::string records = folder.Join("data/services/");
  std::string programFolder = folder.Join("program");
  // The folder has to exist for the host to change into it; the program file named in the
  // definition is never created, as nothing here starts it.
  std::filesystem::create_directories(programFolder);
  // Writes to the same record folder that the launch names below, which is where the host then
  // looks up the service's folder.
  FallbackServiceManager recordsManager(records.c_str());
  ServiceDefinition definition;
  definition.name = kName;
  definition.programPath = programFolder + "/" + kName;
  definition.workingFolder = programFolder;
  ASSERT_EQ(recordsManager.Create(definition), ServiceError::kNone);

  ServiceLaunch launch;
  launch.kind = ServiceLaunchKind::kFallback;
  launch.serviceName = kName;
  launch.recordFolder = records;
  int asked = 0;
  // The answer is no, so if the question were asked by mistake, the work would not run and
  // RunDispatcher would return 0.
  CPlatformServiceHost host(launch, Answering(PromptAnswer::kNo, &asked));
  target.SetHost(&host);
  std::string stateWhileRunning;
  std::string folderWhileRunning;
  target.SetOnRun([&] {
    // Read inside the run, before the stop is sent, so the file still holds the report made ahead
    // of target.Run().
    stateWhileRunning = ReadTestFile(records + kName + ".state");
    char current[kFsPathMax] = {};
    FsGetCurrentDirectory(current, sizeof current);
    folderWhileRunning = current;
    SignalHost(SIGTERM);
  });
  EXPECT_EQ(host.RunDispatcher(target), 1);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(target.IsRunningAsService(), 1);
  EXPECT_EQ(target.Controls(), std::vector<int32_t>{kServiceControlStop});
  // "<pid> <start time> 4 0 0 0": running, reported before the work began.
  EXPECT_EQ(stateWhileRunning.substr(stateWhileRunning.size() - 9), " 4 0 0 0\n");
  EXPECT_EQ(folderWhileRunning, programFolder);
  std::string log = target.ReadLog(logPath);
  EXPECT_NE(log.find("ServiceCtrlDispatcher started: Running as service"), std::string::npos);
  EXPECT_NE(log.find("Service running in directory '" + programFolder + "'"), std::string::npos);
  EXPECT_EQ(host.ReportStatus(kServiceStateStopped, 0, 0, 0), 1);
  // 99 lies outside the range of states ToRunState accepts, so it is refused although a reporter
  // exists.
  EXPECT_EQ(host.ReportStatus(99, 0, 0, 0), 0);
  host.Close();
}

// No record is created for the name, so the folder comes back empty and the log shows ''. The
// question would be answered yes here, so a run count of 0 also shows that the host did not fall
// back to running as an executable.
TEST_F(ServiceHostTest, AServiceWhoseFolderIsUnknownDoesNotRun) {
  ServiceLaunch launch;
  launch.kind = ServiceLaunchKind::kFallback;
  launch.serviceName = kName;
  launch.recordFolder = folder.Join("data/services/");
  int asked = 0;
  CPlatformServiceHost host(launch, Answering(PromptAnswer::kYes, &asked));
  EXPECT_EQ(host.RunDispatcher(target), 0);
  host.Close();
  EXPECT_EQ(target.RunCount(), 0);
  EXPECT_NE(target.ReadLog(logPath).find("Service couldn't change to directory ''"),
            std::string::npos);
}

// The whole road: install through the service layer, start detached, pause, continue,
// reconfigure and stop a real process, then remove it.
TEST_F(ServiceHostTest, InstalledServiceRunsUnderTheFallbackForReal) {
  ServiceBackendSettings settings;
  settings.choice = ServiceBackendChoice::kFallback;
  settings.recordFolder = folder.Join("data/services/");
  // Must come before InstallService and manager.Open, so that both work on the test's records and
  // not on the machine's real services.
  SetServiceBackendSettings(settings);
  std::string controlsPath = folder.Join("controls");
  // The installed program is this test program itself, as the folder check below shows. The
  // variables are set before the start because the new process inherits its environment then, and
  // they can go once the start was sent.
  setenv(kServiceHostChildVariable, "host", 1);
  setenv(kServiceHostChildLogVariable, controlsPath.c_str(), 1);

  ASSERT_EQ(InstallService(target, target.GetServiceLog()), 1);
  CServiceManager manager;
  ASSERT_EQ(manager.Open(nullptr, nullptr, kServiceManagerAllAccess), 0);
  std::unique_ptr<CServiceControl> service = manager.OpenService(kName);
  // The service stays usable after this, since CServiceControl owns a back-end of its own.
  manager.Close();
  ASSERT_NE(service, nullptr);
  std::string program;
  ASSERT_TRUE(GetRunningProgramPath(&program));
  EXPECT_STREQ(service->GetFolder(), ServiceFolderOfProgram(program).c_str());
  EXPECT_EQ(service->GetStartType(), kServiceStartAutomatic);

  // Asks for a fresh state up to 500 times, 10 ms apart, so about 5 seconds at most. It returns
  // the last state seen, which lets a failed check show where the service got stuck; -1 is no
  // query state, so the first pass always asks.
  auto waitFor = [&](int32_t wanted) {
    int32_t state = -1;
    int32_t result = -1;
    for (int attempt = 0; attempt < 500 && state != wanted; ++attempt) {
      state = service->GetState(1, &result);
      if (state != wanted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result, 0);
    return state;
  };
  int32_t result = -1;
  ASSERT_EQ(service->StartOrContinue(&result), 1);
  EXPECT_EQ(result, 0);
  unsetenv(kServiceHostChildVariable);
  unsetenv(kServiceHostChildLogVariable);
  ASSERT_EQ(waitFor(kServiceQueryRunning), kServiceQueryRunning)
      << ReadTestFile(folder.Join("data/services/") + kName + ".console");
  // Taken from the status that waitFor read last, while the service runs; pausing and continuing
  // keep the same process, so the id still holds for the signal below.
  int pid = service->GetLastStatus().processId;

  EXPECT_EQ(service->Pause(&result), 1);
  EXPECT_EQ(waitFor(kServiceQueryPaused), kServiceQueryPaused);
  EXPECT_EQ(service->StartOrContinue(&result), 1);  // continues the paused service
  EXPECT_EQ(waitFor(kServiceQueryRunning), kServiceQueryRunning);
  // CServiceControl offers no reconfigure request, so the signal goes straight to the process.
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_EQ(service->Stop(&result), 1);
  EXPECT_EQ(waitFor(kServiceQueryStopped), kServiceQueryStopped);
  EXPECT_EQ(service->Stop(&result), 0);
  // ErrorToResult has no code of its own for a service that is not running, so the failure ends up
  // under 17, its code for any other error.
  EXPECT_EQ(result, 17);  // not active
  // The child's list of controls in order: pause 2, continue 3, reconfigure 6, stop 1. The refused
  // second stop left no entry.
  EXPECT_EQ(ReadTestFile(controlsPath), "2 3 6 1 ");

  EXPECT_EQ(RemoveService(target), 1);
  // The manager was closed after the first lookup, so it is opened again to see that the record is
  // gone.
  ASSERT_EQ(manager.Open(nullptr, nullptr, kServiceManagerAllAccess), 0);
  EXPECT_EQ(manager.OpenService(kName), nullptr);
  // Removing what is not installed is no error; the web UI is taken out of its web
  // server either way.
  EXPECT_EQ(RemoveService(target), 1);
  // One removal for each of the two RemoveService calls, including the one that found no service.
  EXPECT_EQ(target.webUIRemovals, 2);
}
