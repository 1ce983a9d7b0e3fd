// The disk speed test logs one rate line per block size from 16 KB to 1 MB and leaves no
// scratch file behind; an operator's "test.dat" is never touched.
#include "archiveindex/tools/disk_speed_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_file.h"

namespace {

TEST(DiskSpeedTool, LogsEachBlockSizeAndCleansUp) {
  ScopedTestFolder folder;
  std::filesystem::create_directories(folder.Join("temp"));
  ASSERT_TRUE(WriteTestFile(folder.Join("temp/test.dat"), "the operator's"));
  {
    CLogFile log(folder.Join("measures").c_str(), true, false, false);
    EXPECT_EQ(MeasureDiskSpeeds(folder.Join("temp/").c_str(), 0.01, &log), 7);
  }
  const std::string text = ReadTestFile(folder.Join("measures.log"));
  for (long block = 16384; block < 2097151; block *= 2) {
    EXPECT_TRUE(std::regex_search(text, std::regex(std::to_string(block) + " block: [0-9]+ MBytes/sec"))) << text;
  }
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Join("temp"))) {
    (void)entry;
    files++;
  }
  EXPECT_EQ(files, 1);
  EXPECT_EQ(ReadTestFile(folder.Join("temp/test.dat")), "the operator's");
}

}  // namespace
