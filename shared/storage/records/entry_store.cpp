// The geometry rules and file names shared by every entry store instance.
#include "shared/storage/records/entry_store.h"

#include <cstdio>

uint32_t EntryStoreBlockSize(uint32_t requestedBlockSize) {
  return std::max<uint32_t>(4, requestedBlockSize / 4 * 2);
}

uint32_t EntryStoreBlocksPerFile(uint64_t capacity, uint32_t blockSize) {
  // Files of step div 4 bytes, the step growing by 128 MiB while more than 1024 files
  // would be needed, up to 6 steps (192 MiB files).
  constexpr uint64_t kStep = 0x8000000;
  constexpr uint64_t kLastStep = 0x28A00000;
  const uint64_t unit = 4 * uint64_t{blockSize};
  uint64_t files = 1;
  for (uint64_t step = kStep;; step += kStep) {
    const uint64_t perFile = step / unit;
    files = perFile != 0 ? capacity / perFile : 0;
    if (files == 0) {
      files = 1;
      break;
    }
    if (!(files > 1024 && step < kLastStep)) break;
  }
  // A capacity of 0 leaves the store without room; one block per file keeps the
  // arithmetic defined.
  return static_cast<uint32_t>(std::max<uint64_t>(capacity / files, 1));
}

std::string EntryStoreHeaderPath(const std::string& folder, const std::string& name) {
  return folder + "/" + name + "data.bih";
}

std::string EntryStoreDataFilePath(const std::string& folder, const std::string& name, uint32_t number) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "entrydata%04x.bid", number);
  return folder + "/" + name + suffix;
}
