// Bench helper: the bytes that the regular files below a folder hold (an index's size on
// disk); 0 for a folder that is not there.
#ifndef BENCH_FOLDER_BYTES_H
#define BENCH_FOLDER_BYTES_H

#include <cstdint>
#include <filesystem>
#include <string>

inline int64_t FolderBytes(const std::string& folder) {
  int64_t bytes = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file()) bytes += static_cast<int64_t>(entry.file_size());
  }
  return bytes;
}

#endif  // BENCH_FOLDER_BYTES_H
