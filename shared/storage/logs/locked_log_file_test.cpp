// Tests of CLockedLogFile: whole lines from concurrent writers, and the kind prefix.
#include "shared/storage/logs/locked_log_file.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_folder.h"

namespace {

// Every writer logs the same fixed text, so a line torn or mixed by two threads fails the pattern,
// and a lost line shows in the count.
TEST(LockedLogFileTest, ConcurrentWritersLeaveOnlyWholeLines) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  SetLogFolder(folder.Path().c_str());
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  {
    CLockedLogFile log("shared", false, true);
    log.maxSizeKB = 100000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; t++) {
      writers.emplace_back([&log, t] {
        for (int i = 0; i < kLines; i++) {
          log.Printf(kLogKindMessage, 2, "writer %d line %d %s", t, i, "payload payload payload");
          if (i % 50 == 0) log.Flush(false);
        }
      });
    }
    // Joined before the log leaves its scope, because its destructor appends the end line and
    // closes the file without taking the lock.
    for (std::thread& writer : writers) writer.join();
  }
  std::istringstream lines(ReadTestFile(folder.Join("shared.log")));
  // std::getline removes the LF but leaves the CR, so the pattern ends in one.
  const std::regex form(
      "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d Message: writer \\d line \\d+ payload payload "
      "payload\r");
  int written = 0;
  std::string line;
  while (std::getline(lines, line)) {
    // The start and end lines carry no kind name and would fail the pattern.
    if (line.find(" Log started.") != std::string::npos ||
        line.find(" Log ended.") != std::string::npos) {
      continue;
    }
    EXPECT_TRUE(std::regex_match(line, form)) << line;
    written++;
  }
  EXPECT_EQ(written, kThreads * kLines);
  SetLogFolder(nullptr);
}

}  // namespace
