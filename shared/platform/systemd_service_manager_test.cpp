// Tests of the systemd back-end against a fake systemctl on PATH that records its
// argument vector and answers from files the test writes.
#include "shared/platform/systemd_service_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform/systemd_unit_file.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Records each call as "[arg][arg]..." in calls.log; "show" and "is-enabled" print
// show.txt and enabled.txt; stderr.txt goes to standard error and status.txt holds the
// exit status.
constexpr char kFakeSystemctl[] = R"script(#!/bin/sh
dir='@FOLDER@'
line=''
for argument in "$@"; do line="$line[$argument]"; done
printf '%s\n' "$line" >> "$dir/calls.log"
case " $* " in
  *" show "*) [ -f "$dir/show.txt" ] && cat "$dir/show.txt" ;;
  *" is-enabled "*) [ -f "$dir/enabled.txt" ] && cat "$dir/enabled.txt" ;;
esac
[ -f "$dir/stderr.txt" ] && cat "$dir/stderr.txt" >&2
[ -f "$dir/status.txt" ] && exit "$(cat "$dir/status.txt")"
exit 0
)script";

constexpr char kUnit[] = "brindlowtarlen.service";

// Builds the answer of "systemctl show" in the key=value form that QueryStatus parses. LoadState
// and the process id are fixed, so a test varies just the state, the published line and the exit
// status.
std::string Show(const char* active, const char* statusText, const char* exitStatus = "0") {
  return std::string("LoadState=loaded\nActiveState=") + active + "\nStatusText=" + statusText +
         "\nMainPID=321\nExecMainStatus=" + exitStatus + "\n";
}

// Gives each test its own folder, with a fake systemctl in bin/ and an empty unit folder in
// units/. Tests steer the fake through Answer and inspect its argument vectors through TakeCalls.
class SystemdServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    std::filesystem::create_directories(folder.Join("bin"));
    // Must exist before a Create, because WriteUnit answers kOther for a missing folder.
    std::filesystem::create_directories(units);
    std::string script = kFakeSystemctl;
    // 8 is the length of "@FOLDER@"; the script gets the absolute folder, so it finds its files
    // whatever the working directory is.
    script.replace(script.find("@FOLDER@"), 8, folder.Path());
    std::string fake = folder.Join("bin/systemctl");
    ASSERT_TRUE(WriteTestFile(fake, script));
    chmod(fake.c_str(), 0755);
    const char* path = std::getenv("PATH");
    // Copied into a string because the setenv below may invalidate the pointer from getenv.
    oldPath = path != nullptr ? path : "/usr/bin:/bin";
    // The fake's folder goes first so that it wins over a real systemctl; the old entries stay
    // because the script itself needs cat.
    setenv("PATH", (folder.Join("bin") + ":" + oldPath).c_str(), 1);
    definition.name = "brindlowtarlen";
    definition.displayName = "Brindlow Mail";
    definition.programPath = folder.Join("brindlowtarlen");
    definition.workingFolder = folder.Path();
  }
  // The environment belongs to the whole test process, so later tests would otherwise look in a
  // folder that is gone.
  void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }

  // Returns the calls logged since the last take, one string for each run, and deletes the log so
  // that the next check starts from nothing.
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls;
    std::istringstream lines(ReadTestFile(folder.Join("calls.log")));
    for (std::string line; std::getline(lines, line);) calls.push_back(line);
    std::filesystem::remove(folder.Join("calls.log"));
    return calls;
  }
  // An answer file stays in force for all later runs until it is overwritten; status.txt and
  // stderr.txt therefore affect every subcommand, not just the next one.
  void Answer(const char* file, const std::string& text) {
    ASSERT_TRUE(WriteTestFile(folder.Join(file), text));
  }
  // Puts the unit in place and discards the reload and enable calls, so that a test's expected
  // list holds just its own calls.
  void Install() {
    ASSERT_EQ(manager.Create(definition), ServiceError::kNone);
    TakeCalls();
  }

  ScopedTestFolder folder;
  // Members are initialized in the order of declaration: folder before units, and units before
  // manager, which takes its path. The final slash lets tests append a file name directly.
  std::string units = folder.Join("units/");
  std::string oldPath;
  SystemdServiceManager manager{units.c_str()};
  ServiceDefinition definition;
};

