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

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// The modules that ask the network or Redis.
constexpr const char* kRspamdModulesOff[] = {
    "rbl", "surbl", "spf", "dkim", "dmarc", "arc", "asn", "fuzzy_check", "neural", "ratelimit", "greylist",
    "replies", "url_redirector", "history_redis", "dcc", "external_services", "antivirus", "metadata_exporter",
    "clickhouse", "reputation", "mx_check", "hfilter", "emails", "rspamd_update", "elastic", "p0f",
    "spamassassin", "dkim_signing", "aws_s3", "bimi", "metric_exporter", "classifier-bayes", "once_received",
    "spamtrap"};

std::string FreePortText(int offset) { return std::to_string(30000 + (getpid() * 3 + offset) % 20000); }

// rspamd with the shipped rules and a local configuration folder of its own.
class RspamdPeer {
 public:
  RspamdPeer() : folder(fs::temp_directory_path() / ("qzv_rspamd_" + std::to_string(getpid()))) {}
  ~RspamdPeer() { Stop(); }

  bool Start() {
    if (std::system("command -v rspamd >/dev/null && command -v rspamc >/dev/null") != 0) return false;
    for (const char* sub : {"local.d", "override.d", "db", "run", "log"}) fs::create_directories(folder / sub);
    for (const char* module : kRspamdModulesOff) {
      std::ofstream(folder / "local.d" / (std::string(module) + ".conf")) << "enabled = false;\n";
    }
    port = FreePortText(0);
    const std::pair<const char*, std::string> workers[] = {
        {"worker-normal.inc", port}, {"worker-controller.inc", FreePortText(1)}, {"worker-proxy.inc", FreePortText(2)}};
    for (const auto& [file, workerPort] : workers) {
      std::ofstream(folder / "override.d" / file) << "bind_socket = \"127.0.0.1:" << workerPort << "\";\ncount = 1;\n";
    }
    // No resolver: a look-up some rule still makes fails at once on loopback.
    std::ofstream(folder / "local.d/options.inc") << "dns { nameserver = [\"127.0.0.1:1\"]; timeout = 0.05s; "
                                                     "retransmits = 0; }\n";
    std::ofstream(folder / "local.d/logging.inc") << "type = \"file\"; filename = \"" << (folder / "log/rspamd.log").string()
                                                  << "\"; level = \"error\";\n";
    const std::string command = "rspamd -i -c /etc/rspamd/rspamd.conf --var=LOCAL_CONFDIR=" + folder.string() +
                                " --var=DBDIR=" + (folder / "db").string() + " --var=RUNDIR=" +
                                (folder / "run").string() + " --var=LOGDIR=" + (folder / "log").string() + " -p " +
                                (folder / "run/rspamd.pid").string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    // Its first start compiles the rules; the wait allows for that.
    const std::string ping = "curl -sf http://127.0.0.1:" + port + "/ping >/dev/null 2>&1";
    for (int tries = 0; tries < 600; tries++) {
      if (std::system(ping.c_str()) == 0) return true;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return false;
  }

  void Stop() {
    std::ifstream pidFile(folder / "run/rspamd.pid");
    long pid = 0;
    if (pidFile >> pid && pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  const std::string& Port() const { return port; }

 private:
  fs::path folder;
  std::string port;
};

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
