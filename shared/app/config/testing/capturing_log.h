// Test helper: a log that keeps the lines written to it in memory instead of a file, for
// tests of what code reports.
//
// Interface: CCapturingLog log; log.lines (every line passed to Write, in order);
// log.Joined() (all lines, each followed by "\n"); CCapturingFormatLog keeps the lines
// written through Printf as well, formatted. Write and Joined may run on different
// threads (a server's thread logs while the test reads); reading `lines` directly is for
// tests whose writer has stopped.
#ifndef SHARED_APP_CONFIG_TESTING_CAPTURING_LOG_H
#define SHARED_APP_CONFIG_TESTING_CAPTURING_LOG_H

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/storage/logs/log_file.h"

class CCapturingLog : public CLogFile {
 public:
  CCapturingLog() : CLogFile("capture", false, false, false) {}
  void Write(int32_t kind, int32_t level, const char* text) override {
    (void)kind;
    (void)level;
    std::lock_guard<std::mutex> held(linesLock);
    lines.emplace_back(text != nullptr ? text : "");
  }
  std::string Joined() const {
    std::lock_guard<std::mutex> held(linesLock);
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
  }

  std::vector<std::string> lines;

 private:
  mutable std::mutex linesLock;
};

class CCapturingFormatLog : public CCapturingLog {
 public:
  void PrintfV(int32_t kind, int32_t level, const char* format, va_list arguments) override {
    CStr line;
    line.FormatV(format != nullptr ? format : "", arguments);
    Write(kind, level, line.GetTextOrEmpty());
  }
};

#endif  // SHARED_APP_CONFIG_TESTING_CAPTURING_LOG_H
