// The working folder of a fuzz target's process: made once per process below the current
// folder, because the workers of -fork (and every job they start) share the current
// folder; stores, databases and key pairs of one process stay apart from the others'.
// FuzzProcessFolder(prefix) answers its absolute path with a trailing '/'; a folder that
// cannot be made ends the process.
#ifndef FUZZ_FUZZ_FOLDER_H
#define FUZZ_FUZZ_FOLDER_H

#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

inline std::string FuzzProcessFolder(const char* prefix) {
  std::string pattern = std::string(prefix) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return std::filesystem::absolute(pattern).string() + "/";
}

#endif  // FUZZ_FUZZ_FOLDER_H
