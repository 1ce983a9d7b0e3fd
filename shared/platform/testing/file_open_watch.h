// Test helper: tells whether anything opened or read a file in a folder while the watch
// was on, through the kernel's inotify, for tests that must show that code kept away
// from files it was refused (a stat or a symbolic-link lookup does not count).
//
// Interface: FileOpenWatch watch(folder); watch.IsValid(); ... code under test ...;
// watch.OpenedNames() -> the names of the entries opened or read since (the folder
// itself reported as ""), in order; empty when nothing was.
#ifndef SHARED_PLATFORM_TESTING_FILE_OPEN_WATCH_H
#define SHARED_PLATFORM_TESTING_FILE_OPEN_WATCH_H

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

class FileOpenWatch {
 public:
  explicit FileOpenWatch(const std::string& folder)
      : descriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (descriptor >= 0) {
      watch = inotify_add_watch(descriptor, folder.c_str(), IN_OPEN | IN_ACCESS);
    }
  }
  ~FileOpenWatch() {
    if (descriptor >= 0) close(descriptor);
  }
  FileOpenWatch(const FileOpenWatch&) = delete;
  FileOpenWatch& operator=(const FileOpenWatch&) = delete;

  bool IsValid() const { return descriptor >= 0 && watch >= 0; }

  std::vector<std::string> OpenedNames() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = read(descriptor, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t offset = 0; offset < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        names.emplace_back(event->len > 0 ? event->name : "");
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int descriptor;
  int watch = -1;
};

#endif  // SHARED_PLATFORM_TESTING_FILE_OPEN_WATCH_H
