// Tests of what both service back-ends share: the names they accept, the status line a
// running service publishes, the one-line record texts and the signals sent as controls.
#include "shared/platform/service_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/platform/fallback_service_manager.h"
#include "shared/platform/service_signal_thread.h"
#include "shared/platform/systemd_service_manager.h"

// Checks the helpers that the back-ends and a running service have to agree on, mostly through
// tables of inputs and expected results. The signal and status tests make round trips: a control
// becomes a signal and then the request read from it, and a status line is formatted and parsed
// back, so a change to one direction alone fails here. The last test changes process-wide state,
// the back-end settings and an environment variable, and restores the settings at its end.
TEST(ServiceManagerTest, AcceptsOnlyNamesThatAreSafeAsFileNames) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"brindlowtarlen", true}, {"kovra", true},      {"Mail-Server_2.x", true},
      {"", false},              {".hidden", false},   {"-option", false},
      {"../etc", false},        {"a/b", false},       {"a b", false},
      {"a\nb", false},          {"name%i", false},    {"a\\b", false},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(IsValidServiceName(entry.name), entry.valid) << entry.name;
  }
  EXPECT_FALSE(IsValidServiceName(nullptr));
  // The pair at 128 and 129 characters pins the length limit from both sides.
  EXPECT_TRUE(IsValidServiceName(std::string(128, 'a').c_str()));
  EXPECT_FALSE(IsValidServiceName(std::string(129, 'a').c_str()));
}

TEST(ServiceManagerTest, RecordTextsStayOnOneLine) {
  // 0xE9 is -23 where char is signed, so a plain signed comparison against the space character
  // would wrongly count it as a control byte.
  EXPECT_FALSE(HasControlByte("Mail Server \xE9"));
  for (const char* text : {"a\nb", "a\rb", "a\tb", "a\x7F"}) {
    EXPECT_TRUE(HasControlByte(text)) << text;
  }
  // Each control byte becomes one space, so the text keeps its five bytes, and 0xE9 passes through
  // unchanged.
  EXPECT_EQ(OneLine("a\nb\x7F\xE9"), "a b \xE9");
  // Controls the back-ends send are the signals the service's signal thread reads.
  EXPECT_EQ(ServiceRequestForSignal(SignalForControl(ServiceControlRequest::kStop)),
            ServiceSignalRequest::kStop);
  EXPECT_EQ(ServiceRequestForSignal(SignalForControl(ServiceControlRequest::kPause)),
            ServiceSignalRequest::kPause);
  EXPECT_EQ(ServiceRequestForSignal(SignalForControl(ServiceControlRequest::kContinue)),
            ServiceSignalRequest::kContinue);
}

TEST(ServiceManagerTest, StatusLineCarriesPendingDetailsAndReadsBack) {
  struct Case {
    ServiceRunState state;
    int32_t checkPoint;
    int32_t waitHint;
    const char* text;
  };
  const Case cases[] = {
      {ServiceRunState::kStartPending, 0, 3000, "Start pending (check point 0, wait hint 3000 ms)"},
      {ServiceRunState::kStopPending, 4, 15000, "Stop pending (check point 4, wait hint 15000 ms)"},
      {ServiceRunState::kRunning, 0, 0, "Running"},
      {ServiceRunState::kPaused, 0, 0, "Paused"},
      {ServiceRunState::kStopped, 0, 0, "Stopped"},
  };
  for (const Case& entry : cases) {
    std::string text = FormatServiceStatusText(entry.state, entry.checkPoint, entry.waitHint);
    EXPECT_EQ(text, entry.text);
    ServiceStatus status;
    // ASSERT ends the test here, because the fields compared below mean nothing after a failed
    // parse.
    ASSERT_TRUE(ParseServiceStatusText(text, &status)) << text;
    EXPECT_EQ(status.state, entry.state);
    EXPECT_EQ(status.checkPoint, entry.checkPoint);
    EXPECT_EQ(status.waitHintMs, entry.waitHint);
  }
  ServiceStatus status;
  EXPECT_FALSE(ParseServiceStatusText("", &status));
  // Begins with the complete state text "Paused", so a parser that only compared prefixes would
  // accept it.
  EXPECT_FALSE(ParseServiceStatusText("Pausedness", &status));
  EXPECT_FALSE(ParseServiceStatusText("Loading settings", &status));
}

// The variable pins only the automatic choice; a choice the program made itself stands.
TEST(ServiceManagerTest, TheBackendVariablePinsTheAutomaticChoice) {
  const ServiceBackendSettings saved = GetServiceBackendSettings();
  ServiceBackendSettings settings = saved;
  settings.unitFolder = "/nonexistent/units/";
  settings.recordFolder = "/nonexistent/records/";
  const struct {
    ServiceBackendChoice choice;
    const char* variable;
    bool systemd;
  } cases[] = {{ServiceBackendChoice::kAutomatic, "fallback", false},
               {ServiceBackendChoice::kAutomatic, "systemd", true},
               {ServiceBackendChoice::kSystemd, "fallback", true},
               {ServiceBackendChoice::kFallback, "systemd", false}};
  for (const auto& c : cases) {
    settings.choice = c.choice;
    SetServiceBackendSettings(settings);
    // The last argument makes setenv overwrite the value left by the previous round.
    setenv(kServiceBackendVariable, c.variable, 1);
    const std::unique_ptr<ServiceBackend> backend = CreateServiceBackend();
    // Both casts are checked because a null back-end gives null for each, and then one of the two
    // expectations fails.
    EXPECT_EQ(dynamic_cast<SystemdServiceManager*>(backend.get()) != nullptr, c.systemd) << c.variable;
    EXPECT_EQ(dynamic_cast<FallbackServiceManager*>(backend.get()) != nullptr, !c.systemd) << c.variable;
  }
  // The loop uses EXPECT, so a mismatch there still reaches this clean-up.
  unsetenv(kServiceBackendVariable);
  SetServiceBackendSettings(saved);
}
