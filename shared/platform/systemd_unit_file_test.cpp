// Tests of the unit file that installs a program under systemd: awkward paths survive
// the unit syntax both ways, paths systemd cannot take are refused, and systemd itself
// accepts the result.
#include "shared/platform/systemd_unit_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "shared/platform/child_process.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Checks the unit file text from both sides: what BuildSystemdUnit writes must come back from
// ParseSystemdUnit unchanged, and systemd must accept it. Each test starts from this helper, which
// fixes the service name and display name and varies the program path and folder. The first three
// tests work on strings alone, covering the round trip, refused paths and a hostile display name.
// The last one writes a unit to disk beside a real executable and runs systemd-analyze on it.
ServiceDefinition Definition(const std::string& program, const std::string& folder) {
  ServiceDefinition definition;
  definition.name = "brindlowtarlen";
  definition.displayName = "Brindlow Mail";
  definition.programPath = program;
  definition.workingFolder = folder;
  return definition;
}

}  // namespace

TEST(SystemdUnitFileTest, ProgramAndFolderReadBackAsWritten) {
  // These folders hold text that means something in a unit: blanks split words, '%' starts a
  // specifier and '$' a variable. "a%%b" already looks escaped, so a writer that failed to double
  // its signs would read back as "a%b".
  const char* folders[] = {"/opt/brindlow/", "/opt/my programs/100% mail/$HOME/x",
                           "/srv/a%%b/"};
  for (const char* folder : folders) {
    std::string program = std::string(folder) + (folder[std::strlen(folder) - 1] == '/' ? "" : "/") +
                          "brindlowtarlen";
    std::string text;
    ASSERT_TRUE(BuildSystemdUnit(Definition(program, folder), &text)) << folder;
    // The line breaks on both sides make each search match a whole line, not a part of a longer
    // one.
    EXPECT_NE(text.find("\nType=notify\n"), std::string::npos);
    EXPECT_NE(text.find("\nRestart=on-failure\n"), std::string::npos);
    // A service that runs without root may still bind the mail ports below 1024.
    EXPECT_NE(text.find("\nAmbientCapabilities=CAP_NET_BIND_SERVICE\n"), std::string::npos);
    ServiceConfiguration configuration;
    ASSERT_TRUE(ParseSystemdUnit(text, &configuration)) << text;
    EXPECT_EQ(configuration.programPath, program);
    EXPECT_EQ(configuration.workingFolder, folder);
  }
}

TEST(SystemdUnitFileTest, RefusesPathsTheUnitCannotHold) {
  // One reason for refusal each: not absolute, a line break, a quote, a backslash, a blank at the
  // end, and empty.
  const char* programs[] = {"brindlowtarlen", "/opt/a\nExecStartPre=/bin/evil/x",
                            "/opt/q\"uote/x", "/opt/back\\slash/x", "/opt/trailing ", ""};
  for (const char* program : programs) {
    std::string text;
    EXPECT_FALSE(BuildSystemdUnit(Definition(program, "/opt/"), &text)) << program;
  }
  std::string text;
  // The program path is acceptable here, so the refusal can only come from the relative folder.
  EXPECT_FALSE(BuildSystemdUnit(Definition("/opt/x", "relative/"), &text));
}

TEST(SystemdUnitFileTest, DisplayNameStaysOneLineWithoutSpecifiers) {
  ServiceDefinition definition = Definition("/opt/x", "/opt/");
  definition.displayName = "Mail 100%\n[Service]\nExecStartPre=/bin/evil\\";
  std::string text;
  ASSERT_TRUE(BuildSystemdUnit(definition, &text));
  // Line breaks become blanks, '%' is doubled and the backslash at the end is gone; left there, it
  // would join the next line of the unit to the description.
  EXPECT_NE(text.find("\nDescription=Mail 100%% [Service] ExecStartPre=/bin/evil\n"),
            std::string::npos)
      << text;
  // ExecStartPre still occurs inside the description, so the search includes the line break that
  // would make it a directive.
  EXPECT_EQ(text.find("\nExecStartPre"), std::string::npos);
}

TEST(SystemdUnitFileTest, SystemdAcceptsTheUnit) {
  // systemd is in the package list; without it the unit goes unchecked, which is a failure.
  ASSERT_TRUE(IsExecutableFile("/usr/bin/systemd-analyze") ||
              IsExecutableFile("/bin/systemd-analyze"))
      << "systemd-analyze is not installed (scripts/install-deps.sh)";
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  std::string programFolder = folder.Join("my programs 100% $x/");
  std::filesystem::create_directories(programFolder);
  std::string program = programFolder + "brindlowtarlen";
  // The verification looks for the program that ExecStart names, so a real executable has to stand
  // at that path.
  std::filesystem::copy_file("/bin/true", program);
  std::string text;
  ASSERT_TRUE(BuildSystemdUnit(Definition(program, programFolder), &text));
  std::string unit = folder.Join("brindlowtarlen.service");
  ASSERT_TRUE(WriteTestFile(unit, text));

  const char* argv[] = {"systemd-analyze", "verify", unit.c_str(), nullptr};
  std::string output;
  ChildExit exit;
  int error = 0;
  ASSERT_GT(RunChildCapturing(
                argv, ChildSpawnOptions(), 60000,
                [&](ChildStream, const char* bytes, size_t count) { output.append(bytes, count); },
                &exit, &error),
            0);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0) << output << "\n" << text;
  // systemd-analyze can print a warning about a unit and still exit with 0, so the output must not
  // mention the unit either.
  EXPECT_EQ(output.find("brindlowtarlen.service"), std::string::npos) << output;
}
