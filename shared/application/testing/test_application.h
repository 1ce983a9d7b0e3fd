// Test helper: a small service application with two components, run in a temporary
// program folder that the fixture makes the current folder, so that the start-up, the
// loop, reconfiguration and stop can be driven in-process.
//
// Interface:
//   ComponentCalls   what one component saw (shared, so it outlives the component);
//   CTestComponent   a component that counts its calls and whose Configure may fail;
//   CTestApplication "Test Product" (exe name "testprog") with the components "One" and
//                    "Two"; its loop is the products' loop;
//   ApplicationFixture  the folder (current while the test runs), the schema file, the
//                    application (made by MakeApplication), LogText() and RunInThread /
//                    StopAndJoin.
#ifndef SHARED_APPLICATION_TESTING_TEST_APPLICATION_H
#define SHARED_APPLICATION_TESTING_TEST_APPLICATION_H

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shared/app/components/service_app_component.h"
#include "shared/app/config/config.h"
#include "shared/application/service_application.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_file.h"

struct ComponentCalls {
  std::atomic<int> configured{0};
  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
  std::atomic<int> recovered{0};
  std::atomic<int> idleOffers{0};
  bool failConfigure = false;
};

class CTestComponent : public CServiceAppComponent {
 public:
  CTestComponent(const char* name, const char* key, ComponentCalls& calls)
      : CServiceAppComponent(name, key), calls(calls) {}
  int32_t Configure(CConfig&, CXMLNode*, const char*) override {
    calls.configured++;
    return calls.failConfigure ? 0 : 1;
  }
  void Start() override { calls.started++; }
  void Stop() override { calls.stopped++; }
  void RecoverAfterUncleanShutdown() override { calls.recovered++; }
  int32_t OnIdle(int32_t) override {
    calls.idleOffers++;
    return 0;
  }
  int64_t ReportMemory(CStr&) override { return 0; }

 private:
  ComponentCalls& calls;
};

class CTestApplication : public CServiceApplication {
 public:
  CTestApplication(ComponentCalls& one, ComponentCalls& two)
      // Port 0: no admin endpoint, so in-process tests bind no fixed port.
      : CServiceApplication(0, "Test Company", "", "Test Product", "A test", "2.5", "7"),
        one(one),
        two(two) {}
  int32_t CreateComponents() override {
    AddComponent(std::make_unique<CTestComponent>("One", "one", one));
    AddComponent(std::make_unique<CTestComponent>("Two", "two", two));
    return 0;
  }
  int32_t Configure(CConfig&, CXMLNode*, const char*) override {
    configureCount++;
    return 1;
  }
  void RecoverAfterUncleanShutdown() override { recovered++; }
  int32_t RunMainLoop() override {
    GetLog()->Write(kLogKindMessage, kLogLevelGeneral, "Starting...");
    GetLog()->Flush(true);
    running = true;
    while (ServicePausedLoop() != 0) MultiplexerCycle(0);
    GetLog()->Write(kLogKindMessage, kLogLevelGeneral, "Terminating");
    running = false;
    return 0;
  }

  std::atomic<int> configureCount{0};
  std::atomic<int> recovered{0};
  std::atomic<bool> running{false};

 private:
  ComponentCalls& one;
  ComponentCalls& two;
};

// The schema of the test program: the log settings of [Default] and one setting of the
// component "one".
inline const char* TestSchemaText() {
  return R"xml(<?xml version="1.0" encoding="ISO-8859-1"?>
<configdescriptor>
  <types>
    <parameter uid="loglevel" name="loglevel"><type>enum</type><default>Full</default>
      <allowed>Off,Critical,General,Verbose,Full,Debug</allowed></parameter>
    <parameter uid="logtypes" name="logtypes"><type>flags</type><default>All</default>
      <allowed>Error,Warning,Message,Config,Service</allowed></parameter>
  </types>
  <config>
    <section uid="default" name="Default">
      <parameter uid="loglevel"/><parameter uid="logtypes"/>
    </section>
    <section uid="one" name="One">
      <parameter uid="mainswitch" name="mainswitch"><type>flag</type><default>yes</default></parameter>
    </section>
  </config>
</configdescriptor>
)xml";
}

class ApplicationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
    previousFolder = buffer;
    ASSERT_EQ(chdir(folder.Path().c_str()), 0);
    ASSERT_TRUE(WriteTestFile(folder.Join("testprog.cfgml"), TestSchemaText()));
  }
  void TearDown() override {
    if (worker.joinable()) StopAndJoin();
    application.reset();
    ASSERT_EQ(chdir(previousFolder.c_str()), 0);
  }

  // What Main does before the start-up proper: identity and log.
  CTestApplication& MakeApplication() {
    application = std::make_unique<CTestApplication>(one, two);
    application->SetProgramIdentity((folder.Path() + "testprog").c_str(), nullptr);
    application->ResetLog();
    return *application;
  }

  std::string LogText() {
    if (application != nullptr && application->GetLog() != nullptr) {
      application->GetLog()->Flush(true);
    }
    return ReadTestFile(folder.Join("logs/Test Product.log"));
  }

  // Waits up to timeoutMs for the log to contain text.
  bool WaitForLog(const std::string& text, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (LogText().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void RunInThread() {
    runReturned = false;
    worker = std::thread([this] {
      application->Run();
      runReturned = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!application->running && !runReturned && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void StopAndJoin() {
    application->HandleControl(kServiceControlStop);
    worker.join();
  }

  ScopedTestFolder folder;
  std::string previousFolder;
  ComponentCalls one;
  ComponentCalls two;
  std::unique_ptr<CTestApplication> application;
  std::thread worker;
  std::atomic<bool> runReturned{false};
};

#endif  // SHARED_APPLICATION_TESTING_TEST_APPLICATION_H
