// The timing self-tests, scaled down: they leave a log and no scratch folder behind.
#include "shared/storage/records/record_self_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

int CountLines(const std::string& text, const std::string& start) {
  int count = 0;
  for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) count++;
  return count;
}

TEST(RecordSelfTest, IndexAndLinkTableRunsLogAndCleanUp) {
  ScopedTestFolder folder;
  ScopedCurrentFolder inside(folder.Path());
  IndexSpeedTest(3 * kIndexSpeedTestBatch);
  std::string log = ReadTestFile(folder.Join(kRecordTestLog));
  EXPECT_EQ(CountLines(log, "At "), 3) << log;
  EXPECT_NE(log.find("At 500000 250000 inserts: "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder.Join("testindex")));

  // The self-test function, not the link table tests' fixture of the same name.
  ::LinkTableTest(folder.Path().c_str(), 2);
  log = ReadTestFile(folder.Join(kRecordTestLog));
  EXPECT_EQ(log.rfind("Starting...\nSmall cache\nFunctionality\n", 0), 0u) << log;
  EXPECT_EQ(CountLines(log, " inserts: "), 2);
  EXPECT_EQ(CountLines(log, " docs: "), 2);
  EXPECT_FALSE(std::filesystem::exists(folder.Join("testlinktable")));
}

}  // namespace
