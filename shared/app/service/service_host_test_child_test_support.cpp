// The "host" child mode of the app test binary (see testing/service_host_test_child.h):
// the real service host over a stub application, as the program a service manager
// starts. It runs as the set-up of a global test environment, before the first test:
// late enough that every static object of the binary exists.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "shared/app/service/service_host.h"
#include "shared/app/service/testing/service_host_test_child.h"
#include "shared/app/service/testing/stub_service_target.h"

namespace {

class RecordingTarget : public CStubServiceTarget {
 public:
  RecordingTarget(std::string name, const std::string& logPath, std::string controlsPath)
      : CStubServiceTarget(std::move(name), logPath), controlsPath(std::move(controlsPath)) {}

  void HandleControl(int32_t control) override {
    FILE* file = std::fopen(controlsPath.c_str(), "a");
    if (file != nullptr) {
      std::fprintf(file, "%d ", control);
      std::fclose(file);
    }
    CStubServiceTarget::HandleControl(control);
  }

 private:
  std::string controlsPath;
};

void RunHostChildIfAsked() {
  const char* mode = std::getenv(kServiceHostChildVariable);
  const char* controls = std::getenv(kServiceHostChildLogVariable);
  if (mode == nullptr || std::strcmp(mode, "host") != 0 || controls == nullptr) return;
  InstallServiceSignalHandling();
  std::unique_ptr<CServiceHost> host = CreateServiceHost();
  const ServiceLaunch& launch = DetectServiceLaunch();
  RecordingTarget target(launch.serviceName, std::string(controls) + ".service", controls);
  target.SetHost(host.get());
  int32_t ran = host->RunDispatcher(target);
  // What the application's ExitInstance does once the work has ended.
  host->ReportStatus(kServiceStateStopped, 0, 0, 0);
  host->Close();
  std::_Exit(ran != 0 ? 0 : 4);
}

class HostChildEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { RunHostChildIfAsked(); }
};

[[maybe_unused]] ::testing::Environment* const hostChildEnvironment =
    ::testing::AddGlobalTestEnvironment(new HostChildEnvironment);

}  // namespace
