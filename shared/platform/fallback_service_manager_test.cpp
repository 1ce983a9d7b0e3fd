// Tests of the fallback service back-end, for real: the test binary installs itself as a
// service, starts it detached, pauses, continues and stops it by signals, and checks the
// files, the process and that stale pid files never make it signal anything else.
#include "shared/platform/fallback_service_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shared/platform/child_process.h"
#include "shared/platform/process_identity.h"
#include "shared/platform/program_image.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/service_test_child.h"

namespace {

// Drives the manager against real processes and a real folder, with the test program itself as the
// service's program. An environment variable, set before a start and inherited by the child,
// chooses whether that child acts as a reporting service or just idles. The fixture gives each
// test its own folder, manager and definition, and afterwards removes the service and ends the
// processes the test spawned directly. States are polled, because a service reports them some time
// after a start or control has returned. ModeOf answers 0 for a path it cannot read, which matches
// none of the expected modes.
uint32_t ModeOf(const std::string& path) {
  struct stat status = {};
  return stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

class FallbackServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    ASSERT_TRUE(GetRunningProgramPath(&definition.programPath));
    definition.name = "brindlowtarlen";
    definition.displayName = "Brindlow Mail";
    definition.workingFolder = folder.Path();
    // Has to be set before Start, because the service's environment is built from this process's
    // own.
    SetChildMode("service");
  }
  void TearDown() override {
    unsetenv(kServiceTestChildVariable);
    // Also ends a service that a failed test left running. The result is ignored, as some tests
    // have removed the service already.
    manager.Remove(definition.name.c_str());
    for (int pid : strays) {
      kill(pid, SIGKILL);
      ChildExit exit;
      WaitChild(pid, 0, &exit);
    }
  }

  static void SetChildMode(const char* mode) { setenv(kServiceTestChildVariable, mode, 1); }

