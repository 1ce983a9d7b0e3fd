// The start-up, loop, stop, pause and reconfiguration of a service application, run
// in-process in a temporary program folder; the loop's pass woken from another thread
// without the back-off of a socket ready with nothing to do.
#include "shared/application/service_application.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shared/application/loop_wakeup.h"
#include "shared/application/testing/test_application.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/multiplexer.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

using ServiceApplicationTest = ApplicationFixture;

// A multiplexer without connections that has the loop's wait watch a descriptor that is
// never ready, as a server's listening socket is between clients.
class CQuietMultiplexer : public CMultiplexer {
 public:
  CQuietMultiplexer() : CMultiplexer("quiet", 0) {}
  std::unique_ptr<CMultiplexerConnection> CreateConnection() override { return nullptr; }
  int32_t ActivateConnection(CMultiplexerConnection*, CSocketSet*) override { return 0; }
  int32_t OnConnectionError(CMultiplexerConnection*, int32_t, const char*) override { return 1; }
  void AddSockets(CSocketSet& set) override { set.Add(never.GetHandle(), 1); }

 private:
  CLoopWakeup never;
};

TEST_F(ServiceApplicationTest, StartsComponentsInOrderAndEndsCleanly) {
  MakeApplication();
  RunInThread();
  ASSERT_TRUE(application->running);

  // A missing settings file is made from the generated header.
  EXPECT_EQ(ReadTestFile(folder.Join("testprog.cfg")).rfind("[Application]", 0), 0u);
  EXPECT_EQ(ReadTestFile(folder.Join("testprogrun.status")), "Running");
  EXPECT_EQ(one.configured, 1);
  EXPECT_EQ(one.started, 1);
  EXPECT_EQ(two.started, 1);
  EXPECT_EQ(application->configureCount, 1);
  EXPECT_EQ(one.recovered, 0);
  const std::string log = LogText();
  const size_t first = log.find("Setting up component 'One'");
  const size_t second = log.find("Setting up component 'Two'");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_NE(log.find("Initializing Test Product 2.5.7..."), std::string::npos);
  EXPECT_NE(log.find("Reading configuration file failed, using defaults for all settings"),
            std::string::npos);

  // A stop while the loop idles in its one-second wait ends the loop at once.
  const auto before = std::chrono::steady_clock::now();
  StopAndJoin();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));
  EXPECT_EQ(one.stopped, 1);
  EXPECT_EQ(two.stopped, 1);
  EXPECT_EQ(application->IsStopped(), 1);
  EXPECT_NE(LogText().find("Terminating"), std::string::npos);
  // The run status file goes with the application object, the last act of a clean end.
  EXPECT_TRUE(FileExists(folder.Join("testprogrun.status").c_str()));
  application.reset();
  EXPECT_FALSE(FileExists(folder.Join("testprogrun.status").c_str()));
}

TEST_F(ServiceApplicationTest, ComponentWhoseConfigurationFailsIsNotStarted) {
  two.failConfigure = true;
  MakeApplication();
  RunInThread();
  ASSERT_TRUE(application->running);
  EXPECT_EQ(one.started, 1);
  EXPECT_EQ(two.configured, 1);
  EXPECT_EQ(two.started, 0);
  EXPECT_NE(LogText().find("Component 'Two' could not be configured and is not started"),
            std::string::npos);
  // Once its settings can be applied, a reconfiguration starts it.
  two.failConfigure = false;
  application->HandleControl(kServiceControlReconfigure);
  ASSERT_TRUE(WaitForLog("Complete."));
  EXPECT_EQ(two.started, 1);
}

TEST_F(ServiceApplicationTest, RunStatusFileLeftBehindTakesTheRecoveryPath) {
  ASSERT_TRUE(WriteTestFile(folder.Join("testprogrun.status"), "Running"));
  MakeApplication();
  ASSERT_NE(application->Initialise(), 0);
  EXPECT_TRUE(application->WasPreviousRunUnclean());
  EXPECT_EQ(application->recovered, 1);
  EXPECT_EQ(one.recovered, 1);
  EXPECT_EQ(two.recovered, 1);
  const std::string log = LogText();
  EXPECT_NE(log.find("The previous run did not end cleanly: recovering"), std::string::npos);
  EXPECT_NE(log.find("Resume log switched to debug"), std::string::npos);
}

