// Test helper: one of the built programs run as a child process from a temporary program
// folder (a copy of the executable, its schema, its code tables, language data, web UI
// files and report templates, as "make run" copies them), with waits on its log and files.
//
// Interface:
//   ProgramUnderTest(executablePath, logName)  copies the program into a new folder, with
//   a "<name>.cfgdefault" that puts the admin endpoint on a free loopback port
//   and the mail server's SMTP ports and web UI on free loopback ports (AdminSettings(),
//   AdminPort(), SMTPPort(), SMTPTlsPort(), WebUIPort()), and the archive index service's
//   index and query ports too (IndexPort(), QueryPort());
//   Start(options) -> pid (started from "/" so that the program must find its folder
//   itself; options: command-line options, none by default);
//   RunToEnd(timeoutMs, options) -> the exit of a further run beside the first (with
//   command-line options), for runs that are expected to end; Pid(); StatusKB(field) a
//   memory figure of the first run's process status ("VmRSS", "VmHWM");
//   SetLauncher(arguments): later runs start as the command line arguments + program +
//   options (a launcher that ends in exec "$@", such as a private mount namespace, keeps
//   the pid and the program's image);
//   WaitForLog(text, timeoutMs) / LogText() / CountInLog(text); Signal(signal);
//   WaitForExit(&exit, timeoutMs); Path(name), Exists(name); Output() (stdout+stderr of
//   the runs, written to "console.txt"); RunningCopies() the processes that run the
//   folder's program (ended by the destructor). A binary that makes one fails when a
//   child process of it is left at the end of its tests (TestBinaryPeers).
//   SetEnvironment({"NAME=value", ...}) variables every later run gets in place of the
//   test binary's own; StartCommand(command) -> pid: a run through a command of the
//   test's (a shell that sets a limit and executes the program), as Start runs it.
//
// Every run ends with the test binary (test_child_lifetime.h). The sanitizers of a
// sanitized build write their reports (of the program, and of the programs it starts,
// kovra among them) to "sanitizer-report.<pid>" files of the program folder
// (SanitizerReports()); the destructor fails the test for each, as the folder, and
// the report with it, is removed afterwards.
#ifndef SHARED_APPLICATION_TESTING_PROGRAM_UNDER_TEST_H
#define SHARED_APPLICATION_TESTING_PROGRAM_UNDER_TEST_H

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_child_lifetime.h"

extern char** environ;

class ProgramUnderTest {
 public:
  // Beside the executable in the build folder, and copied into the program folder.
  static constexpr char kCodeTablesFolderName[] = "codetables";
  // The language detector's configuration and fingerprints, in the same place in both.
  static constexpr char kLanguageFolderName[] = "data/language";
  // The web UI's templates, styles and images (the mail server reads them).
  static constexpr char kWebUIFolderName[] = "webui";
  // The report templates both programs ship.
  static constexpr char kReportTemplatesFolderName[] = "reports/templates";

