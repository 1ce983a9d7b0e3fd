// Importing a real Outlook PST file into the archive, beside readpst alone on the same
// file, in the same run. The file is the Enron sample PST of the PST scan's tests
// (mailserver/archive/import/testing/sample_pst.h: 71 messages, 13.3 MB).
//   Ours     the built mail server with the PST scan on ("archiver:pstscanenable",
//            "archiver:nice" 0), archiving into the kovra beside it: from the scan's
//            "PST Scan: Importing PST file" log line (the file dropped into the scan
//            folder is found) to the last e-mail kovra's index counts (its index port's
//            "info"; the count settles once every batch is committed): extraction,
//            import and indexing;
//   Readpst  `readpst -j 0 -e` alone on the same file (the extraction that Ours runs
//            first): the floor of the drop-to-archived time.
// Figures: messages per second ("items_per_second") and PST MB/s ("bytes_per_second"),
// over wall-clock time, one iteration per side.
//
// Run: pst_import_bench.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "mailserver/application/testing/kovra_beside.h"
#include "mailserver/archive/import/testing/sample_pst.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/service_manager.h"
#include "shared/platform/testing/fallback_services.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Sample {
  std::string path;
  int64_t bytes = 0;
  std::string failure;
};

const Sample& TheSample() {
  static const Sample sample = [] {
    Sample made;
    made.path = SamplePSTFile(&made.failure);
    if (!made.path.empty()) made.bytes = static_cast<int64_t>(std::filesystem::file_size(made.path));
    return made;
  }();
  return sample;
}

void Finish(benchmark::State& state, const Sample& sample) {
  state.SetItemsProcessed(state.iterations() * kSamplePSTMessages);
  state.SetBytesProcessed(state.iterations() * sample.bytes);
}

void Ours(benchmark::State& state) {
  const Sample& sample = TheSample();
  if (sample.path.empty()) {
    state.SkipWithError(sample.failure.c_str());
    return;
  }
  UseFallbackServices();
  int indexed = 0;
  for (auto _ : state) {
    ScopedTestFolder scan;
    // An old modification time: the scan takes the file at once instead of waiting for
    // a copy to settle.
    std::filesystem::copy_file(sample.path, scan.Join("enron.pst"));
    std::filesystem::last_write_time(scan.Join("enron.pst"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, "Brindlow Tarlen");
    int kovraAdminPort = 0;
    std::string failure = PlaceKovraBeside(program, QZV_KOVRA_PATH, &kovraAdminPort);
    if (failure.empty() &&
        !WriteTestFile(program.Path("brindlowtarlen.cfg"),
                       "[SMTPServer]\r\nport=" + std::to_string(program.SMTPPort()) +
                           "\r\n[SMTPSender]\r\nmainswitch=no\r\n" +
                           ArchiverSettings(program, kovraAdminPort,
                                            "nice=0\r\nradioexchange=none\r\npstscanenable=yes\r\npstscanpath=" +
                                                scan.Path() + "\r\n") +
                           "[Service]\r\nport=" + std::to_string(program.AdminPort()) + "\r\nhost=127.0.0.1\r\n")) {
      failure = "the settings could not be written";
    }
    if (failure.empty() && program.Start() <= 0) failure = "the mail server did not start";
    const std::string log = program.Path("logs/Archiver.log");
    const auto waitStart = Clock::now();
    while (failure.empty() && ReadTestFile(log).find("PST Scan: Importing PST file") == std::string::npos) {
      if (SecondsSince(waitStart) > 120) failure = "the PST scan did not start:\n" + ReadTestFile(log);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Done once kovra holds every message and its count stayed put for 5 s; the time is
    // that of its last change.
    const auto start = Clock::now();
    auto lastChange = start;
    double seconds = 0;
    indexed = 0;
    while (failure.empty() && (indexed < kSamplePSTMessages ||
                               std::chrono::duration<double>(Clock::now() - lastChange).count() < 5)) {
      if (SecondsSince(start) > 600) failure = "kovra did not index every message";
      const int now = KovraIndexedEmails(program.IndexPort());
      if (now > indexed) {
        indexed = now;
        lastChange = Clock::now();
        seconds = std::chrono::duration<double>(lastChange - start).count();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    state.SetIterationTime(seconds);
    StopProgramAndKovra(program);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
  }
  state.counters["indexed"] = indexed;
  Finish(state, sample);
}

void Readpst(benchmark::State& state) {
  const Sample& sample = TheSample();
  if (sample.path.empty()) {
    state.SkipWithError(sample.failure.c_str());
    return;
  }
  for (auto _ : state) {
    ScopedTestFolder output;
    const auto start = Clock::now();
    const ProgramRun run = RunProgram({"readpst", "-j", "0", "-e", "-q", "-o", output.Path(), sample.path}, 600000);
    state.SetIterationTime(SecondsSince(start));
    if (run.exitCode != 0) {
      state.SkipWithError(("readpst failed: " + run.errors).c_str());
      break;
    }
  }
  Finish(state, sample);
}

}  // namespace

BENCHMARK(Ours)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Readpst)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
