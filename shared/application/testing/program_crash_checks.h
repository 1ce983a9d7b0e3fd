// Test helper: the crash checks every program passes, run against a built executable in
// a program folder of its own: a fault leaves a report whose call stack names the
// program's functions, the process ends by the signal, and the restart follows.
//
// Interface (gtest assertions inside):
//   CheckCrashVerbLeavesAReport(executable, logName): run by hand with
//     service:allowcrash on, the CRASH action ends it by SIGSEGV; the report's call stack
//     begins with the action's handler and goes on through the admin endpoint's code
//     (eu-addr2line names them); the "-restart" it started finds no installed service
//     and says so (by hand, "-restart" fails with exit status 1);
//   CheckNoRestartUnderSystemd(executable, logName): installed, then started as systemd
//     starts a notify service, kill -SEGV ends it by SIGSEGV and its report leaves the
//     restart to the unit; nothing is started;
//   CheckInstalledServiceRestartsAfterAFault(executable, logName): installed and started
//     through the fallback back-end ("-installstart"), kill -SEGV leaves a report and a
//     new process of the service answers GETSTATUS, having taken the recovery path; then
//     "-restart" and "-upgradeinstall" start it anew from the command line.
// The installing checks are skipped where systemd runs: -install would write a system unit.
#ifndef SHARED_APPLICATION_TESTING_PROGRAM_CRASH_CHECKS_H
#define SHARED_APPLICATION_TESTING_PROGRAM_CRASH_CHECKS_H

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/platform/testing/crash_report_reader.h"
#include "shared/platform/testing/fallback_services.h"

inline constexpr char kCrashTestPassword[] = "Crash-Test-Password";
// A restarted service: the old process ends, "-restart" waits for it and starts anew.
inline constexpr int32_t kProgramRestartTimeoutMs = 60000;

// The settings of a crash test: the admin port, a password and CRASH allowed.
inline std::string CrashTestSettings(const ProgramUnderTest& program) {
  return program.AdminSettings() + "allowcrash=yes\r\n[Administrator]\r\npassword=" +
         kCrashTestPassword + "\r\n";
}

// One admin action with Digest login; the reply body (empty when none came).
inline std::string AdminAction(const ProgramUnderTest& program, const std::string& action) {
  return RunCommand("curl -s -m 5 --digest -u Administrator:" + std::string(kCrashTestPassword) +
                    " 'http://127.0.0.1:" + std::to_string(program.AdminPort()) +
                    "/service?action=" + action + "' 2>/dev/null");
}

// The program's only crash report, read; empty when there is none or more than one.
inline std::string ReadOnlyCrashReport(const ProgramUnderTest& program) {
  const std::vector<std::string> reports =
      FindCrashReports(program.Path("logs/"), "stacktrace" + program.Name());
  return reports.size() == 1 ? ReadTestFile(reports[0]) : std::string();
}

// The program with the crash test's settings, installed through the fallback back-end
// for the scope; at its end "-uninstall" stops and removes whatever of it is left.
class ScopedCrashTestService {
 public:
  explicit ScopedCrashTestService(ProgramUnderTest& program) : program(program) {
    installed = program.IsReady() &&
                WriteTestFile(program.Path(program.Name() + ".cfg"), CrashTestSettings(program)) &&
                program.RunToEnd(kProgramStartTimeoutMs, {"-install"}).code == 0;
  }
  ~ScopedCrashTestService() {
    if (installed) program.RunToEnd(kProgramStartTimeoutMs, {"-uninstall"});
  }
  ScopedCrashTestService(const ScopedCrashTestService&) = delete;
  ScopedCrashTestService& operator=(const ScopedCrashTestService&) = delete;
  bool IsInstalled() const { return installed; }

 private:
  ProgramUnderTest& program;
  bool installed = false;
};

// Waits until a process of the installed service other than `other` runs and its admin
// endpoint answers RUNNING; that process's id, or 0 when none did in time.
inline int WaitForServiceAnswering(const ProgramUnderTest& program, FallbackServiceManager& backend,
                                   int other) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kProgramRestartTimeoutMs);
  ServiceStatus status;
  while (std::chrono::steady_clock::now() < end) {
    if (backend.QueryStatus(program.Name().c_str(), &status) == ServiceError::kNone &&
        status.state == ServiceRunState::kRunning && status.processId != other &&
        AdminAction(program, "GETSTATUS").find("<STATUS>RUNNING</STATUS>") != std::string::npos) {
      return status.processId;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

inline void CheckCrashVerbLeavesAReport(const std::string& executable, const std::string& logName) {
  ProgramUnderTest program(executable, logName);
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(WriteTestFile(program.Path(program.Name() + ".cfg"), CrashTestSettings(program)));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  EXPECT_NE(program.LogText().find("Setting up handlers"), std::string::npos);

  AdminAction(program, "CRASH");
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, kProgramStartTimeoutMs));
  EXPECT_EQ(exit.signal, SIGSEGV);
  const std::string report = ReadOnlyCrashReport(program);
  EXPECT_NE(report.find("Write Address:  0000000000000000"), std::string::npos) << report;
  EXPECT_NE(report.find("Process:  " + program.Path(program.Name())), std::string::npos);
  const std::vector<CrashStackEntry> stack = ReadCrashCallStack(report);
  ASSERT_GE(stack.size(), 3u) << report;
  // The faulting function first, then the admin endpoint's code that called it.
  EXPECT_THAT(FunctionOfEntry(stack[0], false),
              ::testing::StartsWith("CApplicationAdminVerbs::ActionCrash("))
      << report;
  // (How many frames lie between depends on what the compiler inlined.)
  std::string callers;
  for (size_t index = 1; index < stack.size() && index <= 4; index++) {
    EXPECT_EQ(stack[index].module, program.Path(program.Name()));
    callers += FunctionOfEntry(stack[index], true) + "\n";
  }
  EXPECT_THAT(callers, ::testing::HasSubstr("CAdminRequestHandler::HandleRequest(")) << report;

  // Run by hand, the program started "-restart", which found no installed service.
  EXPECT_NE(report.find(" runs " + program.Path(program.Name()) + " -restart"), std::string::npos);
  ASSERT_TRUE(program.WaitForLog("Resuming Operation", kProgramStartTimeoutMs)) << program.LogText();
  EXPECT_NE(program.LogText().find("No service " + program.Name() + " is installed"),
            std::string::npos);
  // That is a failure, and says so in its exit status.
  EXPECT_EQ(program.RunToEnd(kProgramStartTimeoutMs, {"-restart"}).code, 1);
}

