// Tests of the install steps that need no service manager: the firewall registration,
// which on this system only logs why nothing was registered.
#include "shared/app/service/service_install.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/app/service/testing/stub_service_target.h"
#include "shared/base/os/firewall_manager.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_file.h"

namespace {

TEST(ServiceInstall, TheFirewallStepLogsWhatItWouldHaveRegistered) {
  ScopedTestFolder folder;
  CStubServiceTarget target("stubmail", folder.Join("service"));
  {
    CLogFile log(folder.Join("install").c_str(), true, false, false);
    AddFirewallException(target, &log);
    log.Flush(true);
  }
  const std::string text = ReadTestFile(folder.Join("install.log"));
  EXPECT_NE(text.find("No firewall exception registered for Stub Mail ("), std::string::npos)
      << text;
  EXPECT_NE(text.find(kNoFirewallText), std::string::npos) << text;
}

}  // namespace
