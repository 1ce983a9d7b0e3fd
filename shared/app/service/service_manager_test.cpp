// Tests of CServiceManager and CServiceControl over the fallback back-end's records: the
// manager's results, the folder read back, and the result codes of failures.
#include "shared/app/service/service_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shared/app/components/service_result_codes.h"
#include "shared/app/service/service_control.h"
#include "shared/platform/fallback_service_manager.h"
#include "shared/platform/program_image.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Runs the manager against the fallback back-end with its records in a temporary folder, so no
// real system service is involved. The fixture changes the shared back-end settings before each of
// its tests and restores the defaults afterwards; managers and ReadServiceFolder get their
// back-ends under those settings. The two tests without the fixture check pure mappings from
// tables. The last test is one sequence in which later checks rely on the service state left by
// earlier ones.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here leaves the settings unchanged and keeps the test body from running, so
    // nothing is recorded outside a valid test folder.
    ASSERT_TRUE(folder.IsValid());
    ServiceBackendSettings settings;
    settings.choice = ServiceBackendChoice::kFallback;
    settings.recordFolder = folder.Join("data/services/");
    SetServiceBackendSettings(settings);
  }
  void TearDown() override { SetServiceBackendSettings(ServiceBackendSettings()); }

  ScopedTestFolder folder;
};

// Copies the text so that the malloc'ed buffer can be freed here. A null result becomes "(null)",
// which keeps it apart from the empty folder of an unknown service.
std::string FolderOf(const char* name) {
  char* text = ReadServiceFolder(name);
  std::string folder = text != nullptr ? text : "(null)";
  std::free(text);
  return folder;
}

}  // namespace

TEST(ServiceFolderTest, FolderOfTheProgramAboveAnyReleaseFolder) {
  struct Case {
    const char* program;
    const char* folder;
  };
  // The fourth row mixes separators: the cut falls at the last one of either kind, so
  // "/srv/x/y\prog" gives "/srv/x/y". The last row has none and gives an empty folder.
  const Case cases[] = {
      {"/opt/brindlow/brindlowtarlen", "/opt/brindlow"},
      {"/opt/brindlow/Release/brindlowtarlen", "/opt/brindlow"},
      {"C:\\dir\\Release\\prog.exe", "C:\\dir"},
      {"/srv/x/y\\prog", "/srv/x/y"},
      {"prog", ""},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(ServiceFolderOfProgram(entry.program), entry.folder) << entry.program;
  }
}

TEST(ServiceControlResultTest, FailuresMapToServiceResultCodes) {
  struct Case {
    ServiceError error;
    int32_t result;
  };
  // The last three rows show different errors falling together on one result, so a caller cannot
  // tell them apart by the number.
  const Case cases[] = {
      {ServiceError::kNone, kServiceResultSuccess},
      {ServiceError::kProgramNotFound, kServiceResultFileNotFound},
      {ServiceError::kAccessDenied, kServiceResultNotAuthorized},
      {ServiceError::kInvalidParameter, kServiceResultBadParameter},
      {ServiceError::kCannotAcceptControl, kServiceResultIncorrectServiceState},
      {ServiceError::kTimeout, kServiceResultTimeout},
      {ServiceError::kDisabled, kServiceResultDisabled},
      {ServiceError::kNoSuchService, 17},
      {ServiceError::kNotActive, 17},
      {ServiceError::kAlreadyRunning, 17},
  };
  for (const Case& entry : cases) {
    // The error's number is printed on failure because rows that share a result would otherwise
    // look alike.
    EXPECT_EQ(CServiceControl::ErrorToResult(entry.error), entry.result)
        << static_cast<int>(entry.error);
  }
}

TEST_F(ServiceManagerTest, OpensOnlyThisMachinesOneDatabase) {
  CServiceManager manager;
  // The refused opens come first so that the same object can show what each call returns while
  // closed, before the final Open succeeds.
  EXPECT_EQ(manager.Open("mailhost", nullptr, kServiceManagerAllAccess), 1);
  EXPECT_EQ(manager.Open(nullptr, "ServicesFailed", kServiceManagerAllAccess), 1);
  EXPECT_FALSE(manager.IsOpen());
  EXPECT_EQ(manager.CreateOrUpdateService("kovra", "Kovra", nullptr, 1, 0), kServiceManagerNotOpen);
  EXPECT_EQ(manager.DeleteService("kovra"), kServiceManagerNotOpen);
  EXPECT_EQ(manager.OpenService("kovra"), nullptr);
  EXPECT_EQ(manager.Open("", "ServicesActive", kServiceManagerAllAccess), 0);
  EXPECT_TRUE(manager.IsOpen());
}

TEST_F(ServiceManagerTest, CreatesUpdatesAndDeletesTheProgramsService) {
  CServiceManager manager;
  ASSERT_EQ(manager.Open(nullptr, nullptr, kServiceManagerAllAccess), 0);
  EXPECT_EQ(FolderOf("kovra"), "");
  // A name with a path step in it is turned down by the back-end, which the manager reports as a
  // failed creation.
  EXPECT_EQ(manager.CreateOrUpdateService("../kovra", "Kovra", nullptr, 1, 0),
            kServiceManagerCreateFailed);
  // The service is created with start type 0, on demand. The later update passes 1, so the check
  // after it can tell a kept start type from a replaced one.
  ASSERT_EQ(manager.CreateOrUpdateService("kovra", "Kovra", "Archive index", 0, 1),
            kServiceManagerDone);
  std::string program;
  ASSERT_TRUE(GetRunningProgramPath(&program));
  EXPECT_EQ(FolderOf("kovra"), ServiceFolderOfProgram(program));
  EXPECT_EQ(manager.IsServiceInteractive("kovra"), 0);  // no desktop, whatever was asked
  EXPECT_EQ(manager.MakeInteractive("kovra"), 1);
  EXPECT_EQ(manager.IsServiceInteractive("kovra"), 0);

  std::unique_ptr<CServiceControl> service = manager.OpenService("kovra");
  ASSERT_NE(service, nullptr);
  int32_t result = -1;
  // With 0 the control answers from what it already holds and leaves result alone, so the -1
  // survives; with 1 it reads the status and sets result.
  EXPECT_EQ(service->GetState(0, &result), kServiceQueryOther);  // nothing read yet
  EXPECT_EQ(result, -1);
  EXPECT_EQ(service->GetState(1, &result), kServiceQueryStopped);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(service->GetStartType(), kServiceStartOnDemand);
  // The return value 0 says that the pause failed, and the reason arrives through result.
  EXPECT_EQ(service->Pause(&result), 0);
  EXPECT_EQ(result, 17);  // not active

  // An update keeps the start type.
  EXPECT_EQ(manager.CreateOrUpdateService("kovra", "Kovra", nullptr, 1, 0), kServiceManagerDone);
  EXPECT_EQ(service->GetStartType(), kServiceStartOnDemand);

  EXPECT_EQ(manager.DeleteService("kovra"), kServiceManagerDone);
  // The second deletion finds no record, which shows that the first one really removed it.
  EXPECT_EQ(manager.DeleteService("kovra"), kServiceManagerNoService);
  EXPECT_EQ(manager.OpenService("kovra"), nullptr);
  // This control was opened before the deletion and has its own back-end, so it can still be
  // asked. The failed read shows in result, not in the returned state.
  EXPECT_EQ(service->GetState(1, &result), kServiceQueryStopped);  // the last status stays
  EXPECT_EQ(result, 17);
  EXPECT_EQ(service->GetStartType(), kServiceStartOnDemand);
}
