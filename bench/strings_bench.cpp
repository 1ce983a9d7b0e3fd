// Byte string and formatter against the standard library: appends of small and large
// pieces, and the formatting of a typical log line. Each benchmark runs warmed up in a
// process of its own, in both orders (isolated_bench_main.h): a 16 MB string's memory
// goes back to the system between iterations on one side and stays on the other
// depending on what ran before, which alone moved the figures by tens of percent. Both
// sides time the string's destruction.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/isolated_bench_main.h"
#include "shared/base/strings/str.h"

namespace {

constexpr int kAppendsPerRun = 4096;

void CStrAppend(benchmark::State& state) {
  const std::string piece(static_cast<size_t>(state.range(0)), 'p');
  for (auto _ : state) {
    CStr text;
    for (int i = 0; i < kAppendsPerRun; ++i) {
      text.AppendBytes(static_cast<int32_t>(piece.size()), piece.data());
    }
    benchmark::DoNotOptimize(text.GetData());
  }
  state.SetBytesProcessed(state.iterations() * kAppendsPerRun * state.range(0));
}

void StdStringAppend(benchmark::State& state) {
  const std::string piece(static_cast<size_t>(state.range(0)), 'p');
  for (auto _ : state) {
    std::string text;
    for (int i = 0; i < kAppendsPerRun; ++i) text.append(piece.data(), piece.size());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * kAppendsPerRun * state.range(0));
}

BENCHMARK(CStrAppend)->Arg(16)->Arg(4096);
BENCHMARK(StdStringAppend)->Arg(16)->Arg(4096);

// The shape of every log line: a date and time prefix, a kind and a message.
void CStrFormatLogLine(benchmark::State& state) {
  CStr line;
  for (auto _ : state) {
    line.Format("%02d/%02d/%4d %02d:%02d:%02d %s: %s (%ld bytes)", 13, 12, 2026, 8, 30, 5,
                "SMTP", "Stored email <a1b2c3@example.org>", 48213L);
    benchmark::DoNotOptimize(line.GetData());
  }
}

void SnprintfLogLine(benchmark::State& state) {
  char line[256];
  for (auto _ : state) {
    snprintf(line, sizeof line, "%02d/%02d/%4d %02d:%02d:%02d %s: %s (%ld bytes)", 13, 12, 2026,
             8, 30, 5, "SMTP", "Stored email <a1b2c3@example.org>", 48213L);
    benchmark::DoNotOptimize(line);
  }
}

BENCHMARK(CStrFormatLogLine);
BENCHMARK(SnprintfLogLine);

}  // namespace

QZV_ISOLATED_BENCHMARK_MAIN()
