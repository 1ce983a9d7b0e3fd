// The XML document index of kovra on the SpamAssassin public corpus
// (bench/spam_assassin_corpus.h), in one run: the 6,046 messages as XML records (subject,
// from and to decoded, the body text from text/plain parts and tag-stripped text/html
// parts, as four elements; files of 200 records) dropped into the hot folder of the
// running kovra (indexer:nicejob 0) until every file is committed, beside Xapian (English
// stemmer) and SQLite FTS5 ("porter unicode61") indexing the same four fields in Python:
// records/s, MB/h of source and index bytes per source byte. The goal: at least Xapian's
// rate.
//
// Peers come from Debian (python3-xapian); the peer script is bench/email_index_peers.py.
// A missing corpus or peer, or a file kovra does not take, ends the run with status 1.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archiveindex/archive_store_app.h"
#include "bench/folder_bytes.h"
#include "bench/spam_assassin_corpus.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kPython[] = "/usr/bin/python3";
constexpr int kIngestTimeoutSeconds = 1800;

struct Figures {
  double seconds = -1;
  int64_t records = 0;
  int64_t bytes = 0;  // of the index
};

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string PeerScript() { return std::string(QZV_BENCH_SOURCE_DIR) + "/email_index_peers.py"; }

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

void Print(const char* side, const Figures& figures, int64_t sourceBytes, double reference) {
  if (figures.seconds <= 0) {
    std::printf("  %-7s failed\n", side);
    return;
  }
  const double rate = figures.records / figures.seconds;
  std::printf("  %-7s %8.0f records/s  %8.1f s  %8.0f MB/h  %5.2f index bytes per source byte", side, rate,
              figures.seconds, sourceBytes / figures.seconds * 3600 / 1e6,
              static_cast<double>(figures.bytes) / std::max<int64_t>(1, sourceBytes));
  if (reference > 0) std::printf("  kovra/%s %.2f", side, reference / rate);
  std::printf("\n");
}

Figures RunPeer(const std::string& engine, const std::string& listFile, const std::string& database) {
  Figures figures;
  const ProgramRun run = RunProgram({kPython, PeerScript(), "fields-index", engine, listFile, database}, 3600000);
  std::istringstream in(run.output);
  long long bytes = 0;
  if (in >> figures.seconds >> figures.records >> bytes) {
    figures.bytes = bytes;
  } else {
    std::printf("%s: %s\n", engine.c_str(), run.errors.c_str());
  }
  return figures;
}

// Hot folder to committed: the clock runs until every file is listed as done and its
// queued copy is gone (a queued file is deleted only after the commit that holds it).
Figures RunKovra(const std::string& recordFolder, int64_t records) {
  Figures figures;
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  if (!program.IsReady()) {
    std::printf("kovra could not be copied into a program folder\n");
    return figures;
  }
  WriteTestFile(program.Path(program.Name() + ".cfg"),
                program.AdminSettings() +
                    "[Indexer]\r\ndir=./archive/\r\nhotfolder=./hot/\r\nnicejob=0\r\n[EmlIndex]\r\nenable=yes\r\n"
                    "[XmlIndex]\r\nenable=yes\r\nfield0=*body*\r\nfield0type=1\r\n");
  fs::create_directories(program.Path("hot"));
  if (program.Start() <= 0 || !program.WaitForLog("Starting...", 60000)) {
    std::printf("kovra did not start: %s\n", program.LogText().c_str());
    return figures;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(recordFolder)) files.push_back(entry.path());
  const Clock::time_point start = Clock::now();
  for (const fs::path& file : files) fs::copy_file(file, program.Path("hot/" + file.filename().string()));
  const std::string done = program.Path("archive/joblistdone.xml");
  const std::string queue = program.Path("archive/indexqueue");
  auto finished = [&] {
    std::error_code error;
    return CountOf(ReadTestFile(done), "status=\"SUCCESS\"") == files.size() && fs::is_empty(queue, error);
  };
  while (!finished() && SecondsSince(start) < kIngestTimeoutSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!finished()) {
    std::printf("kovra: %zu of %zu files done\n", CountOf(ReadTestFile(done), "status=\"SUCCESS\""), files.size());
    return figures;
  }
  figures.seconds = SecondsSince(start);
  figures.records = records;
  ChildExit exit;
  program.Signal(SIGTERM);
  program.WaitForExit(&exit, 600000);
  figures.bytes = FolderBytes(program.Path("archive/xmlindex"));
  return figures;
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::vector<fs::path> files = SpamAssassinMessageFiles();
  if (files.empty()) {
    std::printf("the SpamAssassin corpus is not available (npm missing?)\n");
    return 1;
  }
  ScopedTestFolder work;
  std::string listing;
  for (const fs::path& file : files) listing += file.string() + "\n";
  WriteTestFile(work.Join("files.txt"), listing);
  fs::create_directories(work.Join("records"));
  const ProgramRun made = RunProgram({kPython, PeerScript(), "xml-records", work.Join("files.txt"), work.Join("records")},
                                     3600000);
  std::istringstream in(made.output);
  int64_t records = 0;
  int64_t sourceBytes = 0;
  if (!(in >> records >> sourceBytes) || records != static_cast<int64_t>(files.size())) {
    std::printf("xml-records: %s\n", made.errors.c_str());
    return 1;
  }
  std::printf("XML index ingest: %lld records, %.1f MB of XML\n", static_cast<long long>(records), sourceBytes / 1e6);
  const Figures kovra = RunKovra(work.Join("records"), records);
  const Figures xapian = RunPeer("xapian", work.Join("files.txt"), work.Join("xapian"));
  const Figures fts5 = RunPeer("fts5", work.Join("files.txt"), work.Join("fts5.db"));
  const double kovraRate = kovra.seconds > 0 ? kovra.records / kovra.seconds : 0;
  Print("kovra", kovra, sourceBytes, 0);
  Print("xapian", xapian, sourceBytes, kovraRate);
  Print("fts5", fts5, sourceBytes, kovraRate);
  const bool ok = kovra.seconds > 0 && xapian.seconds > 0 && fts5.seconds > 0;
  if (!ok) std::printf("FAILED: a side failed (see above)\n");
  return ok ? 0 : 1;
}
