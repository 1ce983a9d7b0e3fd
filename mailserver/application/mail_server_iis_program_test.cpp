// The built mail server with the stand-ins for IIS and COM: "-upgradeinstall" with a
// transport-sink plug-in beside the program reports that COM registration is not available
// here, and the web UI set to integrate with IIS makes its virtual directory in a seeded
// IIS object store (and, without that store, says that IIS was not found).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mailserver/application/mail_server_app.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/os/com_registration.h"
#include "shared/platform/iis_object_store.h"
#include "shared/platform/testing/fallback_services.h"
#include "shared/platform/testing/iis_store_fixture.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"

namespace {

TEST(MailServerInstallExtras, UpgradeInstallReportsTheTransportSinkPluginsRegistration) {
  UseFallbackServices();
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(WriteTestFile(program.Path(std::string("sinkbridge") + kMailServerVersion + ".dll"),
                            "MZ"));
  program.RunToEnd(kProgramStartTimeoutMs, {"-upgradeinstall"});
  EXPECT_NE(program.LogText().find(kComRegistrationNotAvailableText), std::string::npos)
      << program.LogText() << program.Output();
}

class MailServerIISIntegration : public ::testing::Test {
 protected:
  void StartWithIIS() {
    ASSERT_TRUE(program.IsReady());
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[WebUI]\r\n") + 9, "integrate=iis\r\niisvdir=mailui\r\n");
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  }

  // The web UI component writes its own log.
  bool WaitForComponentLog(const std::string& text) {
    return WaitFor([&] { return ComponentLog().find(text) != std::string::npos; },
                   kProgramStartTimeoutMs);
  }
  std::string ComponentLog() { return ReadTestFile(program.Path("logs/Web UI.log")); }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
};

TEST_F(MailServerIISIntegration, MakesItsVirtualDirectoryInASeededStore) {
  std::filesystem::create_directories(program.Path("data/iis"));
  ASSERT_TRUE(WriteTestFile(program.Path("data/iis/metabase.iis"), kSeededIISStore));
  StartWithIIS();
  EXPECT_TRUE(WaitForComponentLog("Integrated with IIS on this machine, virtual dir 'mailui'"))
      << ComponentLog();
  IISStoreSetPath(program.Path("data/iis/metabase.iis").c_str());
  std::unique_ptr<IISObject> directory;
  ASSERT_EQ(IISBindObject("IIS://LocalHost/W3SVC/1/Root/mailui", &directory), kIISOk);
  IISValue value;
  ASSERT_EQ(directory->Get("Path", &value), kIISOk);
  EXPECT_EQ(std::filesystem::path(value.text), std::filesystem::path(program.Path("webui/wwwroot")));
  ASSERT_EQ(directory->Get("AccessScript", &value), kIISOk);
  EXPECT_EQ(value, IISValue::Boolean(true));
  ASSERT_EQ(directory->Get("AppRoot", &value), kIISOk);
  EXPECT_EQ(value.text, "/LM/W3SVC/1/Root/mailui");
  IISStoreSetPath(nullptr);
}

TEST_F(MailServerIISIntegration, WithoutAStoreThereIsNoIIS) {
  StartWithIIS();
  EXPECT_TRUE(WaitForComponentLog(
      "Could not integrate with IIS on this machine: IIS () detected is not compatible"))
      << ComponentLog();
  EXPECT_FALSE(program.Exists("data/iis/metabase.iis"));
}

}  // namespace
