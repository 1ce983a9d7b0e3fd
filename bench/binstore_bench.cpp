// The binary store: ComputeFileCRC over a 100 MB file in MB/s beside `cksum` and
// `sha256sum` of the same file, and files added per second (CBinStore::AddFileCopy of
// 2,000 distinct 20 KB files into a fresh store, ".meta" files and state included)
// beside `cp` of the same files, in the same run. The peers run as processes of their
// own; ours runs in the benchmark's process.
//
// Run: binstore_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/platform/child_process.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/binstore/bin_store.h"
#include "shared/storage/binstore/bin_store_crc.h"

namespace {

namespace fs = std::filesystem;

// Both pairs of benchmarks work on one set of files, which TestInputs builds on its first call,
// before a timed loop starts. The checksum pair reads the one big file again on every pass. The
// adding pair deletes its destination with the clock paused, so a pass starts from nothing.
// RunPeer starts cksum, sha256sum and cp and waits for them, so the peers' figures include process
// start, which ours do not.
constexpr size_t kBigFileSize = 100u << 20;
constexpr int kSmallFiles = 2000;
constexpr size_t kSmallFileSize = 20u << 10;

struct Inputs {
  ScopedTestFolder folder;
  std::string bigFile;
  std::string sources;  // folder of the small files, ending with '/'
  std::vector<std::string> names;
};

// The static pointer is set once by the lambda, so later callers get the same files and the same
// list of names.
Inputs& TestInputs() {
  static Inputs* inputs = [] {
    auto* made = new Inputs();
    made->bigFile = made->folder.Join("big.bin");
    WriteTestFile(made->bigFile, TestPatternBytes(kBigFileSize));
    made->sources = made->folder.Join("sources/");
    fs::create_directories(made->sources);
    // Distinct attachments of one size and type, differing all through (as real files
    // do), so that their checksums differ.
    uint64_t state = 88172645463325252ull;
    for (int i = 0; i < kSmallFiles; ++i) {
      std::string content(kSmallFileSize, 0);
      for (char& c : content) {
        // A xorshift generator: its state runs on from one file to the next, which is what makes
        // the contents differ, and the fixed seed gives the same bytes on every run. The seed must
        // not be zero, since zero would stay zero for ever.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state >> 24);
      }
      const std::string name = "attachment" + std::to_string(i) + ".pdf";
      WriteTestFile(made->sources + name, content);
      made->names.push_back(name);
    }
    return made;
  }();
  return *inputs;
}

// Runs one program, drops its output and returns true only if it exited by itself with code 0. The
// argv pointers borrow the strings in arguments, and the list has to end with a null pointer.
bool RunPeer(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  ChildExit exit;
  int error = 0;
  RunChildCapturing(argv.data(), ChildSpawnOptions(), 600000,
                    [](ChildStream, const char*, size_t) {}, &exit, &error);
  return exit.exited && exit.code == 0;
}

void ChecksumOurs(benchmark::State& state) {
  Inputs& inputs = TestInputs();
  for (auto _ : state) {
    int32_t crc = 0;
    if (ComputeFileCRC(inputs.bigFile.c_str(), &crc) != 0) {
      state.SkipWithError("ComputeFileCRC failed");
      break;
    }
    benchmark::DoNotOptimize(crc);
  }
  // Five passes over 104,857,600 bytes report 524,288,000 bytes, which the library divides by the
  // elapsed time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigFileSize));
}

void ChecksumPeer(benchmark::State& state, const char* program) {
  Inputs& inputs = TestInputs();
  for (auto _ : state) {
    if (!RunPeer({program, inputs.bigFile})) {
      state.SkipWithError("the peer failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigFileSize));
}

void ChecksumCksum(benchmark::State& state) { ChecksumPeer(state, "cksum"); }
void ChecksumSha256sum(benchmark::State& state) { ChecksumPeer(state, "sha256sum"); }

void AddOurs(benchmark::State& state) {
  Inputs& inputs = TestInputs();
  const std::string data = inputs.folder.Join("store");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(data);
    state.ResumeTiming();
    // The store lives inside the loop body, so its construction, Init and destruction are timed
    // along with the adding.
    CBinStore store;
    store.Init(data.c_str(), inputs.folder.Join("temp").c_str());
    int32_t result = 0;
    for (const std::string& name : inputs.names) {
      CStr key;
      result = store.AddFileCopy(name.c_str(), (inputs.sources + name).c_str(), "application/pdf",
                                 "", &key, nullptr, nullptr, false);
      // Leaves only the loop over names; the check after it turns the kept result into a benchmark
      // error.
      if (result != 0) break;
    }
    if (result != 0) {
      state.SkipWithError(("AddFileCopy failed: " + std::to_string(result)).c_str());
      break;
    }
  }
  // kIsRate divides by the measured time: two passes of 2,000 files give 4,000 over the seconds
  // taken.
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kSmallFiles),
                         benchmark::Counter::kIsRate);
}

void AddCp(benchmark::State& state) {
  Inputs& inputs = TestInputs();
  const std::string target = inputs.folder.Join("copied");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
    // The trailing "/." makes cp copy the contents of the folder into target; without it the files
    // would land in a "sources" folder below target.
    if (!RunPeer({"cp", "-r", inputs.sources + ".", target})) {
      state.SkipWithError("cp failed");
      break;
    }
  }
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kSmallFiles),
                         benchmark::Counter::kIsRate);
}

}  // namespace

// Real time is needed because the peers' work is done in child processes, whose CPU time is not
// counted as this process's own.
BENCHMARK(ChecksumOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(ChecksumCksum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(ChecksumSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(AddOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(AddCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
