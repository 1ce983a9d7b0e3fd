// The embedded antivirus engine's scan of saved attachments, beside ClamAV's own
// scanners on the same files in the same run: clamdscan --stream against a clamd of the
// run's own, and clamscan. About 200 MB of attachments: ClamAV's test files (archives,
// nested archives, documents, executables) and the images, documents and compressed
// files of installed Debian packages, copied so that no two files are alike. Every side
// loads the same small signature set made here (no signature download), so the figures
// compare the work of opening and walking the files. Each pass first appends a line to
// every file, so no side answers from a cache of files it has seen.
//
// Figures: bytes_per_second (MB/s) and per_file (the time per file); "infected" must be
// equal on every side.
//
// Each benchmark runs in a process of its own (isolated_bench_main.h).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/isolated_bench_main.h"
#include "mailserver/app/antivirus/antivirus_engine.h"
#include "mailserver/app/antivirus/testing/clamav_peers.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/os/processes.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;
constexpr uintmax_t kCorpusBytes = 200ull * 1024 * 1024;
constexpr int32_t kPeerTimeoutMs = 30 * 60 * 1000;

struct Corpus {
  ScopedTestFolder folder;
  std::string signatures;  // folder of the signature file
  std::string files;       // folder of the attachments
  std::vector<std::string> paths;
  uintmax_t bytes = 0;
  int pass = 0;

  // One line more at the end of every file.
  void Touch();
};

// Bytes appended to the end of path.
uintmax_t AppendLine(const std::string& path, const std::string& line) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (descriptor < 0) return 0;
  const ssize_t written = write(descriptor, line.data(), line.size());
  close(descriptor);
  return written > 0 ? static_cast<uintmax_t>(written) : 0;
}

void Corpus::Touch() {
  const std::string line = "\n" + std::to_string(++pass) + "\n";
  for (const std::string& path : paths) bytes += AppendLine(path, line);
}

std::vector<fs::path> SourceFiles() {
  std::vector<fs::path> sources;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/usr/share/clamav-testfiles", error)) {
    if (entry.is_regular_file()) sources.push_back(entry.path());
  }
  const std::vector<std::string> kinds = {".pdf", ".png", ".jpg", ".gif", ".doc", ".ppt", ".gz"};
  for (auto it = fs::recursive_directory_iterator("/usr/share", fs::directory_options::skip_permission_denied, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error) || it->is_symlink(error) || it->file_size(error) < 8192) continue;
    if (std::find(kinds.begin(), kinds.end(), it->path().extension().string()) != kinds.end()) {
      sources.push_back(it->path());
    }
  }
  std::sort(sources.begin(), sources.end());
  return sources;
}

Corpus& GetCorpus() {
  static Corpus* corpus = [] {
    auto* made = new Corpus;
    made->signatures = made->folder.Join("signatures/");
    made->files = made->folder.Join("files/");
    fs::create_directories(made->signatures);
    fs::create_directories(made->files);
    const std::string clam = ReadTestFile("/usr/share/clamav-testfiles/clam.exe");
    WriteTestFile(made->signatures + "bench.hdb", HashSignatureLine(clam, "Test.ClamExe") + HashSignatureLine(kEicarTestText, "Test.Eicar"));
    const std::vector<fs::path> sources = SourceFiles();
    // Copies beyond the first of a source differ by their last line.
    for (int copy = 0; made->bytes < kCorpusBytes && !sources.empty(); copy++) {
      for (const fs::path& source : sources) {
        if (made->bytes >= kCorpusBytes) break;
        const std::string target = made->files + std::to_string(made->paths.size()) + "-" + source.filename().string();
        std::error_code error;
        if (!fs::copy_file(source, target, error)) continue;
        if (copy > 0) AppendLine(target, "\ncopy " + std::to_string(copy) + "\n");
        made->paths.push_back(target);
        made->bytes += fs::file_size(target, error);
      }
    }
    return made;
  }();
  return *corpus;
}

void Report(benchmark::State& state, const Corpus& corpus, int64_t infected) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(corpus.bytes));
  state.counters["per_file"] = benchmark::Counter(static_cast<double>(corpus.paths.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
  state.counters["infected"] = static_cast<double>(infected);
  state.counters["files"] = static_cast<double>(corpus.paths.size());
}

// The number of "FOUND" lines of a peer's output.
int64_t CountFound(const CStr& output) {
  int64_t found = 0;
  const std::string text = output.GetTextOrEmpty();
  for (size_t at = text.find(" FOUND\n"); at != std::string::npos; at = text.find(" FOUND\n", at + 1)) found++;
  return found;
}

void RunPeer(benchmark::State& state, const char* program, const std::vector<std::string>& options) {
  Corpus& corpus = GetCorpus();
  int64_t infected = 0;
  for (auto _ : state) {
    state.PauseTiming();
    corpus.Touch();
    CSZList arguments;
    for (const std::string& option : options) arguments.Add(option.c_str());
    arguments.Add(corpus.files.c_str());
    state.ResumeTiming();
    CStr output;
    int32_t exitCode = -1;
    if (RunProcessCaptureOutput(program, &arguments, &exitCode, false, &output, kPeerTimeoutMs) != 0 || exitCode > 1) {
      state.SkipWithError((std::string(program) + " failed: " + output.GetTextOrEmpty()).c_str());
      return;
    }
    infected = CountFound(output);
  }
  Report(state, corpus, infected);
}

void BM_EngineScan(benchmark::State& state) {
  Corpus& corpus = GetCorpus();
  CAntivirusEngine engine;
  ScopedTestFolder programFolder;
  engine.SetFolder(programFolder.Path().c_str());
  engine.SetUpdateThreadTiming(24 * 3600 * 1000, 24 * 3600 * 1000);
  fs::create_directories(programFolder.Join(kAntivirusInstalledFolder));
  fs::copy_file(corpus.signatures + "bench.hdb", programFolder.Join(std::string(kAntivirusInstalledFolder) + "bench.hdb"));
  if (engine.Initialise(nullptr) != 0) {
    state.SkipWithError("the engine does not start");
    return;
  }
  int64_t infected = 0;
  for (auto _ : state) {
    state.PauseTiming();
    corpus.Touch();
    infected = 0;
    state.ResumeTiming();
    for (const std::string& path : corpus.paths) {
      CStr object, threat;
      int32_t code = 0;
      engine.Scan(path.c_str(), object, code, threat);
      infected += code;
    }
  }
  Report(state, corpus, infected);
}
BENCHMARK(BM_EngineScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Clamdscan(benchmark::State& state) {
  ClamdServer clamd;
  if (!clamd.Start(GetCorpus().signatures)) {
    state.SkipWithError(("clamd does not start: " + clamd.Failure()).c_str());
    return;
  }
  RunPeer(state, kClamdscanProgram, {"--no-summary", "--infected", "--stream", "--config-file=" + clamd.ConfigFile()});
}
BENCHMARK(BM_Clamdscan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Clamscan(benchmark::State& state) {
  RunPeer(state, kClamscanProgram, {"--no-summary", "--infected", "-r", "-d", GetCorpus().signatures});
}
BENCHMARK(BM_Clamscan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

QZV_ISOLATED_BENCHMARK_MAIN();
