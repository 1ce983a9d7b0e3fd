// Test helper: a fresh folder per test (mkdtemp under $TMPDIR, else /tmp), removed with
// everything in it when the scope ends; small helpers to write, read and wait for test
// files, to count a folder's entries and to list a tree the way `find` sees it.
//
// Interface: ScopedTestFolder folder; folder.Path() ends with '/'; folder.Join("a/b");
// WriteTestFile(path, bytes); ReadTestFile(path); WaitForTestFile(path) (its content
// once it ends with a complete line); CountTestFolderEntries(folder);
// TestPatternBytes(count) (every byte value, no short period); RunCommand(command) (its
// standard output).
#ifndef SHARED_PLATFORM_TESTING_SCOPED_TEST_FOLDER_H
#define SHARED_PLATFORM_TESTING_SCOPED_TEST_FOLDER_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

class ScopedTestFolder {
 public:
  ScopedTestFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") +
                          "/qzv-files-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path = pattern + "/";
  }
  ~ScopedTestFolder() {
    if (path.empty()) return;
    std::error_code ignored;
    // Give write permission back everywhere, so that read-only leftovers go too.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(path, ignored);
  }
  ScopedTestFolder(const ScopedTestFolder&) = delete;
  ScopedTestFolder& operator=(const ScopedTestFolder&) = delete;

  bool IsValid() const { return !path.empty(); }
  const std::string& Path() const { return path; }
  std::string Join(const std::string& relative) const { return path + relative; }

 private:
  std::string path;
};

inline bool WriteTestFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// "" when the file cannot be read to its end: a file of /proc whose process ends between
// the open and the read fails the read itself (the stream's buffer throws then).
inline std::string ReadTestFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return std::string();
  }
}

// Waits up to five seconds for a file (written by another process) to appear and hold a
// complete last line; its content, or empty when it did not.
inline std::string WaitForTestFile(const std::string& path) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    std::string text = ReadTestFile(path);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::string();
}

// The entries of a folder, "." and ".." not counted.
inline int CountTestFolderEntries(const std::string& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

inline std::string TestPatternBytes(size_t count) {
  std::string bytes(count, 0);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return bytes;
}

inline std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char block[4096];
  size_t got;
  while ((got = fread(block, 1, sizeof block, pipe)) > 0) output.append(block, got);
  pclose(pipe);
  return output;
}

#endif  // SHARED_PLATFORM_TESTING_SCOPED_TEST_FOLDER_H
