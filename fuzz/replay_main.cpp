// The replay driver of the fuzz targets in the regular (g++) build: it feeds every file
// of the folders and files named on its command line to the target's
// LLVMFuzzerTestOneInput once, in name order, so that `make test` runs every seed and every
// saved crash input of a target without libFuzzer.
//
// Usage: <target> <folder or file>...   (a missing folder counts as empty)
// The target runs in a fresh temporary folder below the current one, removed at the end,
// so that what a target leaves behind (stores, key pairs) never meets the next run. A
// failed check aborts, as it does under libFuzzer, and the name of the input shows first.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> Inputs(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int index = 1; index < argc; ++index) {
    const std::filesystem::path named = std::filesystem::absolute(argv[index]);
    if (std::filesystem::is_directory(named)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(named)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (std::filesystem::is_regular_file(named)) {
      inputs.push_back(named);
    }
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::filesystem::path> inputs = Inputs(argc, argv);
  char pattern[] = "fuzz-replay-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path scratch = std::filesystem::absolute(pattern);
  std::filesystem::current_path(scratch);
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  for (const std::filesystem::path& input : inputs) {
    std::ifstream file(input, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", input.c_str(), bytes.size());
    std::fflush(stderr);
    // A copy of exactly the input's size, so that a read past its end is a read past an
    // allocation, as under libFuzzer.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    static const uint8_t kNothing = 0;
    LLVMFuzzerTestOneInput(data.empty() ? &kNothing : data.data(), data.size());
  }
  std::filesystem::current_path(scratch.parent_path());
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  std::printf("%zu inputs replayed\n", inputs.size());
  return 0;
}