TEST_F(ServiceApplicationTest, MissingSchemaEndsTheStart) {
  ASSERT_EQ(std::remove(folder.Join("testprog.cfgml").c_str()), 0);
  MakeApplication();
  RunInThread();
  worker.join();
  EXPECT_EQ(one.started, 0);
  EXPECT_EQ(application->GetExitStatus(), 1);
  const std::string log = LogText();
  EXPECT_NE(log.find("Error initializing configuration descriptor file, exiting"),
            std::string::npos);
  EXPECT_NE(log.find("Failed to start."), std::string::npos);
}

TEST_F(ServiceApplicationTest, ChangedSettingsFileIsFoundOnceAndApplied) {
  ASSERT_TRUE(WriteTestFile(folder.Join("testprog.cfg"), "[Default]\nloglevel=Full\n"));
  MakeApplication();
  ASSERT_NE(application->Initialise(), 0);
  const std::string path = folder.Join("testprog.cfg");
  const TimeValue later = GetCachedTime() + 60;

  // Touched without a change: the same checksum, nothing to do.
  ASSERT_EQ(SetFileTimes(path.c_str(), later), 0);
  EXPECT_EQ(application->CheckConfigFileChanged(), 0);
  // A change is found even when written within seconds of the read.
  ASSERT_TRUE(WriteTestFile(path, "[Default]\nloglevel=Debug\n[One]\nx=1\n"));
  ASSERT_EQ(SetFileTimes(path.c_str(), application->GetConfigReadTime() + 1), 0);
  EXPECT_EQ(application->CheckConfigFileChanged(), 1);
  EXPECT_EQ(application->IsReconfigurePending(), 1);
  EXPECT_EQ(application->CheckConfigFileChanged(), 0);  // the same content is found once

  EXPECT_EQ(application->Reconfigure(), 1);
  EXPECT_EQ(application->IsReconfigurePending(), 0);
  EXPECT_EQ(one.configured, 2);
  EXPECT_EQ(one.started, 2);
  EXPECT_EQ(application->GetLog()->level, kLogLevelDebug);
  const std::string written = ReadTestFile(path);
  EXPECT_NE(written.find("ServiceVersion=2.5.7"), std::string::npos);
  EXPECT_NE(written.find("ConfigUpdated="), std::string::npos);
  EXPECT_NE(written.find("x=1"), std::string::npos);
  EXPECT_NE(ReadTestFile(path + ".backup").find("loglevel=Full"), std::string::npos);
  // Its own write is not taken for an administrator's change.
  EXPECT_EQ(application->CheckConfigFileChanged(), 0);
  const std::string log = LogText();
  for (const char* line : {"Reconfiguring.", "Starting reconfiguration.",
                           "Complete."}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(ServiceApplicationTest, SettingsTextWithoutSectionIsNotApplied) {
  ASSERT_TRUE(WriteTestFile(folder.Join("testprog.cfg"), "[Default]\nloglevel=Verbose\n"));
  MakeApplication();
  ASSERT_NE(application->Initialise(), 0);
  application->ScheduleReconfigure(std::make_unique<CStr>("loglevel=Debug but no section"));
  application->Reconfigure();
  EXPECT_EQ(ReadTestFile(folder.Join("testprog.cfg")), "[Default]\nloglevel=Verbose\n");
  EXPECT_EQ(application->GetLog()->level, kLogLevelVerbose);
  EXPECT_NE(LogText().find("The new configuration holds no section and is not applied"),
            std::string::npos);
}

TEST_F(ServiceApplicationTest, PauseAndContinueReachTheLoop) {
  MakeApplication();
  RunInThread();
  ASSERT_TRUE(application->running);
  application->HandleControl(kServiceControlPause);
  ASSERT_TRUE(WaitForLog("Paused"));
  EXPECT_EQ(application->IsPaused(), 1);
  application->HandleControl(kServiceControlContinue);
  ASSERT_TRUE(WaitForLog("Restarted"));
  EXPECT_EQ(application->IsPaused(), 0);
  // A stop while paused ends the loop too.
  application->HandleControl(kServiceControlPause);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (application->IsPaused() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(application->IsPaused(), 1);
  StopAndJoin();
  EXPECT_EQ(application->IsStopped(), 1);
}

TEST_F(ServiceApplicationTest, WaitWithoutSocketsSleepsUntilWoken) {
  MakeApplication();
  CSocketSet& set = application->GetSocketSet();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(application->WaitForSockets(set, 200), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));

  std::thread waker([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    application->Stop("test");
  });
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(application->WaitForSockets(set, 5000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  waker.join();
  // A pending reconfiguration answers at once.
  application->ScheduleReconfigure(std::make_unique<CStr>("[Default]\n"));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(application->WaitForSockets(set, 5000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

// Work handed to the loop from another thread (a writer's commit done, a reply to apply)
// wakes it once per piece: a pass that the wake-up ended does not back off as for a
// socket that stays ready without work, or twenty of them would sleep close to a second
// (5, 9, 13 ... ms).
TEST_F(ServiceApplicationTest, PassesEndedByTheWakeUpDoNotBackOff) {
  MakeApplication();
  CQuietMultiplexer quiet;
  application->AddListener(&quiet);
  const auto start = std::chrono::steady_clock::now();
  for (int pass = 0; pass < 20; pass++) {
    application->GetLoopWakeup().Wake();
    EXPECT_EQ(application->MultiplexerCycle(0), 0);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  application.reset();
}

TEST_F(ServiceApplicationTest, TickCountsPassesAndRestartsAfterTheSlowTick) {
  MakeApplication();
  // The first call is a slow tick: the counter restarts at 1.
  application->PeriodicTick();
  EXPECT_EQ(application->GetTickCounter(), 1);
  for (int pass = 0; pass < 9; pass++) application->PeriodicTick();
  EXPECT_EQ(application->GetTickCounter(), 10);
}

// A component's line written in the second of its log's last flush waits in the buffer;
// the loop's tick writes it once a new second begins, though the component writes no more.
TEST_F(ServiceApplicationTest, TheTickWritesAComponentsWaitingLines) {
  MakeApplication();
  application->CreateComponents();
  CLogFile* log = application->GetComponent(0)->GetLog();
  ASSERT_NE(log, nullptr);
  log->Configure(LogSettings{});  // every line, flushed once a second has begun
  std::filesystem::create_directories("logs");
  CStr path;
  log->GetFilePath(-1, path);  // the file being written
  // The first line flushes (a new second for the log); the second, written at once,
  // waits unless the second turned in between: then try again.
  std::string file;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const TimeValue second = ReadSystemClock();
    log->Write(kLogKindMessage, kLogLevelGeneral, "first line");
    log->Write(kLogKindMessage, kLogLevelGeneral, ("waiting line " + std::to_string(attempt)).c_str());
    file = ReadTestFile(path.GetTextOrEmpty());
    if (ReadSystemClock() != second || file.find("waiting line " + std::to_string(attempt)) != std::string::npos) continue;
    while (ReadSystemClock() == second) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    application->PeriodicTick();
    application->PeriodicTick();
    EXPECT_NE(ReadTestFile(path.GetTextOrEmpty()).find("waiting line " + std::to_string(attempt)), std::string::npos);
    return;
  }
  FAIL() << "the clock's second turned in each attempt";
}

TEST_F(ServiceApplicationTest, GetLogFindsComponentsByKeyOrDisplayName) {
  MakeApplication();
  application->CreateComponents();
  CLogFile* own = application->GetLog();
  EXPECT_EQ(application->GetLog(static_cast<const char*>(nullptr)), own);
  EXPECT_EQ(application->GetLog("application"), own);
  EXPECT_EQ(application->GetLog("Test Product"), own);
  EXPECT_EQ(application->GetLog("unknown"), own);
  EXPECT_EQ(application->GetLog("one"), application->GetComponent(0)->GetLog());
  EXPECT_EQ(application->GetLog("Two"), application->GetComponent(1)->GetLog());
  EXPECT_NE(application->GetLog("Two"), own);
}

}  // namespace