  // Asks until the state is reached or five seconds have passed.
  ServiceRunState WaitForState(ServiceRunState wanted) {
    ServiceStatus status;
    for (int attempt = 0; attempt < 500; ++attempt) {
      if (manager.QueryStatus(definition.name.c_str(), &status) != ServiceError::kNone) break;
      if (status.state == wanted) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Returns the last state seen, not whether the wait worked, so a failed comparison in a test
    // shows where the service got stuck.
    return status.state;
  }

  int Spawn(const char* program, const char* argument) {
    // A null argument simply ends the list early, so the program is run without arguments.
    const char* argv[] = {program, argument, nullptr};
    int error = 0;
    int pid = SpawnChild(argv, ChildSpawnOptions(), &error);
    if (pid > 0) strays.push_back(pid);
    return pid;
  }

  // Writes the manager's own line format, "<pid> <start time>", so that a test can claim a process
  // the manager did not start.
  void WritePidFile(int pid, uint64_t startTime) {
    ASSERT_TRUE(WriteTestFile(records + "brindlowtarlen.pid",
                              std::to_string(pid) + " " + std::to_string(startTime) + "\n"));
  }

  // The order of these members matters: records is built from folder and manager from records, and
  // members are initialised in the order they are declared.
  ScopedTestFolder folder;
  std::string records = folder.Join("data/services/");
  FallbackServiceManager manager{records.c_str()};
  ServiceDefinition definition;
  std::vector<int> strays;
};

TEST_F(FallbackServiceManagerTest, InstallsStartsPausesAndStopsARealService) {
  ASSERT_EQ(manager.Create(definition), ServiceError::kNone);
  EXPECT_EQ(ModeOf(records), 0700u);
  // The parent folder did not exist either, and PrepareFolder makes each missing level private.
  EXPECT_EQ(ModeOf(folder.Join("data")), 0700u);
  EXPECT_EQ(ModeOf(records + "brindlowtarlen.service"), 0600u);
  EXPECT_EQ(manager.Create(definition), ServiceError::kExists);
  ServiceStatus status;
  ASSERT_EQ(manager.QueryStatus("brindlowtarlen", &status), ServiceError::kNone);
  // A service with a record but no pid file is stopped, which is not an error.
  EXPECT_EQ(status.state, ServiceRunState::kStopped);

  ASSERT_EQ(manager.Start("brindlowtarlen"), ServiceError::kNone);
  EXPECT_EQ(ModeOf(records + "brindlowtarlen.pid"), 0600u);
  // Start returns once the pid file is written; the running state follows when the child reports
  // it, hence the wait.
  ASSERT_EQ(WaitForState(ServiceRunState::kRunning), ServiceRunState::kRunning);
  ASSERT_EQ(manager.QueryStatus("brindlowtarlen", &status), ServiceError::kNone);
  int pid = status.processId;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ModeOf(records + "brindlowtarlen.state"), 0600u);
  EXPECT_EQ(getsid(pid), pid);  // detached: a session of its own
  // The link's target has no closing slash while the folder's path has one, so it is added before
  // comparing.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd").string() + "/",
            folder.Path());
  EXPECT_EQ(WaitForTestFile(folder.Join("child.log")), "started marker-cleared\n");
  EXPECT_EQ(manager.Start("brindlowtarlen"), ServiceError::kAlreadyRunning);

  EXPECT_EQ(manager.SendControl("brindlowtarlen", ServiceControlRequest::kPause), ServiceError::kNone);
  EXPECT_EQ(WaitForState(ServiceRunState::kPaused), ServiceRunState::kPaused);
  EXPECT_EQ(manager.SendControl("brindlowtarlen", ServiceControlRequest::kContinue),
            ServiceError::kNone);
  EXPECT_EQ(WaitForState(ServiceRunState::kRunning), ServiceRunState::kRunning);

  EXPECT_EQ(manager.SendControl("brindlowtarlen", ServiceControlRequest::kStop), ServiceError::kNone);
  EXPECT_EQ(WaitForState(ServiceRunState::kStopped), ServiceRunState::kStopped);
  EXPECT_FALSE(std::filesystem::exists(records + "brindlowtarlen.pid"));
  EXPECT_FALSE(std::filesystem::exists(records + "brindlowtarlen.state"));
  uint64_t startTime = 0;
  // The service can remove its files before its process is gone, so this polls for up to 500 times
  // 10 ms until the start time can no longer be read.
  for (int attempt = 0; attempt < 500 && ReadProcessStartTime(pid, &startTime); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(ReadProcessStartTime(pid, &startTime));
  EXPECT_EQ(manager.SendControl("brindlowtarlen", ServiceControlRequest::kStop),
            ServiceError::kNotActive);

  ASSERT_EQ(manager.Remove("brindlowtarlen"), ServiceError::kNone);
  EXPECT_EQ(manager.Exists("brindlowtarlen"), ServiceError::kNoSuchService);
  EXPECT_EQ(CountTestFolderEntries(records), 1);  // only the lock file stays
}

TEST_F(FallbackServiceManagerTest, StalePidFilesNeverSignalAnotherProcess) {
  ASSERT_EQ(manager.Create(definition), ServiceError::kNone);
  // Set before the spawns so that the second copy of the test program stays alive without acting
  // as the service.
  SetChildMode("idle");
  int otherProgram = Spawn("/bin/sleep", "30");
  int sameProgram = Spawn(definition.programPath.c_str(), nullptr);
  int ended = Spawn("/bin/true", nullptr);
  ASSERT_GT(otherProgram, 0);
  ASSERT_GT(sameProgram, 0);
  ChildExit exit;
  // Waited for, so that its pid no longer names a process when the pid file is written.
  ASSERT_TRUE(WaitChild(ended, 0, &exit));
  uint64_t otherStart = 0;
  uint64_t sameStart = 0;
  ASSERT_TRUE(ReadProcessStartTime(otherProgram, &otherStart));
  ASSERT_TRUE(ReadProcessStartTime(sameProgram, &sameStart));

  struct Case {
    const char* what;
    int pid;
    uint64_t startTime;
  };
  // Each case breaks one part of the identity check: the first has the right start time but
  // another program, the second the right program but a start time off by one, the third no
  // process at all.
  const Case cases[] = {
      {"a pid now used by another program", otherProgram, otherStart},
      {"a pid reused by another run of the same program", sameProgram, sameStart + 1},
      {"a process that has ended", ended, 1},
  };
  for (const Case& entry : cases) {
    WritePidFile(entry.pid, entry.startTime);
    // The stop meets the stale file and removes it; the pause then finds no pid file. Both must
    // give the same answer.
    for (ServiceControlRequest control : {ServiceControlRequest::kStop, ServiceControlRequest::kPause}) {
      EXPECT_EQ(manager.SendControl("brindlowtarlen", control), ServiceError::kNotActive)
          << entry.what;
    }
    EXPECT_FALSE(std::filesystem::exists(records + "brindlowtarlen.pid")) << entry.what;
    ServiceStatus status;
    // Written again because the controls removed it. QueryStatus takes no lock and has to see
    // through the stale file without deleting it.
    WritePidFile(entry.pid, entry.startTime);
    ASSERT_EQ(manager.QueryStatus("brindlowtarlen", &status), ServiceError::kNone);
    EXPECT_EQ(status.state, ServiceRunState::kStopped) << entry.what;
  }
  uint64_t still = 0;
  EXPECT_TRUE(ReadProcessStartTime(otherProgram, &still));
  EXPECT_TRUE(ReadProcessStartTime(sameProgram, &still));
}