  ProgramUnderTest(const std::string& executable, const std::string& logName)
      : logName(logName) {
    // Neither the program nor a peer of its test may outlive the test binary.
    TestBinaryPeers::Get().CheckNoChildLeft();
    const std::filesystem::path source(executable);
    name = source.filename().string();
    std::error_code error;
    copied = folder.IsValid() &&
             std::filesystem::copy_file(source, folder.Join(name), error) &&
             std::filesystem::copy_file(source.parent_path() / (name + ".cfgml"),
                                        folder.Join(name + ".cfgml"), error);
    // The character-set converter's tables, which the program reads from its folder.
    if (copied) {
      std::filesystem::copy(source.parent_path() / kCodeTablesFolderName,
                            folder.Join(kCodeTablesFolderName),
                            std::filesystem::copy_options::recursive, error);
      copied = !error;
    }
    if (copied) {
      std::filesystem::create_directories(folder.Join("data"), error);
      std::filesystem::copy(source.parent_path() / kLanguageFolderName, folder.Join(kLanguageFolderName),
                            std::filesystem::copy_options::recursive, error);
      copied = !error;
    }
    if (copied && std::filesystem::exists(source.parent_path() / kWebUIFolderName)) {
      std::filesystem::copy(source.parent_path() / kWebUIFolderName, folder.Join(kWebUIFolderName),
                            std::filesystem::copy_options::recursive, error);
      copied = !error;
    }
    if (copied && std::filesystem::exists(source.parent_path() / kReportTemplatesFolderName)) {
      std::filesystem::create_directories(folder.Join("reports"), error);
      std::filesystem::copy(source.parent_path() / kReportTemplatesFolderName,
                            folder.Join(kReportTemplatesFolderName),
                            std::filesystem::copy_options::recursive, error);
      copied = !error;
    }
    // The admin endpoint on a loopback port of its own, also in a generated .cfg, so
    // that runs side by side (and a program the developer runs) never meet.
    adminPort = FreeProgramPort();
    smtpPort = FreeProgramPort();
    smtpTlsPort = FreeProgramPort();
    indexPort = FreeProgramPort();
    queryPort = FreeProgramPort();
    webUIPort = FreeProgramPort();
    copied = copied && adminPort > 0 && smtpPort > 0 && smtpTlsPort > 0 && indexPort > 0 &&
             queryPort > 0 && webUIPort > 0 &&
             WriteTestFile(folder.Join(name + ".cfgdefault"), AdminSettings());
  }
  ~ProgramUnderTest() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      ChildExit ignored;
      WaitChild(pid, 10000, &ignored);
    }
    for (int copy : RunningCopies()) kill(copy, SIGKILL);
    const std::string reports = SanitizerReports();
    if (!reports.empty()) ADD_FAILURE() << "a program the test started reported a fault:\n" << reports;
  }

  bool IsReady() const { return copied; }
  // The settings sections that put the admin endpoint, the mail server's SMTP ports and
  // web UI, and kovra's index and query ports (sections the other program does not read)
  // on the test's ports; every .cfg a test writes begins with them, and ends in [Service],
  // so that a test can add service settings.
  std::string AdminSettings() const {
    return "[SMTPServer]\r\nport=" + std::to_string(smtpPort) + "\r\nsslport=" +
           std::to_string(smtpTlsPort) + "\r\n[WebUI]\r\nport=" + std::to_string(webUIPort) +
           "\r\nhost=127.0.0.1\r\n[IndexServer]\r\nport=" +
           std::to_string(indexPort) + "\r\nhost=127.0.0.1\r\n[QueryServer]\r\nport=" +
           std::to_string(queryPort) + "\r\nhost=127.0.0.1\r\n[Service]\r\nport=" +
           std::to_string(adminPort) + "\r\nhost=127.0.0.1\r\n";
  }
  int AdminPort() const { return adminPort; }
  int SMTPPort() const { return smtpPort; }
  int SMTPTlsPort() const { return smtpTlsPort; }
  int IndexPort() const { return indexPort; }
  int QueryPort() const { return queryPort; }
  int WebUIPort() const { return webUIPort; }
  const std::string& Name() const { return name; }
  std::string Path(const std::string& relative) const { return folder.Join(relative); }
  bool Exists(const std::string& relative) const {
    return std::filesystem::exists(folder.Join(relative));
  }

  int Start(const std::vector<std::string>& options = {}) {
    pid = Spawn(options);
    return pid;
  }
  int StartCommand(const std::vector<std::string>& command) { return SpawnCommand(command); }
  void SetEnvironment(std::vector<std::string> variables) { environment = std::move(variables); }
  // A second run beside the first; its exit.
  ChildExit RunToEnd(int32_t timeoutMs, const std::vector<std::string>& options = {}) {
    ChildExit exit;
    const int other = Spawn(options);
    if (other > 0) WaitChild(other, timeoutMs, &exit);
    return exit;
  }
  int Pid() const { return pid; }
  void SetLauncher(std::vector<std::string> arguments) { launcher = std::move(arguments); }
  // A memory figure of the first run's process status in KB ("VmRSS" its resident set,
  // "VmHWM" that set's high-water mark), -1 when unreadable.
  long StatusKB(const std::string& field) const {
    const std::string status = ReadTestFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find(field + ":");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + field.size() + 1);
  }
  // Starts the high-water mark of the resident set ("VmHWM") again from the set's size now.
  bool ResetPeakMemory() const {
    return pid > 0 && WriteTestFile("/proc/" + std::to_string(pid) + "/clear_refs", "5");
  }
  bool Signal(int number) { return pid > 0 && kill(pid, number) == 0; }
  bool WaitForExit(ChildExit* exit, int32_t timeoutMs) {
    const bool waited = WaitChild(pid, timeoutMs, exit);
    pid = -1;
    return waited;
  }

  std::string LogText() const { return ReadTestFile(folder.Join("logs/" + logName + ".log")); }
  std::string Output() const { return ReadTestFile(folder.Join("console.txt")); }
  size_t CountInLog(const std::string& text) const {
    const std::string log = LogText();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) count++;
    return count;
  }
  // Waits until the log holds text at least `times` times.
  bool WaitForLog(const std::string& text, int32_t timeoutMs, size_t times = 1) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (CountInLog(text) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  // Every sanitizer report of the runs, each headed by its file's name; "" when none.
  std::string SanitizerReports() const {
    std::string reports;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path(), error)) {
      const std::string file = entry.path().filename().string();
      if (file.rfind(kSanitizerReportName, 0) != 0) continue;
      reports += "== " + file + "\n" + ReadTestFile(entry.path().string()) + "\n";
    }
    return reports;
  }

  // The processes that run this folder's program, the first run's too. Copies started
  // detached (an installed service's -start, the restart after a crash) are no children
  // of the test; a test that failed half-way must not leave them running, holding ports,
  // after its folder is gone, so the destructor ends them all.
  std::vector<int> RunningCopies() const {
    std::vector<int> copies;
    const std::string program = folder.Join(name);
    for (int process : ProcessIds()) {
      std::error_code ignored;
      const std::filesystem::path exe =
          std::filesystem::read_symlink("/proc/" + std::to_string(process) + "/exe", ignored);
      if (!ignored && exe.string() == program) copies.push_back(process);
    }
    return copies;
  }

 private:

  static constexpr char kSanitizerReportName[] = "sanitizer-report";

  int Spawn(const std::vector<std::string>& options = {}) {
    std::vector<std::string> command(launcher);
    command.push_back(folder.Join(name));
    command.insert(command.end(), options.begin(), options.end());
    return SpawnCommand(command);
  }

  int SpawnCommand(const std::vector<std::string>& command) {
    const std::vector<std::string> arguments = EndingWithTestBinary(command);
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const std::vector<std::string> variables = ChildEnvironment();
    std::vector<const char*> envp;
    for (const std::string& variable : variables) envp.push_back(variable.c_str());
    envp.push_back(nullptr);
    const int output = open(folder.Join("console.txt").c_str(),
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ChildSpawnOptions spawnOptions;
    spawnOptions.workingFolder = "/";
    spawnOptions.outputDescriptor = output;
    spawnOptions.environment = envp.data();
    int error = 0;
    const int child = SpawnChild(argv.data(), spawnOptions, &error);
    if (output >= 0) close(output);
    return child;
  }

  // The test binary's environment with the test's variables in place of its own, and the
  // sanitizers' reports sent to files of the program folder (a later log_path wins).
  std::vector<std::string> ChildEnvironment() const {
    const auto nameOf = [](const std::string& variable) { return variable.substr(0, variable.find('=')); };
    std::vector<std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; entry++) {
      const std::string variable = *entry;
      bool replaced = false;
      for (const std::string& own : environment) replaced = replaced || nameOf(own) == nameOf(variable);
      if (!replaced) variables.push_back(variable);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    const std::string logPath = "log_path=" + folder.Join(kSanitizerReportName);
    for (const char* options : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      bool found = false;
      for (std::string& variable : variables) {
        if (nameOf(variable) != options) continue;
        variable += (variable.size() > std::string(options).size() + 1 ? ":" : "") + logPath;
        found = true;
      }
      if (!found) variables.push_back(std::string(options) + "=" + logPath);
    }
    return variables;
  }

  // A port nobody listens on right now, on any address (the SMTP server binds them all).
  static int FreeProgramPort() { return FreePortBelowEphemeralRange(nullptr, false); }

  ScopedTestFolder folder;
  std::string name;
  int adminPort = 0;
  int smtpPort = 0;
  int smtpTlsPort = 0;
  int indexPort = 0;
  int queryPort = 0;
  int webUIPort = 0;
  std::string logName;
  std::vector<std::string> launcher;
  bool copied = false;
  int pid = -1;
  std::vector<std::string> environment;
};

#endif  // SHARED_APPLICATION_TESTING_PROGRAM_UNDER_TEST_H