// Runs with automaticStart left at its default, which the expected enable call shows to be on. The
// reload has to come before the enable.
TEST_F(SystemdServiceManagerTest, CreateWritesTheUnitAndEnablesIt) {
  ASSERT_EQ(manager.Create(definition), ServiceError::kNone);
  std::string path = units + kUnit;
  struct stat status = {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // The mask 07777 drops the file type and keeps the permission bits, so 0644 must match exactly,
  // whatever umask the test runs under.
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_EQ(CountTestFolderEntries(units), 1);  // no temporary file left behind
  ServiceConfiguration configuration;
  ASSERT_TRUE(ParseSystemdUnit(ReadTestFile(path), &configuration));
  EXPECT_EQ(configuration.programPath, definition.programPath);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"[--no-ask-password][daemon-reload]",
                                                   "[--no-ask-password][enable][brindlowtarlen.service]"}));

  // The unit from the first Create is still there, so this one stops at CheckInstalled.
  EXPECT_EQ(manager.Create(definition), ServiceError::kExists);
  EXPECT_EQ(manager.Exists("brindlowtarlen"), ServiceError::kNone);
  EXPECT_EQ(manager.Exists("kovra"), ServiceError::kNoSuchService);
}

// Covers a parent folder, a separator, a leading dot and the empty name. Each must fail before a
// file or a process is touched, hence the checks on the folder and the call log.
TEST_F(SystemdServiceManagerTest, RefusesNamesThatLeaveTheUnitFolder) {
  for (const char* name : {"../escaped", "a/b", ".hidden", ""}) {
    definition.name = name;
    EXPECT_EQ(manager.Create(definition), ServiceError::kInvalidParameter) << name;
  }
  EXPECT_EQ(CountTestFolderEntries(units), 0);
  // "../escaped" joined to units/ would land here, one level above the unit folder.
  EXPECT_FALSE(std::filesystem::exists(folder.Join("escaped.service")));
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(SystemdServiceManagerTest, FailedEnableTakesTheUnitBack) {
  // The fake now fails each run, so Create already stops at its first daemon-reload. The clean-up
  // reload fails too, yet the caller must still get the first error and the unit must be gone.
  Answer("status.txt", "1");
  Answer("stderr.txt", "Failed to enable unit: Access denied\n");
  EXPECT_EQ(manager.Create(definition), ServiceError::kAccessDenied);
  EXPECT_EQ(CountTestFolderEntries(units), 0);
}

TEST_F(SystemdServiceManagerTest, UpdateRewritesTheUnitAndKeepsItsEnablement) {
  definition.automaticStart = false;
  ASSERT_EQ(manager.Create(definition), ServiceError::kNone);
  // Without an automatic start there is no enable call, just the reload.
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{"[--no-ask-password][daemon-reload]"});
  definition.programPath = folder.Join("newer/brindlowtarlen");
  ASSERT_EQ(manager.Update(definition), ServiceError::kNone);
  // An update reloads and issues neither enable nor disable, which is how the earlier choice
  // survives.
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{"[--no-ask-password][daemon-reload]"});
  // The automatic start is read from systemctl's word, not from the unit file, so changing this
  // answer alone flips the result below.
  Answer("enabled.txt", "disabled\n");
  ServiceConfiguration configuration;
  ASSERT_EQ(manager.ReadConfiguration("brindlowtarlen", &configuration), ServiceError::kNone);
  EXPECT_EQ(configuration.programPath, definition.programPath);
  EXPECT_EQ(configuration.workingFolder, definition.workingFolder);
  EXPECT_FALSE(configuration.automaticStart);
  Answer("enabled.txt", "enabled\n");
  ASSERT_EQ(manager.ReadConfiguration("brindlowtarlen", &configuration), ServiceError::kNone);
  EXPECT_TRUE(configuration.automaticStart);

  // No unit was written under this name, and Update must not create one.
  definition.name = "kovra";
  EXPECT_EQ(manager.Update(definition), ServiceError::kNoSuchService);
}

