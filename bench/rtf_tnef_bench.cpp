// RTF to text: CRtfReader against `unrtf --nopict --text` over the same generated 8 MB
// document (an Outlook-like body: font, colour and style tables, formatted paragraphs,
// hex escapes, a hex picture), in MB/s; unrtf runs as a process per conversion, as it
// would be used, so its figure includes its start (small beside 8 MB). Then TNEF parses
// per second: ParseTnef, which starts the confined helper process for every stream,
// beside the library reading the same stream in this process (what the helper's
// isolation costs). The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shared/email/rtf/rtf_reader.h"
#include "shared/email/tnef/tnef_library_reader.h"
#include "shared/email/tnef/tnef_message.h"
#include "shared/email/tnef/tnef_parse_helper.h"
#include "shared/email/tnef/testing/tnef_fixtures.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

constexpr size_t kDocumentSize = 8 * 1024 * 1024;

const std::string& RtfDocument() {
  static const std::string document = [] {
    std::string text =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
        "{\\f1\\froman\\fcharset0 Times New Roman;}}{\\colortbl ;\\red0\\green0\\blue255;}"
        "{\\stylesheet{\\s0 Normal;}{\\s1 heading 1;}}{\\*\\generator Msftedit 5.41.21.2510;}"
        "{\\info{\\author Bench}{\\title Report}}\\viewkind4\\uc1\n";
    text += "{\\pict\\wmetafile8\\picw100\\pich100 ";
    for (int i = 0; i < 4000; ++i) text += "0123456789abcdef";
    text += "}\n";
    char paragraph[512];
    for (int i = 0; text.size() < kDocumentSize; ++i) {
      snprintf(paragraph, sizeof paragraph,
               "\\pard\\plain\\f0\\fs20 Paragraph %d of the quarterly report: {\\b figures} "
               "rose by %d%% in caf\\'e9 sales, {\\i see} the \\ldblquote annex\\rdblquote "
               "\\{table %d\\}.\\tab Done.\\par\n",
               i, i % 100, i % 17);
      text += paragraph;
    }
    text += "}\n";
    return text;
  }();
  return document;
}

ScopedTestFolder* benchFolder = nullptr;

const std::string& RtfFile() {
  static const std::string path = [] {
    benchFolder = new ScopedTestFolder();
    std::string file = benchFolder->Join("document.rtf");
    WriteTestFile(file, RtfDocument());
    return file;
  }();
  return path;
}

void RtfReaderConvertToText(benchmark::State& state) {
  const std::string& document = RtfDocument();
  for (auto _ : state) {
    state.PauseTiming();
    CStr text(static_cast<int32_t>(document.size()), document.data());
    state.ResumeTiming();
    CRtfReader reader;
    reader.ConvertToText(text);
    benchmark::DoNotOptimize(text.GetData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

void UnrtfText(benchmark::State& state) {
  const std::string& path = RtfFile();
  // --nopict: pictures are skipped as our reader skips them (and not written to files).
  const char* const argv[] = {"unrtf", "--nopict", "--text", path.c_str(), nullptr};
  for (auto _ : state) {
    ChildExit exit;
    int error = 0;
    size_t received = 0;
    RunChildCapturing(argv, ChildSpawnOptions(), 120000,
                      [&](ChildStream, const char*, size_t count) { received += count; }, &exit,
                      &error);
    if (!exit.exited || exit.code != 0) state.SkipWithError("unrtf failed (scripts/install-deps.sh)");
    benchmark::DoNotOptimize(received);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * RtfDocument().size()));
}

const CStr& TnefStream() {
  static const std::string bytes = TnefFixture("message");
  static const CStr stream(static_cast<int32_t>(bytes.size()), bytes.data());
  return stream;
}

void ParseTnefWithHelper(benchmark::State& state) {
  SetTnefHelperProgram(QZV_TNEF_HELPER_PATH);
  for (auto _ : state) {
    std::unique_ptr<CTnefMessage> message;
    ParseTnef(&TnefStream(), &message);
    if (message->GetAttachmentCount() != 2) state.SkipWithError("the helper did not parse");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void TnefLibraryInProcess(benchmark::State& state) {
  const CStr& stream = TnefStream();
  for (auto _ : state) {
    CTnefContent content;
    ReadTnefWithLibrary(reinterpret_cast<const unsigned char*>(stream.GetData()),
                        stream.GetLength(), content);
    benchmark::DoNotOptimize(content.attachments.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Prints each run as usual and keeps its rate for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const double seconds = run.GetAdjustedRealTime() /
                             benchmark::GetTimeUnitMultiplier(run.time_unit);
      const std::string name = run.benchmark_name();
      if (seconds > 0) perSecond[name.substr(0, name.find('/'))] = 1.0 / seconds;
    }
  }
  std::map<std::string, double> perSecond;
};

}  // namespace

BENCHMARK(RtfReaderConvertToText)->Unit(benchmark::kMillisecond);
BENCHMARK(UnrtfText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ParseTnefWithHelper)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(TnefLibraryInProcess)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* theirs, const char* what) {
    auto a = reporter.perSecond.find(ours);
    auto b = reporter.perSecond.find(theirs);
    if (a != reporter.perSecond.end() && b != reporter.perSecond.end() && b->second > 0) {
      std::printf("%s: %.3g\n", what, a->second / b->second);
    }
  };
  ratio("RtfReaderConvertToText", "UnrtfText", "RTF to text, CRtfReader / unrtf --text");
  ratio("ParseTnefWithHelper", "TnefLibraryInProcess",
        "TNEF parses, helper process / library in process");
  benchmark::Shutdown();
  delete benchFolder;
  return 0;
}