TEST_F(FallbackServiceManagerTest, ControlsWaitForTheServiceToReport) {
  SetChildMode("idle");  // runs, but never reports a state
  ASSERT_EQ(manager.Create(definition), ServiceError::kNone);
  ASSERT_EQ(manager.Start("brindlowtarlen"), ServiceError::kNone);
  ServiceStatus status;
  ASSERT_EQ(manager.QueryStatus("brindlowtarlen", &status), ServiceError::kNone);
  // The process lives and matches its pid file, but with no state file the manager stays at its
  // starting answer.
  EXPECT_EQ(status.state, ServiceRunState::kStartPending);
  // The idle child has not reported that it runs, so the manager must hold back a signal that
  // could end it.
  EXPECT_EQ(manager.SendControl("brindlowtarlen", ServiceControlRequest::kPause),
            ServiceError::kCannotAcceptControl);
  // A removal stops what runs and waits for it.
  EXPECT_EQ(manager.Remove("brindlowtarlen"), ServiceError::kNone);
  EXPECT_FALSE(IsSameLiveProcess(status.processId, 0, definition.programPath.c_str()));
}

TEST_F(FallbackServiceManagerTest, RefusesUnknownServicesBadNamesAndMissingPrograms) {
  // The record folder does not exist yet, so Start and Remove fail in PrepareFolder and
  // QueryStatus when it reads the record; all three give the same error.
  EXPECT_EQ(manager.Start("brindlowtarlen"), ServiceError::kNoSuchService);
  ServiceStatus status;
  EXPECT_EQ(manager.QueryStatus("brindlowtarlen", &status), ServiceError::kNoSuchService);
  EXPECT_EQ(manager.Remove("brindlowtarlen"), ServiceError::kNoSuchService);
  // The first two names would lead out of the record folder or into a subfolder, and the third
  // would make a hidden file.
  for (const char* name : {"../escaped", "a/b", ".hidden"}) {
    definition.name = name;
    EXPECT_EQ(manager.Create(definition), ServiceError::kInvalidParameter) << name;
  }
  definition.name = "brindlowtarlen";
  definition.programPath = folder.Join("missing/brindlowtarlen");
  // Create checks that the path is absolute, not that the program exists; Start finds that out.
  ASSERT_EQ(manager.Create(definition), ServiceError::kNone);
  EXPECT_EQ(manager.Start("brindlowtarlen"), ServiceError::kProgramNotFound);
  // Written as it stands, the line break would add a second program line, and the last one wins
  // when the record is read.
  definition.programPath = "/opt/a\nprogram=/bin/evil";
  EXPECT_EQ(manager.Update(definition), ServiceError::kInvalidParameter);
  ServiceConfiguration configuration;
  // The refused update must leave the earlier record whole, so the path from Create is expected
  // here.
  ASSERT_EQ(manager.ReadConfiguration("brindlowtarlen", &configuration), ServiceError::kNone);
  EXPECT_EQ(configuration.programPath, folder.Join("missing/brindlowtarlen"));
  // No test sets the start type, so this is the definition's default, carried through the record
  // file as "start=auto".
  EXPECT_TRUE(configuration.automaticStart);
}

}  // namespace
