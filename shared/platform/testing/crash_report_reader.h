// Test helper: reads the crash reports of crash_handler.h back, and names the functions
// of their call stacks with eu-addr2line (elfutils), the way a developer reads a report.
//
// Interface:
//   FindCrashReports(folder, prefix)  the files in folder whose names start with prefix
//       and end with ".log", sorted;
//   ReadCrashCallStack(report)  the "Call Stack:" entries: address, module, offset and
//       the function the report itself names (mangled; empty when it names none);
//   FunctionOfEntry(entry, isReturnAddress)  the function eu-addr2line names for the
//       entry (demangled, empty when it cannot), asked one byte before a return address
//       so that a call at the very end of a function is not taken for the next one.
#ifndef SHARED_PLATFORM_TESTING_CRASH_REPORT_READER_H
#define SHARED_PLATFORM_TESTING_CRASH_REPORT_READER_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"

struct CrashStackEntry {
  uint64_t address = 0;
  std::string module;  // empty when the report names none
  uint64_t offset = 0;
  std::string function;  // the report's own name, without its "+0x<distance>"
};

inline std::vector<std::string> FindCrashReports(const std::string& folder,
                                                 const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log") {
      found.push_back(entry.path().string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

inline std::vector<CrashStackEntry> ReadCrashCallStack(const std::string& report) {
  std::vector<CrashStackEntry> entries;
  std::istringstream lines(report);
  std::string line;
  bool inStack = false;
  while (std::getline(lines, line)) {
    if (line == "Call Stack:") {
      inStack = true;
      continue;
    }
    if (!inStack) continue;
    // Entries are "<16 hex digits>" optionally followed by "  <module>+0x<offset>" and
    // "  <function>+0x<distance>".
    if (line.size() < 16 || line.find(':') != std::string::npos) break;
    CrashStackEntry entry;
    entry.address = std::stoull(line.substr(0, 16), nullptr, 16);
    const size_t plus = line.find("+0x", 18);
    if (line.size() > 18 && plus != std::string::npos) {
      entry.module = line.substr(18, plus - 18);
      size_t end = 0;
      entry.offset = std::stoull(line.substr(plus + 3), &end, 16);
      const size_t function = plus + 3 + end + 2;
      const size_t distance = line.rfind("+0x");
      if (function < line.size() && distance > function) {
        entry.function = line.substr(function, distance - function);
      }
    }
    entries.push_back(entry);
  }
  return entries;
}

inline std::string FunctionOfEntry(const CrashStackEntry& entry, bool isReturnAddress) {
  if (entry.module.empty()) return std::string();
  char offset[32];
  std::snprintf(offset, sizeof offset, "0x%llx",
                static_cast<unsigned long long>(entry.offset - (isReturnAddress ? 1 : 0)));
  std::string output =
      RunCommand("eu-addr2line -f -C -e '" + entry.module + "' " + offset + " 2>&1");
  // The first line names the function (with its parameters once demangled).
  const size_t end = output.find('\n');
  return end == std::string::npos ? output : output.substr(0, end);
}

#endif  // SHARED_PLATFORM_TESTING_CRASH_REPORT_READER_H
