// litmus, the WebDAV conformance suite, against the request layer on a real HTTP server
// with a Digest user: every failure must be one of the known deviations below, and none of
// them may pass (one that passes is taken out of the table).
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mailserver/webapps/webfolders/testing/dav_test_site.h"
#include "shared/platform/child_process.h"

namespace {

struct Suite {
  const char* name;
  // The tests of the suite that fail here by design.
  std::set<std::string> knownFailures;
};

const Suite kSuites[] = {
    // Missing parents are created; a body that is not XML answers 400 (litmus wants 415);
    // a PUT into a missing folder answers 403 (litmus wants 409).
    {"basic", {"mkcol_no_parent", "mkcol_with_body", "put_no_parent"}},
    // COPY takes single files and creates missing target folders; no collection is
    // replaced.
    {"copymove",
     {"copy_overwrite", "copy_nodestcoll", "copy_coll", "copy_shallow", "move", "move_coll"}},
    // Dead properties are accepted but not kept, so every read-back after a set fails;
    // removals answer 403 (propdeletes, and propreplace, which removes before it sets); the
    // XML reader does not check namespace declarations.
    {"props", {"propget", "propdeletes", "propreplace", "propfind_invalid2"}},
    // Locks are advisory, exclusive and per user (litmus's second session is the same
    // user), and "If:" is not evaluated. So notowner_modify's DELETE of the locked file
    // succeeds, and the "copy" of that file which follows finds nothing to copy.
    {"locks",
     {"notowner_modify", "notowner_lock", "copy", "lock_shared", "double_sharedlock",
      "cond_put_corrupt_token", "fail_cond_put_unlocked"}},
    {"http", {}},
};

struct SuiteRun {
  std::string output;
  std::map<std::string, std::vector<std::string>> results;  // test -> each run's verdict
  int testsRun = -1;  // litmus's count, which leaves out the skipped tests
  int lines = 0;
  int skipped = 0;
};

SuiteRun RunSuite(const std::string& suite, const std::string& url, const std::string& folder) {
  const std::string program = "/usr/libexec/litmus/" + suite;
  const char* argv[] = {program.c_str(), "--htdocs", "/usr/share/litmus/htdocs", url.c_str(),
                        "alice", "secret", nullptr};
  ChildSpawnOptions options;
  options.workingFolder = folder.c_str();
  SuiteRun run;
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

TEST(WebDAVLitmus, OnlyTheKnownDeviationsFail) {
  CDAVTestSite site;
  ASSERT_TRUE(site.Start("/dav"));
  for (const Suite& suite : kSuites) {
    SCOPED_TRACE(suite.name);
    SuiteRun run = RunSuite(suite.name, site.Url("/dav/litmus/"), site.Root().Path());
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

}  // namespace
