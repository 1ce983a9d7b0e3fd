// Test helper for the SQL layer: a fresh folder with a "logs/" folder made the process's
// log folder, a database path in it, the sqlite3 shell's view of a file, and the lines of
// a log file.
//
// Interface: SqlTestFolder (DatabasePath(), LogPath(name), EnableDebugLog(), LogLines(name));
// RunSqliteShell(path, sql); OpenFileCount(path).
#ifndef SHARED_STORAGE_SQL_TESTING_SQL_TEST_FOLDER_H
#define SHARED_STORAGE_SQL_TESTING_SQL_TEST_FOLDER_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_folder.h"

class SqlTestFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    std::filesystem::create_directories(folder.Join("logs"));
    SetLogFolder(folder.Join("logs/").c_str());
  }
  void TearDown() override { SetLogFolder(nullptr); }

  std::string DatabasePath() const { return folder.Join("test.db"); }
  std::string LogPath(const std::string& name) const { return folder.Join("logs/" + name + ".log"); }
  // Creates logs/db.log, which switches SQL tracing on for the next first connection.
  void EnableDebugLog() const { WriteTestFile(LogPath("db"), ""); }
  // The lines of a log, CR LF removed.
  std::vector<std::string> LogLines(const std::string& name) const {
    std::vector<std::string> lines;
    std::istringstream stream(ReadTestFile(LogPath(name)));
    std::string line;
    while (std::getline(stream, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  ScopedTestFolder folder;
};

// The sqlite3 shell's output for one command on a database file.
inline std::string RunSqliteShell(const std::string& path, const std::string& command) {
  return RunCommand("sqlite3 '" + path + "' '" + command + "' 2>&1");
}

// How many descriptors of this process are open on the file.
inline int OpenFileCount(const std::string& path) {
  int count = 0;
  std::error_code ignored;
  const auto target = std::filesystem::canonical(path, ignored);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == target) count++;
  }
  return count;
}

#endif  // SHARED_STORAGE_SQL_TESTING_SQL_TEST_FOLDER_H