inline void CheckNoRestartUnderSystemd(const std::string& executable, const std::string& logName) {
  UseFallbackServices();
  ProgramUnderTest program(executable, logName);
  // The service's folder comes from its installed record.
  ScopedCrashTestService service(program);
  ASSERT_TRUE(service.IsInstalled()) << program.Output();
  // What systemd gives a notify service: a socket for its status messages.
  const std::string socketPath = program.Path("notify");
  const int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
  const int pid = program.Start();
  unsetenv("NOTIFY_SOCKET");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  EXPECT_NE(program.LogText().find("Running as service"), std::string::npos);

  ASSERT_TRUE(program.Signal(SIGSEGV));
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, kProgramStartTimeoutMs));
  close(notify);
  // The unit's Restart=on-failure starts the service again; the program starts nothing.
  EXPECT_EQ(exit.signal, SIGSEGV);
  const std::string report = ReadOnlyCrashReport(program);
  EXPECT_NE(report.find("Sent by:  process " + std::to_string(getpid())), std::string::npos)
      << report;
  EXPECT_NE(report.find("\nRestart:  left to systemd"), std::string::npos) << report;
  EXPECT_EQ(program.CountInLog("Resuming Operation"), 0u);
}

inline void CheckInstalledServiceRestartsAfterAFault(const std::string& executable,
                                                     const std::string& logName) {
  UseFallbackServices();
  ProgramUnderTest program(executable, logName);
  const std::string name = program.Name();
  ScopedCrashTestService service(program);
  ASSERT_TRUE(service.IsInstalled()) << program.Output();
  // Installed already, "-installstart" brings the record up to date and starts it.
  ASSERT_EQ(program.RunToEnd(kProgramStartTimeoutMs, {"-installstart"}).code, 0)
      << program.Output();
  FallbackServiceManager backend(program.Path("data/services/").c_str());
  // Its main loop runs (the handlers are set up before it): the admin endpoint answers.
  const int crashed = WaitForServiceAnswering(program, backend, 0);
  ASSERT_GT(crashed, 0) << program.LogText();

  ASSERT_EQ(kill(crashed, SIGSEGV), 0);
  const int restarted = WaitForServiceAnswering(program, backend, crashed);
  EXPECT_GT(restarted, 0) << program.LogText()
                          << ReadTestFile(program.Path("data/services/" + name + ".console"));
  const std::string report = ReadOnlyCrashReport(program);
  EXPECT_NE(report.find("Signal:  11 SIGSEGV"), std::string::npos) << report;
  EXPECT_NE(report.find(" runs " + program.Path(name) + " -restart"), std::string::npos);
  // The restart's last step follows that of the first start, which logs it too.
  EXPECT_TRUE(program.WaitForLog("Resuming Operation", kProgramStartTimeoutMs, 2))
      << program.LogText();
  EXPECT_NE(program.LogText().find("The previous run did not end cleanly: recovering"),
            std::string::npos);

  // From the command line, "-restart" and "-upgradeinstall" start the running service
  // anew: each returns once a new process reports running, the old one stopped cleanly.
  ServiceStatus status;
  for (const char* option : {"-restart", "-upgradeinstall"}) {
    ASSERT_EQ(backend.QueryStatus(name.c_str(), &status), ServiceError::kNone);
    const int before = status.processId;
    EXPECT_EQ(program.RunToEnd(kProgramRestartTimeoutMs, {option}).code, 0)
        << option << "\n" << program.Output();
    ASSERT_EQ(backend.QueryStatus(name.c_str(), &status), ServiceError::kNone);
    EXPECT_EQ(status.state, ServiceRunState::kRunning) << option;
    EXPECT_NE(status.processId, before) << option;
  }
  EXPECT_EQ(program.CountInLog("The previous run did not end cleanly"), 1u);
  EXPECT_EQ(ReadOnlyCrashReport(program), report);
  // "-install", "-installstart" and "-upgradeinstall" each wrote the install log.
  const std::string installLog = ReadTestFile(program.Path("logs/install.log"));
  size_t starts = 0;
  for (size_t at = installLog.find("install Log started"); at != std::string::npos;
       at = installLog.find("install Log started", at + 1)) {
    starts++;
  }
  EXPECT_EQ(starts, 3u) << installLog;
}

#endif  // SHARED_APPLICATION_TESTING_PROGRAM_CRASH_CHECKS_H
