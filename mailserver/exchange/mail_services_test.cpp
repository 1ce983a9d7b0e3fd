// Tests of the mail services' stop and start on the fallback service back-end, with real
// services (this binary as a child): the order of each direction, Windows names that are not
// installed passed over, a manual-start service left alone, and a service that ignores the
// stop passed over once the (lowered) wait has run out.
#include "mailserver/exchange/mail_services.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/exchange/testing/mail_service_child.h"
#include "shared/platform/fallback_service_manager.h"
#include "shared/platform/program_image.h"
#include "shared/platform/service_manager.h"
#include "shared/platform/testing/fallback_services.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

class MailServices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    UseFallbackServices();
    setenv(kMailServiceChildVariable, "1", 1);
    saved = GetServiceBackendSettings();
    ServiceBackendSettings settings;
    settings.choice = ServiceBackendChoice::kFallback;
    settings.recordFolder = folder.Join("data/services/");
    SetServiceBackendSettings(settings);
    backend = std::make_unique<FallbackServiceManager>(settings.recordFolder.c_str());
  }
  void TearDown() override {
    for (const std::string& name : installed) {
      ServiceStatus status;
      if (backend->QueryStatus(name.c_str(), &status) == ServiceError::kNone &&
          status.processId > 0) {
        kill(status.processId, SIGKILL);
      }
    }
    SetServiceBackendSettings(saved);
    unsetenv(kMailServiceChildVariable);
  }

  void Install(const char* name, bool automatic) {
    ServiceDefinition definition;
    definition.name = name;
    definition.displayName = name;
    ASSERT_TRUE(GetRunningProgramPath(&definition.programPath));
    definition.workingFolder = folder.Path();
    definition.automaticStart = automatic;
    ASSERT_EQ(backend->Create(definition), ServiceError::kNone) << name;
    installed.emplace_back(name);
  }
  ServiceRunState State(const char* name) {
    ServiceStatus status;
    EXPECT_EQ(backend->QueryStatus(name, &status), ServiceError::kNone) << name;
    return status.state;
  }
  std::string Log() { return ReadTestFile(folder.Join("services.log")); }

  ScopedTestFolder folder;
  ServiceBackendSettings saved;
  std::unique_ptr<FallbackServiceManager> backend;
  std::vector<std::string> installed;
};

TEST_F(MailServices, EachDirectoryRunsInItsOrderAndLeavesManualStartAlone) {
  // Installed in neither order; the other names of the lists are not installed at all.
  Install("W3SVC", true);
  Install("IISADMIN", true);
  Install("SMTPSVC", true);
  Install("MSExchangeIS", true);
  Install("POP3SVC", false);

  StartStopMailServices(kMailServicesStart);
  EXPECT_EQ(Log(), "IISADMIN started\nMSExchangeIS started\nSMTPSVC started\nW3SVC started\n");
  EXPECT_EQ(State("POP3SVC"), ServiceRunState::kStopped);

  // Started by hand, a manual-start service stays up when the group stops.
  ASSERT_EQ(backend->Start("POP3SVC"), ServiceError::kNone);
  for (int i = 0; i < 1000 && State("POP3SVC") != ServiceRunState::kRunning; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(State("POP3SVC"), ServiceRunState::kRunning);
  const std::string started = Log();

  StartStopMailServices(kMailServicesStop);
  EXPECT_EQ(Log(), started +
                       "SMTPSVC stopped\nW3SVC stopped\nMSExchangeIS stopped\nIISADMIN stopped\n");
  for (const char* name : {"SMTPSVC", "W3SVC", "MSExchangeIS", "IISADMIN"}) {
    EXPECT_EQ(State(name), ServiceRunState::kStopped) << name;
  }
  EXPECT_EQ(State("POP3SVC"), ServiceRunState::kRunning);

  // Stopping again finds nothing to do.
  const std::string stopped = Log();
  StartStopMailServices(kMailServicesStop);
  EXPECT_EQ(Log(), stopped);
}

TEST_F(MailServices, AServiceIgnoringTheStopIsPassedOverAfterTheWait) {
  Install("SMTPSVC", true);
  Install("IISADMIN", true);
  ASSERT_TRUE(WriteTestFile(folder.Join("stubborn-SMTPSVC"), ""));
  StartStopMailServices(kMailServicesStart, 1);
  ASSERT_EQ(Log(), "IISADMIN started\nSMTPSVC started\n");

  const auto before = std::chrono::steady_clock::now();
  StartStopMailServices(kMailServicesStop, 1);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, std::chrono::seconds(1));
  EXPECT_LT(waited, std::chrono::seconds(kMailServicesWaitSeconds));
  EXPECT_EQ(Log(), "IISADMIN started\nSMTPSVC started\nIISADMIN stopped\n");
  EXPECT_EQ(State("SMTPSVC"), ServiceRunState::kRunning);
  EXPECT_EQ(State("IISADMIN"), ServiceRunState::kStopped);
}

}  // namespace
