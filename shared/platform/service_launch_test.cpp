// Tests of the decision how a process was started.
#include "shared/platform/service_launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Checks which kind of start ReadServiceLaunch sees in an environment block, and that a block from
// BuildFallbackServiceEnvironment is read back as a fallback start. Both functions take the block
// as an argument, so the tests use made-up ones and leave the real environment alone. The first
// test runs a table of blocks against one fixed process id; the second passes a block with old
// markers through the builder and then through the reader.
TEST(ServiceLaunchTest, TellsSystemdFallbackAndHandStarts) {
  struct Case {
    std::vector<const char*> environment;
    ServiceLaunchKind kind;
    const char* name;
    const char* folder;
  };
  const Case cases[] = {
      {{"PATH=/bin"}, ServiceLaunchKind::kNone, "", ""},
      {{"NOTIFY_SOCKET=/run/systemd/notify", "SYSTEMD_EXEC_PID=4242"},
       ServiceLaunchKind::kSystemd, "", ""},
      // Systemd versions that do not name the process: the socket alone decides.
      {{"NOTIFY_SOCKET=/run/systemd/notify"}, ServiceLaunchKind::kSystemd, "", ""},
      // A program started by a service inherits the variables with another pid.
      {{"NOTIFY_SOCKET=/run/systemd/notify", "SYSTEMD_EXEC_PID=17"}, ServiceLaunchKind::kNone,
       "", ""},
      {{"NOTIFY_SOCKET="}, ServiceLaunchKind::kNone, "", ""},
      {{"BRINDLOW_SERVICE=kovra", "BRINDLOW_SERVICE_FOLDER=/srv/data/services"},
       ServiceLaunchKind::kFallback, "kovra", "/srv/data/services/"},
      {{"BRINDLOW_SERVICE=../kovra", "BRINDLOW_SERVICE_FOLDER=/srv"}, ServiceLaunchKind::kNone,
       "", ""},
      {{"BRINDLOW_SERVICEX=kovra"}, ServiceLaunchKind::kNone, "", ""},
  };
  for (const Case& entry : cases) {
    // The rows carry no terminator, and FindVariable walks until it meets a null pointer, so a
    // copy gets one added.
    std::vector<const char*> environment = entry.environment;
    environment.push_back(nullptr);
    // With this id the row naming 4242 is a systemd start and the row naming 17 is not.
    ServiceLaunch launch = ReadServiceLaunch(environment.data(), 4242);
    EXPECT_EQ(launch.kind, entry.kind) << entry.environment[0];
    EXPECT_EQ(launch.serviceName, entry.name);
    EXPECT_EQ(launch.recordFolder, entry.folder);
  }
}

TEST(ServiceLaunchTest, FallbackEnvironmentReplacesMarkersAndDropsSystemdVariables) {
  const char* environment[] = {"PATH=/bin", "NOTIFY_SOCKET=/run/x", "SYSTEMD_EXEC_PID=9",
                               "BRINDLOW_SERVICE=old", "BRINDLOW_SERVICE_FOLDER=/old",
                               "HOME=/root", nullptr};
  // built points into these two vectors, so they must outlive every use of it below.
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  char* const* built =
      BuildFallbackServiceEnvironment("kovra", "/srv/s/", environment, &storage, &pointers);
  std::vector<std::string> entries;
  for (char* const* entry = built; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  // Entries that are kept stay in their old order, and the two markers follow at the end.
  EXPECT_EQ(entries, (std::vector<std::string>{"PATH=/bin", "HOME=/root", "BRINDLOW_SERVICE=kovra",
                                               "BRINDLOW_SERVICE_FOLDER=/srv/s/"}));
  // The id does not matter here: the builder dropped NOTIFY_SOCKET, so the decision rests on the
  // marker alone.
  ServiceLaunch launch = ReadServiceLaunch(built, 1);
  EXPECT_EQ(launch.kind, ServiceLaunchKind::kFallback);
  EXPECT_EQ(launch.serviceName, "kovra");
}
