// The binary store survives being killed: a child process adds files in a loop (new
// contents, shared ones, compressed ones) and is ended with SIGKILL twenty times at
// whatever point it has reached; afterwards every ".meta" file parses and every key the
// child reported resolves to exactly the bytes it added.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/archive/zip_archive.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/binstore/bin_store.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Contents() {
  std::vector<std::string> contents;
  for (int i = 0; i < 10; ++i) contents.push_back(TestPatternBytes(500 + i * 7000) + char('a' + i));
  return contents;
}

// The child: adds files until it is killed; after each add a line "<content> <key>".
[[noreturn]] void AddForever(const std::string& root, int round) {
  const std::vector<std::string> contents = Contents();
  CBinStore store;
  store.Init((root + "data").c_str(), (root + "temp").c_str());
  const int log = open((root + "keys.log").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  for (int i = 0;; ++i) {
    const int which = (round * 7 + i) % static_cast<int>(contents.size());
    const std::string source = root + "sources/" + std::to_string(round) + "_" + std::to_string(i);
    WriteTestFile(source, contents[which]);
    CStr key;
    const int32_t result = store.AddFile(("item" + std::to_string(i) + ".bin").c_str(),
                                         source.c_str(), "", "<n/>", &key, nullptr, nullptr,
                                         i % 3 == 0, nullptr);
    if (result == 0 || result == 1) {
      const std::string line = std::to_string(which) + " " + key.GetTextOrEmpty() + "\n";
      if (write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(2);
    }
  }
}

size_t CountLines(const std::string& path) {
  std::ifstream in(path);
  return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>(), '\n'));
}

TEST(BinStoreKill, EveryMetaParsesAndEveryKeyResolvesAfterTwentyKills) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const std::string root = folder.Path();
  fs::create_directories(root + "sources");
  const std::string log = root + "keys.log";
  for (int round = 0; round < 20; ++round) {
    const size_t before = CountLines(log);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) AddForever(root, round);
    // Kill it once it has added a few more, at a point of its own choosing; the pause
    // varies so that the kill falls at different steps of an add.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (CountLines(log) < before + 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(round * 397 % 5000));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
  }

  // Every ".meta" file parses.
  int metaFiles = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root + "data")) {
    if (entry.path().extension() != ".meta") continue;
    ++metaFiles;
    CBinStoreFile file;
    int32_t count = -1;
    EXPECT_EQ(file.LoadMeta(entry.path().c_str(), count, nullptr), 0) << entry.path();
  }
  EXPECT_GT(metaFiles, 0);

  // Every reported key gives its bytes.
  const std::vector<std::string> contents = Contents();
  CBinStore store;
  ASSERT_EQ(store.Init((root + "data").c_str(), (root + "temp").c_str()), 0);
  std::ifstream lines(log);
  int which = 0;
  std::string key;
  int keys = 0;
  while (lines >> which >> key) {
    ++keys;
    CStr ctype;
    CXStr dataPath;
    ASSERT_EQ(store.GetItemPath(key.c_str(), nullptr, &ctype, &dataPath), 0) << key;
    std::string bytes;
    if (strcmp(ctype.GetTextOrEmpty(), kBinStoreZippedContentType) == 0) {
      CZipArchive archive;
      CStr entry;
      ASSERT_EQ(archive.Open(dataPath.GetTextOrEmpty(), kZipOpenRead), 0);
      ASSERT_EQ(archive.ReadFirstEntry(&entry, nullptr), 0);
      bytes.assign(entry.GetTextOrEmpty(), static_cast<size_t>(entry.GetLength()));
    } else {
      bytes = ReadTestFile(dataPath.GetTextOrEmpty());
    }
    EXPECT_EQ(bytes, contents[static_cast<size_t>(which)]) << key;
  }
  EXPECT_GE(keys, 60);
}

}  // namespace
