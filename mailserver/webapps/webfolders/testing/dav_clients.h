// Test helpers: the WebDAV clients the tests run against a server: litmus, the WebDAV
// conformance suite, with the table of its tests that fail here by design, and cadaver.
//
// Interface:
//   kLitmusSuites        the litmus suites run, each with its known failures;
//   RunLitmusSuite(suite, url, folder, user, password) -> LitmusRun: litmus's output
//                        and each test's verdicts;
//   ExpectOnlyKnownLitmusFailures(url, folder, user, password)  every suite run: every
//                        failure must be a known one, and a known one that passes fails
//                        the test (take it out of the table);
//   RunCadaver(url, user, password, workFolder, commands) -> cadaver's output, its
//                        commands read from a file, logged in through a .netrc.
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_TESTING_DAV_CLIENTS_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_TESTING_DAV_CLIENTS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform/child_process.h"

struct LitmusSuite {
  const char* name;
  // The tests of the suite that fail here by design.
  std::set<std::string> knownFailures;
};

inline const LitmusSuite kLitmusSuites[] = {
    // A body that is not XML answers 400 (litmus wants 415).
    {"basic", {"mkcol_with_body"}},
    // COPY takes single files; no collection is replaced.
    {"copymove", {"copy_overwrite", "copy_coll", "copy_shallow", "move", "move_coll"}},
    // Dead properties are accepted but not kept, so every read-back after a set fails;
    // removals answer 403 (propdeletes, and propreplace, which removes before it sets); the
    // XML reader does not check namespace declarations.
    {"props", {"propget", "propdeletes", "propreplace", "propfind_invalid2"}},
    // Every lock is exclusive: a shared lock is granted as an exclusive one, and the
    // tests that build on it are skipped.
    {"locks", {"lock_shared", "double_sharedlock"}},
    {"http", {}},
};

struct LitmusRun {
  std::string output;
  std::map<std::string, std::vector<std::string>> results;  // test -> each run's verdict
  int testsRun = -1;  // litmus's count, which leaves out the skipped tests
  int lines = 0;
  int skipped = 0;
};

inline LitmusRun RunLitmusSuite(const std::string& suite, const std::string& url,
                                const std::string& folder, const std::string& user = "alice",
                                const std::string& password = "secret") {
  const std::string program = "/usr/libexec/litmus/" + suite;
  const char* argv[] = {program.c_str(), "--htdocs", "/usr/share/litmus/htdocs", url.c_str(),
                        user.c_str(), password.c_str(), nullptr};
  ChildSpawnOptions options;
  options.workingFolder = folder.c_str();
  LitmusRun run;
  ChildExit exit;
  int error = 0;
  RunChildCapturing(argv, options, 240000,
                    [&run](ChildStream, const char* bytes, size_t count) {
                      run.output.append(bytes, count);
                    },
                    &exit, &error);
  // Each test prints " 3. put_get......" and, after any warnings on lines of their own
  // (continued by "   ......"), its verdict; the name is printed again behind a CR.
  const std::regex named(R"(^\s*(\d+)\.\s*([A-Za-z0-9_]+)\.*\s*(.*)$)");
  const std::regex continued(R"(^\s*\.+\s*(.*)$)");
  const std::regex verdict(R"(^(pass|FAIL|SKIPPED)\b)");
  const std::regex summary(R"(summary for `[a-z]+': of (\d+) tests run)");
  std::map<int, std::string> verdicts;  // test number -> verdict
  std::map<int, std::string> names;
  int current = -1;
  std::string segment;
  std::istringstream stream(run.output);
  while (std::getline(stream, segment)) {
    std::istringstream pieces(segment);
    std::string piece;
    while (std::getline(pieces, piece, '\r')) {
      std::smatch match;
      std::string rest;
      if (std::regex_search(piece, match, summary)) {
        run.testsRun = std::stoi(match[1]);
        continue;
      }
      if (std::regex_match(piece, match, named)) {
        current = std::stoi(match[1]);
        names[current] = match[2];
        rest = match[3];
      } else if (std::regex_match(piece, match, continued)) {
        rest = match[1];
      } else {
        continue;
      }
      std::smatch found;
      if (current >= 0 && std::regex_search(rest, found, verdict) && verdicts.count(current) == 0) {
        verdicts[current] = found[1];
      }
    }
  }
  for (const auto& [number, result] : verdicts) {
    run.results[names[number]].push_back(result);
    ++run.lines;
    if (result == "SKIPPED") ++run.skipped;
  }
  return run;
}

// Every litmus suite against the URL: each failure is a known one, and no known one passes.
inline void ExpectOnlyKnownLitmusFailures(const std::string& url, const std::string& folder,
                                          const std::string& user = "alice",
                                          const std::string& password = "secret") {
  for (const LitmusSuite& suite : kLitmusSuites) {
    SCOPED_TRACE(suite.name);
    LitmusRun run = RunLitmusSuite(suite.name, url, folder, user, password);
    ASSERT_GT(run.testsRun, 0) << "litmus " << suite.name << " did not run:\n" << run.output;
    // Every test ran to its verdict (a hard failure ends a suite early).
    EXPECT_EQ(run.lines - run.skipped, run.testsRun) << run.output;
    for (const auto& [test, verdicts] : run.results) {
      const bool known = suite.knownFailures.count(test) > 0;
      int failures = 0;
      for (const std::string& verdict : verdicts) failures += verdict == "FAIL" ? 1 : 0;
      int passes = 0;
      for (const std::string& verdict : verdicts) passes += verdict == "pass" ? 1 : 0;
      if (!known) {
        EXPECT_EQ(failures, 0) << test << " fails:\n" << run.output;
      } else {
        // A test that runs several times (propget) is known to fail when some run fails;
        // skipped (after a failure it depends on) is no pass.
        EXPECT_LT(passes, static_cast<int>(verdicts.size()))
            << test << " passes now: take it out of the table";
      }
    }
    for (const std::string& test : suite.knownFailures) {
      EXPECT_TRUE(run.results.count(test) > 0) << test << " did not run";
    }
  }
}

// cadaver reading its commands from a file, logged in through a .netrc in its HOME.
inline std::string RunCadaver(const std::string& url, const std::string& user, const std::string& password,
                              const std::string& workFolder, const std::string& commands) {
  const std::string netrc = workFolder + ".netrc";
  {
    std::ofstream out(netrc);
    out << "machine 127.0.0.1\nlogin " << user << "\npassword " << password << "\n";
  }
  chmod(netrc.c_str(), 0600);
  const std::string script = workFolder + "commands";
  {
    std::ofstream out(script);
    out << commands;
  }
  const std::string home = "HOME=" + workFolder;
  const char* environment[] = {home.c_str(), "LANG=C.UTF-8", "PATH=/usr/bin:/bin", nullptr};
  const char* argv[] = {"cadaver", url.c_str(), nullptr};
  ChildSpawnOptions options;
  options.workingFolder = workFolder.c_str();
  options.environment = environment;
  const int input = open(script.c_str(), O_RDONLY);
  options.inputDescriptor = input;
  std::string output;
  ChildExit exit;
  int error = 0;
  RunChildCapturing(argv, options, 60000,
                    [&output](ChildStream, const char* bytes, size_t count) {
                      output.append(bytes, count);
                    },
                    &exit, &error);
  close(input);
  return output;
}

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_TESTING_DAV_CLIENTS_H