// Each case pairs an ActiveState and a published line with the status they must give. The
// published line may refine an active service to paused or add progress figures, but it can't
// override a stopped one.
TEST_F(SystemdServiceManagerTest, StatusComesFromSystemdAndThePublishedLine) {
  Install();
  struct Case {
    std::string show;
    ServiceRunState state;
    int32_t checkPoint;
    int32_t waitHint;
    int32_t exitCode;
  };
  const Case cases[] = {
      {Show("active", "Running"), ServiceRunState::kRunning, 0, 0, 0},
      {Show("active", ""), ServiceRunState::kRunning, 0, 0, 0},
      {Show("active", "Paused"), ServiceRunState::kPaused, 0, 0, 0},
      {Show("activating", "Start pending (check point 0, wait hint 3000 ms)"),
       ServiceRunState::kStartPending, 0, 3000, 0},
      {Show("deactivating", "Stop pending (check point 3, wait hint 15000 ms)"),
       ServiceRunState::kStopPending, 3, 15000, 0},
      // A stale line from the last run does not make a stopped service look paused.
      {Show("inactive", "Paused"), ServiceRunState::kStopped, 0, 0, 0},
      {Show("failed", "Running", "1"), ServiceRunState::kStopped, 0, 0, 1},
  };
  // The unit stays installed throughout; just the fake's answer changes, and QueryStatus must pick
  // it up on each call.
  for (const Case& entry : cases) {
    Answer("show.txt", entry.show);
    ServiceStatus status;
    ASSERT_EQ(manager.QueryStatus("brindlowtarlen", &status), ServiceError::kNone) << entry.show;
    EXPECT_EQ(status.state, entry.state) << entry.show;
    EXPECT_EQ(status.checkPoint, entry.checkPoint) << entry.show;
    EXPECT_EQ(status.waitHintMs, entry.waitHint) << entry.show;
    EXPECT_EQ(status.exitCode, entry.exitCode) << entry.show;
    EXPECT_EQ(status.processId, 321);
  }
  // Install emptied the log, so the first entry is the query of the first case; it pins the
  // property list and puts the unit name last.
  EXPECT_EQ(TakeCalls()[0],
            "[--no-ask-password][show][--property=LoadState,ActiveState,StatusText,MainPID,"
            "ExecMainStatus][brindlowtarlen.service]");
  // The unit file is still on disk here, so this result can come just from the LoadState check,
  // not from CheckInstalled.
  Answer("show.txt", "LoadState=not-found\nActiveState=inactive\n");
  ServiceStatus status;
  EXPECT_EQ(manager.QueryStatus("brindlowtarlen", &status), ServiceError::kNoSuchService);
}

