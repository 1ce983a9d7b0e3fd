// Test helper: the life-cycle checks every program passes, run against a built
// executable: start, reconfiguration from an edited settings file, refusal of a second
// instance, clean stop on SIGTERM, and the recovery path after a SIGKILL.
//
// Interface: CheckStartReconfigureAndStop(executable, logName),
//            CheckRecoveryAfterKill(executable, logName),
//            CheckServiceControlFromCommandLine(executable, logName): -install, -start,
//              a query, -stop and -uninstall for real through the fallback back-end
//              (skipped where systemd runs: installing would write a system unit)
//            CheckSignalsEndNoStartAndNoStop(executable, logName): SIGHUP, SIGTERM and
//              SIGINT every few milliseconds through starts and stops end no run;
//            CheckCodeTablesAndWindows1252Schema(executable, logName): the program folder
//              holds the code tables, and a schema written in windows-1252 is read
//            (gtest assertions inside);
//            kProgramStartTimeoutMs, the wait for "Starting..." that every program test uses.
#ifndef SHARED_APPLICATION_TESTING_PROGRAM_LIFECYCLE_CHECKS_H
#define SHARED_APPLICATION_TESTING_PROGRAM_LIFECYCLE_CHECKS_H

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/platform/fallback_service_manager.h"
#include "shared/platform/service_manager.h"
#include "shared/platform/testing/fallback_services.h"

// A start reads the settings and opens every store first: a sanitized build takes longer,
// and on a busy machine a start has stalled over 20 s while opening its stores. This only
// stops the wait for a start that never comes.
inline constexpr int32_t kProgramStartTimeoutMs = SanitizerScaledMs(120000);
// A settings change is looked at every tenth pass of the idle loop (about ten seconds).
inline constexpr int32_t kProgramReconfigureTimeoutMs = 30000;

// A control signal is answered within a pass or two of the loop.
inline constexpr int32_t kProgramSignalTimeoutMs = 5000;

// Polls the condition until it holds or the time is up; whether it held.
template <typename Condition>
bool WaitUntil(int32_t timeoutMs, Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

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
  WriteOldSettingsFile(program, program.AdminSettings() + "[Default]\r\nloglevel=Full\r\n");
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
  EXPECT_TRUE(program.WaitForLog("Not started: another instance is already running",
                                 kProgramStartTimeoutMs))
      << program.LogText();
  EXPECT_TRUE(program.Signal(0));

  // An edited setting is found and every component is configured again.
  ASSERT_TRUE(WriteTestFile(program.Path(program.Name() + ".cfg"),
                            program.AdminSettings() + "[Default]\r\nloglevel=Debug\r\n"));
  ASSERT_TRUE(program.WaitForLog("Complete.", kProgramReconfigureTimeoutMs)) << program.LogText();
  const std::string log = program.LogText();
  EXPECT_NE(log.find("Reconfiguring."), std::string::npos);
  EXPECT_NE(log.find("Level Debug"), std::string::npos);
  EXPECT_NE(ReadTestFile(program.Path(program.Name() + ".cfg")).find("ServiceVersion="),
            std::string::npos);

  // SIGHUP reads the settings file again at once.
  ASSERT_TRUE(WriteTestFile(program.Path(program.Name() + ".cfg"),
                            program.AdminSettings() + "[Default]\r\nloglevel=Verbose\r\n"));
  ASSERT_TRUE(program.Signal(SIGHUP));
  ASSERT_TRUE(program.WaitForLog("Complete.", kProgramSignalTimeoutMs, 2)) << program.LogText();
  EXPECT_NE(program.LogText().find("Service: Reconfigure"), std::string::npos);
  EXPECT_NE(program.LogText().find("Level Verbose"), std::string::npos);

  // SIGTERM stops the program cleanly: exit status 0, run status file gone.
  ASSERT_TRUE(program.Signal(SIGTERM));
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, kProgramStartTimeoutMs));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
  EXPECT_FALSE(program.Exists(program.Name() + "run.status"));
  EXPECT_NE(program.LogText().find("Terminating"), std::string::npos);
}

// Whether the process's main thread holds the signal blocked ("SigBlk" of its status):
// from then on the program, not the signal's default action, decides what it does.
inline bool ProcessBlocksSignal(int pid, int signalNumber) {
  const std::string status = ReadTestFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("SigBlk:");
  if (at == std::string::npos) return false;
  const unsigned long long mask = std::strtoull(status.c_str() + at + 7, nullptr, 16);
  return ((mask >> (signalNumber - 1)) & 1) != 0;
}

