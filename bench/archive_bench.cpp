// ZIP archives of a 200 MB tree of mixed files (mail-like text, incompressible data,
// many small files, in nested folders), MB/s of tree content: CZipArchive creating
// (AddFile, deflate at the default level) and extracting (ExtractAll) side by side with
// `minizip`/`miniunzip` (the same library's own programs) and `zip`/`unzip`, in the same
// run and on the same archive. The peers run as processes of their own; ours runs in the
// benchmark's process. The figure to watch: ours against miniunzip (goal: within 10%).
//
// Run: archive_bench ; ARCHIVE_BENCH_MB (default 200) sets the tree's size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/base/archive/zip_archive.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
  ScopedTestFolder folder;
  std::string root;               // the tree, ending with '/'
  std::vector<std::string> files;  // relative paths
  int64_t bytes = 0;
  std::string ourArchive;         // made once by us, extracted by every side
};

std::string MailLikeText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"invoice", "meeting", "the",    "attachment", "please",
                                       "regards", "report",  "Monday", "quarterly",  "and",
                                       "figures", "of",      "review", "draft",      "to"};
  std::string text;
  text.reserve(size);
  uint32_t state = seed * 2654435761u + 1;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += kWords[(state >> 16) % 15];
    text += (state >> 8) % 11 == 0 ? "\r\n" : " ";
  }
  text.resize(size);
  return text;
}

std::string NoiseBytes(size_t size, uint32_t seed) {
  std::string bytes(size, 0);
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    bytes[i] = static_cast<char>(state & 0xFF);
  }
  return bytes;
}

Tree& TestTree() {
  static Tree* tree = [] {
    auto* made = new Tree();
    made->root = made->folder.Join("tree/");
    const char* configured = std::getenv("ARCHIVE_BENCH_MB");
    const int64_t target = (configured != nullptr ? std::atoll(configured) : 200) << 20;
    uint32_t seed = 1;
    while (made->bytes < target) {
      // Per round: a large text, a large noise file, a medium of each, twenty small texts.
      const std::string folder = "folder" + std::to_string(seed % 7) + "/sub" +
                                 std::to_string(seed % 3) + "/";
      fs::create_directories(made->root + folder);
      auto add = [&](const std::string& name, const std::string& content) {
        WriteTestFile(made->root + folder + name, content);
        made->files.push_back(folder + name);
        made->bytes += static_cast<int64_t>(content.size());
      };
      add("mail" + std::to_string(seed) + ".txt", MailLikeText(3 << 20, seed));
      add("scan" + std::to_string(seed) + ".jpg", NoiseBytes(3 << 20, seed));
      add("notes" + std::to_string(seed) + ".txt", MailLikeText(300 << 10, seed + 7));
      add("photo" + std::to_string(seed) + ".png", NoiseBytes(200 << 10, seed + 7));
      for (int i = 0; i < 20; ++i) {
        add("small" + std::to_string(seed) + "_" + std::to_string(i) + ".eml",
            MailLikeText(2000 + 97 * i, seed * 31 + i));
      }
      ++seed;
    }
    made->ourArchive = made->folder.Join("ours.zip");
    CZipArchive archive;
    archive.Open(made->ourArchive.c_str(), kZipOpenCreate);
    for (const std::string& file : made->files) {
      archive.AddFile(file.c_str(), (made->root + file).c_str(), nullptr, false);
    }
    archive.Close();
    return made;
  }();
  return *tree;
}

bool RunPeer(std::vector<std::string> arguments, const char* workingFolder) {
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  ChildSpawnOptions options;
  options.workingFolder = workingFolder;
  ChildExit exit;
  int error = 0;
  RunChildCapturing(argv.data(), options, 600000, [](ChildStream, const char*, size_t) {}, &exit,
                    &error);
  return exit.exited && exit.code == 0;
}

void Finish(benchmark::State& state, const Tree& tree) {
  state.SetBytesProcessed(state.iterations() * tree.bytes);
}

// --- Creating -------------------------------------------------------------------------

void CreateOurs(benchmark::State& state) {
  Tree& tree = TestTree();
  const std::string output = tree.folder.Join("create-ours.zip");
  for (auto _ : state) {
    fs::remove(output);
    CZipArchive archive;
    archive.Open(output.c_str(), kZipOpenCreate);
    for (const std::string& file : tree.files) {
      if (archive.AddFile(file.c_str(), (tree.root + file).c_str(), nullptr, false) != 0) {
        state.SkipWithError("AddFile failed");
        break;
      }
    }
    archive.Close();
  }
  Finish(state, tree);
}

void CreatePeer(benchmark::State& state, const std::vector<std::string>& command) {
  Tree& tree = TestTree();
  const std::string output = tree.folder.Join("create-peer.zip");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(output);
    std::vector<std::string> arguments = command;
    arguments.push_back(output);
    for (const std::string& file : tree.files) arguments.push_back(file);
    state.ResumeTiming();
    if (!RunPeer(arguments, tree.root.c_str())) {
      state.SkipWithError("the peer failed");
      break;
    }
  }
  Finish(state, tree);
}

void CreateMinizip(benchmark::State& state) { CreatePeer(state, {"minizip", "-o"}); }
void CreateZip(benchmark::State& state) { CreatePeer(state, {"zip", "-q"}); }

// --- Extracting -----------------------------------------------------------------------

void ExtractOurs(benchmark::State& state) {
  Tree& tree = TestTree();
  const std::string output = tree.folder.Join("extract-ours");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(output);
    fs::create_directories(output);
    state.ResumeTiming();
    CZipArchive archive;
    archive.Open(tree.ourArchive.c_str(), kZipOpenRead);
    const int32_t result = archive.ExtractAll(output.c_str());
    archive.Close();
    if (result != 0) {
      state.SkipWithError("ExtractAll failed");
      break;
    }
  }
  Finish(state, tree);
}

void ExtractPeer(benchmark::State& state, const std::vector<std::string>& command,
                 const char* folderOption) {
  Tree& tree = TestTree();
  const std::string output = tree.folder.Join("extract-peer");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(output);
    fs::create_directories(output);  // miniunzip extracts only into a folder that exists
    std::vector<std::string> arguments = command;
    arguments.push_back(tree.ourArchive);
    arguments.push_back(folderOption);
    arguments.push_back(output);
    state.ResumeTiming();
    if (!RunPeer(arguments, nullptr)) {
      state.SkipWithError("the peer failed");
      break;
    }
  }
  Finish(state, tree);
}

void ExtractMiniunzip(benchmark::State& state) { ExtractPeer(state, {"miniunzip", "-o"}, "-d"); }
void ExtractUnzip(benchmark::State& state) { ExtractPeer(state, {"unzip", "-q", "-o"}, "-d"); }

}  // namespace

// Alternated: each peer right beside ours, so that a change in the machine's load hits
// both of a pair.
BENCHMARK(CreateOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(CreateMinizip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(CreateZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(ExtractOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ExtractMiniunzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ExtractUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ExtractOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ExtractMiniunzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
