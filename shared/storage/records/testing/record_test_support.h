// Test helpers for the record engine: the seed of the randomised model tests, a child
// process that runs some of a test's work and reports through its exit status, and the
// Python `struct` view of a file written by the engine.
//
// Interface: ModelSeeds() (the fixed seed, then QZV_RECORDS_SEED when set);
// RunInChildProcess(function) (true when the child returned true); PythonStructDump(path,
// queries) (what struct.unpack_from gives for each query, blank-separated).
#ifndef SHARED_STORAGE_RECORDS_TESTING_RECORD_TEST_SUPPORT_H
#define SHARED_STORAGE_RECORDS_TESTING_RECORD_TEST_SUPPORT_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"

inline std::vector<uint32_t> ModelSeeds() {
  std::vector<uint32_t> seeds{20261213};
  const char* extra = std::getenv("QZV_RECORDS_SEED");
  if (extra != nullptr && *extra != 0) seeds.push_back(static_cast<uint32_t>(std::strtoul(extra, nullptr, 10)));
  return seeds;
}

// Runs work in a forked child, so that what it wrote is read back by another process.
inline bool RunInChildProcess(const std::function<bool()>& work) {
  pid_t child = fork();
  if (child == 0) _exit(work() ? 0 : 1);
  if (child < 0) return false;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// struct.unpack_from(format, file bytes, offset) for each (format, offset) query, in
// one Python process; each answer is the values printed blank-separated.
struct StructQuery {
  std::string format;
  long offset;
};
inline std::vector<std::string> PythonStructDump(const std::string& path,
                                                 const std::vector<StructQuery>& queries) {
  std::string script =
      "import struct,sys; d=open(sys.argv[1],'rb').read(); a=sys.argv[2:]\n"
      "for i in range(0, len(a), 2):\n"
      "  print(' '.join(str(v) for v in struct.unpack_from(a[i], d, int(a[i+1]))))";
  std::string command = "python3 -c \"" + script + "\" '" + path + "'";
  for (const StructQuery& query : queries) {
    command += " '" + query.format + "' " + std::to_string(query.offset);
  }
  std::vector<std::string> answers;
  std::string output = RunCommand(command + " 2>&1");
  size_t start = 0;
  for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    answers.push_back(output.substr(start, end - start));
  }
  return answers;
}

#endif  // SHARED_STORAGE_RECORDS_TESTING_RECORD_TEST_SUPPORT_H