// A child of the test that has ended but is not reaped yet (its pid cannot be reused, so
// signalling it stays safe), or one that is gone.
inline bool ChildHasEnded(int pid) {
  const ProcessStat stat = ReadProcessStat(pid);
  return !stat.read || stat.state == 'Z';
}

// Sends the signals every few milliseconds while the condition does not hold and the
// child runs; whether the condition came about in time.
template <typename Condition>
bool SignalUntil(int pid, const std::vector<int>& signals, Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProgramStartTimeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    for (int signalNumber : signals) kill(pid, signalNumber);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Starts and stops under control signals: SIGHUP every few milliseconds from the moment
// the program holds the signals in hand until it runs, then after the SIGTERM that stops
// it SIGHUP, SIGTERM and SIGINT until it has ended. No signal ends a start or a stop:
// each run exits by itself with status 0 and leaves no run status file, so no next start
// recovers. The control makes the same starts and stops without the signals.
inline void CheckSignalsEndNoStartAndNoStop(const std::string& executable, const std::string& logName) {
  struct Case {
    const char* name;
    std::vector<int> atStart;
    std::vector<int> atStop;
  };
  const Case cases[] = {
      {"control: no signal but the stop", {}, {}},
      {"signals through the starts and stops", {SIGHUP}, {SIGHUP, SIGTERM, SIGINT}},
  };
  constexpr int kRounds = 4;
  for (const Case& run : cases) {
    SCOPED_TRACE(run.name);
    ProgramUnderTest program(executable, logName);
    ASSERT_TRUE(program.IsReady());
    WriteOldSettingsFile(program, program.AdminSettings());
    for (int round = 1; round <= kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const int pid = program.Start();
      ASSERT_GT(pid, 0);
      ASSERT_TRUE(WaitUntil(kProgramStartTimeoutMs,
                            [&] { return ProcessBlocksSignal(pid, SIGHUP) || ChildHasEnded(pid); }));
      const bool started = SignalUntil(pid, run.atStart, [&] {
        return program.CountInLog("Starting...") >= static_cast<size_t>(round) || ChildHasEnded(pid);
      });
      ASSERT_TRUE(started && !ChildHasEnded(pid)) << program.LogText();
      ASSERT_TRUE(program.Signal(SIGTERM));
      EXPECT_TRUE(SignalUntil(pid, run.atStop, [&] { return ChildHasEnded(pid); }));
      ChildExit exit;
      ASSERT_TRUE(program.WaitForExit(&exit, kProgramStartTimeoutMs));
      EXPECT_TRUE(exit.exited) << "ended by signal " << exit.signal;
      EXPECT_EQ(exit.code, 0);
      EXPECT_FALSE(program.Exists(program.Name() + "run.status"));
    }
    EXPECT_EQ(program.CountInLog("The previous run did not end cleanly"), 0u);
  }
}

inline void CheckCodeTablesAndWindows1252Schema(const std::string& executable,
                                               const std::string& logName) {
  ProgramUnderTest program(executable, logName);
  ASSERT_TRUE(program.IsReady());
  const std::filesystem::path built =
      std::filesystem::path(executable).parent_path() / ProgramUnderTest::kCodeTablesFolderName;
  int tables = 0;
  for (const auto& entry : std::filesystem::directory_iterator(built)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(ReadTestFile(program.Path(std::string(ProgramUnderTest::kCodeTablesFolderName) +
                                        "/" + name)),
              ReadTestFile(entry.path().string()))
        << name;
    tables++;
  }
  EXPECT_EQ(tables, 4);

  // Expat knows no windows-1252: the schema parses only through the converter's tables,
  // which the program registers when it starts.
  const std::string schemaPath = program.Path(program.Name() + ".cfgml");
  std::string schema = ReadTestFile(schemaPath);
  const std::string latin1 = "encoding=\"ISO-8859-1\"?>";
  const size_t declaration = schema.find(latin1);
  ASSERT_NE(declaration, std::string::npos);
  schema.replace(declaration, latin1.size(),
                 "encoding=\"windows-1252\"?>\n<!-- \x93quoted\x94 \x80 -->");
  ASSERT_TRUE(WriteTestFile(schemaPath, schema));
  WriteOldSettingsFile(program, program.AdminSettings());
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs))
      << program.LogText() << program.Output();
  ASSERT_TRUE(program.Signal(SIGTERM));
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, kProgramStartTimeoutMs));
  EXPECT_EQ(exit.code, 0);
}

