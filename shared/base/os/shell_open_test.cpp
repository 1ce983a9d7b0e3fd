// Tests of the shell's "open": programs run with their arguments in the folder asked for,
// documents need a desktop, and the associated program is the desktop's opener (a fake
// xdg-open on PATH here).
#include "shared/base/os/shell_open.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/os/com_registration.h"
#include "shared/base/os/diagnostic_log.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Sets an environment variable for a scope (unset with null) and restores it after.
class ScopedVariable {
 public:
  // The old value is copied before the change, since setenv and unsetenv may invalidate what
  // getenv returned.
  ScopedVariable(const char* name, const char* value) : name(name) {
    if (const char* old = std::getenv(name)) previous = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // An empty optional means the variable did not exist, so it is removed again and not left as an
  // empty string.
  ~ScopedVariable() {
    if (previous) {
      setenv(name, previous->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  const char* name;
  std::optional<std::string> previous;
};

// The execute permission is what makes Open run the script instead of treating it as a document.
void WriteScript(const std::string& path, const std::string& body) {
  ASSERT_TRUE(WriteTestFile(path, "#!/bin/sh\n" + body));
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The sink is a free function with no object to write to, so the lines gather in a global.
std::vector<std::string> diagnosticLines;
void CollectLine(const char* line) { diagnosticLines.push_back(line); }

// Collects the library's diagnostic lines for a scope.
class ScopedDiagnostics {
 public:
  ScopedDiagnostics() {
    diagnosticLines.clear();
    SetDiagnosticLogSink(CollectLine);
  }
  ~ScopedDiagnostics() { SetDiagnosticLogSink(nullptr); }
};

// Each test starts with both desktop variables unset; a test that needs a desktop sets one itself.
class ShellOpenTest : public ::testing::Test {
 protected:
  ScopedTestFolder folder;
  ScopedVariable noDisplay{"DISPLAY", nullptr};
  ScopedVariable noWayland{"WAYLAND_DISPLAY", nullptr};
};

TEST_F(ShellOpenTest, ProgramsRunWithTheirArgumentsInTheirFolder) {
  std::string program = folder.Join("tool");
  std::string work = folder.Join("work");
  std::filesystem::create_directory(work);
  // A bar follows each argument, so the output shows where one ends. The relative out.txt lands in
  // the working folder, which pwd then names.
  WriteScript(program, "printf '%s|' \"$@\" > out.txt; pwd >> out.txt\n");
  std::string resolvedWork = std::filesystem::canonical(work).string();

  // A single bar after the whole text shows that the spaces and the semicolon reached the program
  // as one argument.
  EXPECT_EQ(ShellOpenWithArgs(program.c_str(), "a b; rm -rf ~", work.c_str(), false), 1);
  EXPECT_EQ(WaitForTestFile(work + "/out.txt"), "a b; rm -rf ~|" + resolvedWork + "\n");
  // Removed so that the next wait cannot pick up this run's output.
  std::filesystem::remove(work + "/out.txt");

  CSZList arguments;
  arguments.Add("one");
  arguments.Add("two words");
  EXPECT_EQ(ShellOpenWithArgList(program.c_str(), &arguments, work.c_str(), true), 1);
  EXPECT_EQ(WaitForTestFile(work + "/out.txt"), "one|two words|" + resolvedWork + "\n");

  EXPECT_EQ(ShellOpenWithArgs(nullptr, "x", nullptr, true), 0);
  EXPECT_EQ(ShellOpen(nullptr), 0);
}

TEST_F(ShellOpenTest, DocumentsNeedADesktop) {
  std::string document = folder.Join("report.pdf");
  ASSERT_TRUE(WriteTestFile(document, "%PDF-1.4\n"));
  std::string record = folder.Join("opened.txt");
  std::string bin = folder.Join("bin");
  std::filesystem::create_directory(bin);
  // The fake opener records the path it was given, then exits 0 for a .pdf and 3 for anything
  // else.
  WriteScript(bin + "/xdg-open", "printf '%s\\n' \"$1\" > " + record +
                                     "\ncase \"$1\" in *.pdf) exit 0;; *) exit 3;; esac\n");
  // The fake's folder comes first on PATH, so it is found ahead of an installed xdg-open.
  ScopedVariable path("PATH", (bin + ":/usr/bin:/bin").c_str());

  {
    ScopedDiagnostics diagnostics;
    EXPECT_EQ(ShellOpen(document.c_str()), 0);
    EXPECT_EQ(OpenWithAssociatedProgram(document.c_str(), "Open", "Choose a program"), 0);
    EXPECT_FALSE(std::filesystem::exists(record));
    // One line for each of the two refused calls.
    ASSERT_EQ(diagnosticLines.size(), 2u);
    EXPECT_EQ(diagnosticLines[0], "Opening " + document +
                                      " is not available on this platform without a desktop "
                                      "session");
  }

  // Any non-empty value will do, as only its presence is checked. Leaving the scope unsets it
  // again before the fixture restores the original.
  ScopedVariable display("DISPLAY", ":0");
  EXPECT_EQ(OpenWithAssociatedProgram(document.c_str(), "Open", "Choose a program"), 1);
  // Read without waiting, because OpenWithAssociatedProgram returns only after the opener has
  // ended.
  EXPECT_EQ(ReadTestFile(record), document + "\n");
  std::string unknown = folder.Join("data.xyz");
  ASSERT_TRUE(WriteTestFile(unknown, "?"));
  {
    ScopedDiagnostics diagnostics;
    // The fake exits with 3 for data.xyz, so the opener did run but the answer is 0, with one line
    // logged.
    EXPECT_EQ(OpenWithAssociatedProgram(unknown.c_str(), "Open", "Choose a program"), 0);
    ASSERT_EQ(diagnosticLines.size(), 1u);
    EXPECT_NE(diagnosticLines[0].find("choosing a program for it is not available"),
              std::string::npos);
  }
  // The record now holds the data.xyz path, which the wait below could otherwise read before the
  // detached opener writes.
  std::filesystem::remove(record);
  EXPECT_EQ(ShellOpen(document.c_str()), 1);
  EXPECT_EQ(WaitForTestFile(record), document + "\n");
}

TEST(ComRegistrationTest, FailsAndSaysSoInTheLog) {
  ScopedDiagnostics diagnostics;
  char* errorText = nullptr;
  EXPECT_EQ(CallDllRegisterServer("/opt/x/sink.dll", true, &errorText),
            kComRegistrationNotAvailable);
  ASSERT_NE(errorText, nullptr);
  EXPECT_STREQ(errorText, kComRegistrationNotAvailableText);
  // The error text belongs to the caller, who releases it with free.
  free(errorText);
  ASSERT_EQ(diagnosticLines.size(), 1u);
  EXPECT_EQ(diagnosticLines[0],
            "Registering the COM server /opt/x/sink.dll is not available on this platform");
}

}  // namespace