// Walks one service through inactive, active and activating answers. Each accepted control costs
// two runs, a "show" for the state and then the action; a refused one costs the "show" alone.
TEST_F(SystemdServiceManagerTest, ControlsBecomeSystemctlCalls) {
  Install();
  const std::string show = "[--no-ask-password][show][--property=LoadState,ActiveState,StatusText,"
                           "MainPID,ExecMainStatus][brindlowtarlen.service]";
  Answer("show.txt", Show("inactive", ""));
  EXPECT_EQ(manager.Start("brindlowtarlen"), ServiceError::kNone);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{
                             show, "[--no-ask-password][start][--no-block][brindlowtarlen.service]"}));
  // A stopped service takes no control, whether a stop or a pause.
  EXPECT_EQ(manager.SendControl("brindlowtarlen", ServiceControlRequest::kStop),
            ServiceError::kNotActive);
  EXPECT_EQ(manager.SendControl("brindlowtarlen", ServiceControlRequest::kPause),
            ServiceError::kNotActive);

  Answer("show.txt", Show("active", "Running"));
  // Drops the two queries left by the refused controls above, so the list below starts with Start.
  TakeCalls();
  EXPECT_EQ(manager.Start("brindlowtarlen"), ServiceError::kAlreadyRunning);
  EXPECT_EQ(manager.SendControl("brindlowtarlen", ServiceControlRequest::kPause), ServiceError::kNone);
  EXPECT_EQ(manager.SendControl("brindlowtarlen", ServiceControlRequest::kContinue),
            ServiceError::kNone);
  EXPECT_EQ(manager.SendControl("brindlowtarlen", ServiceControlRequest::kStop), ServiceError::kNone);
  // Seven runs for four requests: the refused Start leaves one "show", while pause, continue and
  // stop leave a "show" and an action each.
  EXPECT_EQ(TakeCalls(),
            (std::vector<std::string>{
                show, show,
                "[--no-ask-password][kill][--kill-whom=main][--signal=SIGUSR1][brindlowtarlen.service]",
                show,
                "[--no-ask-password][kill][--kill-whom=main][--signal=SIGUSR2][brindlowtarlen.service]",
                show, "[--no-ask-password][stop][--no-block][brindlowtarlen.service]"}));

  // Start-up blocks the pause signal even though the service is no longer stopped.
  Answer("show.txt", Show("activating", ""));
  EXPECT_EQ(manager.SendControl("brindlowtarlen", ServiceControlRequest::kPause),
            ServiceError::kCannotAcceptControl);
  EXPECT_EQ(manager.Start("kovra"), ServiceError::kNoSuchService);
}

// Feeds systemctl's messages and exit statuses through a failing query. The first four cases match
// on their text, and "Job failed" with status 1 falls through to kOther.
TEST_F(SystemdServiceManagerTest, SystemctlFailuresBecomeServiceErrors) {
  Install();
  // A valid answer is on hand, yet the failing exit status must win over what was printed.
  Answer("show.txt", Show("inactive", ""));
  struct Case {
    const char* status;
    const char* errors;
    ServiceError error;
  };
  const Case cases[] = {
      {"1", "Failed to start brindlowtarlen.service: Access denied\n", ServiceError::kAccessDenied},
      {"1", "Failed to start brindlowtarlen.service: Interactive authentication required.\n",
       ServiceError::kAccessDenied},
      {"1", "Failed to start brindlowtarlen.service: Unit brindlowtarlen.service is masked.\n",
       ServiceError::kDisabled},
      {"5", "Failed to start brindlowtarlen.service: Unit brindlowtarlen.service not found.\n",
       ServiceError::kNoSuchService},
      {"1", "Job failed\n", ServiceError::kOther},
  };
  for (const Case& entry : cases) {
    // Every systemctl run fails the same way now; the status query shows the mapping.
    SystemdServiceManager failing(units.c_str());
    Answer("status.txt", entry.status);
    Answer("stderr.txt", entry.errors);
    ServiceStatus status;
    EXPECT_EQ(failing.QueryStatus("brindlowtarlen", &status), entry.error) << entry.errors;
  }
}

// The order matters: the service is stopped and disabled while its unit still exists, and the
// reload follows the deletion. The stop has no --no-block, so it waits for the service to end
// before the file goes.
TEST_F(SystemdServiceManagerTest, RemoveStopsDisablesAndDeletesTheUnit) {
  Install();
  ASSERT_EQ(manager.Remove("brindlowtarlen"), ServiceError::kNone);
  EXPECT_FALSE(std::filesystem::exists(units + kUnit));
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{
                             "[--no-ask-password][stop][brindlowtarlen.service]",
                             "[--no-ask-password][disable][brindlowtarlen.service]",
                             "[--no-ask-password][daemon-reload]"}));
  // With the file gone, the second removal ends at CheckInstalled and runs no systemctl at all.
  EXPECT_EQ(manager.Remove("brindlowtarlen"), ServiceError::kNoSuchService);
  EXPECT_TRUE(TakeCalls().empty());
}

}  // namespace