inline void CheckRecoveryAfterKill(const std::string& executable, const std::string& logName) {
  ProgramUnderTest program(executable, logName);
  ASSERT_TRUE(program.IsReady());
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  // A missing settings file was made from the generated header and the .cfgdefault.
  const std::string generated = ReadTestFile(program.Path(program.Name() + ".cfg"));
  EXPECT_EQ(generated.rfind("[Application]", 0), 0u);
  EXPECT_NE(generated.find("port=" + std::to_string(program.AdminPort())), std::string::npos);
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

inline void CheckServiceControlFromCommandLine(const std::string& executable,
                                               const std::string& logName) {
  UseFallbackServices();
  ProgramUnderTest program(executable, logName);
  ASSERT_TRUE(program.IsReady());
  const std::string name = program.Name();
  const std::string records = program.Path("data/services/");

  ChildExit exit = program.RunToEnd(kProgramStartTimeoutMs, {"-version"});
  EXPECT_EQ(exit.code, 0);
  EXPECT_NE(program.Output().find(" " + logName + " "), std::string::npos) << program.Output();

  // Nothing installed yet: a stop says so and fails.
  exit = program.RunToEnd(kProgramStartTimeoutMs, {"-stop"});
  EXPECT_EQ(exit.code, 1);
  EXPECT_NE(program.Output().find("No service " + name + " is installed"), std::string::npos);

  exit = program.RunToEnd(kProgramStartTimeoutMs, {"-install"});
  EXPECT_EQ(exit.code, 0) << program.Output();
  EXPECT_TRUE(program.Exists("data/services/" + name + ".service"));
  EXPECT_NE(ReadTestFile(program.Path("logs/install.log")).find("install Log started"),
            std::string::npos);
  EXPECT_NE(program.LogText().find("Command line option '-install' executed"), std::string::npos);

  // Options are compared without regard to case. The start returns once the service
  // reports running.
  // What the test needs is the running service: its reported state, then its run status
  // file and its log line, which the service writes a moment after it reported (the log
  // reaches the file on a later pass of the loop), so they are waited for.
  exit = program.RunToEnd(kProgramStartTimeoutMs, {"-START"});
  EXPECT_EQ(exit.code, 0) << program.Output();
  FallbackServiceManager backend(records.c_str());
  ServiceStatus status;
  ASSERT_EQ(backend.QueryStatus(name.c_str(), &status), ServiceError::kNone);
  EXPECT_EQ(status.state, ServiceRunState::kRunning);
  EXPECT_TRUE(WaitUntil(kProgramStartTimeoutMs, [&] {
    return ReadTestFile(program.Path(name + "run.status")) == "Running";
  }));
  ASSERT_TRUE(program.WaitForLog("ServiceCtrlDispatcher started: Running as service",
                                 kProgramStartTimeoutMs))
      << program.LogText() << ReadTestFile(records + name + ".console");
  const int firstProcess = status.processId;
  EXPECT_GT(firstProcess, 0);

  // A start while it runs starts it anew: the old process ends first (its lock and run
  // status file are gone), so the new one does not meet them.
  exit = program.RunToEnd(kProgramStartTimeoutMs, {"-start"});
  EXPECT_EQ(exit.code, 0) << program.Output();
  ASSERT_EQ(backend.QueryStatus(name.c_str(), &status), ServiceError::kNone);
  EXPECT_EQ(status.state, ServiceRunState::kRunning);
  EXPECT_NE(status.processId, firstProcess);
  EXPECT_EQ(program.CountInLog("The previous run did not end cleanly"), 0u);

  exit = program.RunToEnd(kProgramStartTimeoutMs, {"-stop"});
  EXPECT_EQ(exit.code, 0) << program.Output();
  ASSERT_EQ(backend.QueryStatus(name.c_str(), &status), ServiceError::kNone);
  EXPECT_EQ(status.state, ServiceRunState::kStopped);
  EXPECT_FALSE(program.Exists(name + "run.status"));
  EXPECT_EQ(program.CountInLog("Terminating"), 2u);

  exit = program.RunToEnd(kProgramStartTimeoutMs, {"-uninstall"});
  EXPECT_EQ(exit.code, 0) << program.Output();
  EXPECT_EQ(backend.Exists(name.c_str()), ServiceError::kNoSuchService);
}

#endif  // SHARED_APPLICATION_TESTING_PROGRAM_LIFECYCLE_CHECKS_H
