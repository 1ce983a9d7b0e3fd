// Test helper: makes a folder the process's current folder for a scope, for code that
// works with paths relative to the program's working folder. Tests of one binary run one after the other, so nothing else relies on the
// current folder meanwhile.
#ifndef SHARED_PLATFORM_TESTING_SCOPED_CURRENT_FOLDER_H
#define SHARED_PLATFORM_TESTING_SCOPED_CURRENT_FOLDER_H

#include <unistd.h>

#include <string>

class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& folder) {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) != nullptr) previous = buffer;
    changed = !previous.empty() && chdir(folder.c_str()) == 0;
  }
  ~ScopedCurrentFolder() {
    if (changed && chdir(previous.c_str()) != 0) previous.clear();
  }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

  bool IsChanged() const { return changed; }

 private:
  std::string previous;
  bool changed = false;
};

#endif  // SHARED_PLATFORM_TESTING_SCOPED_CURRENT_FOLDER_H
