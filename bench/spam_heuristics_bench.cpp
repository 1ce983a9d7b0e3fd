// The spam filter's heuristic tests of the sender, recipient and header stage, the
// subject and text-pattern stage and the HTML and body stage (bench/spam_heuristics_driver.h)
// over the messages of the SpamAssassin public corpus (bench/spam_assassin_corpus.h), in
// mails per second on one thread, beside rspamd scanning the same files in the same run:
// one normal worker, its network modules and its Redis-backed modules off, one stream of
// requests from rspamc (-n 1). Both sides parse each mail themselves. The goal is faster
// than rspamd's single stream.
//
// Needs: `rspamd` (scripts/install-deps.sh bench). A missing rspamd fails its row.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/rspamd_peer.h"
#include "bench/spam_assassin_corpus.h"
#include "bench/spam_heuristics_driver.h"
#include "bench/timed_child.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/queued_email.h"
#include "shared/storage/objects/object_factory.h"

namespace fs = std::filesystem;

namespace {

void BM_OursHeuristicTests(benchmark::State& state) {
  const std::vector<std::string> messages = SpamAssassinCrLfMessages();
  if (messages.empty()) {
    state.SkipWithError("corpus not available (npm missing?)");
    return;
  }
  CSpamBlocker blocker;
  int64_t fired = 0;
  for (auto _ : state) {
    for (const std::string& message : messages) {
      auto stream = std::make_unique<CMemoryStream>();
      stream->Write(static_cast<int32_t>(message.size()), message.data());
      stream->Rewind();
      CEmail email;
      email.AttachMessage(std::move(stream));
      CSpamCheckResult result;
      RunHeuristicTests(blocker, email, result);
      ForEachFiredRule(result, [&](const char*, uint32_t) { fired++; });
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(messages.size()));
  state.counters["rules_fired"] = static_cast<double>(fired) / static_cast<double>(state.iterations());
}

void BM_RspamdOneStream(benchmark::State& state) {
  const fs::path data = SpamAssassinDataFolder();
  const size_t count = SpamAssassinMessages().size();
  if (data.empty() || count == 0) {
    state.SkipWithError("corpus not available (npm missing?)");
    return;
  }
  RspamdPeer rspamd;
  if (!rspamd.Start()) {
    state.SkipWithError("rspamd did not start (is it installed?)");
    return;
  }
  const std::vector<std::string> command = {
      "sh", "-c", "find . -name '*.txt' -print0 | xargs -0 rspamc -h 127.0.0.1:" + rspamd.Port() + " -n 1 >/dev/null"};
  for (auto _ : state) {
    const double seconds = RunTimedChild(command, data.string(), 1800000);
    if (seconds < 0) {
      state.SkipWithError("rspamc failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

// Wall time, as rspamc is timed.
BENCHMARK(BM_OursHeuristicTests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RspamdOneStream)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  RegisterEmailObjectType();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
