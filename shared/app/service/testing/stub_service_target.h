// Test helper: an application as the service layer sees it, without the application. It
// records the controls it is given, runs until a stop, and reports its states through the
// host the way the application does (pause and continue at once, stop pending, stopped).
//
// Interface: CStubServiceTarget(name, logPath) (the log is "<logPath>.log", a locked log);
// SetHost(host) for the reports; Controls() the control codes so far; WaitForControls(n)
// up to five seconds; RunCount(); Run() waits (at most 30 s) for a stop; ReadLog();
// webUIRemovals counts RemoveWebUIIntegration.
#ifndef SHARED_APP_SERVICE_TESTING_STUB_SERVICE_TARGET_H
#define SHARED_APP_SERVICE_TESTING_STUB_SERVICE_TARGET_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shared/app/service/service_control_target.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/locked_log_file.h"

class CStubServiceTarget : public CServiceControlTarget {
 public:
  CStubServiceTarget(std::string name, const std::string& logPath)
      : name(std::move(name)), log(logPath.c_str(), true, false) {}

  void SetHost(CServiceHost* reportTo) { host = reportTo; }
  // Called at the start of Run (on Run's thread), for checks made while the work runs.
  void SetOnRun(std::function<void()> hook) { onRun = std::move(hook); }

  const char* GetServiceName() const override { return name.c_str(); }
  const char* GetServiceDisplayName() const override { return "Stub Mail"; }
  const char* GetServiceDescription() const override { return "A stub service"; }
  const char* GetProgramFolder() const override { return "./"; }
  CLogFile* GetServiceLog() override { return &log; }

  void Run() override {
    {
      std::lock_guard<std::mutex> hold(mutex);
      ++runs;
      stopped = 0;
    }
    if (onRun) onRun();
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait_for(hold, std::chrono::seconds(30), [&] { return stopRequested != 0; });
    stopped = 1;
    changed.notify_all();
  }

  void HandleControl(int32_t control) override {
    {
      std::lock_guard<std::mutex> hold(mutex);
      controls.push_back(control);
      changed.notify_all();
    }
    if (control == kServiceControlStop) Shutdown();
    if (control == kServiceControlPause) Report(kServiceStatePaused, 0);
    if (control == kServiceControlContinue) Report(kServiceStateRunning, 0);
  }

  void Stop(const char*) override {
    std::lock_guard<std::mutex> hold(mutex);
    stopRequested = 1;
    changed.notify_all();
  }
  void Pause() override {}
  void Continue() override {}
  void Shutdown() override {
    Stop("Shutdown");
    Report(kServiceStateStopPending, 15000);
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait_for(hold, std::chrono::seconds(30), [&] { return stopped != 0; });
    ++shutdowns;
  }
  int32_t RequestReconfigure() override { return 1; }
  int32_t IsRunning() override {
    std::lock_guard<std::mutex> hold(mutex);
    return stopRequested == 0 ? 1 : 0;
  }
  int32_t IsPaused() override { return 0; }
  int32_t IsStopped() override {
    std::lock_guard<std::mutex> hold(mutex);
    return stopped;
  }
  void SetStopped(int32_t value) override {
    std::lock_guard<std::mutex> hold(mutex);
    stopped = value;
    changed.notify_all();
  }
  void SetRunningAsService(int32_t value) override { runningAsService = value; }
  int32_t IsRunningAsService() const override { return runningAsService; }

  std::vector<int32_t> Controls() {
    std::lock_guard<std::mutex> hold(mutex);
    return controls;
  }
  bool WaitForControls(size_t count) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, std::chrono::seconds(5), [&] { return controls.size() >= count; });
  }
  int RunCount() {
    std::lock_guard<std::mutex> hold(mutex);
    return runs;
  }
  int ShutdownCount() {
    std::lock_guard<std::mutex> hold(mutex);
    return shutdowns;
  }
  void RemoveWebUIIntegration() override { ++webUIRemovals; }
  int webUIRemovals = 0;
  std::string ReadLog(const std::string& logPath) {
    log.Flush(true);
    return ReadTestFile(logPath + ".log");
  }

 private:
  void Report(int32_t state, int32_t waitHint) {
    if (host != nullptr && runningAsService != 0) host->ReportStatus(state, 0, waitHint, 1);
  }

  std::string name;
  CLockedLogFile log;
  CServiceHost* host = nullptr;
  std::function<void()> onRun;
  int32_t runningAsService = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int32_t> controls;
  int32_t stopRequested = 0;
  int32_t stopped = 1;
  int runs = 0;
  int shutdowns = 0;
};

#endif  // SHARED_APP_SERVICE_TESTING_STUB_SERVICE_TARGET_H
