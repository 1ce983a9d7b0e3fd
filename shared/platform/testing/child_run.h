// Test and benchmark helper: a program (an openssl or gnutls peer, a load tool) run on a
// thread of its own with both output streams captured.
//
// Interface: Start(argv, timeoutMs) runs it, ended at its time-out at the latest;
// Done() once it has ended; Output() what it wrote so far; WaitForOutput(text, ms)
// whether text showed up in time; Finish() waits for it, as the destructor does.
#ifndef SHARED_PLATFORM_TESTING_CHILD_RUN_H
#define SHARED_PLATFORM_TESTING_CHILD_RUN_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared/platform/child_process.h"

class ChildRun {
 public:
  ~ChildRun() { Finish(); }

  void Start(std::vector<std::string> arguments, int32_t timeoutMs) {
    argv = std::move(arguments);
    thread = std::thread([this, timeoutMs] {
      std::vector<const char*> pointers;
      for (const std::string& argument : argv) pointers.push_back(argument.c_str());
      pointers.push_back(nullptr);
      ChildExit exit;
      int error = 0;
      RunChildCapturing(pointers.data(), ChildSpawnOptions(), timeoutMs,
                        [this](ChildStream, const char* bytes, size_t count) {
                          std::lock_guard<std::mutex> scope(lock);
                          output.append(bytes, count);
                        },
                        &exit, &error);
      done = true;
    });
  }

  bool Done() const { return done; }
  std::string Output() {
    std::lock_guard<std::mutex> scope(lock);
    return output;
  }
  bool WaitForOutput(const std::string& text, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Finish() {
    if (thread.joinable()) thread.join();
  }

 private:
  std::vector<std::string> argv;
  std::thread thread;
  std::mutex lock;
  std::string output;
  std::atomic<bool> done{false};
};

#endif  // SHARED_PLATFORM_TESTING_CHILD_RUN_H
